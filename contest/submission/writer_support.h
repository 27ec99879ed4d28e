#pragma once
// What the submission plan and its three writers share, within the submission only: reading the rule,
// the context and the fields, each row's draft values, the sheets' dates and clocks, callsigns and row
// tokens as the writers check them, and the JARL and zLog writers on row drafts looked up once by the
// plan.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contest/rules/document_access.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/submission_text.h"
#include "interchange/exporting.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::contest::writer_support {

namespace text = store::kit::text;
using store::logfile::QsoField;
using store::search::LogRow;

using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;

inline const Document& empty_text() {
    static const Document EMPTY = "";
    return EMPTY;
}

// ---- reading rule, context and fields -----------------------------------------------------------

inline std::string rule_id(const Document& rule) { return text_of(member(&rule, "id")); }
inline const Document* event_of(const Document& rule) { return member(&rule, "event"); }
inline const Document* regional_of(const Document& rule) { return member(event_of(rule), "regional"); }
inline const Document* submission_of(const Document& rule) { return member(event_of(rule), "submission"); }
inline std::string profile_of(const Document& rule) { return text_of(member(regional_of(rule), "profile")); }

inline bool schema_two(const Document& rule) {
    const Document* schema = member(&rule, "schema");
    return schema != nullptr && schema->is_number() && !schema->is_boolean() && schema->get<double>() == 2.0;
}

// Schema 2 with an event section: the rules that may carry check logs and submission settings.
inline bool event_rule(const Document& rule) {
    const Document* event = event_of(rule);
    return schema_two(rule) && event != nullptr && event->is_object();
}

// A field that is set: a value that is neither false, empty nor zero.
inline bool is_set(const Document* value) {
    if (value == nullptr || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string() || value->is_array() || value->is_object()) return !value->empty();
    if (value->is_number()) return value->get<double>() != 0.0;
    return true;
}

// The field's value; a missing field reads as the empty text, so that its message says it is missing.
inline const Document& field(const Fields& fields, std::string_view key) {
    const Document* value = member(&fields, key);
    return value != nullptr ? *value : empty_text();
}

inline bool is_jarl(std::string_view format) { return format == "JARL R1.0" || format == "JARL R2.1"; }

inline std::string checklog_code(const Document& rule) {
    const Document* code = member(regional_of(rule), "checklog_code");
    return code != nullptr && code->is_string() ? code->get<std::string>() : std::string("CHECKLOG");
}

inline bool whole_checklog(const Document* context) {
    return text_of(member(context, "submission_mode")) == "checklog";
}

// A decimal number written as text or given as a JSON number (field_text.h).
using contest::decimal_of;

// ---- the draft of a row -------------------------------------------------------------------------

inline const Value* draft_value(const DraftValues* values, std::string_view key) {
    return values != nullptr ? values->get(key) : nullptr;
}
inline const Value* draft_value(const DraftValues* values, DraftName key) {
    return values != nullptr ? values->get(key) : nullptr;
}

// A draft value's text; a flag fails as a value that is not text, under the label made only then.
template <class Label>
inline std::string_view draft_value_text(const Value& value, const Label& label) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    fail(label() + "は文字列で指定してください。");
}

// A draft text; a flag where text belongs fails as a value that is not text.
template <class Name>
inline std::optional<std::string_view> draft_text(const DraftValues* values, Name key,
                                                  std::string_view label) {
    const Value* value = draft_value(values, key);
    if (value == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(value)) return std::string_view(*s);
    fail(std::string(label) + "は文字列で指定してください。");
}

inline bool pending(std::string_view status) {
    return status == "候補・要確認" || status == "候補なし" || status.starts_with("複数候補: ") ||
           status.starts_with("規約外候補: ");
}

// Whether a row's draft holds a pending review status.
inline bool pending_status(const DraftValues& values) {
    const Value* status = values.get(draft_names::status);
    const auto* s = status != nullptr ? std::get_if<std::string>(status) : nullptr;
    return s != nullptr && pending(*s);
}

// ---- dates --------------------------------------------------------------------------------------

// "Y-M-D" with one or two digits for month and day, a real calendar date.
inline std::optional<std::chrono::year_month_day> calendar_date(std::string_view s) {
    const std::size_t first = s.find('-');
    const std::size_t second = first == std::string_view::npos ? first : s.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view y = s.substr(0, first), m = s.substr(first + 1, second - first - 1),
                           d = s.substr(second + 1);
    namespace dates = store::kit::dates;
    if (y.empty() || y.size() > 4 || m.empty() || m.size() > 2 || d.empty() || d.size() > 2 ||
        !dates::is_digits(y) || !dates::is_digits(m) || !dates::is_digits(d)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{
        std::chrono::year(dates::number(y, 0, y.size())),
        std::chrono::month(static_cast<unsigned>(dates::number(m, 0, m.size()))),
        std::chrono::day(static_cast<unsigned>(dates::number(d, 0, d.size())))};
    if (!ymd.ok() || ymd.year() < std::chrono::year(1)) return std::nullopt;
    return ymd;
}

inline std::string two(unsigned v) { return store::kit::dates::fixed_digits(v, 2); }

// A contact's "YYYY-MM-DD" (with its separator) and "HH:MM" (with its own, or none) written into the
// caller's buffer digit by digit: they are made once per contact.
inline void put_digits(char* at, unsigned v, int n) {
    for (int k = n - 1; k >= 0; --k, v /= 10) at[k] = static_cast<char>('0' + v % 10);
}
inline std::string_view sheet_date(char (&buffer)[16], int year, unsigned month, unsigned day,
                                   char separator) {
    if (year < 0 || year > 9999 || month > 99 || day > 99) {
        const char format[] = {'%', '0',       '4', 'd', separator, '%', '0', '2',
                               'u', separator, '%', '0', '2',       'u', '\0'};
        const int n = std::snprintf(buffer, sizeof buffer, format, year, month, day);
        return {buffer, static_cast<std::size_t>(std::clamp(n, 0, 15))};
    }
    put_digits(buffer, static_cast<unsigned>(year), 4);
    buffer[4] = separator;
    put_digits(buffer + 5, month, 2);
    buffer[7] = separator;
    put_digits(buffer + 8, day, 2);
    return {buffer, 10};
}
template <std::size_t N>
inline std::string_view sheet_time(char (&buffer)[N], unsigned hours, unsigned minutes,
                                   std::string_view separator, std::string_view tail = {}) {
    const std::size_t size = 4 + separator.size() + tail.size();
    if (hours > 99 || minutes > 99 || size >= N) {
        const std::string format = "%02u" + std::string(separator) + "%02u" + std::string(tail);
        const int n = std::snprintf(buffer, N, format.c_str(), hours, minutes);
        return {buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(N) - 1))};
    }
    put_digits(buffer, hours, 2);
    std::copy(separator.begin(), separator.end(), buffer + 2);
    put_digits(buffer + 2 + separator.size(), minutes, 2);
    std::copy(tail.begin(), tail.end(), buffer + 4 + separator.size());
    return {buffer, size};
}

