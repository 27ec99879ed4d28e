/*
 * Formats an instant as Japan time by splitting the local time from to_jst() into a calendar day
 * and a time of day.
 */
#include "app/jst_clock.h"

#include <cstdio>

#include "store/logfile/model.h"

namespace kavlo::app {

std::string clock_text(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto local = store::logfile::to_jst(instant).local;
    // Rounding down keeps the time of day non-negative even before 1970, and drops fractions:
    // 23:59:59.9 shows as 23:59:59.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(local - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d JST", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace kavlo::app
