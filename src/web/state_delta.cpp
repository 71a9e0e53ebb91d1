#include "web/state_delta.h"

#include <cstdint>
#include <map>
#include <utility>

namespace {

using nlohmann::json;

bool same_keys(const json& a, const json& b) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key())) return false;
    return true;
}

// Where a value is: the state's top (whose standings go by car), a row of the
// standings (whose dlong goes as a change in "moved", position by the order
// unless it differs, and fraction, which follows from dlong and the track's
// length, not at all), or further in.
enum class Level { Top, Row, Inner };

bool goes_apart(Level level, const std::string& key) {
    if (level == Level::Top) return key == "standings";
    if (level == Level::Row) return key == "dlong" || key == "fraction" || key == "position";
    return false;
}

// Appends [path..., key..., value] for each value of `current` that differs
// from `base`. Both are objects of the same keys: state_tree() writes every
// key every time, and nested objects are gone into only when their keys match.
void add_changes(json& out, json& path, const json& base, const json& current, Level level) {
    for (auto it = current.begin(); it != current.end(); ++it) {
        if (goes_apart(level, it.key())) continue;
        const auto was = base.find(it.key());
        if (was != base.end() && *was == *it) continue;
        path.push_back(it.key());
        if (was != base.end() && was->is_object() && it->is_object() && same_keys(*was, *it)) {
            add_changes(out, path, *was, *it, Level::Inner);
        } else {
            json entry = path;
            entry.push_back(*it);
            out.push_back(std::move(entry));
        }
        path.erase(path.size() - 1);
    }
}

// Distance along the lap as the signed change from the base; wraps at the
// line are rare and cost a longer number once.
std::int64_t dlong_of(const json& row) {
    const auto it = row.find("dlong");
    return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::string state_delta(const json& base, const json& current) {
    json set = json::array();
    json path = json::array();
    add_changes(set, path, base, current, Level::Top);

    static const json no_rows = json::array();
    const auto base_standings = base.find("standings");
    const auto current_standings = current.find("standings");
    const json& was = base_standings != base.end() ? *base_standings : no_rows;
    const json& now = current_standings != current.end() ? *current_standings : no_rows;
    std::map<std::int64_t, const json*> base_rows;
    json base_order = json::array(), order = json::array();
    for (const json& row : was) {
        base_rows[row.value("car", std::int64_t{0})] = &row;
        base_order.push_back(row.value("car", std::int64_t{0}));
    }
    for (const json& row : now) order.push_back(row.value("car", std::int64_t{0}));
    const bool reordered = order != base_order;

    json rows = json::array(), moved = json::array();
    bool any_moved = false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const json& row = now[i];
        const std::int64_t car = order[i].get<std::int64_t>();
        const auto found = base_rows.find(car);
        if (found == base_rows.end()) {
            rows.push_back(json::array({car, row}));
            moved.push_back(0);
            continue;
        }
        const json& base_row = *found->second;
        json row_path = json::array({car});
        add_changes(rows, row_path, base_row, row, Level::Row);
        // A new order gives each row its place in it; only a position that
        // differs from that goes as a value.
        const json position = reordered ? json(i + 1) : base_row.value("position", json());
        if (const auto p = row.find("position"); p != row.end() && *p != position)
            rows.push_back(json::array({car, "position", *p}));
        const std::int64_t change = dlong_of(row) - dlong_of(base_row);
        any_moved = any_moved || change != 0;
        moved.push_back(change);
    }

    json out = {{"base", base.value("version", std::uint64_t{0})}};
    if (!set.empty()) out["set"] = std::move(set);
    if (reordered) out["order"] = std::move(order);
    if (!rows.empty()) out["rows"] = std::move(rows);
    if (any_moved) out["moved"] = std::move(moved);
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}
