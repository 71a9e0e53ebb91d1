// Load benchmark: the built host with a full field driving a race, measured
// from outside. It starts `ovalhub`, a sniffer (`ovalhub --proxy`) and socat
// in front of it, connects the cars (all straight to the host but one through
// each relay), steers the host's console through the handshake into a race and
// then records for the set time: the host's CPU share and peak memory from
// /proc, the spacing of position packets and the round trip of message blocks
// at the cars, and the latency each relay adds. With live viewers of the web
// page (--http) the recording has two halves: the first with the web server
// and nobody on its stream, the second with the viewers reading it, so that
// what they cost the host (CPU, the lateness of positions and ticks) shows
// against the same race. Prints one table, together with the micro-benchmark
// figures when their JSON file is given.
//
// Linux only: it reads kernel arrival times (SO_TIMESTAMPNS) and /proc, so it
// talks to sockets directly instead of through the program's socket layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "load_car.h"
#include "load_process.h"
#include "load_report.h"
#include "load_viewers.h"
#include "protocol/wire.h"

namespace {

// Integer division: at 30 ticks per second this is 33333333 ns, which runs fast by only 10 ns per
// second.
constexpr std::int64_t tick_ns = 1000000000 / ticks_per_second;
// Used twice: the cars wrap their position at this length and the host is told it with "set
// tracklen". The two must agree, or laps would be counted on different tracks.
constexpr std::uint32_t track_length = 60000;

struct LoadOptions {
    std::string ovalhub;
    std::string socat = "socat";
    std::string micro_json;
    std::string log_dir = ".";
    std::string dump;
    int seconds = 60;
    int cars = 38;
    int viewers = 1000;
    bool in_step = false;
    // When not empty, main hands over to run_many, and the relays, the viewers and the dump are
    // not used.
    std::vector<int> races;  // --races: hosts side by side, one count after another
};

const char usage[] =
    "usage: ovalhub_load --ovalhub PATH [--seconds N] [--cars N] [--micro JSON] [--logs DIR] [--socat PATH]\n"
    "                    [--dump FILE] [--in-step] [--viewers N] [--races N,N,...]\n"
    "  --viewers N     live viewers of the host's web page reading its state stream in the second half\n"
    "                  of the recording (default 1000; 0: no web server, one recording)\n"
    "  --ovalhub PATH  the host program to measure (a Release build)\n"
    "  --seconds N     recording time once the race is under way (default 60)\n"
    "  --cars N        cars in the field, 3 to 38 (default 38); one goes through the sniffer, one through socat\n"
    "  --micro JSON    Google Benchmark JSON output whose figures head the table\n"
    "  --logs DIR      where the logs of the host, the sniffer and socat go (default .)\n"
    "  --socat PATH    the socat program (default socat)\n"
    "  --dump FILE     every position gap measured: car, arrival (ns), gap (ms)\n"
    "  --in-step       all cars on one clock (as one simulator process), not each on its own\n"
    "  --races N,N,... many races on this machine instead: for each count N, N hosts side by side with --cars\n"
    "                  cars each (all direct, each race's cars on one clock and a thread of their own), racing\n"
    "                  for --seconds; one table row per count, and the first count where a race's position\n"
    "                  spacing p99 reaches 3 ms\n";

std::int64_t clock_ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Tick schedules, time-outs and recording lengths run on this clock, because setting the system
// time cannot move it. Its values must not be mixed with wall_ns, which is for times compared with
// kernel stamps.
std::int64_t mono_ns() { return clock_ns(CLOCK_MONOTONIC); }
std::int64_t wall_ns() { return clock_ns(CLOCK_REALTIME); }  // the clock of kernel arrival stamps

// The programs started so far; a failed run stops them before it exits, so
// that no host is left running without its console.
std::vector<Child*>& children() {
    // The pointers own nothing, so a Child must stay at its address for as long as it is listed
    // here.
    static std::vector<Child*> started;
    return started;
}

// std::exit does not unwind the stack, so no destructor of a local would stop the programs; the
// loop has to do it first.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "ovalhub_load: %s\n", why.c_str());
    for (Child* c : children()) stop_child(*c, "");
    std::exit(1);
}

struct CarLink {
    // Held by pointer so that the car keeps its address when links_ grows and moves its elements.
    std::unique_ptr<LoadCar> car;
    int fd = -1;
    std::int64_t next_tick_ns = 0;
    // A closed link stays in links_, because the position in that vector is both the car's index
    // and the key epoll hands back.
    bool closed = false;
};

// The socket still blocks during connect, so a result of 0 or more is an established connection.
// Only afterwards does it turn non-blocking, which read_car relies on to read until nothing is
// left. Returns -1 on failure.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    // No-delay sends each small packet at once instead of holding it until earlier data is
    // acknowledged, which would distort the round trips. The time stamp option makes the kernel
    // attach the arrival time that read_car picks up.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Every car on one thread: each runs its own 30 Hz clock with its own phase,
// and answers what arrives at once.
class Field {
public:
    // `in_step`: every car on one clock (as one simulator process); the
    // clock's first tick `offset_ns` after the first car connects.
    Field(LoadFigures& figures, bool in_step, std::int64_t offset_ns = 0)
        : figures_(figures), in_step_(in_step), offset_ns_(offset_ns) {
        // One epoll set serves all the cars of this field, so a single wait covers every socket
        // and the next tick.
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    }