// The stamps and sheet clocks of the contacts a writer goes through. Rows in time order mostly share
// the date of the row before: that date's day, read and checked once by the full reading, is kept and
// a row of the same date has only its "HH:MM" read; the calendar date of a day is kept likewise.
class ContactClock {
  public:
    // The sheet's date and time: (year, month, day, hour, minute).
    struct Clock {
        int year;
        unsigned month, day;
        int hour, minute;
    };

    // The contact's JST minute, as interchange::exporting::stamp reads it (and refuses it).
    store::kit::dates::LocalMicros stamp(std::string_view date, std::string_view time) {
        // (Ten bytes compared in place: a call to memcmp would cost more than the comparison.)
        if (known_ && date.size() == 10 && std::memcmp(date.data(), date_, 10) == 0) {
            if (const std::optional<int> clock = interchange::exporting::clock_minutes(time))
                return day_ + std::chrono::minutes(*clock);
        }
        const store::kit::dates::LocalMicros local = interchange::exporting::stamp(date, time).local;
        if (date.size() == 10) {
            std::copy(date.begin(), date.end(), date_);
            day_ = std::chrono::floor<std::chrono::days>(local);
            known_ = true;
        }
        return local;
    }

    // The sheet's clock of a JST minute, moved back nine hours when `utc`.
    Clock clock(store::kit::dates::LocalMicros local, bool utc) {
        if (utc) local -= std::chrono::hours(9);
        const auto day = std::chrono::floor<std::chrono::days>(local);
        if (!calendar_known_ || day != calendar_day_) {
            calendar_ = std::chrono::year_month_day{day};
            calendar_day_ = day;
            calendar_known_ = true;
        }
        const auto minute = std::chrono::floor<std::chrono::minutes>(local - day).count();
        return {static_cast<int>(calendar_.year()), static_cast<unsigned>(calendar_.month()),
                static_cast<unsigned>(calendar_.day()), static_cast<int>(minute / 60),
                static_cast<int>(minute % 60)};
    }

    // The sheet's clock of a contact.
    Clock clock(const LogRow& row, bool utc) {
        return clock(stamp(row.field(QsoField::date), row.field(QsoField::time)), utc);
    }

  private:
    bool known_ = false;  // date_ and day_ hold a date read before
    char date_[10] = {};
    std::chrono::local_days day_{};
    bool calendar_known_ = false;
    std::chrono::local_days calendar_day_{};
    std::chrono::year_month_day calendar_{};
};

// A multiplier token as a key: each part with its length before it.
inline void put_token_key(std::string& key, const MultiplierToken& t) {
    key.assign(1, 'T');
    for (const std::string* part : {&t.set, &t.scope, &t.token}) {
        const auto size = static_cast<std::uint32_t>(part->size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size).append(*part);
    }
}

// The callsign rule of the log store, without its Unicode work for a callsign already in its form.
inline std::string station_call(std::string_view call) {
    bool plain = !call.empty() && call.front() != '/' && call.back() != '/';
    for (std::size_t i = 0; plain && i < call.size(); ++i) {
        const char c = call[i];
        plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c == '/' && call[i - 1] != '/');
    }
    return plain ? std::string(call) : store::logfile::validate_station(call, "");
}

// `token` of a row's text: text that it would return unchanged (printable ASCII without "<" or ">",
// no blank) is used in place, anything else is made in `made`. Rows of a large log take this path
// without building a label.
inline std::string_view row_token(std::string_view value, std::string_view label, std::string& made,
                                  bool required = true) {
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c > 0x20 && c <= 0x7E && c != '<' && c != '>';
    });
    if (plain) return value;
    made = token(value, label, required);
    return made;
}

// ---- the writers on row drafts ------------------------------------------------------------------

// The JARL and zLog writers on each row's draft values, looked up once by the plan.
std::string write_jarl(const Selection& selection, const Document& rule, const RowDrafts& values,
                       const Score& score, const Fields& fields, std::string_view version,
                       const std::vector<std::string>& tx_ids, const std::optional<std::string>& own_call);
Written write_zlog(const Selection& selection, const Document& rule, const RowDrafts& drafts,
                   const Score& score, const Fields& fields);

}  // namespace kavlo::contest::writer_support
