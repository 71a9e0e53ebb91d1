/*
 * Builds and reads the payloads whose layout has text in it. Builders start from a zeroed buffer
 * and copy text in, so the bytes left over serve as terminators and padding. Readers stop at the
 * first NUL or at the field's width, whichever comes first.
 */
#include "protocol/layouts.h"

#include <algorithm>

std::string field_text(std::span<const std::uint8_t> payload, std::size_t at, std::size_t size) {
    // Must come before subspan, whose offset may not lie beyond the end.
    if (at >= payload.size()) return {};
    const auto field = payload.subspan(at, std::min(size, payload.size() - at));
    return std::string(field.begin(), std::find(field.begin(), field.end(), std::uint8_t{0}));
}

// Adds no NUL and does not check the payload's size: the caller provides room for the copied
// bytes.
void put_text(std::span<std::uint8_t> payload, std::size_t at, std::string_view text, std::size_t max) {
    std::copy_n(text.begin(), std::min(text.size(), max), payload.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes hello_payload(std::string_view role, std::uint8_t car, std::string_view name, std::string_view nick) {
    using namespace hello_layout;
    Bytes p(length, 0);
    // The role may fill all eight bytes and then has no NUL; field_text still stops at the field's
    // width.
    put_text(p, role_at, role, role_size);
    // sizeof counts the literal's NUL, so 15 characters go to bytes 8..22, clear of the tag at 28.
    put_text(p, version_at, version_text, sizeof version_text - 1);
    write_u16(p, version_tag_at, version_tag);
    p[car_at] = car;
    put_text(p, name_at, name, name_size - 1);
    put_text(p, nick_at, nick, nick_size - 1);
    return p;
}

HelloFields read_hello(std::span<const std::uint8_t> payload) {
    using namespace hello_layout;
    if (payload.size() < length) return {};
    return {field_text(payload, role_at, role_size), payload[car_at], field_text(payload, name_at, name_size),
            field_text(payload, nick_at, nick_size)};
}

Bytes track_list_payload(std::span<const TrackNames> tracks) {
    Bytes p(tracklist_layout::names_at, 0);
    write_u32(p, tracklist_layout::count_at, static_cast<std::uint32_t>(tracks.size()));
    for (const auto& t : tracks) {
        // Names follow each other without padding: one track "ab", "cd" makes 34 + 3 + 3 = 40
        // bytes.
        p.insert(p.end(), t.short_name.begin(), t.short_name.end());
        p.push_back(0);
        p.insert(p.end(), t.long_name.begin(), t.long_name.end());
        p.push_back(0);
    }
    return p;
}
