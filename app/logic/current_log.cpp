/*
 * Finds the log file for the date on the page, or nothing when the tab, the station or the path
 * does not fit. The conditions are tested first, then a blank date is replaced by today's, and
 * only then is the repository asked for the path.
 */
#include "app/logic/current_log.h"

#include "app/logic/failures.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::app::logic {

std::optional<CurrentLog> current_log_target(const store::storage::Repository& repo, bool contest,
                                             const CurrentLogInput& input) {
    using store::settings::TabKind;
    const bool kind_fits =
        contest ? input.kind == TabKind::contest : store::settings::kind_row(input.kind).primary;
    // The typed callsign only has to be non-blank; the path is built from the SET station.
    if (!kind_fits || !input.station || store::kit::text::trim(input.own_field).empty()) return std::nullopt;
    const std::string date = store::kit::text::trim(input.date).empty()
                                 ? input.today
                                 : std::string(store::kit::text::trim(input.date));
    std::optional<CurrentLog> target;
    // Only user-facing failures turn into an empty result; any other exception passes through
    // failure_of to the caller.
    if (failure_of([&] {
            target = CurrentLog{input.station->first,
                                repo.path_for(input.station->first, input.station->second, date)};
        })) {
        return std::nullopt;
    }
    return target;
}

}  // namespace kavlo::app::logic
