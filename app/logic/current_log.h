#pragma once
// The log file the "全件表示" buttons of the entry pages open in the search window: the current
// station's log of the date being entered.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "store/settings/tab_kind.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::logic {

struct CurrentLogInput {
    store::settings::TabKind kind = store::settings::TabKind::standard;  // of the active tab
    std::optional<std::pair<std::string, std::string>> station;          // (callsign, suffix) once SET
    std::string own_field;  // the page's own-callsign field as typed
    std::string date;       // the page's date ("YYYY-MM-DD"); empty for today
    std::string today;      // today's JST date
};

struct CurrentLog {
    std::string call;
    std::filesystem::path path;
};

// With `contest` the active tab must be a contest tab, else a primary (standard or EASY) tab; in both cases
// with a SET station and a non-blank own-callsign field. Nothing when a condition fails or the path cannot be
// made (bad date, unusable station).
std::optional<CurrentLog> current_log_target(const store::storage::Repository& repo, bool contest,
                                             const CurrentLogInput& input);

}  // namespace kavlo::app::logic
