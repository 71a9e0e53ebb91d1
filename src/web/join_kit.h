// What a player needs to reach this host: the dial string, its digits-only
// form, the DOSBox [serial] lines that match the host's telnet mode, a config
// fragment to download and a phone book line. One source for the live page's
// Join panel, /api/join, `ovalhub --join-kit` and the players' part of the
// READMEs, so that what players are told never disagrees with itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class JoinLinkMode {
    Plain,         // the default: DOSBox's modem as it comes
    DosboxTelnet,  // --telnet=dosbox: the players' modems in telnet mode
    Telnet,        // --telnet: links that double 255 both ways (not DOSBox)
};

struct JoinKitInput {
    std::string address;  // a host name or IPv4 address, or a placeholder such as "<your address>"
    int port = 2323;
    JoinLinkMode mode = JoinLinkMode::Plain;
};

struct JoinKit {
    std::string dial;                       // ATDT race.example.net:2323
    std::string digits;                     // ATDT1921680000072323; empty unless the address is IPv4
    std::vector<std::string> serial_lines;  // the [serial] section's lines
    std::string modem_command;              // sent to the modem before dialing; empty in plain mode
    std::string phonebook_number;           // a short number for dialers that take only digits
    std::string phonebook_line;             // the phone book file's line for it
    std::string conf;                       // dosbox-ovalhub.conf
    std::string warning;                    // why DOSBox will not do, when it will not
};

JoinKit make_join_kit(const JoinKitInput& input);

// The kit as plain text for a README or a terminal.
std::string join_kit_text(const JoinKitInput& input);

// A name a player can dial: letters, digits, dots and hyphens, at most 253
// characters (an IPv4 address is one). Anything else a page's Host header or a
// config brings is not put in front of players.
bool dialable_address(std::string_view address);

// The host part of an HTTP Host header ("race.example.net:8080" gives
// "race.example.net"), when it is dialable.
std::optional<std::string> address_from_host_header(std::string_view host);
