#include "contest/working_row.h"

namespace kavlo::contest {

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

namespace {
std::optional<std::string> text_of(const ValueView& v) {
    switch (v.kind) {
        case ValueView::Kind::absent:
            return std::nullopt;
        case ValueView::Kind::flag:
            return std::string(v.flag ? "True" : "False");
        case ValueView::Kind::text:
            break;
    }
    return std::string(v.text);
}
}  // namespace

WorkingRow working_row(const Entries& entries, std::size_t i) {
    WorkingRow row;
    row.entry = i;
    row.call = text_of(entries.get(i, Key::call));
    row.band = text_of(entries.get(i, Key::band));
    row.mode = text_of(entries.get(i, Key::mode));
    row.exchange = text_of(entries.get(i, Key::exchange));
    row.area = text_of(entries.get(i, Key::area));
    row.prefix = text_of(entries.get(i, Key::prefix));
    row.country = text_of(entries.get(i, Key::country));
    row.continent = text_of(entries.get(i, Key::continent));
    return row;
}

}  // namespace kavlo::contest
