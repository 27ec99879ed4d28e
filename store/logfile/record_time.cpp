/*
 * Measures how far an entered contact time lies from a given now, and separately converts an
 * outside log's moment to a JST date and minute. Neither path keeps state. needs_confirmation
 * rests wholly on drift_seconds, while utc_to_jst reports a refusal in fault and leaves date and
 * time empty, so callers check fault first.
 */
#include "store/logfile/record_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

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
    // The sign is dropped, so a time ahead of the clock counts like one behind it. The entry has
    // no seconds: 12:00 against 12:02:30 gives 150.
    return std::abs(duration<double>(entered - now.local).count());
}

bool needs_confirmation(std::string_view date, std::string_view time, const DateTime& now,
                        int threshold_minutes) {
    // The limit itself already asks: with 3 minutes, 180.0 seconds gives true and 179.9 gives
    // false.
    return drift_seconds(date, time, now) >= static_cast<double>(threshold_minutes) * 60.0;
}

JstMinute utc_to_jst(int y, int mo, int d, int h, int mi, int sec, bool from_utc) {
    using namespace std::chrono;
    JstMinute out;
    const year_month_day day{year{y}, month{static_cast<unsigned>(mo)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    // Tested before the arithmetic, because chrono would silently carry hour 24 or minute 60 into
    // the next unit. A leap second (sec 60) is refused too.
    if (!dates::is_real_date(y, mo, d) || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
        out.fault = std::string("実在しない日時です: ") + buf;
        return out;
    }
    sys_seconds t = sys_days{day} + hours{h} + minutes{mi} + seconds{sec};
    if (from_utc) t += JST_OFFSET;
    // floor keeps moments before 1970 on their own day: five hours before the epoch is 1969-12-31
    // 19:00, where truncation would give 1970-01-01 and a negative minute.
    const sys_days jst_day = floor<days>(t);
    const year_month_day jst{jst_day};
    if (static_cast<int>(jst.year()) > 9999) {
        out.fault = "JSTへの変換で日付が9999年を超えます。";
        return out;
    }
    const auto minute_of_day = static_cast<int>(duration_cast<minutes>(t - jst_day).count());
    const int jst_year = static_cast<int>(jst.year());
    if (jst_year < 0) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", jst_year, static_cast<unsigned>(jst.month()),
                      static_cast<unsigned>(jst.day()));
        out.date = buf;
    } else {
        // Digit by digit: an importer converts hundreds of thousands of times.
        const auto digits = [](std::string& text, std::size_t at, int value, int count) {
            for (int k = count - 1; k >= 0; --k, value /= 10)
                text[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
        };
        out.date = "0000-00-00";
        digits(out.date, 0, jst_year, 4);
        digits(out.date, 5, static_cast<int>(static_cast<unsigned>(jst.month())), 2);
        digits(out.date, 8, static_cast<int>(static_cast<unsigned>(jst.day())), 2);
    }
    out.time = "00:00";
    // minute_of_day runs from 0 to 1439. For 545 the digits are 0, 9, 0 and 5, so 09:05.
    out.time[0] = static_cast<char>('0' + minute_of_day / 600);
    out.time[1] = static_cast<char>('0' + minute_of_day / 60 % 10);
    out.time[3] = static_cast<char>('0' + minute_of_day % 60 / 10);
    out.time[4] = static_cast<char>('0' + minute_of_day % 10);
    return out;
}

}  // namespace kavlo::store::logfile
