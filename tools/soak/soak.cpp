// ovalhub-soak: the full field against a running host, with faults and hostile
// clients, while an operator runs sessions in a loop. It starts the host (its
// console on a pipe, its events followed in its --events file, its level-2
// log kept for the trace of each message sent) and ovalhub-sim with 38 cars
// whose links drop and damage packets, plays hostile clients on loopback, and
// checks at the end:
//   - every car of the field took part in every practice and finished every race;
//   - per car and message id, what the host traced as sent equals what the sim
//     received (more would be a duplicate, fewer a loss);
//   - each hostile client was dropped for the reason its behaviour calls for:
//     silence, noise and damaged frames by the time-out, a client that never
//     reads by its 1 MiB backlog, one that asks for answers faster than it
//     takes them by the bound on its queue, anyone by refusal while every
//     number is taken, and one that hangs up by its own close;
//   - a client that floods the host with host position packets is reported a
//     few times, not once per packet;
//   - the host learns the track length while one car of the field sends one
//     impossible position per session, reported as ignored, and every race
//     still finishes;
//   - the host's resident memory at the end is within a margin of its level
//     after warm-up;
//   - the host answered the console throughout, within a bound.
// Facts about the race come from the host's events.
// Only loopback addresses are used; everything stops by itself.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "host/event_follow.h"
#include "link/endpoint.h"
#include "link/frame.h"
#include "platform/net.h"
#include "protocol/bytes.h"
#include "protocol/layouts.h"
#include "protocol/messages.h"
#include "protocol/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int field_cars = 38;
constexpr int first_car = 2;
constexpr std::uint32_t track_length = 30000;
constexpr std::uint32_t sim_speed = 500;  // two seconds a lap
constexpr int race_laps = 2;

struct Settings {
    std::string host_binary;
    std::string sim_binary;
    int seconds = 600;
    std::filesystem::path work = "soak-run";
    int drop_pct = 3;
    int corrupt_pct = 3;
    std::uint64_t seed = 1;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---------------------------------------------------------------- processes

// Reads a child's output line by line on its own thread, copies every line
// to a file and hands it to `on_line`.
std::thread line_reader(int fd, const std::filesystem::path& file, std::function<void(const std::string&)> on_line) {
    return std::thread([fd, file, on_line = std::move(on_line)] {
        std::ofstream log(file);
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t at = 0;
            for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string line = pending.substr(at, nl - at);
                log << line << '\n';
                on_line(line);
            }
            pending.erase(0, at);
        }
        ::close(fd);
    });
}

long rss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            f >> v;
            return v;
        }
        std::string rest;
        std::getline(f, rest);
    }
    return -1;
}

// ---------------------------------------------------------------- what the host and the sim say

struct Key {
    int car;
    std::uint32_t id;
    bool operator<(const Key& o) const { return car != o.car ? car < o.car : id < o.id; }
};

struct Observed {
    std::mutex mutex;
    std::condition_variable changed;

    // The host's events (--events).
    std::map<std::string, int> car_of_peer;          // every connection seen
    std::map<std::string, int> car_of_driver;        // driver name -> car
    std::map<std::string, std::string> end_of_peer;  // peer -> the reason its car left ("timed out", "closed", ...)
    std::set<int> cars_present;                      // connected and not yet left
    int connections = 0;
    int rejected = 0;
    std::map<int, int> tracks_listed;  // car -> track lists received
    int entered = 0;
    int finished = 0;
    int sessions_started = 0;
    int greens = 0;
    std::uint64_t host_position_packets = 0;  // reports of a client's host position packets
    std::uint64_t ignored_positions = 0;
    std::uint64_t event_lines_skipped = 0;  // lines of the file that were not events

    // The host's log: its trace of sent messages and the console's answers.
    std::map<Key, std::uint64_t> host_sent;  // for the field's cars, once they are the only ones
    std::uint64_t echo_lines = 0;            // "autogreen on"
    std::uint64_t host_lines = 0;

