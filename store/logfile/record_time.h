#pragma once
// The check of an entered contact time against the clock.

#include <string_view>

#include "store/logfile/model.h"

namespace kavlo::store::logfile {

// |entered - now| in seconds. The entered "YYYY-MM-DD" and "HH:MM" are read in now's zone.
double drift_seconds(std::string_view date, std::string_view time, const DateTime& now);
bool needs_confirmation(std::string_view date, std::string_view time, const DateTime& now,
                        int threshold_minutes = 3);

}  // namespace kavlo::store::logfile