    // Connects the next car (its index: the number of cars so far) by `route`
    // to `port`; it starts its handshake at once.
    void connect(Route route, std::uint16_t port) {
        const int i = static_cast<int>(links_.size());
        LoadCarSettings s;
        s.index = i;
        s.route = route;
        s.track_length = track_length;
        CarLink link;
        link.car = std::make_unique<LoadCar>(s, figures_);
        link.fd = connect_to(port);
        if (link.fd < 0) fail("cannot connect car " + std::to_string(i) + " to port " + std::to_string(port));
        // Phases spread over the tick, not in car order, as independent
        // players' machines would be; or all at once, as one simulator's.
        const std::int64_t phase = in_step_ ? 0 : (static_cast<std::int64_t>(i) * 7919 % 97) * tick_ns / 97;
        // In step, a later car copies the first car's next tick, so cars that join after the clock
        // has started still tick together with it. Otherwise each car's first tick lies one full
        // tick plus its phase ahead.
        link.next_tick_ns =
            (in_step_ && !links_.empty() ? links_.front().next_tick_ns : mono_ns() + tick_ns + offset_ns_) + phase;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the index, not a pointer, because links_ may move its elements when
        // the next car connects.
        ev.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, link.fd, &ev);
        // This only queues the HELLO; it leaves with the car's first tick, so run_until has to be
        // called for the handshake to move.
        link.car->start();
        links_.push_back(std::move(link));
    }

    ~Field() {
        // close_car leaves the descriptor open, so closing here closes each socket exactly once,
        // whether or not the peer ended the connection earlier.
        for (auto& l : links_)
            if (l.fd >= 0) ::close(l.fd);
        ::close(epoll_);
    }

    // Runs the cars until `done` says so or `timeout_ms` passed; false on time-out.
    bool run_until(const std::function<bool()>& done, std::int64_t timeout_ms, Child& host) {
        // The condition is looked at before each pass, so one that already holds returns true
        // without waiting. Callers that only want the cars driven for a set time pass a condition
        // that is never true and ignore the false that comes back.
        const std::int64_t end = mono_ns() + timeout_ms * 1000000;
        std::int64_t next_check = 0;
        while (!done()) {
            const std::int64_t now = mono_ns();
            if (now >= end) return false;
            // The host is looked at about every 100 ms rather than on each pass, which keeps the
            // loop cheap when packets come thick and fast. A host that ended stops the run at once
            // instead of letting it time out.
            if (now >= next_check) {
                if (!child_running(host)) fail("the host ended during the run; see its log");
                next_check = now + 100000000;
            }
            // What has arrived first, then the ticks that are due: after a
            // stall of this process, ACKs already here are not taken for lost.
            wait_and_read(std::min(end, next_due()));
            // The time is read again, since the wait has probably lasted until a tick fell due;
            // the value from the top of the pass would miss it.
            run_due_ticks(mono_ns());
        }
        return true;
    }

    // Compares by order, so the enumerators of LoadStage must stay in the order of the handshake.
    // At least, not equal: a car may pass through several stages between two checks. There must be
    // a car already.
    bool last_at(LoadStage stage) const { return links_.back().car->stage() >= stage; }
    bool all_at(LoadStage stage) const {
        return std::all_of(links_.begin(), links_.end(), [&](const CarLink& l) { return l.car->stage() >= stage; });
    }
    int connected() const {
        return static_cast<int>(
            std::count_if(links_.begin(), links_.end(), [](const CarLink& l) { return !l.closed; }));
    }
    void restart_spacing() {
        for (auto& l : links_) l.car->restart_spacing();
    }

private:
    // A closed car's next tick is INT64_MAX, so it does not shorten the wait; if all are closed,
    // run_until waits for its own end time. Needs at least one car.
    std::int64_t next_due() const {
        std::int64_t due = links_.front().next_tick_ns;
        for (const auto& l : links_) due = std::min(due, l.next_tick_ns);
        return due;
    }

    void run_due_ticks(std::int64_t now) {
        for (auto& l : links_) {
            if (l.closed || l.next_tick_ns > now) continue;
            // After a stall each missed tick is run, so the car's tick count keeps up with the
            // clock: a tick that was due 70 ms ago makes three calls. Their packets then go out in
            // one write.
            while (l.next_tick_ns <= now) {
                l.car->on_tick();
                l.next_tick_ns += tick_ns;
            }
            flush(l);
        }
    }

    void wait_and_read(std::int64_t until_ns) {
        // A tick that is already overdue gives a wait of zero: the sockets are still read, but
        // nothing sleeps.
        const std::int64_t wait = std::max<std::int64_t>(0, until_ns - mono_ns());
        timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        epoll_event events[64];
        // Takes its time-out in nanoseconds; the milliseconds of epoll_wait would round the ticks,
        // which are 33.3 ms apart. An interrupted wait returns -1, the loop below does nothing,
        // and run_until simply comes round again. Sockets beyond the 64 reported are still ready
        // at the next call.
        const int n = ::epoll_pwait2(epoll_, events, 64, &ts, nullptr);
        for (int i = 0; i < n; ++i) {
            CarLink& l = links_[events[i].data.u32];
            read_car(l);
            // Written right after the read, so that ACKs do not wait for the car's next tick. If
            // the read closed the car, flush does nothing.
            flush(l);
        }
    }

    void read_car(CarLink& l) {
        std::uint8_t buffer[4096];
        // CMSG_FIRSTHDR reads the buffer as cmsghdr structures, so it needs their alignment and
        // not just that of char.
        alignas(cmsghdr) char control[256];
        for (;;) {
            iovec iov{buffer, sizeof buffer};
            // Set up anew for each read: recvmsg overwrites msg_controllen with the length it
            // used, and a reused header would have too little room for the next stamp.
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(l.fd, &msg, 0);
            if (got > 0) {
                std::int64_t arrival = -1;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts{};
                        // Copied out because the data of a control message need not be aligned for
                        // a timespec.
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        arrival = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                    }
                }
                // Without a stamp the present time stands in. It must be the wall clock, since the
                // other arrivals and the send times are on it.
                if (arrival < 0) arrival = wall_ns();
                l.car->receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), arrival);
                // Reads on until the socket is empty, since more than one buffer may be waiting;
                // each read carries its own stamp.
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0 && errno == EINTR) continue;
            // Reached at the peer's orderly end (0 bytes) and on any error other than an empty
            // socket or an interrupted call.
            close_car(l);
            return;
        }
    }

    void flush(CarLink& l) {
        Bytes& out = l.car->link.output;
        if (l.closed || out.empty()) return;
        // Stamped here, not when the tick drew the blocks, so that the time between drawing and
        // writing is no part of the round trip.
        l.car->about_to_send(wall_ns());
        const ssize_t sent = ::send(l.fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // A short write leaves the rest at the front of the output, and the next flush goes on
            // from there. A full socket buffer keeps everything, so the byte stream never has a
            // hole.
            out.erase(out.begin(), out.begin() + sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close_car(l);
        }
    }

    void close_car(CarLink& l) {
        if (l.closed) return;
        // Marked first, so a second call does nothing. Taking the socket out of epoll matters: an
        // ended connection stays readable, and the loop would spin on it. The far-off next tick
        // keeps the car out of next_due.
        l.closed = true;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, l.fd, nullptr);
        l.next_tick_ns = INT64_MAX;
    }

    LoadFigures& figures_;
    bool in_step_ = false;
    std::int64_t offset_ns_ = 0;
    int epoll_ = -1;
    std::vector<CarLink> links_;
};

