#pragma once
// The four kinds of workspace tab and all that differs between them by kind: the type text the settings
// file keeps, how many tabs of the kind may be open, whether they are numbered in slots, the band and
// mode a new tab starts with, and whether the settings' own station follows the tab. Nothing else in the
// program spells a kind's type text.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kavlo::store::settings {

enum class TabKind { standard, easy, free, contest };

struct TabKindRow {
    TabKind kind;
    std::string_view type;  // as saved in the settings file
    int limit;              // open tabs of the kind at most
    bool slotted;           // numbered 1..limit, the lowest free number first
    std::string_view band;  // of a new tab when the settings give none
    std::string_view mode;
    // The settings' own station, band, mode and location follow the first such tab, and the first start
    // asks for the callsign of one without a station.
    bool primary;
    // The "＋タブ" item of the kind is off while the kind is full; otherwise choosing it says the limit.
    bool off_when_full;
};

inline constexpr std::array<TabKindRow, 4> TAB_KINDS = {{
    {TabKind::standard, "standard", 5, true, "430", "FM", true, false},
    {TabKind::easy, "easy", 2, true, "430", "FM", true, true},
    {TabKind::free, "free", 4, true, "", "", false, true},
    {TabKind::contest, "contest", 6, false, "7", "SSB", false, false},
}};

constexpr const TabKindRow& kind_row(TabKind kind) { return TAB_KINDS[static_cast<std::size_t>(kind)]; }
constexpr std::string_view type_text(TabKind kind) { return kind_row(kind).type; }
constexpr int tab_limit(TabKind kind) { return kind_row(kind).limit; }

// The kind of a saved type text; nothing for a type this version does not know.
constexpr std::optional<TabKind> tab_kind(std::string_view type) {
    for (const TabKindRow& row : TAB_KINDS) {
        if (row.type == type) return row.kind;
    }
    return std::nullopt;
}

inline constexpr int MAX_TOTAL = [] {
    int total = 0;
    for (const TabKindRow& row : TAB_KINDS) total += row.limit;
    return total;
}();

// The radio kind of a free-radio tab that names none.
inline constexpr std::string_view DEFAULT_FREE_TYPE = "DCR";

}  // namespace kavlo::store::settings
