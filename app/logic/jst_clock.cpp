/*
 * Formats an instant as Japan time in one place, clock_text, and cuts the shorter stamps out of
 * that text by position, so a change to its layout would break the cuts.
 */
#include "app/logic/jst_clock.h"

#include <cstdio>

#include "store/logfile/model.h"

namespace kavlo::app::logic {

Clock computer_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string clock_text(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto local = store::logfile::to_jst(instant).local;
    // Unlike a cast, which truncates toward zero, floor keeps the day right for instants before
    // 1970 and leaves a remainder of 0 to under 24 hours.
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

std::pair<std::string, std::string> jst_date_time(std::chrono::system_clock::time_point instant) {
    const std::string text = clock_text(instant);  // "YYYY-MM-DD HH:MM:SS JST"
    // From "2024-05-06 07:08:59 JST" this takes "2024-05-06" and "07:08"; seconds are dropped, not
    // rounded.
    return {text.substr(0, 10), text.substr(11, 5)};
}

std::string jst_date(std::chrono::system_clock::time_point instant) {
    return clock_text(instant).substr(0, 10);
}

}  // namespace kavlo::app::logic
