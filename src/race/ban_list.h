// The ban list: drivers (by the name their game sends) and IPv4 addresses
// that the handshake turns away. The race keeps it and matches callers
// against it; its owner reads it from a file at start and keeps the file up
// to date through `save` (the race itself never touches a file). The file's
// text is outside input: read with limits, a damaged line skipped and named.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct BanEntry {
    bool address = false;  // an IPv4 address; otherwise a driver's name
    std::string key;       // the name as given (spaces at the ends taken off), or the dotted address
    std::string reason;    // may be empty
};

// What reading the file's text gave: the entries, and one line for each line
// that was skipped ("line 4: ..."). Lines past max_entries are skipped too.
struct BanFileText {
    std::vector<BanEntry> entries;
    std::vector<std::string> skipped;
};

class BanList {
public:
    static constexpr std::size_t max_entries = 1000;
    static constexpr std::size_t max_key = 64;      // a name or an address, in bytes
    static constexpr std::size_t max_reason = 200;  // bytes
    static constexpr std::size_t max_file_bytes = std::size_t{512} * 1024;

    // A word that reads as an IPv4 address bans the address, anything else a
    // name. Replaces an entry for the same name or address. Nothing when the
    // key is empty or too long or the list is full: the refusal comes back.
    std::optional<std::string> add(const std::string& word, const std::string& reason);
    // False when nothing matched.
    bool remove(const std::string& word);
    // The entry that bans a driver of this name calling from this peer
    // ("a.b.c.d:port" or a bare address); nullptr when none does. Names are
    // compared without case and without spaces at their ends.
    const BanEntry* match(const std::string& driver_name, const std::string& peer) const;
    const std::vector<BanEntry>& entries() const { return entries_; }
    void replace(std::vector<BanEntry> entries) { entries_ = std::move(entries); }

    // Writes the list where its owner keeps it; the refusal, or nothing. Unset:
    // the list lives as long as the run.
    std::function<std::optional<std::string>(const BanList&)> save;
    // Where it is kept, for the replies ("saved to ..."); empty when unset.
    std::string where;

private:
    std::vector<BanEntry> entries_;
};

// One line per entry: "name<TAB>KEY<TAB>REASON" or "address<TAB>KEY<TAB>REASON".
std::string ban_file_text(const BanList& bans);
BanFileText parse_ban_file(const std::string& text);
// The address part of a peer "a.b.c.d:port".
std::string peer_address(const std::string& peer);