LoadOptions parse(int argc, char** argv) {
    LoadOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the value, so the main loop does not take it for an option. An option at
        // the end of the line with no value ends the program.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "--ovalhub")
            o.ovalhub = value();
        else if (a == "--socat")
            o.socat = value();
        else if (a == "--micro")
            o.micro_json = value();
        else if (a == "--logs")
            o.log_dir = value();
        else if (a == "--dump")
            o.dump = value();
        else if (a == "--in-step")
            o.in_step = true;
        else if (a == "--seconds")
            o.seconds = std::atoi(value().c_str());
        else if (a == "--cars")
            o.cars = std::atoi(value().c_str());
        else if (a == "--viewers")
            o.viewers = std::atoi(value().c_str());
        else if (a == "--races") {
            const std::string list = value();
            // Commas and spaces both separate, and empty pieces are skipped. For "1,10" the first
            // piece ends at 1 and the second runs from 2 to 4; at then becomes 5, past the size of
            // 4, and the loop ends.
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
                if (end > at) o.races.push_back(std::atoi(list.substr(at, end - at).c_str()));
                at = end + 1;
            }
            if (o.races.empty() || std::any_of(o.races.begin(), o.races.end(), [](int n) { return n < 1 || n > 200; }))
                fail("--races wants counts from 1 to 200, such as 1,10,20,40");
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else {
            std::fputs(usage, stderr);
            std::exit(1);
        }
    }
    // atoi turns text that is no number into 0, which this check rejects for --seconds and --cars.
    // The limits on cars hold for --races as well.
    if (o.ovalhub.empty() || o.seconds < 1 || o.cars < 3 || o.cars > 38 || o.viewers < 0 || o.viewers > 100000) {
        std::fputs(usage, stderr);
        std::exit(1);
    }
    return o;
}

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

double median(const std::vector<double>& v) { return percentile(v, 50); }

// The 1-minute load average, as /proc/loadavg gives it.
std::string load_average() {
    // The question mark stays when the file cannot be read, so the table still prints.
    std::string text = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char first[32] = {};
        if (std::fscanf(f, "%31s", first) == 1) text = first;
        std::fclose(f);
    }
    return text;
}

