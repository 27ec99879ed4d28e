#pragma once
// The window-free model of the main window's workspace tabs: the typed state of one tab as read from
// and written to the settings file, new tabs, titles, slots, limits, contest colours, the saved form and
// the restore of the saved tab lists. It keeps no state; the main window owns the lists. What differs
// between the kinds of tab is in the table of store/settings/tab_kind.h.
//
// The settings dictionary holds the saved lists in `workspace_sessions`, `active_workspace_id` and
// `recent_workspace_sessions`; a tab is read from its JSON object into a Workspace there and written
// back by saved_form, with what this version does not know kept as it was read.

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
#include "store/settings/tab_kind.h"

namespace kavlo::store::settings {

inline constexpr std::size_t RECENT_LIMIT = 20;

// The keys a tab keeps in the settings file; anything else a tab carries is runtime state.
inline constexpr std::array<std::string_view, 15> SAVED_KEYS = {
    "id",      "type",          "slot",         "call",     "suffix",    "band",  "mode",        "my_qth",
    "limited", "rmks2_visible", "contest_name", "event_ym", "free_type", "model", "own_exchange"};

// One tab. A value the saved tab lacks is empty here and stays absent when written; a new or restored
// open tab has every value of its kind.
struct Workspace {
    TabKind kind = TabKind::standard;
    std::optional<std::string> id;
    std::optional<int> slot;
    std::optional<std::string> call;
    std::optional<std::string> suffix;
    std::optional<std::string> band;
    std::optional<std::string> mode;
    std::optional<std::string> my_qth;
    std::optional<bool> limited;
    std::optional<bool> rmks2_visible;
    std::optional<std::string> contest_name;
    std::optional<std::string> event_ym;
    std::optional<std::string> free_type;
    std::optional<std::string> model;
    std::optional<std::string> own_exchange;
    // Runtime only, never saved: a contest tab's place in CONTEST_PALETTE.
    std::optional<std::size_t> color_index;
    // What this version does not read, as it was read: keys it does not know and known keys whose value
    // is of another type, each with its value as compact JSON text; and the order of the keys as read.
    // Both are written back, so a file of a later version keeps what only that version knows. Keys with
    // a leading underscore are runtime state and are not kept.
    std::vector<std::pair<std::string, std::string>> other;
    std::vector<std::string> order;

    // Equal values; the order of the keys is not compared.
    bool operator==(const Workspace& that) const;
};
using Workspaces = std::vector<Workspace>;

// The text of an optional value, or the fallback.
inline std::string text_or(const std::optional<std::string>& value, std::string_view fallback = {}) {
    return value ? *value : std::string(fallback);
}

// A saved tab as read: nothing when it is no object or its type is none of TAB_KINDS. The restore reads
// the open tabs into their kind's complete form; a recent entry stays as it was read.
std::optional<Workspace> read_workspace(const nlohmann::ordered_json& saved);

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
int count(const Workspaces& sessions, TabKind kind);
// Whether another tab of the kind may open.
bool below_limit(const Workspaces& sessions, TabKind kind);
// The lowest slot of a slotted kind's range that no tab of that kind uses; nullopt when all are taken
// or the kind has no slots.
std::optional<int> next_slot(const Workspaces& sessions, TabKind kind);

// ---- colours ---------------------------------------------------------------------------------
// Tab id -> palette entry, for contest tabs. A tab keeps the entry its color_index names while that
// entry is free; the others take the lowest free entry in list order, which is written into the tab.
// Tabs beyond the palette get no colour.
std::map<std::string, TabColor> contest_colors(Workspaces& sessions);

// ---- saving and the recent list --------------------------------------------------------------
// The tab as the settings file keeps it: the SAVED_KEYS that are present and what the tab kept
// unread, in the order read (new keys after them), without runtime state.
nlohmann::ordered_json saved_form(const Workspace& session);
// The tab without runtime state, with the call rule: the tab's own call, else fallback_call,
// upper-cased machine text; when both are empty the call stays as it was.
Workspace recent_snapshot(const Workspace& session, std::string_view fallback_call);
// A copy of the whole recent entry with the same call rule.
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
