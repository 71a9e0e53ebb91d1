/*
 * Keeps bans by driver name or IPv4 address and converts them to and from a tab-separated text.
 * Adding, removing and parsing all decide the kind by whether the trimmed key parses as IPv4, and
 * compare entries through one key test. The parser puts each line through add on a scratch list,
 * so text from a file meets the same limits as a typed ban. Writing relies on add having refused
 * tabs and line ends inside keys and reasons.
 */
#include "race/ban_list.h"

#include <algorithm>
#include <cctype>

#include "platform/net.h"

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string folded(const std::string& text) {
    std::string out = trimmed(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7f have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool same_key(const BanEntry& entry, bool address, const std::string& key) {
    // The kind must agree first; addresses then compare as exact text, names after trimming and
    // lowercasing, so " Bob" equals "bob".
    return entry.address == address && (address ? entry.key == key : folded(entry.key) == folded(key));
}

// Tabs and line ends would break the file's lines; other control bytes are
// kept out of the log's lines too.
bool printable(const std::string& text) {
    // Compared as unsigned, bytes from 0x80 up pass, so names with accented letters are accepted.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

}  // namespace

std::string peer_address(const std::string& peer) {
    const auto colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

std::optional<std::string> BanList::add(const std::string& word, const std::string& reason) {
    const std::string key = trimmed(word);
    if (key.empty()) return std::string("a name or an address is missing");
    if (key.size() > max_key || !printable(key)) {
        // Built by appends: GCC 12 warns wrongly about a chain of + at -O3.
        std::string refusal = "'";
        refusal += key.substr(0, max_key);
        refusal += "' is not a name or an address (at most ";
        refusal += std::to_string(max_key);
        refusal += " printable characters)";
        return refusal;
    }
    std::string why = trimmed(reason);
    if (!printable(why)) return std::string("the reason holds control characters");
    // Cut where a space stands, the reason would lose it when the file is read.
    if (why.size() > max_reason) why = trimmed(why.substr(0, max_reason));
    const bool address = net::parse_ipv4(key).has_value();
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const BanEntry& e) { return same_key(e, address, key); });
    // Looked up before the size check, so a reason can still be changed when the list is full. The
    // entry keeps its place and its first spelling.
    if (found != entries_.end()) {
        found->reason = why;
        return std::nullopt;
    }
    if (entries_.size() >= max_entries) return "the list is full (" + std::to_string(max_entries) + " entries)";
    entries_.push_back({address, key, why});
    return std::nullopt;
}

bool BanList::remove(const std::string& word) {
    const std::string key = trimmed(word);
    const bool address = net::parse_ipv4(key).has_value();
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const BanEntry& e) { return same_key(e, address, key); });
    return entries_.size() != before;
}

const BanEntry* BanList::match(const std::string& driver_name, const std::string& peer) const {
    const std::string address = peer_address(peer);
    // The first match in list order wins. The pointer refers into the list's own vector, so
    // adding, removing or replacing entries can invalidate it.
    for (const BanEntry& e : entries_)
        if (e.address ? e.key == address : !driver_name.empty() && same_key(e, false, driver_name)) return &e;
    return nullptr;
}

std::string ban_file_text(const BanList& bans) {
    std::string text = "# ovalhub ban list: kind<TAB>name or address<TAB>reason; the ban command keeps it\n";
    for (const BanEntry& e : bans.entries()) {
        text += e.address ? "address" : "name";
        text += '\t';
        text += e.key;
        text += '\t';
        text += e.reason;
        text += '\n';
    }
    return text;
}

BanFileText parse_ban_file(const std::string& text) {
    BanFileText out;
    BanList check;  // the same rules as the command's
    std::size_t at = 0;
    // Blank and comment lines are counted too, so the numbers in the skip messages match the file.
    for (std::size_t number = 1; at < text.size(); ++number) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trimmed(line).empty() || line[0] == '#') continue;
        auto skip = [&](const std::string& why) {
            out.skipped.push_back("line " + std::to_string(number) + ": " + why);
        };
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            skip("expected a kind, a tab and a name or address");
            continue;
        }
        const std::string kind = line.substr(0, tab);
        const auto second = line.find('\t', tab + 1);
        const std::string key =
            line.substr(tab + 1, second == std::string::npos ? std::string::npos : second - tab - 1);
        // Further tabs stay in the reason, so "name, tab, Bob, tab, a, tab, b" is refused by add.
        const std::string reason = second == std::string::npos ? std::string() : line.substr(second + 1);
        if (kind != "name" && kind != "address") {
            skip("the kind is neither name nor address");
            continue;
        }
        // Since add picks the kind from the key alone, a line "address" with key "Bob" would
        // otherwise become a name ban.
        if (const bool is_address = net::parse_ipv4(trimmed(key)).has_value(); is_address != (kind == "address")) {
            skip(kind == "address" ? "not an IPv4 address" : "a name that reads as an address");
            continue;
        }
        // A repeated key is no refusal: the later line's reason replaces the earlier one.
        if (const auto refusal = check.add(key, reason)) {
            skip(*refusal);
            continue;
        }
    }
    out.entries = check.entries();
    return out;
}
