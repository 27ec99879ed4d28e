#pragma once
// The window-free model of the main window's workspace tabs (standard, EASY, free radio, contest):
// new tab dictionaries, titles, slots, limits, contest colours, the saved form and the restore of
// the saved tab lists. It keeps no state; the main window owns the lists.
//
// A tab is a JSON object (the same type as the settings dictionary, which holds the saved lists in
// `workspace_sessions`, `active_workspace_id` and `recent_workspace_sessions`).

#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/logfile/model.h"

namespace kavlo::store::settings {

using Workspace = nlohmann::ordered_json;
using Workspaces = std::vector<Workspace>;

inline constexpr int MAX_STANDARD = 5;
inline constexpr int MAX_EASY = 2;
inline constexpr int MAX_FREE = 4;
inline constexpr int MAX_CONTEST = 6;
inline constexpr int MAX_TOTAL = MAX_STANDARD + MAX_EASY + MAX_FREE + MAX_CONTEST;
inline constexpr std::size_t RECENT_LIMIT = 20;

// The keys a tab keeps in the settings file; anything else a tab carries is runtime state.
inline constexpr std::array<std::string_view, 15> SAVED_KEYS = {
    "id",      "type",          "slot",         "call",     "suffix",    "band",  "mode",        "my_qth",
    "limited", "rmks2_visible", "contest_name", "event_ym", "free_type", "model", "own_exchange"};

// The runtime key that holds a contest tab's place in CONTEST_PALETTE.
inline constexpr std::string_view TAB_COLOR_INDEX_KEY = "_tab_color_index";

struct TabColor {
    std::string_view name;
    std::string_view light;     // fills an unselected contest tab
    std::string_view selected;  // fills the selected one
    std::string_view dark;      // border and marks
    bool operator==(const TabColor&) const = default;
};

inline constexpr std::array<TabColor, 6> CONTEST_PALETTE = {{
    {"blue", "#DDEEFF", "#C9E1FA", "#145A9C"},
    {"vermilion", "#FFE3DA", "#FFD2C4", "#A63B20"},
    {"purple", "#EEE2FA", "#E1D0F3", "#70439A"},
    {"brown", "#F2E6DC", "#E7D5C6", "#79513B"},
    {"turquoise", "#D9F3F1", "#C5E9E6", "#147C78"},
    {"pink", "#FCE1EE", "#F5CCE0", "#A23E72"},
}};

// ---- contest naming (std::invalid_argument with the message to show) -------------------------
std::string clean_contest_name(std::string_view value);
std::string clean_event_ym(std::string_view value);
// The contest log's suffix: cleaned name followed by the cleaned year and month.
std::string contest_suffix(std::string_view name, std::string_view event_ym);

// ---- new tabs --------------------------------------------------------------------------------
// 32 lower-case hexadecimal digits of a random UUID.
std::string new_workspace_id();
// `settings` supplies own, suffix, band, mode, my_qth, standard_limited and rmks2_visible.
Workspace standard_session(int slot, const nlohmann::ordered_json& settings);
Workspace standard_session(int slot);
Workspace easy_session(int slot, const nlohmann::ordered_json& settings);
Workspace easy_session(int slot);
Workspace free_session(int slot, std::string_view call = {}, std::string_view free_type = {},
                       std::string_view model = {}, std::string_view my_qth = {});
// std::invalid_argument from the cleaning of name and event_ym.
Workspace contest_session(std::string_view name, std::string_view event_ym, std::string_view call = {},
                          std::string_view band = {}, std::string_view mode = {},
                          std::string_view my_qth = {});

// ---- titles ----------------------------------------------------------------------------------
std::string standard_title(std::string_view call, std::string_view suffix);
std::string easy_title(std::string_view call, std::string_view suffix);
std::string free_title(std::string_view call, std::string_view kind);
std::string session_title(const Workspace& session);

// ---- counting and slots ----------------------------------------------------------------------
// (standard tabs, contest tabs)
std::pair<int, int> counts(const Workspaces& sessions);
int easy_count(const Workspaces& sessions);
int free_count(const Workspaces& sessions);
// The lowest slot of the kind's range that no tab of that kind uses; nullopt when all are taken.
std::optional<int> next_standard_slot(const Workspaces& sessions);
std::optional<int> next_easy_slot(const Workspaces& sessions);
std::optional<int> next_free_slot(const Workspaces& sessions);

// ---- colours ---------------------------------------------------------------------------------
// Tab id -> palette entry, for contest tabs. A tab keeps the entry its TAB_COLOR_INDEX_KEY names
// while that entry is free; the others take the lowest free entry in list order, which is written
// into the tab. Tabs beyond the palette get no colour.
std::map<std::string, TabColor> contest_colors(Workspaces& sessions);

// ---- saving and the recent list --------------------------------------------------------------
// A deep copy holding only the SAVED_KEYS that are present, in the tab's own order.
Workspace serializable(const Workspace& session);
// serializable(session) with the call rule: the tab's own call, else fallback_call, upper-cased
// machine text; when both are empty the call stays as it was.
Workspace recent_snapshot(const Workspace& session, std::string_view fallback_call);
// A deep copy of the whole recent entry with the same call rule.
Workspace reopen_snapshot(const Workspace& session, std::string_view fallback_call);

// ---- restoring -------------------------------------------------------------------------------
struct RestoredWorkspaces {
    Workspaces sessions;     // at least one tab, within every limit, unique ids and slots
    std::size_t active = 0;  // index into sessions
    Workspaces recent;       // at most RECENT_LIMIT entries
};

// Turns the saved lists of the settings, however damaged, into a valid state. `now` gives the
// year and month for contest tabs whose own is missing or bad (the main window passes the JST
// now; the computer's local time when absent).
RestoredWorkspaces restore(const nlohmann::ordered_json& settings,
                           const std::optional<logfile::DateTime>& now = std::nullopt);

}  // namespace kavlo::store::settings
