/*
 * Builds the dial strings and DOSBox settings a player needs from an address, a port and a link
 * mode. make_join_kit works out the pieces and the config fragment, and join_kit_text wraps the
 * same kit in prose, so both give the same strings. The address helpers decide what may be offered
 * as a dialable host, and make_join_kit does not call them itself.
 */
#include "web/join_kit.h"

#include <array>
#include <cctype>
#include <charconv>
#include <initializer_list>

namespace {

// The four numbers of a dotted IPv4 address.
std::optional<std::array<int, 4>> ipv4_parts(std::string_view text) {
    std::array<int, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first three numbers end at a dot; the fourth takes all that is left, so "1.2.3.4.5"
        // leaves "4.5" for it and is refused below.
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
        const auto [end, error] = std::from_chars(text.data(), text.data() + dot, parts[i]);
        // from_chars stops quietly at the first character it cannot use, so the end must be
        // checked too: "1a" would otherwise pass as 1.
        if (error != std::errc() || end != text.data() + dot || parts[i] > 255) return std::nullopt;
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return parts;
}

// Appends pieces (GCC 12 warns wrongly about chains of + at -O3).
void append(std::string& to, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) to += piece;
}

std::string padded(int value, std::size_t width) {
    std::string text = std::to_string(value);
    // Pads but never cuts: 7 at width 3 gives "007", and text already wide enough stays as it is.
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

}  // namespace

// The cast to unsigned char below is needed because isalnum is undefined for negative values,
// which bytes above 127 can be.
bool dialable_address(std::string_view address) {
    if (address.empty() || address.size() > 253) return false;
    for (const char c : address)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-') return false;
    return true;
}

std::optional<std::string> address_from_host_header(std::string_view host) {
    // An IPv6 literal ([::1]:8080) cannot be dialed by the modem.
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    // For "[::1]:8080" the cut above leaves "[::1]", whose brackets and colons are refused here.
    // An empty host is refused as well.
    if (!dialable_address(host)) return std::nullopt;
    return std::string(host);
}

// The address goes in as given, which lets a placeholder such as "<your address>" through; a value
// from a request belongs in dialable_address first.
JoinKit make_join_kit(const JoinKitInput& input) {
    JoinKit kit;
    const std::string port = std::to_string(input.port);
    append(kit.dial, {"ATDT ", input.address, ":", port});
    // Dialers that take only digits: the IPv4 address as 12 zero-padded digits, then the port.
    if (const auto parts = ipv4_parts(input.address)) {
        kit.digits = "ATDT";
        for (const int part : *parts) kit.digits += padded(part, 3);
        kit.digits += port;
    }
    kit.serial_lines = {"[serial]", "serial1=modem listenport:0"};
    if (input.mode == JoinLinkMode::DosboxTelnet) {
        // back() is the serial1 line, so the option must be added before any other line is pushed.
        kit.serial_lines.back() += " telnet:1";  // dosbox-staging; the others take ATNET1
        kit.modem_command = "ATNET1 (DOSBox 0.74 and DOSBox-X; dosbox-staging takes telnet:1 above or AT+NET1)";
    }
    if (input.mode == JoinLinkMode::Telnet)
        kit.warning =
            "this host speaks standard telnet, for links such as tcpser that double the byte 255 both ways; "
            "DOSBox's modem garbles the game's packets on it: ask the host for plain mode";
    // Padding to five digits, enough for 65535, keeps the number's length fixed: port 2323 gives
    // 55502323.
    append(kit.phonebook_number, {"555", padded(input.port, 5)});
    append(kit.phonebook_line, {kit.phonebook_number, " ", input.address, ":", port});

    // Apart from the serial lines, everything written to the fragment starts with #, so DOSBox
    // reads the notes as comments. A new note needs the same prefix.
    std::string& conf = kit.conf;
    append(conf, {"# ovalhub: dial ", kit.dial, " from the game's modem menu.\n"});
    if (!kit.warning.empty()) append(conf, {"# Note: ", kit.warning, ".\n"});
    for (const std::string& line : kit.serial_lines) append(conf, {line, "\n"});
    if (!kit.modem_command.empty()) append(conf, {"# Before dialing, send the modem ", kit.modem_command, ".\n"});
    append(conf,
           {"# dosbox-staging and DOSBox-X: with the line below and a file phonebook-ovalhub.txt\n", "# holding \"",
            kit.phonebook_line, "\", games that dial only digits dial ", kit.phonebook_number, ".\n"});
    // Kept after the serial lines so that it falls in the [serial] section once a player removes
    // the #.
    conf += "# phonebookfile=phonebook-ovalhub.txt\n";
    return kit;
}

std::string join_kit_text(const JoinKitInput& input) {
    const JoinKit kit = make_join_kit(input);
    std::string text = "In each player's DOSBox configuration file:\n\n";
    for (const std::string& line : kit.serial_lines) append(text, {"    ", line, "\n"});
    text += "\n(listenport:0 stops DOSBox from answering calls itself, which also avoids a\n";
    text += "firewall prompt on the player's machine.)\n";
    if (!kit.modem_command.empty()) append(text, {"Before dialing, send the modem ", kit.modem_command, ".\n"});
    text += "\nIn the game's modem menu the player sets the game to dial and dials\n\n";
    append(text, {"    ", kit.dial, "\n\n"});
    // Without an IPv4 address there is no digit string to show, so the rule is explained with a
    // sample address instead.
    if (!kit.digits.empty())
        append(text, {"or, where the dialer takes digits only,\n\n    ", kit.digits, "\n\n"});
    else
        text +=
            "Dialers that accept digits only take the IPv4 address as 12 zero-padded\n"
            "digits followed by the port: ATDT1921680000072323 dials 192.168.0.7 port 2323.\n";
    text += "dosbox-staging and DOSBox-X also read a phone book: with\n";
    text += "phonebookfile=phonebook-ovalhub.txt in [serial] and the line\n\n";
    append(text, {"    ", kit.phonebook_line, "\n\n", "in that file, the game dials ", kit.phonebook_number, ".\n"});
    // An empty modem_command means any mode but DosboxTelnet; only that mode must not be told to
    // avoid ATNET1 and telnet:1.
    text += kit.modem_command.empty() ? "Choose the highest baud rate the game offers and keep the modem in plain\n"
                                        "mode (no ATNET1, no telnet:1).\n"
                                      : "Choose the highest baud rate the game offers.\n";
    if (!kit.warning.empty()) append(text, {"Note: ", kit.warning, ".\n"});
    return text;
}