    // Sim output.
    std::map<std::string, std::map<std::uint32_t, std::uint64_t>> sim_received;  // driver -> id -> count
    std::vector<std::string> sim_errors;
    std::vector<std::string> sim_summaries;
    std::string sim_verdict;
    std::uint64_t packets_sent = 0, packets_dropped = 0, packets_corrupted = 0;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The host's level-2 trace of a message it sent, "[car N] -> NAME (id) len N",
// read on purpose: the per-id count of what went out is a wire diagnostic to
// set against what the sim got, and no event carries it.
bool sent_message_trace(const std::string& line, int& car, unsigned& id) {
    char name[64];
    return std::sscanf(line.c_str(), "[car %d] -> %63s (%u) len", &car, name, &id) == 3;
}

void on_host_line(Observed& o, const std::string& line) {
    std::lock_guard<std::mutex> lock(o.mutex);
    ++o.host_lines;
    int car = 0;
    unsigned id = 0;
    if (sent_message_trace(line, car, id)) {
        ++o.host_sent[Key{car, id}];
    } else if (line == "autogreen on") {
        ++o.echo_lines;  // the console's answer to the operator's probe
    }
    o.changed.notify_all();
}

// One event of the host's --events file.
void on_host_event(Observed& o, const nlohmann::json& e) {
    std::lock_guard<std::mutex> lock(o.mutex);
    const std::string name = e.value("event", "");
    const int car = e.value("car", 0);
    if (name == "car_connected") {
        ++o.connections;
        o.cars_present.insert(car);
        o.car_of_peer[e.value("peer", "")] = car;
    } else if (name == "car_left") {
        const std::string reason = e.value("reason", "");
        if (reason == "refused") {
            ++o.rejected;
        } else {
            o.cars_present.erase(car);
            o.end_of_peer[e.value("peer", "")] = reason;
        }
    } else if (name == "car_identified") {
        o.car_of_driver[e.value("name", "")] = car;
    } else if (name == "track_list") {
        ++o.tracks_listed[car];
    } else if (name == "car_entered") {
        ++o.entered;
    } else if (name == "finished") {
        ++o.finished;
    } else if (name == "session_started") {
        ++o.sessions_started;
    } else if (name == "green" && car != 0) {
        ++o.greens;
    } else if (name == "host_position_packet") {
        ++o.host_position_packets;
    } else if (name == "position_ignored") {
        ++o.ignored_positions;
    }
    o.changed.notify_all();
}

// Follows the host's event file on its own thread until `stop` is set and
// everything written by then has been read.
std::thread event_follower(const std::filesystem::path& file, std::atomic<bool>& stop, Observed& o) {
    return std::thread([file, &stop, &o] {
        EventFollower follow(file);
        for (;;) {
            const bool last = stop.load();
            do {
                for (const auto& e : follow.poll()) on_host_event(o, e);
            } while (!follow.caught_up());
            {
                std::lock_guard<std::mutex> lock(o.mutex);
                o.event_lines_skipped = follow.skipped();
            }
            if (last) return;
            std::this_thread::sleep_for(20ms);
        }
    });
}

void on_sim_line(Observed& o, const std::string& line) {
    std::lock_guard<std::mutex> lock(o.mutex);
    // "[Sim7] <- HELLO (1001) len 69" or "[Sim7 car 8] <- ..."
    if (starts_with(line, "[")) {
        const std::size_t close = line.find(']');
        const std::size_t arrow = line.find("] <- ");
        if (close != std::string::npos && arrow == close) {
            std::string driver = line.substr(1, close - 1);
            driver = driver.substr(0, driver.find(' '));
            const std::size_t paren = line.find('(', arrow);
            if (paren != std::string::npos) {
                const auto id = static_cast<std::uint32_t>(std::strtoul(line.c_str() + paren + 1, nullptr, 10));
                ++o.sim_received[driver][id];
            }
        }
        if (line.find("] error: ") != std::string::npos) o.sim_errors.push_back(line);
        const std::size_t s = line.find(" summary: ");
        if (s != std::string::npos) {
            o.sim_summaries.push_back(line);
            unsigned long long sent = 0, dropped = 0, corrupted = 0;
            const std::size_t p = line.find("packets ");
            if (p != std::string::npos &&
                std::sscanf(line.c_str() + p, "packets %llu sent (%llu dropped, %llu corrupted)", &sent, &dropped,
                            &corrupted) == 3) {
                o.packets_sent += sent;
                o.packets_dropped += dropped;
                o.packets_corrupted += corrupted;
            }
        }
    } else if (line.find("cars ok") != std::string::npos || line.find("cars failed") != std::string::npos) {
        o.sim_verdict = line;
    }
    o.changed.notify_all();
}

// ---------------------------------------------------------------- hostile clients

enum class Hostile { Silent, Noise, Damaged, NeverReads, HangUp, HelloFlood, PositionFlood };

const char* hostile_name(Hostile h) {
    switch (h) {
    case Hostile::Silent: return "silent";
    case Hostile::Noise: return "random bytes";
    case Hostile::Damaged: return "damaged frames";
    case Hostile::NeverReads: return "never reads";
    case Hostile::HangUp: return "connect/disconnect";
    case Hostile::HelloFlood: return "HELLO flood";
    case Hostile::PositionFlood: return "host position flood";
    }
    return "?";
}

struct HostileClient {
    Hostile kind;
    int fd = -1;
    std::string peer;  // as the host names it
    Clock::time_point opened;
    bool refused = false;  // the host closed it at once without a car
    bool closed_by_host = false;
    bool closed_by_us = false;
    double lifetime = 0;
    std::uint64_t bytes_sent = 0;
    std::uint8_t next_seq = 0;
};

Bytes frame(Bytes packet) {
    LinkEndpoint e;
    send_packet(e, packet);
    return e.output;
}

// Damaged NULL frames: good sync and type, the checksum off by one.
Bytes damaged_frame() {
    Bytes null(54, 0);
    null[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::Null);
    Bytes f = frame(null);
    f[2 + 3] = 9;  // a body byte, after the checksum was computed
    return f;
}

// The same one-block message again and again: the first copy opens and ends a
// message, every later one lies behind and is answered with an ACK, so the host
// has output to send for every frame.
Bytes repeated_block() {
    Bytes p(full_packet_length, 0);
    p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::ArqNew);
    write_u32(p, block_layout::length_at, 0);
    write_u32(p, block_layout::message_id_at, TrackCheck);  // the host does nothing with it
    return frame(p);
}

