#pragma once
// Contact times: the check of an entered time against the clock, and the UTC time of an outside log
// as the JST minute a KV contact holds.

#include <string>
#include <string_view>

#include "store/logfile/model.h"

namespace kavlo::store::logfile {

// |entered - now| in seconds. The entered "YYYY-MM-DD" and "HH:MM" are read in now's zone.
double drift_seconds(std::string_view date, std::string_view time, const DateTime& now);
bool needs_confirmation(std::string_view date, std::string_view time, const DateTime& now,
                        int threshold_minutes = 3);

// The UTC moment of a date and time (seconds allowed) as the JST date "YYYY-MM-DD" and time "HH:MM",
// seconds dropped; the reason text when the moment is not real or leaves the years 1 to 9999.
struct JstMinute {
    std::string date, time, fault;
};
JstMinute utc_to_jst(int year, int month, int day, int hour, int minute, int second, bool from_utc = true);

}  // namespace kavlo::store::logfile
