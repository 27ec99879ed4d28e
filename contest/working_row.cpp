/*
 * Copies eight values of one working entry into a row that owns its text, then finds them again by
 * name for conditions.
 */
#include "contest/working_row.h"

namespace kavlo::contest {

// Names match exactly, in lower case. An unknown name and an absent value both give nullopt, and
// annotations such as `mode_group` are not reachable here.
std::optional<std::string> WorkingRow::field(std::string_view name) const {
    if (name == "mode") return mode;
    if (name == "band") return band;
    if (name == "call") return call;
    if (name == "exchange") return exchange;
    if (name == "area") return area;
    if (name == "prefix") return prefix;
    if (name == "country") return country;
    if (name == "continent") return continent;
    return std::nullopt;
}

WorkingRow working_row(const Entries& entries, std::size_t i) {
    WorkingRow row;
    // Keys not copied below, such as the date, can still be read from the entries at this
    // position.
    row.entry = i;
    row.call = value_text(entries.get(i, Key::call));
    row.band = value_text(entries.get(i, Key::band));
    row.mode = value_text(entries.get(i, Key::mode));
    row.exchange = value_text(entries.get(i, Key::exchange));
    row.area = value_text(entries.get(i, Key::area));
    row.prefix = value_text(entries.get(i, Key::prefix));
    row.country = value_text(entries.get(i, Key::country));
    row.continent = value_text(entries.get(i, Key::continent));
    return row;
}

}  // namespace kavlo::contest
