#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <cstring>

#include "platform/net.h"

namespace {

const char* const usage_text =
    "ovalhub - experimental multi-player host for Brelvano Racing II / VARN Racing (DOS)\n"
    "usage: ovalhub [options]\n"
    "  -p, --port N          TCP port (default 2323)\n"
    "  --listen ADDR         listen on this IPv4 address only (default: every address)\n"
    "  --telnet              telnet byte stuffing (DOSBox modem telnet mode)\n"
    "  --telnet=dosbox       telnet as DOSBox's modem speaks it: binary offered, 255 doubled\n"
    "                        only towards the game (DOSBox ATNET1, dosbox-staging telnet:1)\n"
    "  --first-car N         car number for the first client (default 2; the host's car is 1)\n"
    "  --name S --nick S     host name shown to clients\n"
    "  --laps N              race laps for the standings display\n"
    "  --track-length N      track length in dlong units (default: learned)\n"
    "  --proxy HOST:PORT     sniffer mode: forward to a real host and log decoded traffic\n"
    "  --pcap FILE           sniffer mode: also write the relayed traffic to FILE (pcap)\n"
    "  --log FILE            also write log to FILE\n"
    "  --events FILE         also write every race event to FILE, one JSON object a line\n"
    "  --results DIR         write each session's results to DIR as JSON and CSV\n"
    "  --timestamps          date and time on every line; log commands, start and stop\n"
    "  --http [ADDR:]PORT    live timing page and admin API on ADDR:PORT (default address\n"
    "                        127.0.0.1; 0.0.0.0 publishes it)\n"
    "  --admin-token-file F  the admin token is read from F (default: one is made at start\n"
    "                        and written to a file only the owner can read)\n"
    "  --config FILE         options, race settings and switches from FILE (TOML); the command line wins\n"
    "  -v / -q               more / less output (repeatable)\n";

// atoi semantics without atoi's undefined behaviour on overflow: saturate.
std::int32_t read_decimal(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The whole text a decimal number within [min, max], or nothing.
std::optional<long long> whole_number(const std::string& text, long long min, long long max) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < min || v > max) return std::nullopt;
    return v;
}

CommandLine refuse(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {true, 1};
}

// PORT, ADDR:PORT or [IPv6]:PORT; the address itself is checked when the
// server opens it.
bool parse_http_address(const std::string& text, Options& o) {
    std::string address = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return false;
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
    o.http_address = address;
    o.http_port = static_cast<std::int32_t>(n);
    return true;
}

bool takes_value(const std::string& a) {
    return a == "-p" || a == "--port" || a == "--listen" || a == "--first-car" || a == "--name" || a == "--nick" || a == "--laps" ||
           a == "--track-length" || a == "--proxy" || a == "--log" || a == "--pcap" || a == "--events" ||
           a == "--results" || a == "--config" || a == "--http" || a == "--admin-token-file";
}

CommandLine usage_exit(int status) {
    print_usage();
    return {true, status};
}

}  // namespace

void print_usage() {
    std::fputs(usage_text, stdout);
    std::fflush(stdout);
}

