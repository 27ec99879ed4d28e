/*
 * Works out the log file that the current entry belongs to, or none when the tab does not suit the
 * requested kind, the station or own call is missing, or the repository cannot form a path.
 */
#include "app/current_log.h"

#include <stdexcept>
#include <system_error>

#include "store/kit/errors.h"
#include "store/storage/repository.h"
#include "store/kit/text.h"

namespace kavlo::app {

std::optional<CurrentLog> current_log_target(const store::storage::Repository& repo, bool contest,
                                             const CurrentLogInput& input) {
    const bool kind_fits =
        contest ? input.tab_type == "contest" : (input.tab_type == "standard" || input.tab_type == "easy");
    if (!kind_fits || !input.station || store::kit::text::trim(input.own_field).empty()) return std::nullopt;
    // A date of nothing but blanks counts as missing, so today's date stands in for it. Otherwise
    // the trimmed date goes to path_for.
    const std::string date = store::kit::text::trim(input.date).empty() ? input.today : std::string(store::kit::text::trim(input.date));
    try {
        return CurrentLog{input.station->first, repo.path_for(input.station->first, input.station->second, date)};
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const store::kit::StorageError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace kavlo::app
