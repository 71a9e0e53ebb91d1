// ovalhub-soak: the full field against a running host, with faults and hostile
// clients, while an operator runs sessions in a loop. It starts the host (its
// console on a pipe, its level-2 log read live) and ovalhub-sim with 38 cars
// whose links drop and damage packets, plays hostile clients on loopback, and
// checks at the end:
//   - every car of the field took part in every practice and finished every race;
//   - per car and message id, what the host logged as sent equals what the sim
//     received (more would be a duplicate, fewer a loss);
//   - each hostile client was dropped for the reason its behaviour calls for:
//     silence, noise and damaged frames by the time-out, a client that never
//     reads by its 1 MiB backlog, one that asks for answers faster than it
//     takes them by the bound on its queue, anyone by refusal while every
//     number is taken, and one that hangs up by its own close;
//   - a client that floods the host with host position packets costs a few
//     log lines, not one per packet;
//   - the host learns the track length while one car of the field sends one
//     impossible position per session, and every race still finishes;
//   - the host's resident memory at the end is within a margin of its level
//     after warm-up;
//   - the host answered the console throughout, within a bound.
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

#include "link/endpoint.h"
#include <nlohmann/json.hpp>

#include "link/bytes.h"
#include "link/frame.h"
#include "link/wire.h"
#include "platform/net.h"
#include "race/layouts.h"
#include "race/messages.h"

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

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;   // -1 when not piped
    int stdout_fd = -1;  // stdout and stderr together
};