CommandLine parse_command_line(const std::vector<std::string>& command_line, Options& o, RaceSettings& settings) {
    CommandLine result;
    // The config file first, wherever --config stands: its options go ahead
    // of the command line's, so the command line wins. Not read for --help.
    std::vector<std::string> given;  // the option words, without values
    const std::string* config_path = nullptr;
    for (std::size_t i = 0; i < command_line.size(); ++i) {
        given.push_back(command_line[i]);
        if (!takes_value(command_line[i]) || i + 1 >= command_line.size()) continue;
        if (command_line[i] == "--config") config_path = &command_line[i + 1];
        ++i;
    }
    const bool help = std::find(given.begin(), given.end(), "-h") != given.end() ||
                      std::find(given.begin(), given.end(), "--help") != given.end();
    std::vector<std::string> args;
    if (config_path != nullptr && !help) {
        ConfigFile config = read_config_file(*config_path, given, settings, result.switches);
        if (!config.error.empty()) return refuse(config.error);
        if (config.has_verbosity) o.verbosity = config.verbosity;
        result.meeting = std::move(config.meeting);
        args = std::move(config.args);
    }
    args.insert(args.end(), command_line.begin(), command_line.end());

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) return nullptr;
            return &args[++i];
        };
        const std::string* v = nullptr;
        if (takes_value(a) && (v = value()) == nullptr) return usage_exit(1);

        if (a == "--config") {
            // read above
        } else if (a == "-p" || a == "--port") {
            // A port the socket would take modulo 65536 must not pass for another.
            const auto port = whole_number(*v, 1, 65535);
            if (!port) return refuse("invalid port '" + *v + "' (1-65535)");
            o.port = static_cast<std::int32_t>(*port);
        } else if (a == "--listen") {
            if (!net::parse_ipv4(*v))
                return refuse("--listen needs an IPv4 address such as 127.0.0.1, not '" + *v + "'");
            o.listen_address = *v;
        } else if (a == "--telnet") {
            o.telnet = true;
            o.telnet_dosbox = false;
        } else if (a == "--telnet=dosbox") {
            o.telnet = true;
            o.telnet_dosbox = true;
        } else if (a == "--first-car") {
            // A number out of range gets its own message below, after the whole line.
            if (!whole_number(*v, 0, INT32_MAX)) return refuse("invalid --first-car value '" + *v + "' (1-39)");
            o.first_car = read_decimal(*v);
        } else if (a == "--name") {
            o.host_name = *v;
        } else if (a == "--nick") {
            o.host_nick = *v;
        } else if (a == "--laps") {
            const auto laps = whole_number(*v, 0, INT32_MAX);
            if (!laps) return refuse("invalid --laps value '" + *v + "' (0-2147483647)");
            settings.laps = static_cast<std::int32_t>(*laps);
        } else if (a == "--track-length") {
            // Read unsigned; the setting holds the 32 bits.
            const auto length = whole_number(*v, 0, UINT32_MAX);
            if (!length) return refuse("invalid --track-length value '" + *v + "' (0-4294967295)");
            settings.tracklen = static_cast<std::int32_t>(static_cast<std::uint32_t>(*length));
        } else if (a == "--proxy") {
            auto colon = v->rfind(':');
            if (colon == std::string::npos) {
                o.proxy_host = *v;
                o.proxy_port = 23;
            } else {
                o.proxy_host = v->substr(0, colon);
                o.proxy_port = read_decimal(v->substr(colon + 1));
            }
        } else if (a == "--results") {
            o.results_dir = *v;
        } else if (a == "--timestamps") {
            o.timestamps = true;
        } else if (a == "--http") {
            if (!parse_http_address(*v, o)) return refuse("--http needs [ADDR:]PORT with a port 1..65535");
        } else if (a == "--admin-token-file") {
            o.admin_token_file = *v;
        } else if (a == "--events") {
            o.events_path = *v;
        } else if (a == "--pcap") {
            o.pcap_path = *v;
        } else if (a == "--log") {
            if (o.log_file) std::fclose(o.log_file);
            o.log_file = std::fopen(v->c_str(), "a");
            if (o.log_file == nullptr)
                return refuse("cannot open log file '" + *v + "': " + std::strerror(errno));
        } else if (a == "-v") {
            o.verbosity += 1;
        } else if (a == "-vv") {
            o.verbosity += 2;
        } else if (a == "-vvv") {
            o.verbosity += 3;
        } else if (a == "-q") {
            o.verbosity -= 1;
        } else if (a == "-h" || a == "--help") {
            return usage_exit(0);
        } else {
            std::fputs(("unknown option '" + a + "'\n").c_str(), stdout);
            return usage_exit(1);
        }
    }
    if (o.first_car < 1 || o.first_car > 39) {
        std::fputs("--first-car must be 1..39\n", stdout);
        std::fflush(stdout);
        return {true, 1};
    }
    if (!o.admin_token_file.empty() && o.http_port == 0) return refuse("--admin-token-file needs --http");
    if (!o.pcap_path.empty() && o.proxy_host.empty()) {
        std::fputs("--pcap needs --proxy\n", stdout);
        std::fflush(stdout);
        return {true, 1};
    }
    return result;
}

HostOptions to_host_options(const Options& options) {
    return {options.port, options.listen_address, options.telnet, options.telnet_dosbox,
            RaceOptions{options.host_name, options.host_nick, options.first_car}};
}
