/*
 * Copies working entries into the text rows that scoring reads. working_row takes one entry's
 * values straight from the entries, while EntryTexts keeps each numbered text after its first use
 * and copies it into later rows.
 */
#include "contest/scoring/working_row.h"

namespace kavlo::contest {

// An unknown name gives nullopt, just like a known field without a value, so a caller cannot tell
// the two apart.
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

EntryTexts::EntryTexts(const Entries& entries) : entries_(&entries), by_id_(entries.id_count()) {}

std::optional<std::string> EntryTexts::text(std::size_t i, Key key) {
    const std::uint32_t id = entries_->value_id(i, key);
    if (id == Entries::ABSENT_ID) return std::nullopt;
    // ROW_ID is shared by values read from the log row itself, so caching under it would give
    // later rows the first one's value. Ids numbered after construction lie past the cache.
    if (id == Entries::ROW_ID || id >= by_id_.size()) {
        std::optional<std::string> own;
        own = value_text(entries_->get(i, key));
        return own;
    }
    std::optional<std::string>& made = by_id_[id];
    if (!made) made = entries_->id_text(id);
    return made;
}

void EntryTexts::fill(WorkingRow& row, std::size_t i, bool band_and_mode) {
    row.entry = i;
    row.call = text(i, Key::call);
    // When false, band and mode keep whatever the caller has set.
    if (band_and_mode) {
        row.band = text(i, Key::band);
        row.mode = text(i, Key::mode);
    }
    row.exchange = text(i, Key::exchange);
    row.area = text(i, Key::area);
    row.prefix = text(i, Key::prefix);
    row.country = text(i, Key::country);
    row.continent = text(i, Key::continent);
}

WorkingRow working_row(const Entries& entries, std::size_t i) {
    WorkingRow row;
    row.entry = i;
    for (auto [target, key] :
         {std::pair{&row.call, Key::call}, std::pair{&row.band, Key::band}, std::pair{&row.mode, Key::mode},
          std::pair{&row.exchange, Key::exchange}, std::pair{&row.area, Key::area},
          std::pair{&row.prefix, Key::prefix}, std::pair{&row.country, Key::country},
          std::pair{&row.continent, Key::continent}})
        *target = value_text(entries.get(i, key));
    return row;
}

}  // namespace kavlo::contest