Child spawn(const std::vector<std::string>& argv, bool pipe_stdin) {
    int in[2] = {-1, -1};
    int out[2];
    if (pipe_stdin && ::pipe(in) != 0) std::exit(3);
    if (::pipe(out) != 0) std::exit(3);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (pipe_stdin) {
            ::dup2(in[0], STDIN_FILENO);
            ::close(in[0]);
            ::close(in[1]);
        } else {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    Child c;
    c.pid = pid;
    if (pipe_stdin) {
        ::close(in[0]);
        c.stdin_fd = in[1];
    }
    ::close(out[1]);
    c.stdout_fd = out[0];
    return c;
}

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

    // Host log.
    std::map<int, std::string> peer_of_car;        // latest connection per number
    std::map<std::string, int> car_of_peer;        // every connection seen
    std::map<std::string, int> car_of_driver;      // driver name -> car
    std::map<std::string, std::string> end_of_peer;  // peer -> the reason its car left ("timed out", "closed", ...)
    std::uint64_t host_position_lines = 0;         // "... both sides are hosts?", summaries included
    std::uint64_t ignored_positions = 0;           // "[car N] position ignored: ..."
    int rejected = 0;
    std::map<Key, std::uint64_t> host_sent;        // for the field's cars, since connection
    std::map<int, int> tracks_listed;              // car -> lines "[car N] K tracks"
    int entered = 0;                                // "entering session" lines
    int finished = 0;                               // "wins" / "finished P" lines
    int sessions_started = 0;
    int greens = 0;
    std::uint64_t echo_lines = 0;                  // "autogreen on"
    std::uint64_t host_lines = 0;

    // Sim output.
    std::map<std::string, std::map<std::uint32_t, std::uint64_t>> sim_received;  // driver -> id -> count
    std::vector<std::string> sim_errors;
    std::vector<std::string> sim_summaries;
    std::string sim_verdict;
    std::uint64_t packets_sent = 0, packets_dropped = 0, packets_corrupted = 0;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void on_host_line(Observed& o, const std::string& line) {
    std::lock_guard<std::mutex> lock(o.mutex);
    ++o.host_lines;
    int car = 0;
    char peer[64] = {};
    char name[64] = {};
    unsigned id = 0;
    // Outcomes come from the host's events (on_host_event); the log gives the
    // per-message lines, which are detail rather than outcome, and warnings.
    if (std::sscanf(line.c_str(), "connection from %63s -> car %d", peer, &car) == 2) {
        // The messages counted for this number start again with its new car.
        for (auto it = o.host_sent.begin(); it != o.host_sent.end();)
            it = it->first.car == car ? o.host_sent.erase(it) : std::next(it);
    } else if (line.find("] received a host position packet - both sides are hosts?") != std::string::npos) {
        ++o.host_position_lines;
    } else if (std::sscanf(line.c_str(), "[car %d] position ignored: %c", &car, name) == 2) {
        ++o.ignored_positions;
    } else if (std::sscanf(line.c_str(), "[car %d] -> %63s (%u) len", &car, name, &id) == 3) {
        ++o.host_sent[Key{car, id}];
    } else if (line == "autogreen on") {
        ++o.echo_lines;
    }
    o.changed.notify_all();
}

// One line of the host's --events file.
void on_host_event(Observed& o, const nlohmann::json& e) {
    std::lock_guard<std::mutex> lock(o.mutex);
    const std::string name = e.value("event", "");
    const int car = e.value("car", 0);
    if (name == "car_connected") {
        const std::string peer = e.value("peer", "");
        o.peer_of_car[car] = peer;
        o.car_of_peer[peer] = car;
    } else if (name == "car_left") {
        const std::string reason = e.value("reason", "");
        if (reason == "refused") {
            ++o.rejected;
        } else {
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
    }
    o.changed.notify_all();
}

// Follows a file that another program appends to, one call per complete
// line, until `stop` is set and everything written so far has been read.
std::thread file_follower(const std::filesystem::path& file, std::atomic<bool>& stop,
                          std::function<void(const std::string&)> on_line) {
    return std::thread([file, &stop, on_line = std::move(on_line)] {
        std::string pending;
        std::uintmax_t offset = 0;
        for (;;) {
            const bool last = stop.load();
            std::ifstream in(file, std::ios::binary);
            if (in) {
                in.seekg(static_cast<std::streamoff>(offset));
                std::string chunk((std::istreambuf_iterator<char>(in)), {});
                offset += chunk.size();
                pending += chunk;
                std::size_t at = 0;
                for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1)
                    on_line(pending.substr(at, nl - at));
                pending.erase(0, at);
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
    bool refused = false;        // the host closed it at once without a car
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
            case Hostile::Silent:
                break;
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

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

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
    Operator(int fd, Observed& o) : fd_(fd), o_(o) {}

    void say(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(fd_, text.data(), text.size()) < 0) std::perror("soak: console");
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
    int fd_;
    Observed& o_;
};

void usage() {
    std::puts("usage: ovalhub-soak --host PATH --sim PATH [--seconds N] [--work DIR] [--drop PCT] [--corrupt PCT]"
              " [--seed N]");
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage();
            return 2;
        }
        ++i;
        if (a == "--host") s.host_binary = v;
        else if (a == "--sim") s.sim_binary = v;
        else if (a == "--seconds") s.seconds = std::atoi(v);
        else if (a == "--work") s.work = v;
        else if (a == "--drop") s.drop_pct = std::atoi(v);
        else if (a == "--corrupt") s.corrupt_pct = std::atoi(v);
        else if (a == "--seed") s.seed = std::strtoull(v, nullptr, 10);
        else {
            usage();
            return 2;
        }
    }
    if (s.host_binary.empty() || s.sim_binary.empty() || s.seconds < 30) {
        usage();
        std::puts("(--seconds must be at least 30)");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(s.work);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(s.seconds);
    const int port = free_port();
    Report report;
    Observed o;

    std::printf("soak: %d s, %d cars from car %d with %d%% dropped and %d%% damaged packets, port %d, logs in %s\n",
                s.seconds, field_cars, first_car, s.drop_pct, s.corrupt_pct, port, s.work.c_str());
    std::fflush(stdout);

    // No --track-length: the host learns it, while one car sends an absurd position.
    const std::filesystem::path events_path = s.work / "host.events";
    std::filesystem::remove(events_path);
    Child host = spawn({s.host_binary, "--port", std::to_string(port), "--first-car", std::to_string(first_car), "-v",
                        "--laps", std::to_string(race_laps), "--events", events_path.string()},
                       true);
    std::thread host_reader = line_reader(host.stdout_fd, s.work / "host.log", [&](const std::string& l) { on_host_line(o, l); });
    std::atomic<bool> events_done{false};
    std::thread events_reader = file_follower(events_path, events_done, [&](const std::string& l) {
        on_host_event(o, nlohmann::json::parse(l, nullptr, false));
    });
    Operator op(host.stdin_fd, o);
    // The host is up once it answers.
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) up = op.probe() >= 0;
    if (!up) {
        report.fail("the host did not start");
        ::kill(host.pid, SIGKILL);
        host_reader.join();
        events_done = true;
        events_reader.join();
        return 1;
    }

    // The host's resident memory, sampled all along for the peak.
    std::atomic<long> rss_peak{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const long v = rss_kib(host.pid);
            if (v > rss_peak) rss_peak = v;
            std::this_thread::sleep_for(200ms);
        }
    });

    // Phase 1: hostile clients that get car numbers while the field is empty.
    HostileRunner hostile(port, s.seed);
    hostile.start();
    const Hostile first_wave[] = {Hostile::Silent,     Hostile::Noise,  Hostile::Damaged,    Hostile::NeverReads,
                                  Hostile::HangUp,     Hostile::HelloFlood, Hostile::PositionFlood};
    for (Hostile h : first_wave) hostile.open(h);
    std::printf("soak: phase 1: %zu hostile clients with car numbers, until each is dropped\n", std::size(first_wave));
    std::fflush(stdout);
    const auto phase1 = Clock::now();
    while (hostile.live() > 0 && seconds_since(phase1) < 30) {
        std::this_thread::sleep_for(200ms);
        if (op.probe() < 0) report.fail("the host stopped answering during phase 1");
    }
    const double phase1_seconds = seconds_since(phase1);

    // Phase 2: the field, the operator's loop, and more hostile clients that
    // find every number taken.
    const int sim_seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count()) + 120;
    Child sim = spawn({s.sim_binary, "--port", std::to_string(port), "--cars", std::to_string(field_cars), "--verbose",
                       "--track-length", std::to_string(track_length), "--speed", std::to_string(sim_speed), "--drop",
                       std::to_string(s.drop_pct), "--corrupt", std::to_string(s.corrupt_pct), "--seed",
                       std::to_string(s.seed), "--seconds", std::to_string(sim_seconds), "--absurd-dlong"},
                      false);
    std::thread sim_reader = line_reader(sim.stdout_fd, s.work / "sim.log", [&](const std::string& l) { on_sim_line(o, l); });
    std::printf("soak: phase 2: %d cars\n", field_cars);
    std::fflush(stdout);

    auto all_in_menu = [&] {
        int n = 0;
        for (const auto& [car, count] : o.tracks_listed)
            if (count > 0 && car >= first_car) ++n;
        return n >= field_cars;
    };
    if (!op.wait_for(30000ms, all_in_menu)) report.fail("not every car reached the track menu");

    std::thread hostile_feeder([&] {
        // One hostile connection a second, round the kinds, while the field is full.
        const Hostile kinds[] = {Hostile::Noise,  Hostile::Silent,     Hostile::NeverReads,   Hostile::Damaged,
                                 Hostile::HangUp, Hostile::HelloFlood, Hostile::PositionFlood};
        for (int i = 0; Clock::now() + 5s < deadline; ++i) {
            hostile.open(kinds[i % std::size(kinds)]);
            std::this_thread::sleep_for(1s);
        }
    });

    int practices = 0, races = 0;
    long rss_warm = -1;
    auto counts = [&](int Observed::*field) {
        std::lock_guard<std::mutex> lock(o.mutex);
        return o.*field;
    };
    const auto loop_start = Clock::now();
    double slowest_iteration = 0;
    for (int iteration = 0;; ++iteration) {
        const auto t0 = Clock::now();
        // Leave room for one more loop and the end checks.
        if (iteration > 0 && Clock::now() + std::chrono::duration<double>(slowest_iteration + 10) > deadline) break;

        op.say("track OVAL");
        std::this_thread::sleep_for(1s);
        // Practice: everyone enters, driving starts by itself.
        int entered0 = counts(&Observed::entered);
        int started0 = counts(&Observed::sessions_started);
        op.say("practice");
        if (!op.wait_for(30000ms, [&] { return o.entered - entered0 >= field_cars && o.sessions_started > started0; }))
            report.fail("practice " + std::to_string(iteration + 1) + ": " + std::to_string(counts(&Observed::entered) - entered0) +
                        " of " + std::to_string(field_cars) + " cars entered");
        ++practices;
        if (op.probe() < 0) report.fail("the host stopped answering in practice");
        std::this_thread::sleep_for(3s);

        // Race: pace lap, green, two laps, every car flagged at the line.
        entered0 = counts(&Observed::entered);
        started0 = counts(&Observed::sessions_started);
        const int finished0 = counts(&Observed::finished);
        op.say("race");
        if (!op.wait_for(30000ms, [&] { return o.entered - entered0 >= field_cars && o.sessions_started > started0; }))
            report.fail("race " + std::to_string(iteration + 1) + ": not every car entered");
        if (!op.wait_for(60000ms, [&] { return o.finished - finished0 >= field_cars; }))
            report.fail("race " + std::to_string(iteration + 1) + ": " +
                        std::to_string(counts(&Observed::finished) - finished0) + " of " + std::to_string(field_cars) +
                        " cars finished");
        ++races;
        if (op.probe() < 0) report.fail("the host stopped answering in the race");
        op.say("exit 0");
        std::this_thread::sleep_for(1s);
        if (iteration == 0) rss_warm = rss_kib(host.pid);
        slowest_iteration = std::max(slowest_iteration, seconds_since(t0));
        std::printf("soak: loop %d done in %.1f s (practice and race, %d cars)\n", iteration + 1, seconds_since(t0),
                    field_cars);
        std::fflush(stdout);
    }
    const double loop_seconds = seconds_since(loop_start);
    hostile_feeder.join();

    // Let the last messages through, then compare the two sides' counts.
    auto compare = [&](std::vector<std::string>* problems, std::uint64_t* sent_total, std::uint64_t* received_total) {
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
            if (sent_total) *sent_total += sent;
            if (received_total) *received_total += got;
            if (got != sent) {
                equal = false;
                if (problems)
                    problems->push_back("car " + std::to_string(key.car) + " id " + std::to_string(key.id) + ": host sent " +
                                        std::to_string(sent) + ", car received " + std::to_string(got) +
                                        (got > sent ? " (duplicated)" : " (lost)"));
            }
        }
        return equal;
    };
    op.wait_for(20000ms, [&] { return compare(nullptr, nullptr, nullptr); });
    hostile.stop();
    const long rss_end = rss_kib(host.pid);
    sampling = false;
    sampler.join();
    if (op.probe() < 0) report.fail("the host stopped answering at the end");

    ::kill(sim.pid, SIGINT);
    int sim_status = 0;
    ::waitpid(sim.pid, &sim_status, 0);
    sim_reader.join();
    op.say("quit");
    int host_status = 0;
    ::waitpid(host.pid, &host_status, 0);
    ::close(host.stdin_fd);
    host_reader.join();
    events_done = true;
    events_reader.join();

    // ---------------------------------------------------------------- checks
    std::lock_guard<std::mutex> lock(o.mutex);
    std::vector<std::string> problems;
    std::uint64_t sent_total = 0, received_total = 0;
    compare(&problems, &sent_total, &received_total);
    for (const auto& p : problems) report.fail("messages: " + p);
    if (o.car_of_driver.size() < static_cast<std::size_t>(field_cars))
        report.fail("only " + std::to_string(o.car_of_driver.size()) + " drivers identified");
    std::map<std::uint32_t, std::uint64_t> per_id;
    for (const auto& [key, n] : o.host_sent) per_id[key.id] += n;

    for (const auto& e : o.sim_errors) report.fail("sim: " + e);
    if (o.sim_summaries.size() != static_cast<std::size_t>(field_cars))
        report.fail("sim printed " + std::to_string(o.sim_summaries.size()) + " car summaries");
    for (const auto& line : o.sim_summaries)
        if (line.size() < 5 || line.compare(line.size() - 5, 5, " - ok") != 0) report.fail("sim: " + line);

    // Hostile clients: the outcome their behaviour calls for.
    std::map<std::string, int> outcomes;
    std::map<std::string, double> slowest_outcome;
    for (const auto& c : hostile.finished()) {
        const auto car = o.car_of_peer.find(c.peer);
        const bool had_car = car != o.car_of_peer.end();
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
        const bool right =
            outcome == "refused (no free number)" ||
            (outcome == "timed out" && (c.kind == Hostile::Silent || c.kind == Hostile::Noise || c.kind == Hostile::Damaged)) ||
            outcome == "dropped at the 1 MiB backlog" || outcome == "dropped at the queue bound" ||
            outcome == "hung up itself" ||
            (outcome == "still connected at the end" && c.lifetime < 20);
        const std::string what = std::string(hostile_name(c.kind)) + ": " + outcome;
        ++outcomes[what];
        slowest_outcome[what] = std::max(slowest_outcome[what], c.lifetime);
        if (!right)
            report.fail(std::string("hostile client (") + hostile_name(c.kind) + ", " + c.peer + ") " + outcome + " after " +
                        std::to_string(c.lifetime) + " s");
    }
    // Position floods: a few lines and a summary per five seconds each, not one a packet.
    std::size_t flooders = 0;
    double flood_seconds = 0;
    for (const auto& c : hostile.finished())
        if (c.kind == Hostile::PositionFlood && o.car_of_peer.count(c.peer)) {
            ++flooders;
            flood_seconds += c.lifetime;
        }
    const double line_bound = 4 * (flood_seconds / 5 + 2 * static_cast<double>(flooders));
    if (static_cast<double>(o.host_position_lines) > line_bound)
        report.fail(std::to_string(o.host_position_lines) + " host position lines from " + std::to_string(flooders) +
                    " flooders (at most " + std::to_string(static_cast<long>(line_bound)) + ")");
    if (o.ignored_positions == 0) report.fail("the absurd position was never reported as ignored");

    // Small: a few pages of slack, or a tenth, whichever is more.
    const long margin = std::max<long>(1024, rss_warm / 10);
    if (rss_warm < 0 || rss_end < 0) report.fail("no memory figures");
    else if (rss_end > rss_warm + margin)
        report.fail("resident memory grew from " + std::to_string(rss_warm) + " KiB to " + std::to_string(rss_end) + " KiB");
    if (!WIFEXITED(host_status) || WEXITSTATUS(host_status) != 0) report.fail("the host did not end with status 0 on quit");
    if (practices == 0 || races == 0) report.fail("no complete loop");

    std::printf("\nsoak figures\n");
    std::printf("  duration            %.0f s (phase 1 %.1f s, session loop %.0f s)\n", seconds_since(start), phase1_seconds,
                loop_seconds);
    std::printf("  cars                %d simulated (cars %d to %d), %zu identified\n", field_cars, first_car,
                first_car + field_cars - 1, o.car_of_driver.size());
    std::printf("  sessions            %d practices, %d races; %d session starts, %d green flags, %d finishes\n", practices,
                races, o.sessions_started, o.greens, o.finished);
    std::printf("  messages            host sent %llu, cars received %llu\n", static_cast<unsigned long long>(sent_total),
                static_cast<unsigned long long>(received_total));
    for (const auto& [id, n] : per_id) std::printf("    id %u: %llu\n", id, static_cast<unsigned long long>(n));
    std::printf("  faults              %llu packets sent by the cars, %llu dropped, %llu damaged\n",
                static_cast<unsigned long long>(o.packets_sent), static_cast<unsigned long long>(o.packets_dropped),
                static_cast<unsigned long long>(o.packets_corrupted));
    std::printf("  hostile clients     %zu, %d refusals logged\n", hostile.finished().size(), o.rejected);
    for (const auto& [what, n] : outcomes)
        std::printf("    %-50s %3d (the longest after %.1f s)\n", what.c_str(), n, slowest_outcome[what]);
    std::printf("  host memory         %ld KiB after warm-up, %ld KiB at the end, %ld KiB peak (margin %ld KiB)\n", rss_warm,
                rss_end, rss_peak.load(), margin);
    std::printf("  console answers     %d probes, slowest %.0f ms\n", op.probes, op.max_latency * 1000);
    std::printf("  sim                 %s\n", o.sim_verdict.c_str());
    std::printf("  host log lines      %llu (%llu about host position floods, %llu positions ignored)\n",
                static_cast<unsigned long long>(o.host_lines), static_cast<unsigned long long>(o.host_position_lines),
                static_cast<unsigned long long>(o.ignored_positions));
    if (report.failures.empty()) {
        std::printf("soak: passed\n");
        return 0;
    }
    std::printf("soak: FAILED (%zu problems)\n", report.failures.size());
    return 1;
}