// The host is up once it answers: its web server's state when it runs one
// (it starts after the game port listens), else its listening game port.
bool host_up(Child& host, std::uint16_t game_port, std::uint16_t web_port, int timeout_ms) {
    if (web_port == 0) return wait_for_listener(host, game_port, timeout_ms);
    // Only the pauses count towards the time-out; the time the requests take comes on top. A host
    // that ended is noticed at the next round instead of being waited for.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (http_get_status(web_port, "/api/state") == 200) return true;
        if (!child_running(host)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- many races side by side (--races) --------------------------------------

// One host of a many-races run and what its cars measured.
struct RaceRun {
    // The race's own thread writes figures and connected, the main thread host, port and
    // cpu_share. The main thread reads the figures only after joining the threads, so no lock is
    // needed.
    Child host;
    std::uint16_t port = 0;
    LoadFigures figures;
    double cpu_share = 0;
    int connected = 0;
};

struct CountRow {
    int races = 0;
    std::string load_start, load_end;
    std::vector<double> cpu_shares, p99s_ms;
    int connected = 0, cars = 0;
    double generator_share = 0;
};

// Covers all threads of this program, so it shows how much of the machine the cars themselves took
// in a many-races run.
double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `count` hosts, each with a full field driving a race, recorded together.
CountRow run_races(const LoadOptions& o, int count) {
    CountRow row;
    row.races = count;
    row.load_start = load_average();
    // Given its full size here and never grown: children() and the race threads hold addresses
    // inside it.
    std::vector<RaceRun> runs(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        RaceRun& run = runs[static_cast<std::size_t>(r)];
        run.port = free_port();
        run.host = spawn_child({o.ovalhub, "--port", std::to_string(run.port)},
                               o.log_dir + "/host-" + std::to_string(count) + "-" + std::to_string(r) + ".log", true);
        children().push_back(&run.host);
        if (!wait_for_listener(run.host, run.port, 5000)) fail("a host did not start; see " + run.host.log_path);
    }
    // The two form a starting gate: each race adds itself to driving once all its cars drive, and
    // none records before go is set. So the figures of every race are taken while all the others
    // are running.
    std::atomic<int> driving{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < count; ++r) {
        // Each race has a thread, a Field and figures to itself. The loop variable r is captured
        // by value, because it has moved on by the time the thread reads it.
        threads.emplace_back([&, r] {
            RaceRun& run = runs[static_cast<std::size_t>(r)];
            // The races' clocks spread over the tick, as separate simulators' would be.
            Field field(run.figures, true, tick_ns * r / count);
            for (int c = 0; c < o.cars; ++c) field.connect(Route::Direct, run.port);
            run.figures.direct_cars = o.cars;
            // More races on one machine get more time for each stage: 20.5 s for a single one, 120
            // s for 200.
            const std::int64_t stage_ms = 20000 + 500 * static_cast<std::int64_t>(count);
            if (!field.run_until([&] { return field.all_at(LoadStage::TrackMenu); }, stage_ms, run.host))
                fail("the cars did not all reach the track menu; see " + run.host.log_path);
            send_line(run.host, "set tracklen " + std::to_string(track_length));
            // A lap at 200 units per tick takes about 10 s, and even the fastest cars need more
            // than two and a half hours for 999, so the race does not finish within an ordinary
            // recording.
            send_line(run.host, "set laps 999");
            send_line(run.host, "track OVAL");
            if (!field.run_until([&] { return field.all_at(LoadStage::TrackLoaded); }, stage_ms, run.host))
                fail("the cars did not all get the track selection; see " + run.host.log_path);
            send_line(run.host, "race");
            if (!field.run_until([&] { return field.all_at(LoadStage::Driving); }, stage_ms, run.host))
                fail("the race did not start for every car; see " + run.host.log_path);
            ++driving;
            // The cars keep driving while they wait, so their connections and the host's load stay
            // as they will be in the recording. Twice the stage time is allowed, since other races
            // may still be in their handshake.
            if (!field.run_until([&] { return go.load(); }, stage_ms * 2, run.host))
                fail("the other races did not all start in time");
            field.restart_spacing();
            run.figures.recording = true;
            field.run_until([] { return false; }, static_cast<std::int64_t>(o.seconds) * 1000, run.host);
            run.figures.recording = false;
            // Counted while the Field still exists; its destructor closes the cars when the thread
            // ends.
            run.connected = field.connected();
        });
    }
    while (driving.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every car has a position by then
    std::vector<double> cpu0;
    // The baselines are read before go, so the recording's work falls between the two readings.
    for (RaceRun& run : runs) cpu0.push_back(cpu_seconds(run.host.pid));
    const double own0 = process_cpu_seconds();
    const std::int64_t t0 = mono_ns();
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    // The shares are divided by the time measured, because a sleep on a busy machine may last
    // longer than asked.
    const double wall_s = static_cast<double>(mono_ns() - t0) / 1e9;
    for (std::size_t r = 0; r < runs.size(); ++r)
        runs[r].cpu_share = (cpu_seconds(runs[r].host.pid) - cpu0[r]) / wall_s * 100;
    row.generator_share = (process_cpu_seconds() - own0) / wall_s * 100;
    row.load_end = load_average();
    // The figures are complete only after the join: each race's recording starts a little after go
    // and so may end after the main thread's own sleep.
    for (std::thread& t : threads) t.join();
    for (RaceRun& run : runs) {
        stop_child(run.host, "quit");
        // runs goes away when this function returns, and a later fail() would otherwise follow a
        // pointer into it.
        std::erase(children(), &run.host);
        row.cpu_shares.push_back(run.cpu_share);
        row.p99s_ms.push_back(percentile(run.figures.spacing_deviation_ms, 99));
        row.connected += run.connected;
        row.cars += o.cars;
    }
    return row;
}

// The knee: the first count where some race's position spacing p99 reaches this.
constexpr double knee_p99_ms = 3.0;

// Returns 0 whatever the rows say; a late race or a lost car shows only as MISS in the table.
int run_many(const LoadOptions& o) {
    std::printf("many races: %d cars each, %d s of racing per count, this machine has %ld CPUs\n", o.cars, o.seconds,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<CountRow> rows;
    // One count at a time: run_races stops its hosts before it returns, so the next count does not
    // carry their load.
    for (int count : o.races) {
        std::printf("many races: %d at once ...\n", count);
        std::fflush(stdout);
        rows.push_back(run_races(o, count));
    }
    std::printf(
        "\n| races | load average (1 min), start -> end | host CPU per race, median / max | all hosts | "
        "spacing p99 per race, median / worst | load program CPU | cars connected |      |\n");
    std::printf(
        "|-------|------------------------------------|---------------------------------|-----------|"
        "--------------------------------------|------------------|----------------|------|\n");
    int knee = 0;
    for (const CountRow& r : rows) {
        double total = 0;
        // The shares are of one core each, so the total can pass 100 % on a machine with several.
        for (double c : r.cpu_shares) total += c;
        // The 100th percentile is the largest value, so a single late race is enough to mark the
        // whole row.
        const double worst = percentile(r.p99s_ms, 100);
        const bool late = worst >= knee_p99_ms;
        // Keeps the first late count in the order given on the command line, which is the smallest
        // only if the list rises.
        if (late && knee == 0) knee = r.races;
        char load[64], cpu[64], p99[64], cars[32];
        std::snprintf(cars, sizeof cars, "%d of %d", r.connected, r.cars);
        std::snprintf(load, sizeof load, "%s -> %s", r.load_start.c_str(), r.load_end.c_str());
        std::snprintf(cpu, sizeof cpu, "%.2f %% / %.2f %%", percentile(r.cpu_shares, 50),
                      percentile(r.cpu_shares, 100));
        std::snprintf(p99, sizeof p99, "%.3f ms / %.3f ms", percentile(r.p99s_ms, 50), worst);
        // A lost car also makes the row a MISS, but it does not set the knee, which is about
        // spacing alone.
        std::printf("| %5d | %-34s | %-31s | %7.1f %% | %-36s | %14.1f %% | %-14s | %-4s |\n", r.races, load, cpu,
                    total, p99, r.generator_share, cars, late || r.connected != r.cars ? "MISS" : "ok");
    }
    if (knee != 0)
        std::printf("\nknee: %d races, the first count where a race's position spacing p99 reached %.0f ms\n", knee,
                    knee_p99_ms);
    else
        std::printf("\nknee: not reached; every race's position spacing p99 stayed under %.0f ms up to %d races\n",
                    knee_p99_ms, rows.back().races);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const LoadOptions o = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    ::mkdir(o.log_dir.c_str(), 0755);
    if (!o.races.empty()) return run_many(o);

    // A thousand viewers' streams need more descriptors than the usual 1024,
    // here and in the host, which inherits the limit.
    const long open_files = raise_open_files_limit();
    // The 256 on top leave room for the cars and everything else that is open: 1000 viewers need a
    // limit of 1256. A negative limit is not checked.
    if (open_files >= 0 && open_files < o.viewers + 256)
        fail("the open files limit (" + std::to_string(open_files) + ") is too low for " + std::to_string(o.viewers) +
             " viewers");
    const std::string load_before = load_average();
    // These three costs are taken now and again once the host has stopped, so that a change in the
    // machine during the run can be seen. The send costs also go into the estimate for cars on
    // other machines.
    const double wake_floor_us = wake_cost_us();
    const double send_floor_us = send_cost_us(true);
    const double quiet_send_floor_us = send_cost_us(false);
    const std::uint16_t host_port = free_port();
    const std::uint16_t sniffer_port = free_port();
    const std::uint16_t relay_port = free_port();
    const std::string upstream = "127.0.0.1:" + std::to_string(host_port);

    std::vector<std::string> host_args{o.ovalhub, "--port", std::to_string(host_port)};
    // Port 0 stands for no web server from here on: host_up then watches the game port, and the
    // tick lateness stays "not measured".
    const std::uint16_t web_port = o.viewers > 0 ? free_port() : 0;
    if (o.viewers > 0) {
        // The admin token is not used here; a file of its own keeps the host
        // from writing one into the working directory.
        const std::string token_file = o.log_dir + "/admin.token";
        if (FILE* f = std::fopen(token_file.c_str(), "w")) {
            std::fputs("load-run-token-0123456789abcdef0123456789\n", f);
            std::fclose(f);
            ::chmod(token_file.c_str(), 0600);
        }
        for (const std::string& a : {std::string("--http"), std::to_string(web_port), std::string("--admin-token-file"),
                                     token_file, std::string("--max-viewers"), std::to_string(o.viewers)})
            host_args.push_back(a);
    }
    Child host = spawn_child(host_args, o.log_dir + "/host.log", true);
    // Listed before the first check that can fail, so that fail() stops the host too. The sniffer
    // and socat follow the same order.
    children().push_back(&host);
    if (!host_up(host, host_port, web_port, 5000)) fail("the host did not start; see " + host.log_path);
    Child sniffer = spawn_child({o.ovalhub, "--proxy", upstream, "--port", std::to_string(sniffer_port)},
                                o.log_dir + "/sniffer.log", false);
    children().push_back(&sniffer);
    // A call to the sniffer or the relay would reach the host as one more car:
    // their listening sockets are looked up instead.
    if (!wait_for_listener(sniffer, sniffer_port, 5000)) fail("the sniffer did not start; see " + sniffer.log_path);
    // The same relay position as the sniffer: one client, no delay on either side.
    Child relay = spawn_child(
        {o.socat, "-d", "-d", "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr,nodelay",
         "TCP:" + upstream + ",nodelay"},
        o.log_dir + "/socat.log", false);
    children().push_back(&relay);
    if (!wait_for_listener(relay, relay_port, 5000)) fail("socat did not start; see " + relay.log_path);

    LoadFigures figures;
    std::vector<TableRow> rows;
    int connected = 0;
    StreamViewers viewers;
    int viewers_started = 0, viewers_at_end = 0;
    // The recording's halves: without viewers (all of it when there are
    // none) and with them.
    struct Half {
        double seconds = 0;
        double cpu_share = 0;
        double loop_share = 0;  // the loop's thread alone
        double wakes_per_s = 0;
        // A half-open range. Both halves add to the same vector, so each remembers where its own
        // gaps begin and end.
        std::size_t spacing_from = 0, spacing_to = 0;  // into figures.spacing_deviation_ms
        std::string tick_lateness = "not measured";
        // The peak never goes down, so the second half's value includes whatever the first half
        // reached.
        long hwm_kib = -1;  // the host's peak resident memory at the half's end
    };
    Half quiet, watched;
    auto record = [&](Half& half, int seconds, Field& field) {
        // Read before the CPU baseline, and read again only after the closing CPU values, so that
        // the host's work of answering these two requests is not counted in its share.
        const TickLateness lateness0 = tick_lateness(web_port ? http_get(web_port, "/metrics") : std::string());
        field.restart_spacing();
        half.spacing_from = figures.spacing_deviation_ms.size();
        figures.recording = true;
        const double cpu0 = cpu_seconds(host.pid);
        const double loop_cpu0 = main_thread_cpu_seconds(host.pid);
        const long switches0 = context_switches(host.pid);
        const std::int64_t t0 = mono_ns();
        field.run_until([] { return false; }, static_cast<std::int64_t>(seconds) * 1000, host);
        const double cpu1 = cpu_seconds(host.pid);
        const double loop_cpu1 = main_thread_cpu_seconds(host.pid);
        const long switches1 = context_switches(host.pid);
        half.seconds = static_cast<double>(mono_ns() - t0) / 1e9;
        figures.recording = false;
        // Done for each half, so that ticks left open in the first are not mixed with arrivals of
        // the second. It works with recording already off, because only position_arrived looks at
        // that flag.
        figures.settle_positions();
        half.loop_share = (loop_cpu1 - loop_cpu0) / half.seconds * 100;
        half.spacing_to = figures.spacing_deviation_ms.size();
        // CPU seconds over wall seconds: 0.45 s used in a half of 30 s is 1.5 %.
        half.cpu_share = (cpu1 - cpu0) / half.seconds * 100;
        half.wakes_per_s = static_cast<double>(switches1 - switches0) / half.seconds;
        if (web_port != 0)
            half.tick_lateness = lateness_between(lateness0, tick_lateness(http_get(web_port, "/metrics")));
        half.hwm_kib = peak_rss_kib(host.pid);
    };
    {
        // Lives only in this block: at its end the cars' connections are closed, before the host
        // is told to quit.
        Field field(figures, o.in_step);
        std::printf("load: %d cars%s connecting to the host on port %u\n", o.cars, o.in_step ? " (in step)" : "",
                    host_port);
        // The relayed cars first, each answered before the next calls: the
        // host then sends each tick's packets to them first, in this order,
        // which the one-way figures count on.
        field.connect(Route::Sniffer, sniffer_port);
        // Reaching this stage means the host's HELLO came back through the relay, so the host has
        // accepted this car before the next one connects.
        if (!field.run_until([&] { return field.last_at(LoadStage::TrackList); }, 10000, host))
            fail("the car behind the sniffer got no answer; see " + sniffer.log_path);
        field.connect(Route::Relay, relay_port);
        if (!field.run_until([&] { return field.last_at(LoadStage::TrackList); }, 10000, host))
            fail("the car behind socat got no answer; see " + relay.log_path);
        for (int i = 2; i < o.cars; ++i) field.connect(Route::Direct, host_port);
        // Must be right before recording starts: a tick is used only if exactly this many direct
        // arrivals were counted. With 38 cars it is 36.
        figures.direct_cars = o.cars - 2;
        if (!field.run_until([&] { return field.all_at(LoadStage::TrackMenu); }, 20000, host))
            fail("the cars did not all reach the track menu; see " + host.log_path);
        // Sent only when every car is at the track menu: a car takes a track selection into
        // account in that stage alone.
        send_line(host, "set tracklen " + std::to_string(track_length));
        send_line(host, "set laps 999");
        send_line(host, "track OVAL");
        if (!field.run_until([&] { return field.all_at(LoadStage::TrackLoaded); }, 10000, host))
            fail("the cars did not all get the track selection; see " + host.log_path);
        send_line(host, "race");
        if (!field.run_until([&] { return field.all_at(LoadStage::Driving); }, 10000, host))
            fail("the race did not start for every car; see " + host.log_path);
        // A second of driving first: every car has a position by then.
        field.run_until([] { return false; }, 1000, host);

        // 60 s split into 30 and 30, 61 s into 30 and 31. Each half lasts at least a second, so
        // --seconds 1 with viewers records for two.
        const int first_half = o.viewers > 0 ? std::max(1, o.seconds / 2) : o.seconds;
        std::printf("load: race under way, recording for %d s%s\n", first_half,
                    o.viewers > 0 ? " without viewers on the web page's stream" : "");
        // The text would otherwise sit in the buffer for the whole recording when the output goes
        // to a file or a pipe.
        std::fflush(stdout);
        record(quiet, first_half, field);
        if (o.viewers > 0) {
            // Started between the halves, so that connecting them burdens neither recording. The
            // cars go on driving until each viewer has either started or is not open: with 990
            // started and 10 not open, 990 + 10 reaches 1000. After 30 s the recording goes ahead
            // with those that are in.
            viewers.start(web_port, o.viewers);
            // Each viewer in, with its first state, before the second half.
            field.run_until(
                [&] { return viewers.dialled() && viewers.started() + (o.viewers - viewers.open()) >= o.viewers; },
                30000, host);
            viewers_started = viewers.started();
            const int second_half = std::max(1, o.seconds - first_half);
            std::printf("load: %d of %d viewers reading, recording for %d s\n", viewers_started, o.viewers,
                        second_half);
            std::fflush(stdout);
            // Switched on and off around the recording, so the viewers' counts cover the same span
            // as watched.seconds, by which they are divided later.
            viewers.record(true);
            record(watched, second_half, field);
            viewers.record(false);
            // Read before finish, so it tells how many lasted through the recording.
            viewers_at_end = viewers.open();
        }
        connected = field.connected();
    }
    viewers.finish();
    const int host_status = stop_child(host, "quit");
    // By now the cars, the viewers and the host are gone and do not compete for the CPU with this
    // measurement.
    const double wake_floor_after_us = wake_cost_us();
    const double send_floor_after_us = send_cost_us(true);
    const double quiet_send_floor_after_us = send_cost_us(false);
    stop_child(sniffer, "");
    stop_child(relay, "");

    if (!o.dump.empty()) {
        // If the file cannot be opened, only the dump is missing; the table is still printed.
        if (FILE* f = std::fopen(o.dump.c_str(), "w")) {
            for (const auto& g : figures.gaps)
                std::fprintf(f, "%d %lld %.3f\n", g.car, static_cast<long long>(g.arrival_ns), g.gap_ms);
            std::fclose(f);
        }
    }
    // Assigns rather than appends, so it has to come before the first push_back.
    rows = micro_rows(o.micro_json);
    const Half& loaded = o.viewers > 0 ? watched : quiet;  // the half the targets hold to
    // Copies one half's gaps out of the shared vector, since percentile works on a whole vector.
    auto spacing_of = [&](const Half& half) {
        const auto& all = figures.spacing_deviation_ms;
        return std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(half.spacing_from),
                                   all.begin() + static_cast<std::ptrdiff_t>(half.spacing_to));
    };
    const std::vector<double> spacing = spacing_of(loaded);
    const auto& direct = figures.round_trip_ms[static_cast<std::size_t>(Route::Direct)];
    const auto& sniffed = figures.one_way_added_us[static_cast<std::size_t>(Route::Sniffer)];
    const auto& relayed = figures.one_way_added_us[static_cast<std::size_t>(Route::Relay)];
    const std::string cars = std::to_string(o.cars) + " cars";
    const std::string with_viewers = o.viewers > 0 ? ", " + std::to_string(o.viewers) + " viewers" : "";
    char text[160];
    std::snprintf(text, sizeof text, "%d s, %d of %d cars connected at the end, host exit status %d", o.seconds,
                  connected, o.cars, host_status);
    rows.push_back({"load run", text, "", connected == o.cars ? "" : "MISS"});
    std::snprintf(text, sizeof text, "%s at the start, %s at the end (%ld CPUs)", load_before.c_str(),
                  load_average().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    rows.push_back({"this machine: load average over 1 minute", text, "", ""});
    if (o.viewers > 0) {
        // Viewer-seconds, counted for the viewers asked for: 1000 of them over 30 s make 30000, so
        // 300 MB in all are 10 kB/s each.
        const double per_viewer_s = watched.seconds * o.viewers;
        const double kb_per_s = per_viewer_s > 0 ? static_cast<double>(viewers.bytes()) / 1000 / per_viewer_s : 0.0;
        std::snprintf(text, sizeof text,
                      "%d of %d in, %d reading at the end; %.1f updates/s and %.2f whole states/min each",
                      viewers_started, o.viewers, viewers_at_end,
                      per_viewer_s > 0 ? static_cast<double>(viewers.updates()) / per_viewer_s : 0.0,
                      per_viewer_s > 0 ? static_cast<double>(viewers.whole_states()) * 60 / per_viewer_s : 0.0);
        rows.push_back(
            {"live viewers of the web page (state stream)", text, "", viewers_at_end == o.viewers ? "" : "MISS"});
        // The flag goes with the text after it: true where the limit itself still passes (<=),
        // false where it does not (<). Change the two together.
        rows.push_back(target_row("live viewers: bytes per viewer (" + cars + ")", kb_per_s, "%.2f kB/s", 10.0, true,
                                  "<= 10 kB/s"));
        std::snprintf(text, sizeof text, "%.2f %% without viewers, %.2f %% with %d", quiet.cpu_share, watched.cpu_share,
                      o.viewers);
        rows.push_back({"host CPU, share of one core, without and with the viewers", text, "", ""});
        // The rise between the halves, scaled to 100 viewers: from 1.2 % to 4.2 % with 1000
        // viewers is 0.3 %.
        std::snprintf(text, sizeof text, "%.2f %% of one core",
                      (watched.cpu_share - quiet.cpu_share) / o.viewers * 100);
        rows.push_back({"host CPU per 100 live viewers", text, "", ""});
        std::snprintf(text, sizeof text, "%.3f ms without viewers, %.3f ms with %d", percentile(spacing_of(quiet), 99),
                      percentile(spacing, 99), o.viewers);
        rows.push_back({"position spacing, deviation from 66.7 ms, p99, without and with the viewers", text, "", ""});
        rows.push_back({"host tick lateness (its /metrics), without viewers", quiet.tick_lateness, "", ""});
        rows.push_back({"host tick lateness (its /metrics), with " + std::to_string(o.viewers) + " viewers",
                        watched.tick_lateness, "", ""});
    }
    // The CPU target is the field's own cost: the viewers' cost has its rows above.
    rows.push_back(target_row("host CPU, share of one core (" + cars + (o.viewers > 0 ? ", no viewers)" : ")"),
                              quiet.cpu_share, "%.2f %%", 1.5, true, "<= 1.5 %"));
    std::snprintf(text, sizeof text, "%.2f %%", quiet.loop_share);
    rows.push_back({"of which the loop's thread (the rest: the web server's)", text, "", ""});
    // A loop share of 0.9 % is 9000 us of CPU per second; at 300 wake-ups per second that makes 30
    // us each. With no wake-ups counted it prints 0 instead of dividing by zero.
    std::snprintf(text, sizeof text, "%.0f /s, %.1f us of the loop's CPU each", quiet.wakes_per_s,
                  quiet.wakes_per_s > 0 ? quiet.loop_share / 100 * 1e6 / quiet.wakes_per_s : 0.0);
    rows.push_back({"host loop wake-ups per second (context switches), CPU per wake-up", text, "", ""});
    if (o.viewers > 0) {
        std::snprintf(text, sizeof text, "%.2f %%, of which the loop's thread %.2f %%", watched.cpu_share,
                      watched.loop_share);
        rows.push_back({"host CPU, share of one core (" + cars + with_viewers + ")", text, "", ""});
    }
    std::snprintf(text, sizeof text, "%.1f us before the run, %.1f us after", wake_floor_us, wake_floor_after_us);
    rows.push_back({"this machine: CPU of one bare wake-up on input (epoll wait + 1-byte read)", text, "", ""});
    std::snprintf(text, sizeof text, "%.1f us before the run, %.1f us after", send_floor_us, send_floor_after_us);
    rows.push_back({"this machine: CPU of one 57-byte loopback send that wakes its reader", text, "", ""});
    std::snprintf(text, sizeof text, "%.1f us before the run, %.1f us after", quiet_send_floor_us,
                  quiet_send_floor_after_us);
    rows.push_back({"this machine: CPU of one 57-byte loopback send nobody waits for", text, "", ""});
    // Through a network card the host's sends wake nobody on this machine:
    // the part of each loopback send that wakes the reading car comes off.
    // The host sends each car at most once a tick, as the cars see it.
    const double recorded_s = quiet.seconds + watched.seconds;
    // Only the direct cars count positions, so the rate is scaled up to the whole field: 36 cars
    // at 15 packets a second make 540, and 38 cars 570. Both halves are in the count, hence the
    // sum of their times.
    const double sends_per_s = recorded_s > 0 && figures.direct_cars > 0
                                   ? static_cast<double>(figures.positions) / recorded_s * o.cars / figures.direct_cars
                                   : 0.0;
    // The difference between the two send costs, each averaged over before and after. Noise can
    // make it negative, which would add to the estimate, so it stops at 0.
    const double wake_part_us = std::max(
        0.0, (send_floor_us + send_floor_after_us) / 2 - (quiet_send_floor_us + quiet_send_floor_after_us) / 2);
    // Sends per second times microseconds give microseconds of CPU per second, and 10000 of those
    // are 1 %: 570 sends at 5 us less each take off 0.285 %.
    std::snprintf(text, sizeof text, "%.2f %% (%.0f sends/s, %.1f us less each)",
                  std::max(0.0, quiet.cpu_share - sends_per_s * wake_part_us / 1e4), sends_per_s, wake_part_us);
    rows.push_back({"host CPU estimated with the cars on other machines (a network card)" +
                        std::string(o.viewers > 0 ? ", no viewers" : ""),
                    text, "", ""});
    rows.push_back(target_row("host peak resident memory (VmHWM)" + std::string(o.viewers > 0 ? ", no viewers" : ""),
                              static_cast<double>(quiet.hwm_kib) / 1024, "%.2f MiB", 8.0, false, "< 8 MiB"));
    if (o.viewers > 0) {
        std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(watched.hwm_kib) / 1024);
        rows.push_back({"host peak resident memory (VmHWM)" + with_viewers, text, "", ""});
    }
    std::snprintf(text, sizeof text, "%zu gaps%s", spacing.size(),
                  o.viewers > 0 ? " (the half with the viewers, as the rows below)" : "");
    rows.push_back({"position packets at the cars, gaps measured", text, "", ""});
    rows.push_back({"position spacing, deviation from 66.7 ms, median", ms_text(median(spacing)), "", ""});
    rows.push_back(target_row("position spacing, deviation from 66.7 ms, p99", percentile(spacing, 99), "%.3f ms", 2.0,
                              false, "< 2 ms"));
    // Without a single gap there is nothing to hold to the limit, so the row must not pass. It
    // changes the last row, so it has to follow that push directly.
    if (spacing.empty()) rows.back().verdict = "MISS";
    rows.push_back({"position spacing, deviation from 66.7 ms, max", ms_text(percentile(spacing, 100)), "", ""});
    std::snprintf(text, sizeof text, "%s / %s / %s (%zu blocks)", ms_text(median(direct)).c_str(),
                  ms_text(percentile(direct, 99)).c_str(), ms_text(percentile(direct, 100)).c_str(), direct.size());
    rows.push_back({"message block -> ACK round trip, median / p99 / max", text, "", ""});
    const double sniffer_added = median(sniffed);
    const double relay_added = median(relayed);
    std::snprintf(text, sizeof text, "%.0f us (%zu ticks)", sniffer_added, sniffed.size());
    rows.push_back({"delay added by the sniffer (ovalhub --proxy), host to car, median", text, "", ""});
    std::snprintf(text, sizeof text, "%.0f us (%zu ticks)", relay_added, relayed.size());
    rows.push_back({"delay added by socat, host to car, median", text, "", ""});
    // The ratio needs a positive delay for socat to divide by and at least one tick measured for
    // the sniffer. Otherwise the row is a MISS, so that a run without these figures does not look
    // like a pass.
    if (relay_added > 0 && !sniffed.empty()) {
        rows.push_back(target_row("sniffer added latency / socat added latency", sniffer_added / relay_added, "%.2fx",
                                  1.5, true, "<= 1.5x"));
    } else {
        rows.push_back({"sniffer added latency / socat added latency", "not measurable", "<= 1.5x", "MISS"});
    }
    if (figures.blocks_resent != 0)
        rows.push_back({"message blocks sent again (lost ACKs)", std::to_string(figures.blocks_resent), "0", "MISS"});
    std::printf("\n");
    print_table(rows);
    // A MISS in the table does not change the exit status; only bad usage and fail() end the
    // program with 1.
    return 0;
}
