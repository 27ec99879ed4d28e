#include "store/logfile/record_time.h"

#include <cmath>

#include "store/kit/dates.h"
#include "store/logfile/input_normalization.h"

namespace kavlo::store::logfile {
using namespace kit;

double drift_seconds(std::string_view date, std::string_view time, const DateTime& now) {
    using namespace std::chrono;
    using dates::number;
    // The normalisers are the single reader of entered dates and times; they also give the user's
    // message for a value that is not one.
    const std::string d = date_text(date);
    const std::string t = time_text(time);
    const year_month_day ymd{year{number(d, 0, 4)}, month{static_cast<unsigned>(number(d, 5, 2))},
                             day{static_cast<unsigned>(number(d, 8, 2))}};
    // The entered wall-clock time is read in now's own zone (or as plain local time), so only the
    // two wall-clock values are compared.
    const local_time<microseconds> entered =
        local_days{ymd} + hours{number(t, 0, 2)} + minutes{number(t, 3, 2)};
    return std::abs(duration<double>(entered - now.local).count());
}

bool needs_confirmation(std::string_view date, std::string_view time, const DateTime& now,
                        int threshold_minutes) {
    return drift_seconds(date, time, now) >= static_cast<double>(threshold_minutes) * 60.0;
}

}  // namespace kavlo::store::logfile