// A one-block HELLO (30 bytes: role and version block) with sequence number
// `seq`: each one completes a message the host answers with 69 bytes.
Bytes hello_block(std::uint8_t seq) {
    Bytes p(full_packet_length, 0);
    p[header_layout::type_at] = static_cast<std::uint8_t>(PacketType::ArqNew);
    p[block_layout::seq_at] = seq;
    write_u32(p, block_layout::length_at, hello_layout::version_end);
    write_u32(p, block_layout::message_id_at, Hello);
    std::memcpy(p.data() + block_layout::first_data_at + hello_layout::role_at, "SLAVE", 5);
    return frame(p);
}

int connect_client(int port, bool small_receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (small_receive_buffer) {
        int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Runs hostile clients on one thread: opens those asked for, feeds them by
// their kind, notes when the host closes them.
class HostileRunner {
public:
    HostileRunner(int port, std::uint64_t seed) : port_(port), random_(seed) {}

    void open(Hostile kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        HostileClient c;
        c.kind = kind;
        c.fd = connect_client(port_, kind == Hostile::NeverReads);
        c.opened = Clock::now();
        if (c.fd < 0) {
            c.refused = true;
            done_.push_back(c);
            return;
        }
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&a), &len);
        c.peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        live_.push_back(c);
    }

    void start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                step();
                std::this_thread::sleep_for(2ms);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& c : live_) {
                c.closed_by_us = true;
                c.lifetime = seconds_since(c.opened);
                ::close(c.fd);
                done_.push_back(c);
            }
            live_.clear();
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t live() {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size();
    }
    std::size_t live_of(Hostile kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(live_.begin(), live_.end(), [&](const HostileClient& c) { return c.kind == kind; }));
    }
    std::vector<HostileClient> finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

private:
    void step() {
        std::lock_guard<std::mutex> lock(mutex_);
        static const Bytes damaged = damaged_frame();
        static const Bytes block = repeated_block();
        static const Bytes host_position = frame(Bytes(54, 2));
        for (auto it = live_.begin(); it != live_.end();) {
            HostileClient& c = *it;
            bool gone = false;
            // What the host sends: read and thrown away, except by the one that never reads.
            if (c.kind != Hostile::NeverReads) {
                char buffer[8192];
                for (;;) {
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n > 0) continue;
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone = true;
                    break;
                }
            }
            Bytes out;
            switch (c.kind) {
            case Hostile::Silent: break;
            case Hostile::Noise:
                out.resize(512);
                for (auto& b : out) b = static_cast<std::uint8_t>(random_());
                break;
            case Hostile::Damaged:
                for (int i = 0; i < 2; ++i) out.insert(out.end(), damaged.begin(), damaged.end());
                break;
            case Hostile::NeverReads:
                for (int i = 0; i < 1024; ++i) out.insert(out.end(), block.begin(), block.end());
                break;
            case Hostile::HelloFlood:
                for (int i = 0; i < 64; ++i) {
                    const Bytes b = hello_block(c.next_seq++);
                    out.insert(out.end(), b.begin(), b.end());
                }
                break;
            case Hostile::PositionFlood:
                for (int i = 0; i < 64; ++i) out.insert(out.end(), host_position.begin(), host_position.end());
                if (seconds_since(c.opened) > 8) {
                    c.closed_by_us = true;
                    gone = true;
                }
                break;
            case Hostile::HangUp:
                // A few bytes, then away, after a moment.
                if (seconds_since(c.opened) > 0.05) {
                    c.closed_by_us = true;
                    gone = true;
                }
                break;
            }
            if (!gone && !out.empty()) {
                const ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (n > 0) c.bytes_sent += static_cast<std::uint64_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
            }
            // The one that never reads learns of the end from its sends only;
            // a silent one from its reads.
            if (gone) {
                if (!c.closed_by_us) c.closed_by_host = true;
                c.lifetime = seconds_since(c.opened);
                ::close(c.fd);
                done_.push_back(c);
                it = live_.erase(it);
            } else {
                ++it;
            }
        }
    }

    int port_;
    std::mt19937_64 random_;
    std::mutex mutex_;
    std::vector<HostileClient> live_;
    std::vector<HostileClient> done_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// ---------------------------------------------------------------- the run

