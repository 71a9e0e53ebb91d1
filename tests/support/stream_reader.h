// The live stream as a page reads it (src/web/assets/live.js does the same):
// a whole state, then each update applied to the state held. The web tests
// hold the server's updates to it: applied in order, they give the state
// /api/state gives.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace stream_reader {

using nlohmann::json;

// Sets the value at the end of an update's path (keys, then the value).
inline void set_at(json& target, const json& entry) {
    json* at = &target;
    for (std::size_t i = 0; i + 1 < entry.size() - 1; ++i) at = &(*at)[entry[i].get<std::string>()];
    (*at)[entry[entry.size() - 2].get<std::string>()] = entry.back();
}

inline json* row_of(json& state, std::int64_t car) {
    for (json& row : state["standings"])
        if (row["car"] == car) return &row;
    return nullptr;
}

// Applies `update` to `state`; false when it starts from another version
// than the state's (the page then reconnects for a whole state).
inline bool apply(json& state, const json& update) {
    if (state["version"] != update["base"]) return false;
    for (const json& entry : update.value("set", json::array())) set_at(state, entry);
    if (update.contains("order")) {
        json rows = json::array();
        for (const json& car : update["order"]) {
            const json* row = row_of(state, car.get<std::int64_t>());
            rows.push_back(row != nullptr ? *row : json{{"car", car}});
            rows.back()["position"] = rows.size();
        }
        state["standings"] = std::move(rows);
    }
    for (const json& entry : update.value("rows", json::array())) {
        json* row = row_of(state, entry[0].get<std::int64_t>());
        if (row == nullptr) return false;
        if (entry.size() == 2) {
            *row = entry[1];
        } else {
            json path(entry.begin() + 1, entry.end());
            set_at(*row, path);
        }
    }
    const json moved = update.value("moved", json::array());
    if (!moved.empty() && moved.size() != state["standings"].size()) return false;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        json& row = state["standings"][i];
        row["dlong"] = row["dlong"].get<std::int64_t>() + moved[i].get<std::int64_t>();
    }
    // As the server works it out: dlong over the track's length.
    const std::int64_t length = state["track_length"].get<std::int64_t>();
    for (json& row : state["standings"]) {
        const std::int64_t dlong = row["dlong"].get<std::int64_t>();
        row["fraction"] = length == 0 ? 0.0 : static_cast<double>(dlong % length) / static_cast<double>(length);
    }
    return true;
}

// The events of a stream's text as read so far: name and data of each one
// complete (ending in a blank line); comments are left out.
struct Event {
    std::string name;
    std::string data;
};

inline std::vector<Event> take_events(std::string& text) {
    std::vector<Event> out;
    for (std::size_t end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n")) {
        const std::string block = text.substr(0, end);
        text.erase(0, end + 2);
        Event e;
        std::size_t at = 0;
        while (at < block.size()) {
            std::size_t line_end = block.find('\n', at);
            if (line_end == std::string::npos) line_end = block.size();
            const std::string line = block.substr(at, line_end - at);
            if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.data = line.substr(6);
            at = line_end + 1;
        }
        if (!e.name.empty()) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace stream_reader
