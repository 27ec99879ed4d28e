#include "contest/international_rows.h"

#include "contest/document_access.h"

namespace kavlo::contest::intl_rows {

std::string entry_text(const Entries& entries, std::size_t index, Key key) {
    return value_text(entries.get(index, key)).value_or("");
}

std::string Reader::text(Key key) const {
    switch (key) {
        case Key::call: return row_.call.value_or("");
        case Key::band: return row_.band.value_or("");
        case Key::mode: return row_.mode.value_or("");
        case Key::exchange: return row_.exchange.value_or("");
        case Key::continent: return row_.continent.value_or("");
        case Key::country: return row_.country.value_or("");
        default: break;
    }
    return category_.entries != nullptr ? entry_text(*category_.entries, row_.entry, key) : std::string();
}

void set_text(WorkingRow& row, std::string_view name, std::string value) {
    row.annotations.insert_or_assign(std::string(name), Value(std::move(value)));
}

std::optional<std::string> annotation_text(const WorkingRow& row, std::string_view name) {
    const auto it = row.annotations.find(name);
    if (it == row.annotations.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

std::string grid(std::string_view value) {
    const std::string g = detail::trimmed_upper(value);
    const auto in = [](char c, char low, char high) { return c >= low && c <= high; };
    const bool ok = (g.size() == 4 || g.size() == 6) && in(g[0], 'A', 'R') && in(g[1], 'A', 'R') &&
                    in(g[2], '0', '9') && in(g[3], '0', '9') &&
                    (g.size() == 4 || (in(g[4], 'A', 'X') && in(g[5], 'A', 'X')));
    if (!ok) detail::fail("実交換の4桁又は6桁GLを確認してください。");
    return g.substr(0, 4);
}

std::string header_message(std::string_view category_id) {
    return "部門「" + std::string(category_id) + "」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。";
}

}  // namespace kavlo::contest::intl_rows