struct Report {
    std::vector<std::string> failures;
    void fail(const std::string& why) {
        std::printf("soak: FAIL: %s\n", why.c_str());
        std::fflush(stdout);
        failures.push_back(why);
    }
};

class Operator {
public:
    Operator(kit::ChildProcess& host, Observed& o) : host_(host), o_(o) {}

    void say(const std::string& line) {
        if (!host_.write_line(line)) std::perror("soak: console");
    }

    // Waits for `done` under the lock, at most `limit`; true when it came.
    bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(o_.mutex);
        return o_.changed.wait_for(lock, limit, done);
    }

    // The console answers: a switch command whose echo must come back.
    double probe() {
        std::uint64_t before;
        {
            std::lock_guard<std::mutex> lock(o_.mutex);
            before = o_.echo_lines;
        }
        const auto t = Clock::now();
        say("autogreen on");
        if (!wait_for(5000ms, [&] { return o_.echo_lines > before; })) return -1;
        const double latency = seconds_since(t);
        max_latency = std::max(max_latency, latency);
        ++probes;
        return latency;
    }

    double max_latency = 0;
    int probes = 0;

private:
    kit::ChildProcess& host_;
    Observed& o_;
};

void usage() {
    std::puts(
        "usage: ovalhub-soak --host PATH --sim PATH [--seconds N] [--work DIR] [--drop PCT] [--corrupt PCT]"
        " [--seed N]");
}

std::optional<Settings> parse_settings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage();
            return std::nullopt;
        }
        ++i;
        if (a == "--host")
            s.host_binary = v;
        else if (a == "--sim")
            s.sim_binary = v;
        else if (a == "--seconds")
            s.seconds = std::atoi(v);
        else if (a == "--work")
            s.work = v;
        else if (a == "--drop")
            s.drop_pct = std::atoi(v);
        else if (a == "--corrupt")
            s.corrupt_pct = std::atoi(v);
        else if (a == "--seed")
            s.seed = std::strtoull(v, nullptr, 10);
        else {
            usage();
            return std::nullopt;
        }
    }
    if (s.host_binary.empty() || s.sim_binary.empty() || s.seconds < 30) {
        usage();
        std::puts("(--seconds must be at least 30)");
        return std::nullopt;
    }
    return s;
}

// The host under test: its console on a pipe, its log read line by line,
// its events followed in the --events file.
class HostUnderTest {
public:
    // No --track-length: the host learns it, while one car sends an absurd position.
    HostUnderTest(const Settings& s, int port, Observed& o)
        : events_path_((std::filesystem::remove(s.work / "host.events"), s.work / "host.events")),
          child({s.host_binary, "--port", std::to_string(port), "--listen", "127.0.0.1", "--first-car",
                 std::to_string(first_car), "-v", "--laps", std::to_string(race_laps), "--events",
                 events_path_.string()}) {
        log_reader_ = line_reader(child.take_output_fd(), s.work / "host.log",
                                  [&o](const std::string& l) { on_host_line(o, l); });
        events_reader_ = event_follower(events_path_, events_done_, o);
    }

    // Once the host has ended: everything it wrote has been read.
    void join_readers() {
        log_reader_.join();
        events_done_ = true;
        events_reader_.join();
    }

private:
    std::filesystem::path events_path_;

public:
    kit::ChildProcess child;

private:
    std::atomic<bool> events_done_{false};
    std::thread log_reader_;
    std::thread events_reader_;
};

// The host is up once its port takes a call (a car that hangs up at once).
bool wait_until_listening(int port, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const int fd = connect_client(port, false);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The host's resident memory, sampled all along for the peak.
class RssSampler {
public:
    explicit RssSampler(pid_t pid)
        : thread_([this, pid] {
              while (running_) {
                  const long v = rss_kib(pid);
                  if (v > peak_) peak_ = v;
                  std::this_thread::sleep_for(200ms);
              }
          }) {}
    long stop() {
        running_ = false;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<long> peak_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Phase 1: hostile clients that get car numbers while the field is empty,
// until each is dropped. Returns its duration.
double run_phase_one(HostileRunner& hostile, Operator& op, Report& report) {
    const Hostile first_wave[] = {Hostile::Silent, Hostile::Noise,      Hostile::Damaged,      Hostile::NeverReads,
                                  Hostile::HangUp, Hostile::HelloFlood, Hostile::PositionFlood};
    for (Hostile h : first_wave) hostile.open(h);
    std::printf("soak: phase 1: %zu hostile clients with car numbers, until each is dropped\n", std::size(first_wave));
    std::fflush(stdout);
    const auto t0 = Clock::now();
    while (hostile.live() > 0 && seconds_since(t0) < 30) {
        std::this_thread::sleep_for(200ms);
        if (op.probe() < 0) report.fail("the host stopped answering during phase 1");
    }
    return seconds_since(t0);
}

// The field's cars get the numbers phase 1's clients had, so the messages
// traced for those numbers so far are not theirs. Once every car so far has
// left (by the events) and the console has answered (the log has been read
// past their last lines), the count starts afresh.
void forget_earlier_messages(Observed& o, Operator& op, Report& report, int cars_so_far) {
    if (!op.wait_for(10000ms, [&] { return o.connections >= cars_so_far && o.cars_present.empty(); }))
        report.fail("the cars of phase 1 had not all left before the field came");
    if (op.probe() < 0) report.fail("the host stopped answering after phase 1");
    std::lock_guard<std::mutex> lock(o.mutex);
    o.host_sent.clear();
}

std::unique_ptr<kit::ChildProcess> start_field(const Settings& s, int port, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    const int sim_seconds = static_cast<int>(left.count()) + 120;
    kit::StartOptions no_console;
    no_console.pipe_stdin = false;
    return std::make_unique<kit::ChildProcess>(
        std::vector<std::string>{s.sim_binary, "--port", std::to_string(port), "--cars", std::to_string(field_cars),
                                 "--verbose", "--track-length", std::to_string(track_length), "--speed",
                                 std::to_string(sim_speed), "--drop", std::to_string(s.drop_pct), "--corrupt",
                                 std::to_string(s.corrupt_pct), "--seed", std::to_string(s.seed), "--seconds",
                                 std::to_string(sim_seconds), "--absurd-dlong"},
        no_console);
}

bool field_in_track_menu(Operator& op, Observed& o) {
    return op.wait_for(30000ms, [&] {
        int n = 0;
        for (const auto& [car, count] : o.tracks_listed)
            if (count > 0 && car >= first_car) ++n;
        return n >= field_cars;
    });
}

// One hostile connection a second, round the kinds, while the field is full.
std::thread hostile_feeder(HostileRunner& hostile, Clock::time_point deadline) {
    return std::thread([&hostile, deadline] {
        const Hostile kinds[] = {Hostile::Noise,  Hostile::Silent,     Hostile::NeverReads,   Hostile::Damaged,
                                 Hostile::HangUp, Hostile::HelloFlood, Hostile::PositionFlood};
        for (int i = 0; Clock::now() + 5s < deadline; ++i) {
            hostile.open(kinds[i % std::size(kinds)]);
            std::this_thread::sleep_for(1s);
        }
    });
}

struct LoopFigures {
    int practices = 0;
    int races = 0;
    long rss_warm = -1;
    double seconds = 0;
};

int count_of(Observed& o, int Observed::*field) {
    std::lock_guard<std::mutex> lock(o.mutex);
    return o.*field;
}

// Waits until the whole field has entered a session that has started.
bool field_entered(Operator& op, Observed& o, int entered0, int started0) {
    return op.wait_for(30000ms, [&] { return o.entered - entered0 >= field_cars && o.sessions_started > started0; });
}

// Practice: everyone enters, driving starts by itself.
void run_practice(Operator& op, Observed& o, Report& report, int iteration) {
    const int entered0 = count_of(o, &Observed::entered);
    const int started0 = count_of(o, &Observed::sessions_started);
    op.say("practice");
    if (!field_entered(op, o, entered0, started0))
        report.fail("practice " + std::to_string(iteration + 1) + ": " +
                    std::to_string(count_of(o, &Observed::entered) - entered0) + " of " + std::to_string(field_cars) +
                    " cars entered");
    if (op.probe() < 0) report.fail("the host stopped answering in practice");
}

// Race: pace lap, green, two laps, every car flagged at the line.
void run_race(Operator& op, Observed& o, Report& report, int iteration) {
    const int entered0 = count_of(o, &Observed::entered);
    const int started0 = count_of(o, &Observed::sessions_started);
    const int finished0 = count_of(o, &Observed::finished);
    op.say("race");
    if (!field_entered(op, o, entered0, started0))
        report.fail("race " + std::to_string(iteration + 1) + ": not every car entered");
    if (!op.wait_for(60000ms, [&] { return o.finished - finished0 >= field_cars; }))
        report.fail("race " + std::to_string(iteration + 1) + ": " +
                    std::to_string(count_of(o, &Observed::finished) - finished0) + " of " + std::to_string(field_cars) +
                    " cars finished");
    if (op.probe() < 0) report.fail("the host stopped answering in the race");
}

// The operator's loop: track, practice, race, back to the menu, until the
// time is up. The host's memory after the first loop is its warm level.
LoopFigures run_sessions(Operator& op, Observed& o, Report& report, pid_t host_pid, Clock::time_point deadline) {
    LoopFigures f;
    const auto loop_start = Clock::now();
    double slowest_iteration = 0;
    for (int iteration = 0;; ++iteration) {
        const auto t0 = Clock::now();
        // Leave room for one more loop and the end checks.
        if (iteration > 0 && Clock::now() + std::chrono::duration<double>(slowest_iteration + 10) > deadline) break;
        op.say("track OVAL");
        std::this_thread::sleep_for(1s);
        run_practice(op, o, report, iteration);
        ++f.practices;
        std::this_thread::sleep_for(3s);
        run_race(op, o, report, iteration);
        ++f.races;
        op.say("exit 0");
        std::this_thread::sleep_for(1s);
        if (iteration == 0) f.rss_warm = rss_kib(host_pid);
        slowest_iteration = std::max(slowest_iteration, seconds_since(t0));
        std::printf("soak: loop %d done in %.1f s (practice and race, %d cars)\n", iteration + 1, seconds_since(t0),
                    field_cars);
        std::fflush(stdout);
    }
    f.seconds = seconds_since(loop_start);
    return f;
}

struct MessageCount {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::vector<std::string> problems;
};

// Per car of the field and message id: what the host traced as sent against
// what the sim says the car received. With o.mutex held.
bool messages_match(const Observed& o, MessageCount* count) {
    std::map<int, std::string> driver_of_car;
    for (const auto& [driver, car] : o.car_of_driver) driver_of_car[car] = driver;
    bool equal = true;
    std::map<Key, std::uint64_t> all = o.host_sent;
    for (const auto& [car, driver] : driver_of_car) {
        auto it = o.sim_received.find(driver);
        if (it == o.sim_received.end()) continue;
        for (const auto& [id, n] : it->second) all.try_emplace(Key{car, id}, 0);
    }
    for (const auto& [key, sent] : all) {
        auto d = driver_of_car.find(key.car);
        if (d == driver_of_car.end()) continue;  // not a car of the field
        std::uint64_t got = 0;
        auto it = o.sim_received.find(d->second);
        if (it != o.sim_received.end()) {
            auto j = it->second.find(key.id);
            if (j != it->second.end()) got = j->second;
        }
        if (count) {
            count->sent += sent;
            count->received += got;
        }
        if (got != sent) {
            equal = false;
            if (count)
                count->problems.push_back("car " + std::to_string(key.car) + " id " + std::to_string(key.id) +
                                          ": host sent " + std::to_string(sent) + ", car received " +
                                          std::to_string(got) + (got > sent ? " (duplicated)" : " (lost)"));
        }
    }
    return equal;
}

void check_sim(const Observed& o, Report& report) {
    for (const auto& e : o.sim_errors) report.fail("sim: " + e);
    if (o.sim_summaries.size() != static_cast<std::size_t>(field_cars))
        report.fail("sim printed " + std::to_string(o.sim_summaries.size()) + " car summaries");
    for (const auto& line : o.sim_summaries)
        if (line.size() < 5 || line.compare(line.size() - 5, 5, " - ok") != 0) report.fail("sim: " + line);
    if (o.car_of_driver.size() < static_cast<std::size_t>(field_cars))
        report.fail("only " + std::to_string(o.car_of_driver.size()) + " drivers identified");
}

struct Outcome {
    int count = 0;
    double slowest = 0;
};

// Hostile clients: the outcome their behaviour calls for, by how the host
// says each car left.
std::map<std::string, Outcome> check_hostile_clients(const Observed& o, const std::vector<HostileClient>& clients,
                                                     Report& report) {
    std::map<std::string, Outcome> outcomes;
    for (const auto& c : clients) {
        const bool had_car = o.car_of_peer.count(c.peer) != 0;
        const auto end = o.end_of_peer.find(c.peer);
        const std::string host_end = end == o.end_of_peer.end() ? "" : end->second;
        std::string outcome;
        if (!had_car && (c.closed_by_host || c.refused)) {
            outcome = "refused (no free number)";
        } else if (had_car && host_end == "timed out") {
            outcome = "timed out";
        } else if (had_car && host_end == "output backlog" && c.kind == Hostile::NeverReads) {
            outcome = "dropped at the 1 MiB backlog";
        } else if (had_car && host_end == "queue backlog" && c.kind == Hostile::HelloFlood) {
            outcome = "dropped at the queue bound";
        } else if (had_car && host_end == "closed" && (c.kind == Hostile::HangUp || c.kind == Hostile::PositionFlood) &&
                   c.closed_by_us) {
            outcome = "hung up itself";
        } else if (c.closed_by_us && !c.closed_by_host && c.kind != Hostile::HangUp) {
            outcome = "still connected at the end";
        } else {
            outcome = "unexpected (" + host_end + ")";
        }
        const bool right = outcome == "refused (no free number)" ||
                           (outcome == "timed out" &&
                            (c.kind == Hostile::Silent || c.kind == Hostile::Noise || c.kind == Hostile::Damaged)) ||
                           outcome == "dropped at the 1 MiB backlog" || outcome == "dropped at the queue bound" ||
                           outcome == "hung up itself" || (outcome == "still connected at the end" && c.lifetime < 20);
        Outcome& seen = outcomes[std::string(hostile_name(c.kind)) + ": " + outcome];
        ++seen.count;
        seen.slowest = std::max(seen.slowest, c.lifetime);
        if (!right)
            report.fail(std::string("hostile client (") + hostile_name(c.kind) + ", " + c.peer + ") " + outcome +
                        " after " + std::to_string(c.lifetime) + " s");
    }
    return outcomes;
}

// Position floods: a few reports and a summary per five seconds each, not one a packet.
void check_host_position_floods(const Observed& o, const std::vector<HostileClient>& clients, Report& report) {
    std::size_t flooders = 0;
    double flood_seconds = 0;
    for (const auto& c : clients)
        if (c.kind == Hostile::PositionFlood && o.car_of_peer.count(c.peer)) {
            ++flooders;
            flood_seconds += c.lifetime;
        }
    const double bound = 4 * (flood_seconds / 5 + 2 * static_cast<double>(flooders));
    if (static_cast<double>(o.host_position_packets) > bound)
        report.fail(std::to_string(o.host_position_packets) + " host position packet events from " +
                    std::to_string(flooders) + " flooders (at most " + std::to_string(static_cast<long>(bound)) + ")");
}

void check_ignored_positions(const Observed& o, Report& report) {
    if (o.ignored_positions == 0) report.fail("the absurd position was never reported as ignored");
}

struct MemoryFigures {
    long warm = -1;
    long end = -1;
    long peak = 0;
    long margin = 0;
};

// Small growth: a few pages of slack, or a tenth, whichever is more.
void check_memory(MemoryFigures& m, Report& report) {
    m.margin = std::max<long>(1024, m.warm / 10);
    if (m.warm < 0 || m.end < 0)
        report.fail("no memory figures");
    else if (m.end > m.warm + m.margin)
        report.fail("resident memory grew from " + std::to_string(m.warm) + " KiB to " + std::to_string(m.end) +
                    " KiB");
}

struct Figures {
    double seconds = 0;
    double phase1_seconds = 0;
    LoopFigures loop;
    MessageCount messages;
    std::map<std::string, Outcome> outcomes;
    std::size_t hostile_clients = 0;
    MemoryFigures memory;
    int probes = 0;
    double slowest_probe = 0;
};

void print_figures(const Observed& o, const Figures& f) {
    std::map<std::uint32_t, std::uint64_t> per_id;
    for (const auto& [key, n] : o.host_sent) per_id[key.id] += n;
    std::printf("\nsoak figures\n");
    std::printf("  duration            %.0f s (phase 1 %.1f s, session loop %.0f s)\n", f.seconds, f.phase1_seconds,
                f.loop.seconds);
    std::printf("  cars                %d simulated (cars %d to %d), %zu identified\n", field_cars, first_car,
                first_car + field_cars - 1, o.car_of_driver.size());
    std::printf("  sessions            %d practices, %d races; %d session starts, %d green flags, %d finishes\n",
                f.loop.practices, f.loop.races, o.sessions_started, o.greens, o.finished);
    std::printf("  messages            host sent %llu, cars received %llu\n",
                static_cast<unsigned long long>(f.messages.sent), static_cast<unsigned long long>(f.messages.received));
    for (const auto& [id, n] : per_id) std::printf("    id %u: %llu\n", id, static_cast<unsigned long long>(n));
    std::printf("  faults              %llu packets sent by the cars, %llu dropped, %llu damaged\n",
                static_cast<unsigned long long>(o.packets_sent), static_cast<unsigned long long>(o.packets_dropped),
                static_cast<unsigned long long>(o.packets_corrupted));
    std::printf("  hostile clients     %zu, %d refusals\n", f.hostile_clients, o.rejected);
    for (const auto& [what, seen] : f.outcomes)
        std::printf("    %-50s %3d (the longest after %.1f s)\n", what.c_str(), seen.count, seen.slowest);
    std::printf("  host position floods %llu events\n", static_cast<unsigned long long>(o.host_position_packets));
    std::printf("  positions ignored   %llu\n", static_cast<unsigned long long>(o.ignored_positions));
    std::printf("  host memory         %ld KiB after warm-up, %ld KiB at the end, %ld KiB peak (margin %ld KiB)\n",
                f.memory.warm, f.memory.end, f.memory.peak, f.memory.margin);
    std::printf("  console answers     %d probes, slowest %.0f ms\n", f.probes, f.slowest_probe * 1000);
    std::printf("  sim                 %s\n", o.sim_verdict.c_str());
    std::printf("  host output         %llu log lines, %llu event file lines skipped\n",
                static_cast<unsigned long long>(o.host_lines), static_cast<unsigned long long>(o.event_lines_skipped));
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Settings> settings = parse_settings(argc, argv);
    if (!settings) return 2;
    const Settings& s = *settings;
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(s.work);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(s.seconds);
    const int port = kit::free_tcp_port();
    Report report;
    Observed o;
    Figures f;

    std::printf("soak: %d s, %d cars from car %d with %d%% dropped and %d%% damaged packets, port %d, logs in %s\n",
                s.seconds, field_cars, first_car, s.drop_pct, s.corrupt_pct, port, s.work.c_str());
    std::fflush(stdout);

    HostUnderTest host(s, port, o);
    Operator op(host.child, o);
    if (!wait_until_listening(port, 10s) || op.probe() < 0) {
        report.fail("the host did not start");
        host.child.kill();
        host.join_readers();
        return 1;
    }
    RssSampler rss(host.child.pid());

    HostileRunner hostile(port, s.seed);
    hostile.start();
    f.phase1_seconds = run_phase_one(hostile, op, report);
    int cars_so_far = 1;  // the call that found the host listening
    for (const auto& c : hostile.finished()) cars_so_far += c.refused ? 0 : 1;
    forget_earlier_messages(o, op, report, cars_so_far);

    // Phase 2: the field, the operator's loop, and more hostile clients that
    // find every number taken.
    const std::unique_ptr<kit::ChildProcess> sim = start_field(s, port, deadline);
    std::thread sim_reader =
        line_reader(sim->take_output_fd(), s.work / "sim.log", [&](const std::string& l) { on_sim_line(o, l); });
    std::printf("soak: phase 2: %d cars\n", field_cars);
    std::fflush(stdout);
    if (!field_in_track_menu(op, o)) report.fail("not every car reached the track menu");
    std::thread feeder = hostile_feeder(hostile, deadline);
    f.loop = run_sessions(op, o, report, host.child.pid(), deadline);
    feeder.join();

    // Let the last messages through before the count.
    op.wait_for(20000ms, [&] { return messages_match(o, nullptr); });
    hostile.stop();
    f.memory.warm = f.loop.rss_warm;
    f.memory.end = rss_kib(host.child.pid());
    f.memory.peak = rss.stop();
    if (op.probe() < 0) report.fail("the host stopped answering at the end");

    sim->signal(SIGINT);
    sim->wait_exit(std::chrono::hours(24));
    sim_reader.join();
    op.say("quit");
    const std::optional<int> host_status = host.child.wait_exit(std::chrono::hours(24));
    host.child.close_stdin();
    host.join_readers();

    // ---------------------------------------------------------------- checks
    std::lock_guard<std::mutex> lock(o.mutex);
    messages_match(o, &f.messages);
    for (const auto& p : f.messages.problems) report.fail("messages: " + p);
    check_sim(o, report);
    const std::vector<HostileClient> clients = hostile.finished();
    f.hostile_clients = clients.size();
    f.outcomes = check_hostile_clients(o, clients, report);
    check_host_position_floods(o, clients, report);
    check_ignored_positions(o, report);
    if (o.event_lines_skipped != 0)
        report.fail(std::to_string(o.event_lines_skipped) + " lines of the event file were not events");
    check_memory(f.memory, report);
    if (host_status != 0) report.fail("the host did not end with status 0 on quit");
    if (f.loop.practices == 0 || f.loop.races == 0) report.fail("no complete loop");
    f.seconds = seconds_since(start);
    f.probes = op.probes;
    f.slowest_probe = op.max_latency;

    print_figures(o, f);
    if (report.failures.empty()) {
        std::printf("soak: passed\n");
        return 0;
    }
    std::printf("soak: FAILED (%zu problems)\n", report.failures.size());
    return 1;
}
