/*
 * Turns a contest log selection, its draft values and a rule into a submission file: a JARL
 * electronic log, a Cabrillo log, a zLog CSV or a filled PDF form. plan() resolves the rule,
 * narrows the selection, scores it in export_gate(), passes the fields through an ordered table of
 * hooks, checks them against the rule and gives the same rows and score to one writer. The
 * resulting ContestPlan carries bytes, warnings and guards, and save() checks the source snapshots
 * again before it writes. The JARL and zLog writers need draft values and score rows parallel to
 * the selection's rows. Refusals go through fail(), which does not return.
 */
#include "contest/submission/contest_export.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/conditions/award_requests.h"
#include "contest/conditions/locations.h"
#include "contest/conditions/newcomer.h"
#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/conditions/station.h"
#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profiles.h"
#include "contest/profiles/regional.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/tagged_region.h"
#include "contest/submission/club.h"
#include "contest/submission/clubs.h"
#include "contest/submission/submission_scope.h"
#include "interchange/exporting.h"
#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"

namespace kavlo::contest {
namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace json_text = store::kit::json_text;
using store::kit::StorageError;
using store::logfile::QsoField;
using store::search::LogRow;
using store::storage::Snapshot;

using detail::fail;
using detail::flag_true;
using detail::text_of;

// The regional PDF form's writer, registered by the program (plans run in a worker thread).
std::atomic<FormWriter> registered_form_writer{nullptr};

// The static document gives field() something to return by reference when a key is missing; a
// local would be gone before the caller read it.
const Document& empty_text() {
    static const Document EMPTY = "";
    return EMPTY;
}

// ---- reading rule, context and fields -----------------------------------------------------------

using detail::member;

// These five accessors nest lookups without testing the inner result, so they lean on member() and
// text_of() taking a null pointer. A rule without an event section thus has to pass through the
// whole chain quietly.
std::string rule_id(const Document& rule) { return text_of(member(&rule, "id")); }
const Document* event_of(const Document& rule) { return member(&rule, "event"); }
const Document* regional_of(const Document& rule) { return member(event_of(rule), "regional"); }
const Document* submission_of(const Document& rule) { return member(event_of(rule), "submission"); }
std::string profile_of(const Document& rule) { return text_of(member(regional_of(rule), "profile")); }

// The schema number is compared as a double, so 2 and 2.0 both count while the text "2" does not.
// The writers use this to choose between multiplier tokens and the single multiplier text.
bool schema_two(const Document& rule) {
    const Document* schema = member(&rule, "schema");
    return schema != nullptr && schema->is_number() && !schema->is_boolean() && schema->get<double>() == 2.0;
}

// Schema 2 with an event section: the rules that may carry check logs and submission settings.
bool event_rule(const Document& rule) {
    const Document* event = event_of(rule);
    return schema_two(rule) && event != nullptr && event->is_object();
}

// A field that is set: a value that is neither false, empty nor zero.
bool is_set(const Document* value) {
    // Text is judged by emptiness alone, so the strings "0" and "false" both count as set. Flags
    // that need a real yes, such as the oath, go through flag_true instead.
    if (value == nullptr || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string() || value->is_array() || value->is_object()) return !value->empty();
    if (value->is_number()) return value->get<double>() != 0.0;
    return true;
}

// The field's value; a missing field reads as the empty text, so that its message says it is missing.
const Document& field(const Fields& fields, std::string_view key) {
    const Document* value = member(&fields, key);
    return value != nullptr ? *value : empty_text();
}

bool is_jarl(std::string_view format) { return format == "JARL R1.0" || format == "JARL R2.1"; }

// plan() uses this code as the category expected of a whole check log, and write_jarl() uses it to
// leave out the X marks when the sheet already is one. Both must read the same value, so the
// fallback "CHECKLOG" lives here alone.
std::string checklog_code(const Document& rule) {
    const Document* code = member(regional_of(rule), "checklog_code");
    return code != nullptr && code->is_string() ? code->get<std::string>() : std::string("CHECKLOG");
}

bool whole_checklog(const Document* context) {
    return text_of(member(context, "submission_mode")) == "checklog";
}

// A decimal number written as text or given as a JSON number.
std::optional<Decimal> decimal_of(const Document& value) {
    // A boolean is refused before the number test and a failed conversion becomes nullopt, so that
    // each caller can raise its own message. Text is trimmed first: " 50 " reads as 50.
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number()) {
        try {
            return decimal(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!value.is_string()) return std::nullopt;
    return Decimal::parse(text::trim(value.get_ref<const std::string&>()));
}

// ---- the draft of a row -------------------------------------------------------------------------

const Value* draft_value(const DraftValues* values, std::string_view key) {
    // A null `values` stands for a row that has no draft, which reads the same as a draft without
    // the key. Both overloads keep that rule, so the writers can pass a row's pointer without
    // testing it.
    return values != nullptr ? values->get(key) : nullptr;
}
const Value* draft_value(const DraftValues* values, DraftName key) {
    return values != nullptr ? values->get(key) : nullptr;
}

// A draft value's text; a flag fails as a value that is not text, under the label made only then.
template <class Label>
std::string_view draft_value_text(const Value& value, const Label& label) {
    // The returned view points into the draft value, so it holds only as long as the draft does.
    // The label is a callable because the Cabrillo writer asks once per cell and would otherwise
    // build a row text for each.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    fail(label() + "は文字列で指定してください。");
}

// A draft text; a flag where text belongs fails as a value that is not text.
template <class Name>
std::optional<std::string_view> draft_text(const DraftValues* values, Name key, std::string_view label) {
    // Null and empty are told apart: nullopt means the draft does not have the key, while an empty
    // text is a value the draft gives. The report columns fall back to the logged value only for
    // nullopt, so a drafted empty RST is not silently replaced.
    const Value* value = draft_value(values, key);
    if (value == nullptr) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(value)) return std::string_view(*s);
    fail(std::string(label) + "は文字列で指定してください。");
}

// Two statuses are matched whole and two by their prefix, because the candidates follow the colon.
// Other status texts count as settled and let the row through export_gate().
bool pending(std::string_view status) {
    return status == "候補・要確認" || status == "候補なし" || status.starts_with("複数候補: ") ||
           status.starts_with("規約外候補: ");
}

// Whether a row's draft holds a pending review status.
bool pending_status(const DraftValues& values) {
    const Value* status = values.get(draft_names::status);
    const auto* s = status != nullptr ? std::get_if<std::string>(status) : nullptr;
    return s != nullptr && pending(*s);
}

// ---- dates --------------------------------------------------------------------------------------

// "Y-M-D" with one or two digits for month and day, a real calendar date.
std::optional<std::chrono::year_month_day> calendar_date(std::string_view s) {
    // The first two hyphens split the text, so a third one ends up in the day part and fails
    // there: in "2024-1-2-3" the day would be "2-3", which is longer than two characters.
    const std::size_t first = s.find('-');
    const std::size_t second = first == std::string_view::npos ? first : s.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view y = s.substr(0, first), m = s.substr(first + 1, second - first - 1),
                           d = s.substr(second + 1);
    namespace dates = store::kit::dates;
    // Lengths and digits are tested before the conversion, so number() gets at most four digits.
    // "2024-2-9" passes, "24-13-1" reaches the calendar test below, and "2024--1" stops here
    // because its month is empty.
    if (y.empty() || y.size() > 4 || m.empty() || m.size() > 2 || d.empty() || d.size() > 2 ||
        !dates::is_digits(y) || !dates::is_digits(m) || !dates::is_digits(d)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{
        std::chrono::year(dates::number(y, 0, y.size())),
        std::chrono::month(static_cast<unsigned>(dates::number(m, 0, m.size()))),
        std::chrono::day(static_cast<unsigned>(dates::number(d, 0, d.size())))};
    // The calendar test refuses days that do not exist: 2024-2-29 passes and 2023-2-29 does not.
    // Year 0 is refused too, although the calendar type itself can hold it.
    if (!ymd.ok() || ymd.year() < std::chrono::year(1)) return std::nullopt;
    return ymd;
}

std::string two(unsigned v) { return store::kit::dates::fixed_digits(v, 2); }

// A contact's "YYYY-MM-DD" (with its separator) and "HH:MM" (with its own, or none) written into the
// caller's buffer digit by digit: they are made once per contact.
void put_digits(char* at, unsigned v, int n) {
    // Digits are written from the right, so short values get leading zeros: 7 with n = 2 gives
    // "07". Exactly n characters are written without a terminator, and higher digits would be
    // dropped, which is why the callers test the range first.
    for (int k = n - 1; k >= 0; --k, v /= 10) at[k] = static_cast<char>('0' + v % 10);
}
std::string_view sheet_date(char (&buffer)[16], int year, unsigned month, unsigned day, char separator) {
    if (year < 0 || year > 9999 || month > 99 || day > 99) {
        // A value outside the fixed columns is formatted by snprintf instead, with the separator
        // built into the format. Year 12024 then gives "12024-01-05", eleven characters rather
        // than a date cut to ten.
        const char format[] = {'%', '0',       '4', 'd', separator, '%', '0', '2',
                               'u', separator, '%', '0', '2',       'u', '\0'};
        // snprintf returns the length it wanted, which may be more than it wrote, or a negative
        // number on failure. Clamping to 0..15 keeps the view inside the sixteen-byte buffer
        // without its terminator.
        const int n = std::snprintf(buffer, sizeof buffer, format, year, month, day);
        return {buffer, static_cast<std::size_t>(std::clamp(n, 0, 15))};
    }
    // The usual path fills fixed positions: year at 0, separators at 4 and 7, month at 5, day at
    // 8. The view has length 10 and points into the caller's buffer, so the next date written
    // there changes it.
    put_digits(buffer, static_cast<unsigned>(year), 4);
    buffer[4] = separator;
    put_digits(buffer + 5, month, 2);
    buffer[7] = separator;
    put_digits(buffer + 8, day, 2);
    return {buffer, 10};
}
template <std::size_t N>
std::string_view sheet_time(char (&buffer)[N], unsigned hours, unsigned minutes, std::string_view separator,
                            std::string_view tail = {}) {
    // Four digits plus the separator and the tail: ":" with ":00" needs 8 characters, and an empty
    // separator needs 4. The direct path is taken only when that is below N, so it never writes
    // past the buffer.
    const std::size_t size = 4 + separator.size() + tail.size();
    if (hours > 99 || minutes > 99 || size >= N) {
        // The separator and tail become part of a printf format here, so neither may contain a
        // percent sign. The callers pass ":", ":00" or nothing.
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
        if (known_ && date.size() == 10 && time.size() == 5 && time[2] == ':' &&
            std::memcmp(date.data(), date_, 10) == 0) {
            // Subtracting '0' puts a character that is no digit outside 0 to 9, which the next
            // test catches. A time such as "24:00" or "1a:30" does not fail here but drops to the
            // full reading below, so that there is one source of refusals.
            const int h1 = time[0] - '0', h2 = time[1] - '0', m1 = time[3] - '0', m2 = time[4] - '0';
            const bool digits =
                h1 >= 0 && h1 <= 9 && h2 >= 0 && h2 <= 9 && m1 >= 0 && m1 <= 9 && m2 >= 0 && m2 <= 9;
            const int h = h1 * 10 + h2, mi = m1 * 10 + m2;
            if (digits && h <= 23 && mi <= 59) return day_ + std::chrono::hours(h) + std::chrono::minutes(mi);
        }
        // The full reading handles a new date, a time of another shape and whatever the quick path
        // turned away. If it throws, the cached date stays as it was, because the cache is written
        // after it.
        const store::kit::dates::LocalMicros local = interchange::exporting::stamp(date, time).local;
        // Only ten-character dates are kept, since the quick path compares exactly ten bytes. A
        // date of another length leaves the cache on the earlier date and is read in full whenever
        // it comes up.
        if (date.size() == 10) {
            std::copy(date.begin(), date.end(), date_);
            day_ = std::chrono::floor<std::chrono::days>(local);
            known_ = true;
        }
        return local;
    }

    // The sheet's clock of a JST minute, moved back nine hours when `utc`.
    Clock clock(store::kit::dates::LocalMicros local, bool utc) {
        // Moving to UTC can change the day as well: 2024-01-01 08:30 becomes 2023-12-31 23:30. The
        // day is therefore taken after the shift and not from the day kept by stamp().
        if (utc) local -= std::chrono::hours(9);
        const auto day = std::chrono::floor<std::chrono::days>(local);
        if (!calendar_known_ || day != calendar_day_) {
            calendar_ = std::chrono::year_month_day{day};
            calendar_day_ = day;
            calendar_known_ = true;
        }
        // Minutes since the start of the sheet's day, seconds dropped: 23:30 is 1410, which splits
        // into 1410 / 60 = 23 and 1410 % 60 = 30.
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
    // This second cache is keyed by the sheet's day, which in UTC may lie one day before the
    // logged date held in date_ and day_. Merging the two would give UTC sheets wrong dates for
    // contacts before 09:00.
    bool calendar_known_ = false;
    std::chrono::local_days calendar_day_{};
    std::chrono::year_month_day calendar_{};
};

// A buffer for the keys of a row: the key, and a text it is made from.
struct KeyScratch {
    std::string key, text;
};

// The rows, taken in `order`, that bring a key no row before them brought, where `keys(i, scratch,
// add)` makes each key of row i in `scratch.key` and calls add(scratch.key).
template <typename Keys>
std::vector<char> first_bringers(const std::vector<std::size_t>& order, Keys&& keys) {
    // The result is indexed by row and not by position in `order`, while the credit goes to
    // whichever row comes first in `order`. With order {2, 0} and the same key for both rows, row
    // 2 is marked. The indexes in `order` must be below its size.
    std::vector<char> brings(order.size(), 0);
    std::unordered_set<std::string> seen;
    KeyScratch scratch;
    for (const std::size_t i : order) {
        keys(i, scratch, [&](const std::string& key) {
            if (seen.insert(key).second) brings[i] = 1;
        });
    }
    return brings;
}

// A multiplier token as a key: each part with its length before it.
void put_token_key(std::string& key, const MultiplierToken& t) {
    // The leading 'T' keeps token keys apart from the 'M' keys that share the same set. The length
    // before each part keeps {"ab", "c"} and {"a", "bc"} from giving one key. The lengths are raw
    // bytes in the machine's order, so the key is for use in memory only.
    key.assign(1, 'T');
    for (const std::string* part : {&t.set, &t.scope, &t.token}) {
        const auto size = static_cast<std::uint32_t>(part->size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size).append(*part);
    }
}

// The JARL writer on each row's draft values, looked up once by the plan.
std::string write_jarl(const Selection& selection, const Document& rule, const RowDrafts& values,
                       const Score& score, const Fields& fields, std::string_view version,
                       const std::vector<std::string>& tx_ids, const std::optional<std::string>& own_call);

// ---- the submission hooks -----------------------------------------------------------------------

// What a submission hook may read. The working entries are those of the narrowed selection and the
// draft that the gate scored.
struct HookInput {
    // The references point at locals and arguments of plan(), so a HookInput must not outlive that
    // call. `own` refers to the callsign after the submitted one has replaced the log's, and
    // `context` may be null.
    const Document& rule;
    const Document* context;
    const std::string& own;
    const std::string& format;
    bool whole_checklog;
    // The entries come through a callable, so a hook that does not need them causes no rebuild.
    // The reference it returns ends when plan() lets the entries go before writing.
    std::function<const Entries&()> entries;
};

struct SubmissionHook {
    // Both members below are plain function pointers, which lets the tables be constexpr. A hook
    // written as a lambda therefore cannot capture and has to read its state from the HookInput.
    std::string_view name;
    // Whether the hook runs for this submission.
    bool (*applies)(const HookInput&);
    // Extends or rewrites the fields, or refuses with its message.
    void (*run)(const HookInput&, Fields&);
};

bool always(const HookInput&) { return true; }
bool with_event(const HookInput& in) { return event_of(in.rule) != nullptr; }
// A true result also proves that the event and its exchange section exist, which
// tagged_operators() relies on when it dereferences them without a test.
bool tagged_exchange(const HookInput& in) {
    return !in.whole_checklog &&
           text_of(member(member(event_of(in.rule), "exchange"), "kind")) == "tagged_region";
}

// The module's returned fields replace the whole set, so a later hook in the table sees what this
// one added. Changing the order of the table can therefore change the text of the comments.
void award_comments(const HookInput& in, Fields& fields) {
    fields = award_requests::submission_info(in.rule, in.entries(), in.context, fields);
}
void participation_comments(const HookInput& in, Fields& fields) {
    fields = participation::submission_info(in.rule, in.context, fields, in.own);
}
void qualification_lines(const HookInput& in, Fields& fields) {
    fields = qualification::submission_comments(in.rule, in.context, fields);
}
void newcomer_sentence(const HookInput& in, Fields& fields) {
    fields = newcomer::submission_info(in.rule, in.context, fields);
}

// The event category chosen in the context, or an empty category.
const Document& entered_category(const HookInput& in) {
    // The empty category is static because the function returns a reference. Otherwise the
    // reference points into the rule itself, so it lives as long as the rule does.
    static const Document NONE = Document::object();
    const Document* id = member(in.context, "category");
    const Document* categories = member(event_of(in.rule), "categories");
    if (id == nullptr || categories == nullptr || !categories->is_array()) return NONE;
    for (const Document& c : *categories) {
        // The ids are compared as JSON values, so a number 1 does not match the text "1", and the
        // first matching entry is taken.
        if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) return c;
    }
    return NONE;
}
void station_declarations(const HookInput& in, Fields& fields) {
    station::check_submission(in.rule, in.context, fields, in.own);
}
void club_declaration(const HookInput& in, Fields& fields) {
    fields = club::submission_info(member(submission_of(in.rule), "club_entry"), in.context, fields);
}
void qualification_fields(const HookInput& in, Fields& fields) {
    qualification::qualification_submission(entered_category(in), in.context, fields, in.format);
}

void regional_comments(const HookInput& in, Fields& fields) {
    fields = regional::submission_info(in.rule, in.context, fields, in.entries());
}

// The info hook of a profile module (it returns the fields unchanged for a rule it does not serve).
template <profiles::Module M>
void profile_info(const HookInput& in, Fields& fields) {
    // The module is a template argument because the hook table holds plain pointers and cannot
    // carry a value of its own. Each module thus gets its own function with the common hook
    // signature.
    fields = profiles::submission_info(M, in.rule, in.context, fields, in.entries());
}

// The operator line of a tagged-region exchange, from the rows of a fresh preparation.
void tagged_operators(const HookInput& in, Fields& fields) {
    // The rows are prepared again here, because the gate hands on its score and entries but not
    // the prepared rows. Prepared rows and entries have to come from the same entries, hence the
    // single `working` for both calls.
    const Entries& working = in.entries();
    const Prepared prepared = prepare(in.rule, working, in.context);
    fields =
        tagged_region::submission_comments((*event_of(in.rule))["exchange"], prepared.rows, working, fields);
}

// The profile and entry-condition hooks in their fixed order.
constexpr std::array<SubmissionHook, 11> SUBMISSION_HOOKS = {{
    {"award_requests", always, award_comments},
    {"operator_participation", always, participation_comments},
    {"qualification_comments", always, qualification_lines},
    {"regional_extension", with_event, regional_comments},
    {"extended_regional_profiles", with_event, profile_info<profiles::Module::extended_regional>},
    {"cq_profiles", always, profile_info<profiles::Module::cq>},
    {"late_international_profiles", always, profile_info<profiles::Module::late_international>},
    {"final_regional_profiles", always, profile_info<profiles::Module::final_regional>},
    {"nara_kyoto_saitama_profiles", always, profile_info<profiles::Module::nara_kyoto_saitama>},
    {"newcomer_claim", always, newcomer_sentence},
    {"tagged_region_operators", tagged_exchange, tagged_operators},
}};

// The declarations of a JARL submission of an event with a submission section, before its own checks.
constexpr std::array<SubmissionHook, 3> DECLARATION_HOOKS = {{
    {"station_declarations", always, station_declarations},
    {"qualification_fields", [](const HookInput& in) { return !in.whole_checklog; }, qualification_fields},
    {"club_declaration", always, club_declaration},
}};

// The contests whose submissions follow an international profile.
bool international_profile(const Document& rule) { return international_profiles::profile(rule); }

// ---- file names ---------------------------------------------------------------------------------

std::string replaced(std::string_view s, char from, std::string_view to) {
    // The replacement works byte by byte, which is sound for an ASCII `from`: the bytes of a
    // longer UTF-8 character never equal an ASCII one.
    std::string out;
    for (char c : s) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// A free text as part of a file name: every character a Windows name cannot hold written "-", and no
// trailing dot or space, so that the name stays one name directly in the chosen folder.
std::string name_part(std::string_view s) {
    // Whole code points are copied, so a Japanese category name stays intact. "A/B:C. " becomes
    // "A-B-C. " and then "A-B-C" once the space and the dot are taken off. A text made only of
    // dots and blanks comes back empty.
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (cp < 0x20 || cp == 0x7F ||
            std::u32string_view(U"\\/:*?\"<>|").find(cp) != std::u32string_view::npos) {
            out += '-';
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out;
}

// ---- JARL ---------------------------------------------------------------------------------------

// What the event pipeline adds to an evidence row; a schema-1 row has no multiplier values and no
// category judgement.
const RowList<std::string>& multiplier_values(const ScoreRow& row) { return row.multiplier_values; }
bool eligible(const ScoreRow& row) { return row.eligible.value_or(false); }

// A line's multiplier: a view of the score's text, or its values joined by "/" in `made`.
std::string_view jarl_multiplier(const ScoreRow& evidence, std::string& made) {
    // The view points into the score row or into `made`, so a second call with the same `made`
    // invalidates the first result. Values "A" and "B" give "A/B"; with no values the row's single
    // multiplier is used, and with neither the view is empty.
    const RowList<std::string>& values = multiplier_values(evidence);
    if (values.empty()) return evidence.multi ? std::string_view(*evidence.multi) : std::string_view();
    made.clear();
    for (std::size_t k = 0; k < values.size(); ++k) made.append(k ? "/" : "").append(values[k]);
    return made;
}

// The callsign rule of the log store, without its Unicode work for a callsign already in its form.
std::string station_call(std::string_view call) {
    // An empty callsign, or one with a slash at either end, goes to the full check. Testing the
    // first character here also means call[i - 1] below is not read at i = 0, since a slash cannot
    // stand there.
    bool plain = !call.empty() && call.front() != '/' && call.back() != '/';
    for (std::size_t i = 0; plain && i < call.size(); ++i) {
        const char c = call[i];
        plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c == '/' && call[i - 1] != '/');
    }
    // A callsign of capitals, digits and single inner slashes is returned as it is. Lower case,
    // doubled slashes and wide characters go to validate_station, which returns its form of the
    // callsign or refuses it.
    return plain ? std::string(call) : store::logfile::validate_station(call, "");
}

// `token` of a row's text: text that it would return unchanged (printable ASCII without "<" or ">",
// no blank) is used in place, anything else is made in `made`. Rows of a large log take this path
// without building a label.
std::string_view row_token(std::string_view value, std::string_view label, std::string& made,
                           bool required = true) {
    // The empty text is not plain, so that token() can raise the message for a required column or
    // return it empty for an optional one. Bytes above 0x7E fail whether char is signed or not,
    // because a negative value is not above 0x20.
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c > 0x20 && c <= 0x7E && c != '<' && c != '>';
    });
    if (plain) return value;
    // From here the result is a view of `made`, so two columns of one line need two separate
    // buffers. Sharing one would let the second column overwrite the first.
    made = token(value, label, required);
    return made;
}

// The 5 in the reserve counts the marks "<", ">", "</" and ">". Values are written without
// escaping, so text has to pass clean(), which refuses "<" and ">", before it comes here.
std::string tag(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() * 2 + value.size() + 5);
    line.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
    return line;
}

// The working band and mode of a contact: the event's aliases and band choice applied.
struct Working {
    std::string band;
    std::string mode;
};

// Band order: the event's window bands first in their order, then by MHz, then bands that are no
// number, by text.
struct BandRank {
    // The defaulted comparison goes through the members in the order they are declared, so that
    // order is the sort order. Moving `text` up would sort the bands as words, with "144" before
    // "7".
    int group = 0;
    std::size_t window = 0;
    Decimal mhz;
    std::string text;
    auto operator<=>(const BandRank&) const = default;
};

BandRank band_rank(std::string_view band, const std::vector<std::string>& window_bands) {
    BandRank rank;
    rank.text = std::string(band);
    const auto w = std::find(window_bands.begin(), window_bands.end(), band);
    if (w != window_bands.end()) {
        // The position in the rule's list decides, and group 0 places these bands before the
        // others. The frequency stays at its default, so it plays no part among window bands.
        rank.window = static_cast<std::size_t>(w - window_bands.begin());
        return rank;
    }
    // A unit is cut off before the number is read, and the scale of 3 turns GHz into MHz: "5.6GHz"
    // and "5.6G" rank with "5600", and both come after "430". Bands of equal frequency are then
    // ordered by their text.
    std::string upper = text::ascii_upper(band);
    int scale = 0;
    if (upper.ends_with("GHZ")) {
        upper.resize(upper.size() - 3);
        scale = 3;
    } else if (upper.ends_with("G")) {
        upper.resize(upper.size() - 1);
        scale = 3;
    } else if (upper.ends_with("MHZ")) {
        upper.resize(upper.size() - 3);
    }
    const std::optional<Decimal> value = Decimal::parse(upper);
    if (value) {
        rank.group = 1;
        rank.mhz = value->scaled(scale);
    } else {
        rank.group = 2;
    }
    return rank;
}

// The list keeps the order in which the windows first name a band, and a band named by several
// windows is kept once. band_rank() uses the position in it as the rank, so the order is part of
// the result.
std::vector<std::string> window_bands(const Document& rule) {
    std::vector<std::string> out;
    const Document* windows = member(event_of(rule), "windows");
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Document& window : *windows) {
        const Document* bands = member(&window, "bands");
        if (bands == nullptr || !bands->is_array()) continue;
        for (const Document& band : *bands) {
            if (band.is_string() && std::find(out.begin(), out.end(), band.get<std::string>()) == out.end())
                out.push_back(band.get<std::string>());
        }
    }
    return out;
}

std::string band_label(const Document& rule, std::string_view band) {
    const Document* label = member(member(submission_of(rule), "band_labels"), band);
    return label != nullptr && label->is_string() ? label->get<std::string>() : std::string(band);
}

// The test is case-sensitive: "7" becomes "7MHz", while "1.2G" and "10.1GHz" stay as they are. It
// is used for the SCORE lines only; log lines print the band label without an added unit.
std::string with_unit(std::string label) {
    if (!label.ends_with("G") && !label.ends_with("GHz") && !label.ends_with("MHz")) label += "MHz";
    return label;
}

// The columns of a JARL line that read no score, in the order they are checked.
struct JarlTexts {
    // write_jarl() unpacks this struct by position and all members have the same type, so
    // reordering them would swap columns without a compile error. The members are views into the
    // row, the draft or the buffers, and end with the next line.
    std::string_view date, time, band, mode, call, rst_sent, sent, rst_received, received;
};
constexpr std::size_t JARL_TEXTS = 9;

// What those columns follow: the rule, and the sheet's zone and sideband rule.
struct JarlTextRules {
    const Document& rule;
    std::string id;
    // The struct is filled by position, and these three flags follow the rule and its id. Swapping
    // two of them would compile and change the output. `number_required` decides whether an empty
    // contest number is refused.
    bool number_required = true, ssb = false, utc = false;
};

// The buffers the made columns are kept in, reused from line to line.
struct JarlTextBuffers {
    // The views in JarlTexts point into these buffers, so one set serves one line at a time.
    // Reports and numbers have two slots each, since the sent and received text are both in use
    // when the line is joined.
    char date_text[16] = {}, time_text[8] = {};
    std::string mode_made, call, rst_made[2], number_made[2];
};

// The score-free columns of a contact at the JST minute `stamp`, whose working band's column
// `band_text()` gives.
template <class BandText>
JarlTexts jarl_texts(const JarlTextRules& r, ContactClock& contact_clock,
                     store::kit::dates::LocalMicros stamp, const LogRow& row, std::string_view working_mode,
                     const DraftValues* v, JarlTextBuffers& b, BandText&& band_text) {
    JarlTexts t;
    // The columns are made in a fixed order, and a line with several wrong values is refused for
    // the first of them. Moving a step changes which message the user sees.
    const ContactClock::Clock clock = contact_clock.clock(stamp, r.utc);
    t.date = sheet_date(b.date_text, clock.year, clock.month, clock.day, '-');
    t.time =
        sheet_time(b.time_text, static_cast<unsigned>(clock.hour), static_cast<unsigned>(clock.minute), ":");
    t.band = band_text();
    t.mode = row_token(working_mode, "モード", b.mode_made);
    const auto is_sideband = [](std::string_view m) {
        return m.size() == 3 && (m[0] == 'U' || m[0] == 'u' || m[0] == 'L' || m[0] == 'l') &&
               (m[1] == 'S' || m[1] == 's') && (m[2] == 'B' || m[2] == 'b');
    };
    // The sideband test accepts USB and LSB in either case. Rules without the sideband flag keep
    // the mode as logged, so the rewrite is limited to the sheets for which write_jarl() sets it.
    if (r.ssb && is_sideband(t.mode)) t.mode = "SSB";
    b.call = station_call(row.field(QsoField::call));
    t.call = b.call;
    const auto rst = [&](DraftName key, std::string_view fallback, std::string_view label,
                         std::string& made) {
        // The logged report is used when the draft has no entry. An entry that is present but
        // empty is passed on and refused by row_token() as a missing value.
        const std::optional<std::string_view> given = draft_text(v, key, label);
        return row_token(given ? *given : fallback, label, made);
    };
    t.rst_sent = rst(draft_names::rst_sent, row.field(QsoField::sent), "送信RST", b.rst_made[0]);
    t.rst_received = rst(draft_names::rst_received, row.field(QsoField::received), "受信RST", b.rst_made[1]);
    const auto number = [&](DraftName key, std::string_view label, std::string_view name_label,
                            std::string& made) -> std::string_view {
        // For this rule the number columns hold names, so clean() is used, which allows inner
        // blanks where token() would refuse them. That is also why write_jarl() separates this
        // rule's columns with tabs.
        if (r.id == "qso_party") {
            made = clean(draft_text(v, key, name_label).value_or(""), name_label, true);
            return made;
        }
        return row_token(draft_text(v, key, label).value_or(""), label, made, r.number_required);
    };
    t.sent = number(draft_names::sent, "送信番号", "送信名", b.number_made[0]);
    t.received = number(draft_names::received, "受信番号", "受信名", b.number_made[1]);
    return t;
}

// Appends each line's CP932 form; a line with characters CP932 cannot hold is kept back, and the
// failure names every such character of the whole file once the last line is in.
class Cp932Writer {
  public:
    void line(std::string_view s) {
        // Once a character has been refused, nothing more is appended: the output cannot be used
        // any more, and later lines are read only to gather further bad characters for the
        // message.
        if (bad_.empty() && text::append_cp932(out_, s)) {
            out_ += "\r\n";
            return;
        }
        collect(s);
    }
    // A line of the prefix and the columns joined by the separator: written in place when all of it is
    // ASCII (its own CP932 form), else through `scratch` as one line.
    void line(std::string_view prefix, std::span<const std::string_view> columns, std::string_view separator,
              std::string& scratch) {
        // One line is either written wholly in place or wholly through `scratch`. Mixing the two
        // would leave half a line in the output when a later column fails to encode.
        bool ascii = bad_.empty() && text::is_ascii(prefix) && text::is_ascii(separator);
        for (std::size_t k = 0; ascii && k < columns.size(); ++k) ascii = text::is_ascii(columns[k]);
        if (ascii) {
            out_ += prefix;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k) out_ += separator;
                out_ += columns[k];
            }
            out_ += "\r\n";
            return;
        }
        scratch.assign(prefix);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k) scratch += separator;
            scratch += columns[k];
        }
        line(scratch);
    }
    std::string finish() {
        // The text is moved out, so finish() is called once, at the end. With refused characters
        // it raises a single message such as 'a', 'b' for the whole file instead of stopping at
        // the first line.
        if (bad_.empty()) return std::move(out_);
        std::string message = "選択した文字コードで出力できない文字があります: ";
        for (std::size_t i = 0; i < bad_.size(); ++i) message += (i ? ", '" : "'") + bad_[i] + "'";
        fail(message);
    }
    void reserve(std::size_t n) { out_.reserve(n); }

  private:
    void collect(std::string_view s) {
        // A line that encodes well gets here when an earlier line has already failed, and it has
        // nothing to add.
        if (text::cp932_encodable(s)) return;
        std::size_t pos = 0;
        while (pos < s.size()) {
            const std::size_t start = pos;
            text::next_code_point(s, pos);
            const std::string_view ch = s.substr(start, pos - start);
            // Each refused character is listed once, in the order it first appears. The linear
            // search fits a list that holds distinct characters only.
            if (!text::cp932_encodable(ch) && std::find(bad_.begin(), bad_.end(), ch) == bad_.end())
                bad_.emplace_back(ch);
        }
        // A line that fails as a whole never goes missing, even were no single character to blame.
        if (bad_.empty()) bad_.emplace_back(s);
    }
    std::string out_;
    std::vector<std::string> bad_;
};

// The lines of a text file, each ended by CR LF, in an encoding ("ascii", "utf-8" or "cp932"); a
// character the encoding cannot hold fails the whole file once every line is in, naming each such
// character once.
class LineWriter {
  public:
    explicit LineWriter(std::string_view encoding)
        : encoding_(encoding), cp932_file_(encoding == "cp932"), ascii_file_(encoding == "ascii") {
        // The encoding is refused at construction, before a line is made. "utf-8-sig" is not
        // accepted here; encoded() deals with it itself.
        if (encoding_ != "ascii" && encoding_ != "utf-8" && encoding_ != "cp932")
            fail("未対応の文字コードです: " + encoding_);
    }
    void reserve(std::size_t n) {
        if (cp932_file_) {
            cp932_.reserve(n);
        } else {
            out_.reserve(n);
        }
    }
    void line(std::string_view s) {
        if (cp932_file_) return cp932_.line(s);
        // ASCII files collect their offending characters here, while a UTF-8 file has nothing to
        // refuse. The line is still appended afterwards, which does no harm because finish() fails
        // once the list has an entry.
        if (ascii_file_ && !text::is_ascii(s)) {
            for (std::size_t pos = 0; pos < s.size();) {
                const std::size_t start = pos;
                // Single-byte characters are stepped over without decoding. The others are decoded
                // to find where they end, so that the message shows whole characters and not lone
                // bytes.
                if (static_cast<unsigned char>(s[pos]) < 0x80) {
                    ++pos;
                    continue;
                }
                text::next_code_point(s, pos);
                const std::string_view ch = s.substr(start, pos - start);
                if (std::find(bad_.begin(), bad_.end(), ch) == bad_.end()) bad_.emplace_back(ch);
            }
        }
        out_.append(s).append("\r\n");
    }
    std::string finish() {
        if (cp932_file_) return cp932_.finish();
        if (bad_.empty()) return std::move(out_);
        std::string message = "選択した文字コードで出力できない文字があります: ";
        for (std::size_t i = 0; i < bad_.size(); ++i) message += (i ? ", '" : "'") + bad_[i] + "'";
        fail(message);
    }

  private:
    std::string encoding_;
    bool cp932_file_, ascii_file_;  // the encoding, told once
    std::string out_;
    std::vector<std::string> bad_;
    Cp932Writer cp932_;
};

// What a zLog row reads of the submission fields. The settings' own refusals come first.
struct ZlogSettings {
    // `power_code` counts only when `split` is off; with `split` on, each row takes its power
    // letter from the end of its sent number. `memo` starts as true, so remarks are carried over
    // unless the fields switch them off.
    std::string zone, power_code, op;
    bool split = false, memo = true;
    friend bool operator==(const ZlogSettings&, const ZlogSettings&) = default;
};

ZlogSettings zlog_settings(const Fields& fields);
Written write_zlog(const Selection& selection, const Document& rule, const RowDrafts& drafts,
                   const Score& score, const Fields& fields);

}  // namespace

// ---- text rules ---------------------------------------------------------------------------------

std::string clean(std::string_view value, std::string_view label, bool required, bool ascii_only) {
    // ASCII is its own NFKC form: the normalisation is needed only beyond it.
    const bool ascii =
        std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The text is normalised before it is checked. NFKC turns full-width letters and signs into
    // their plain forms, so a full-width "<" is caught by the loop below, and a full-width blank
    // at either end is trimmed.
    std::string out(ascii ? text::trim(value) : text::trim(text::nfkc(value)));
    if (required && out.empty()) fail(std::string(label) + "を入力してください。");
    bool above_ascii = false;
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        // Line breaks would split a tagged line or a log row, and "<" or ">" would read as a tag
        // in the JARL sheet, where tag() writes values as they are. The test covers all callers,
        // Cabrillo and zLog included.
        if (b < 0x20 || b == 0x7F || c == '<' || c == '>')
            fail(std::string(label) + "には改行・制御文字・<・>を使用できません。");
        // 0x7F has already been refused, so this marks bytes of characters beyond ASCII. It is
        // judged after the loop, so a control character is reported before a non-ASCII one.
        if (b > 0x7E) above_ascii = true;
    }
    if (ascii_only && above_ascii) fail(std::string(label) + "は半角英数字・記号で入力してください。");
    return out;
}

std::string clean(const Document& value, std::string_view label, bool required, bool ascii_only) {
    if (!value.is_string()) fail(std::string(label) + "は文字列で指定してください。");
    return clean(std::string_view(value.get_ref<const std::string&>()), label, required, ascii_only);
}

// The lines are joined to the trimmed comment with single blanks: "a" with lines "b" and "c" gives
// "a b c". A changed copy is returned and the caller's fields stay as they were; without lines the
// fields come back as given.
Fields with_comments(const Fields& fields, const std::vector<std::string>& lines) {
    if (lines.empty()) return fields;
    std::string comments(text::trim(text_of(member(&fields, "comments"))));
    for (const std::string& line : lines) comments += (comments.empty() ? "" : " ") + line;
    Fields out = fields;
    out["comments"] = std::move(comments);
    return out;
}

// Blanks are refused because most log sheets separate their columns with a blank: a number "12 34"
// would shift everything after it by one column.
std::string token(std::string_view value, std::string_view label, bool required) {
    std::string out = clean(value, label, required, true);
    if (std::any_of(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\t'; }))
        fail(std::string(label) + "の途中に空白は入れられません。");
    return out;
}

std::string token(const Document& value, std::string_view label, bool required) {
    if (!value.is_string()) fail(std::string(label) + "は文字列で指定してください。");
    return token(std::string_view(value.get_ref<const std::string&>()), label, required);
}

std::string numeric(const Decimal& value) { return value.to_string(); }

std::string numeric(const Document& value) {
    const std::optional<Decimal> d = decimal_of(value);
    if (!d) fail("数値で指定してください。");
    return numeric(*d);
}

// Returns a whole number of zero or more as text. A missing value reaches it as the empty text and
// is refused as no integer, which is how a score without a total is reported.
std::string integer(const Document& value, std::string_view label) {
    std::optional<Decimal> d = decimal_of(value);
    if (!d && value.is_string()) {
        // Infinities and NaN are numbers that are not finite, not text that is no number.
        const std::string t = text::ascii_lower(text::trim(value.get_ref<const std::string&>()));
        for (std::string_view word :
             {"inf", "+inf", "-inf", "infinity", "+infinity", "-infinity", "nan", "+nan", "-nan"}) {
            if (t == word) fail(std::string(label) + "は0以上の整数である必要があります。");
        }
    }
    if (!d) fail(std::string(label) + "は整数である必要があります。");
    // This covers readable numbers of the wrong kind: "1.5" is not whole and "-3" is below zero,
    // and both get the message about integers of zero or more.
    if (!d->is_integer() || d->sign() < 0) fail(std::string(label) + "は0以上の整数である必要があります。");
    return d->to_string();
}

// Gives one line with its CR LF in the chosen encoding. ASCII and CP932 go through the same
// writers as whole files, so a character they cannot hold raises the same message here.
std::string encoded(std::string_view s, std::string_view encoding) {
    std::string line(s);
    line += "\r\n";
    if (encoding == "utf-8") return line;
    if (encoding == "ascii") {
        LineWriter writer(encoding);
        writer.line(s);
        return writer.finish();
    }
    if (encoding == "utf-8-sig") return "\xEF\xBB\xBF" + line;
    if (encoding != "cp932") fail("未対応の文字コードです: " + std::string(encoding));
    Cp932Writer writer;
    writer.line(s);
    return writer.finish();
}

// ---- the submission -----------------------------------------------------------------------------

DraftKey key(const LogRow& row) { return {row.path_text(), row.line()}; }

// This default applies when the fields do not have "sort_band_time"; an explicit true or false in
// the fields wins over the rule.
bool submission_band_sort_default(const Document& rule) {
    return text_of(member(submission_of(rule), "order")) == "band_time";
}

void check_jarl_official_required(std::string_view format, const Fields& fields) {
    if (!is_jarl(format)) return;
    static constexpr std::pair<std::string_view, std::string_view> REQUIRED[] = {
        {"contest", "コンテスト名"},
        {"category", "部門コード"},
        {"callsign", "提出コールサイン"},
        {"address", "連絡先住所"},
        {"name", "氏名・クラブ局名称"},
        {"power", "最大空中線電力"},
        {"email", "メールアドレス"},
        {"date", "宣誓日"},
        {"signature", "署名"},
    };
    // The result of clean() is dropped: the call is made for its refusal. The table's order
    // decides which missing entry is named first.
    for (const auto& [key, label] : REQUIRED) clean(field(fields, key), label, true);
    if (!flag_true(member(&fields, "oath"))) fail("宣誓内容を確認してチェックしてください。");
    // R1.0 also needs the operator's licence class and one of two fixed wordings for the power
    // type. The other branch is R2.1, where the power supply is needed only when the field day
    // entry is set.
    if (format == "JARL R1.0") {
        clean(field(fields, "licenseclass"), "従事者資格", true);
        const std::string type = clean(field(fields, "powertype"), "出力の記載区分", true);
        if (type != "定格出力" && type != "実測出力")
            fail("出力の記載区分は「定格出力」または「実測出力」を選択してください。");
    } else if (is_set(member(&fields, "fd"))) {
        clean(field(fields, "powersupply"), "使用電源", true);
    }
}

namespace {

// The gate's outcome with the working entries it scored: the plan's hooks read those same entries
// instead of building them a second time.
struct ExportGate {
    std::string own;
    Score score;
    Entries working;
};

// What the plan has already read of the draft in its one pass: whether any review status is pending,
// and each row's draft values.
struct DraftRead {
    // The flag covers the whole draft, including contacts outside the selection, while `rows` runs
    // parallel to the narrowed selection. export_gate() therefore looks row by row before it
    // refuses.
    bool any_pending = false;
    RowDrafts rows;
};

ExportGate export_gate(const Selection& selection, const Document& rule, const Draft& draft,
                       const Document* context, const DraftRead* read = nullptr) {
    if (selection.rows.empty()) fail("対象交信がありません。");
    // The source files are checked against their snapshots before scoring, so the score rests on
    // the text the rows were read from. save() makes the same check again, since time passes
    // between preview and saving.
    for (const auto& session : selection.sessions) session->snapshot.check(session->path);
    const std::string own = selection.rows.front().own();
    // This one rule accepts rows of several own callsigns, and its JARL sheet has a MYCALL column
    // to tell them apart. For other rules a second callsign would be hidden under the first row's.
    if (rule_id(rule) != "iburi_hidaka") {
        for (const LogRow& row : selection.rows) {
            if (row.own() != own) fail("複数の自局運用を混在して出力できません。");
        }
    }
    // Every pending review status, not only the unconfirmed candidate: an exchange that was never
    // settled cannot be submitted by any road.
    const bool any_pending = read != nullptr
                                 ? read->any_pending
                                 : std::any_of(draft.begin(), draft.end(), [](const Draft::Contact& contact) {
                                       return pending_status(contact.values);
                                   });
    // The index is built on first need and only when the caller passed no `read`. plan() has
    // already looked up its rows, so its path builds none here.
    std::optional<DraftIndex> lookup;
    const auto row_values = [&](std::size_t i) -> const DraftValues* {
        if (read != nullptr) return read->rows[i];
        if (!lookup) lookup.emplace(draft);
        return lookup->find(selection.rows[i]);
    };
    // The flag may come from a contact outside this selection, in which case the loop finds
    // nothing and the export goes on. The row number in the message is the position in the
    // narrowed selection, counted from 1.
    if (any_pending) {
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            const Value* status = draft_value(row_values(i), draft_names::status);
            const auto* s = status != nullptr ? std::get_if<std::string>(status) : nullptr;
            if (s != nullptr && pending(*s))
                fail(std::to_string(i + 1) + "行目の抽出候補を確認してください。");
        }
    }
    Entries working;
    Score result;
    // This rule is scored by manual_score() from the entries alone, without the rule or the
    // context. Both branches fill `working`, because plan() hands those entries on to the hooks.
    if (rule_id(rule) == "manual_other") {
        working = read != nullptr ? entries_from(selection, read->rows) : entries(selection, draft);
        result = manual_score(working);
    } else {
        RowDrafts looked_up;
        if (read == nullptr) {
            if (!lookup) lookup.emplace(draft);
            looked_up = row_drafts(selection, *lookup);
        }
        working = entries_from(selection, read != nullptr ? read->rows : looked_up);
        result = score(rule, working, context);
    }
    // Scoring problems end the export, and at most five are listed to keep the message readable.
    // Because of this, the writers do not have to deal with a score that still has open problems.
    if (!result.problems.empty()) {
        std::string message = "採点が未確定です。";
        for (std::size_t i = 0; i < result.problems.size() && i < 5; ++i)
            message += "\n" + result.problems[i];
        fail(message);
    }
    return {own, std::move(result), std::move(working)};
}

}  // namespace

// Runs the gate without writing anything and looks up the draft itself. It scores the selection as
// given; the narrowing to the submission scope is done in plan() only.
std::pair<std::string, Score> check(const Selection& selection, const Document& rule, const Draft& draft,
                                    const Document* context) {
    ExportGate gate = export_gate(selection, rule, draft, context);
    return {std::move(gate.own), std::move(gate.score)};
}

std::string file_name(const Document& rule, std::string_view own, const Fields& fields,
                      std::string_view extension) {
    const std::string id = rule_id(rule);
    // This rule has a fixed ".txt" name with "_" for the slash: "CALL/2" gives "CALL_2.txt". The
    // general form further down would give "CALL-2.txt".
    if (id == "shizuoka") return replaced(own, '/', "_") + ".txt";
    if (id == "all_hyogo" && flag_true(member(&fields, "_hyogo_second"))) {
        // The second entry's mark goes behind the base call and before the portable part: "CALL/3"
        // gives "CALL-2_3.txt". Without a slash, substr takes the whole callsign and the name is
        // "CALL-2.txt".
        const std::size_t slash = own.find('/');
        std::string name = std::string(own.substr(0, slash)) + "-2";
        if (slash != std::string_view::npos) name += "_" + replaced(own.substr(slash + 1), '/', "_");
        return name + ".txt";
    }
    std::string name = replaced(own, '/', "-");
    // An entry set that is present, and neither null nor false, adds the category, so several
    // entries of one station get different names. The category is free text and goes through
    // name_part() first.
    const Document* entry_set = member(regional_of(rule), "entry_set");
    if (entry_set != nullptr && !entry_set->is_null() &&
        !(entry_set->is_boolean() && !entry_set->get<bool>())) {
        name += "_" + name_part(text_of(member(&fields, "category")));
    }
    return name + "." + std::string(extension);
}

ContestPlan plan(const Selection& selection, const Document& original_rule, const Draft& draft,
                 std::string_view format_view, const Fields& given, const Document* templ,
                 std::vector<Guard> guards, const Document* context) {
    // Prepares everything for one submission without writing to disk. The numbered steps are
    // ordered: a later step uses the rule, scope, score or fields settled earlier, and of several
    // problems the user sees the one that comes first.
    const std::string format(format_view);
    // 1
    const std::optional<Document> calendar = working_rule(original_rule, context);
    // `rule` may refer to the optional above, so that has to stay alive to the end of the
    // function. From here on the original rule is not read again.
    const Document& rule = calendar ? *calendar : original_rule;
    const bool checklog_file = whole_checklog(context);
    const bool with_event = event_rule(rule);
    // 2
    if (checklog_file) {
        if (!with_event) fail("全体チェックログは大会条件付きルールで指定してください。");
        if (is_set(member(&given, "fd")))
            fail("全体チェックログではFDの得点係数を申告しません。FD欄を解除してください。");
    }
    // 3
    // The same pass notes a pending review status for the gate (step 5).
    bool explicit_checklog = false, any_pending = false;
    // The pass covers the whole draft, not just the selected rows, so a check log mark of the
    // wrong type is refused even on a contact outside the scope.
    for (const Draft::Contact& contact : draft) {
        const DraftValues& values = contact.values;
        any_pending = any_pending || pending_status(values);
        const Value* mark = values.get(draft_names::checklog);
        if (mark == nullptr) continue;
        if (!std::holds_alternative<bool>(*mark)) fail("チェックログ指定は真偽値です。");
        explicit_checklog = explicit_checklog || std::get<bool>(*mark);
    }
    // 4
    const std::size_t all_rows = selection.rows.size();
    // The whole selection unless the scope narrows it (no copy of every row).
    const std::optional<Selection> narrowed = submission_scope::narrowed(selection, rule, draft, context);
    // From here on the rows are those of `scoped`. Draft values, score rows and line numbers all
    // follow its indexes, so mixing in `selection.rows` would pair values with the wrong contact.
    const Selection& scoped = narrowed ? *narrowed : selection;
    DraftIndex lookup(draft);
    // 5
    const DraftRead read{any_pending, row_drafts(scoped, lookup)};
    ExportGate gate = export_gate(scoped, rule, draft, context, &read);
    // This is a reference into the gate, so the submitted callsign written to it in the next step
    // is what the hooks, the JARL sheet and the file name get to see. The Cabrillo writer takes
    // its callsign from the rows instead.
    std::string& own = gate.own;
    const Score& result = gate.score;
    // 6
    if ((is_jarl(format) || format == "所定様式PDF") && member(&given, "callsign") != nullptr) {
        own = store::logfile::validate_station(clean(field(given, "callsign"), "提出コールサイン", true), "");
    }
    // 7
    if (is_set(member(&given, "award_requests")) && !is_jarl(format))
        fail("大会内アワード申請はJARLサマリーへ記載してください。");
    // 8
    Fields fields = given;
    // The hooks read the entries the gate scored (the same selection and draft); once they are done the
    // entries are let go before the writer, and built afresh should anything later ask for them.
    std::optional<Entries> hook_entries(std::move(gate.working));
    // The input is built after the callsign has been settled. The entries are moved out of the
    // gate rather than copied, which leaves its score and callsign usable.
    const HookInput input{rule, context, own, format, checklog_file, [&]() -> const Entries& {
                              if (!hook_entries) hook_entries = entries(scoped, draft);
                              return *hook_entries;
                          }};
    // Each hook works on the fields left by the one before and may refuse the submission. This
    // happens before the checks of the format, so a hook's message comes ahead of theirs.
    for (const SubmissionHook& hook : SUBMISSION_HOOKS) {
        if (hook.applies(input)) hook.run(input, fields);
    }
    // 9
    const bool international = international_profile(rule) && format == "Cabrillo";
    // These are the outputs that can carry check log lines. Cabrillo counts only for an
    // international profile, and zLog CSV does not count at all.
    const bool checklog_format = is_jarl(format) || international || format == "所定様式PDF";
    // 10
    if (explicit_checklog && (!with_event || !checklog_format))
        fail("明示チェックログの出力は大会条件付きルールのJARL形式で対応しています。");
    // 11
    if (member(event_of(rule), "normalization") != nullptr && !checklog_format)
        fail("大会別表記変換の提出接続は現在JARL形式のみです。");
    // 12
    if (checklog_file && !checklog_format) fail("全体チェックログはJARL形式で出力してください。");
    // 13
    const Document* category = nullptr;
    if (const Document* categories = member(event_of(rule), "categories");
        categories && categories->is_array()) {
        const std::string chosen = text_of(member(context, "category"));
        for (const Document& c : *categories) {
            // There is no early exit, so of two entries with the same id the later one is kept.
            // Requiring a category in the context keeps an absent choice from matching an entry
            // that has no id either. The pointer refers into `rule`.
            if (text_of(member(&c, "id")) == chosen && member(context, "category") != nullptr) category = &c;
        }
    }
    // 14
    std::vector<std::string> tx_ids;
    if (!checklog_file) {
        const Document* ids = member(member(member(category, "timing"), "band_change"), "tx_ids");
        if (ids != nullptr && ids->is_array()) {
            for (const Document& id : *ids) tx_ids.push_back(text_of(&id));
        }
    }
    // A filled list can only have come from a found category, so `category` is not null here. The
    // JARL sheet then uses the ids that jarl_tx_ids() gives in place of the category's raw list.
    if (is_jarl(format) && !tx_ids.empty()) tx_ids = jarl_tx_ids(rule, *category);
    // A category with transmitter series needs them in the file, and a Cabrillo log can show them
    // only through a template column whose source is "tx". A missing template has no such column
    // and is refused here too.
    if (format == "Cabrillo" && !tx_ids.empty()) {
        bool has_tx = false;
        if (const Document* columns = member(templ, "columns"); columns && columns->is_array()) {
            for (const Document& column : *columns)
                has_tx = has_tx || text_of(member(&column, "source")) == "tx";
        }
        if (!has_tx)
            fail("この部門は送信系列の出力が必要です。TX列を持つCabrilloテンプレートを選択してください。");
    }
    // 15
    const Document* submission = submission_of(rule);
    // A rule without a submission section puts no limit on the format. With one, the format has to
    // be listed, so a section that lacks the list refuses them all.
    if (submission != nullptr) {
        const Document* formats = member(submission, "formats");
        const bool listed = formats != nullptr && formats->is_array() &&
                            std::any_of(formats->begin(), formats->end(), [&](const Document& f) {
                                return f.is_string() && f.get<std::string>() == format;
                            });
        if (!listed) fail("この大会では選択した提出形式に対応していません。");
    }
    // 16
    if (submission != nullptr && is_jarl(format)) {
        // These declarations run only for JARL submissions of rules with a submission section,
        // after the general hooks and before the comparisons below, which read the resulting
        // fields.
        for (const SubmissionHook& hook : DECLARATION_HOOKS) {
            if (hook.applies(input)) hook.run(input, fields);
        }
        static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
            {"email", "メールアドレス"},   {"opplace", "運用地"}, {"multioplist", "運用者一覧"},
            {"licensedate", "免許年月日"}, {"age", "年齢"},
        };
        if (const Document* required = member(submission, "required_fields");
            required && required->is_array()) {
            for (const Document& name : *required) {
                const std::string key = text_of(&name);
                const Document* value = member(&fields, key);
                // Absent and blank values are treated alike. A value that is not text is refused
                // inside clean() with its own message. A key without an entry in the label table
                // is named by the key itself.
                if (value == nullptr || clean(*value, key).empty()) {
                    std::string label = key;
                    for (const auto& [k, l] : LABELS) {
                        if (k == key) label = l;
                    }
                    fail("この大会の提出には" + label + "が必要です。");
                }
            }
        }
        // A whole check log belongs to no category, so the place and operator checks below find
        // nothing to compare and drop out.
        const Document* entered = checklog_file ? nullptr : category;
        if (entered != nullptr) {
            const std::string declared = locations::check(*event_of(rule), *entered, context);
            const Document* place = member(&fields, "opplace");
            // An empty result means there is no place to compare. Otherwise the submitted place is
            // brought to the same form by location() first, so the comparison is between two texts
            // of one kind.
            if (!declared.empty() &&
                (place == nullptr ? std::string() : locations::location(*place)) != declared)
                fail("提出運用地と部門の運用地が一致しません。");
        }
        const std::string operators = text_of(member(entered, "operator"));
        // A multi-operator category needs both the flag and a list that is not blank. The opposite
        // case is tested below: a single-operator category must not have the flag set.
        if (operators == "MO" && (!flag_true(member(&fields, "multiop")) ||
                                  text::trim(text_of(member(&fields, "multioplist"))).empty())) {
            fail("マルチオペ部門には運用者一覧が必要です。");
        }
        if (operators == "SO" && is_set(member(&fields, "multiop")))
            fail("シングルオペ部門と提出者設定が一致しません。");
        // Either a list of allowed zones or one fixed zone applies, and the submitter's zone
        // counts as JST when the field is absent. A log kept in another zone would show times the
        // contest's rules do not expect.
        std::vector<std::string> zones;
        if (const Document* allowed = member(submission, "allowed_zones"); allowed && allowed->is_array()) {
            for (const Document& z : *allowed) zones.push_back(text_of(&z));
        } else {
            zones.push_back(text_of(member(submission, "zone")));
        }
        const Document* zone = member(&fields, "zone");
        const std::string chosen_zone = zone != nullptr ? text_of(zone) : std::string("JST");
        if (std::find(zones.begin(), zones.end(), chosen_zone) == zones.end())
            fail("規約指定のログ時刻と異なります。");
        if (text_of(member(&fields, "contest")) != text_of(member(submission, "contest")))
            fail("大会名が採点ルールと一致しません。");
        const Document* power = member(&fields, "power");
        // An absent power stands for the default Decimal on both sides, so two missing values
        // agree. A value that is present but unreadable gives nullopt and is refused.
        const std::optional<Decimal> submitted = power != nullptr ? decimal_of(*power) : Decimal{};
        if (!submitted) fail("最大電力または宣誓日が不正です。");
        const Document* confirmed = member(context, "power");
        const std::optional<Decimal> declared = confirmed != nullptr ? decimal_of(*confirmed) : Decimal{};
        // The power is compared as a number, not as text, so two spellings of one value can agree.
        // It has to match the power confirmed in the participation conditions, which the scoring
        // was given.
        if (!declared || *declared != *submitted) fail("提出電力が参加条件で確認した値と異なります。");
    }
    // 17
    if (with_event && is_jarl(format)) {
        // The code on the sheet has to be the one the score was made for: the check log code for a
        // whole check log, else the category's own submission code, else the chosen id. A changed
        // category needs a new score first.
        std::string expected;
        if (checklog_file) {
            expected = checklog_code(rule);
        } else {
            const Document* code = member(category, "submission_code");
            expected = code != nullptr && code->is_string() ? code->get<std::string>()
                                                            : text_of(member(context, "category"));
        }
        if (text_of(member(&fields, "category")) != expected)
            fail("提出部門コードが採点時の参加部門と異なります。");
    }
    hook_entries.reset();
    // 18
    ContestPlan out;
    std::string extension;
    if (is_jarl(format)) {
        // The writer gets the draft rows read in step 5 and the score of the same rows, so their
        // indexes agree. The callsign is passed along because it may differ from the log's.
        out.data = write_jarl(scoped, rule, read.rows, result, fields,
                              format == "JARL R1.0" ? "R1.0" : "R2.1", tx_ids, own);
        out.encoding = "cp932";
        extension = "txt";
    } else if (format == "Cabrillo") {
        // An international submission's export adjustments replace the selection and draft first.
        static const Document NO_CONTEXT = Document::object();
        Written written;
        if (international) {
            // The adjusted selection and draft are used together, since draft values are found by
            // row. The score is the one made before the adjustment.
            const auto [adjusted, adjusted_draft] = international_profiles::export_values(
                scoped, rule, draft, fields, templ, context != nullptr ? *context : NO_CONTEXT);
            written = cabrillo(adjusted, adjusted_draft, result, fields, templ);
        } else {
            written = cabrillo(scoped, draft, result, fields, templ);
        }
        out.data = std::move(written.data);
        // The template pointer is not null here, because cabrillo() has already refused a missing
        // one. The encoding recorded is the one its writer used, and preview() decodes by it.
        out.encoding = (*templ)["encoding"].get<std::string>();
        out.warnings = std::move(written.warnings);
        extension = "log";
    } else if (format == "zLog令和版CSV") {
        Written written = write_zlog(scoped, rule, read.rows, result, fields);
        out.data = std::move(written.data);
        out.encoding = "utf-8-sig";
        out.warnings = std::move(written.warnings);
        extension = "csv";
    } else if (format == "所定様式PDF") {
        if (rule_id(rule) != "toyama_emergency") fail("この大会の所定PDF様式は未対応です。");
        // The pointer is read once into a local, so the null test and the call see the same writer
        // even if another thread registers one in between.
        const FormWriter writer = registered_form_writer.load();
        if (writer == nullptr) fail("このプログラムでは所定様式PDFを作成できません。");
        // The blank forms are guarded as read, and drawn from exactly those bytes.
        const fs::path forms = store::refdata::bundled_sync::source_folder(fs::path(PDF_FORMS_FOLDER));
        Snapshot summary = Snapshot::read(forms / PDF_SUMMARY_FORM);
        Snapshot log = Snapshot::read(forms / PDF_LOG_FORM);
        // Both forms are added to the guards, so save() also refuses when a blank form has changed
        // since it was drawn on.
        guards.emplace_back(forms / PDF_SUMMARY_FORM, summary);
        guards.emplace_back(forms / PDF_LOG_FORM, log);
        FilledForm form = writer({scoped, rule, draft, result, fields, context, summary.data, log.data});
        out.data = std::move(form.data);
        out.encoding = "binary";
        out.warnings.push_back("記入済み支部様式 " + std::to_string(form.pages) +
                               "ページ。保存したPDFを開いて確認してください。");
        extension = "pdf";
    } else {
        fail("未対応の提出形式です。");
    }
    // 19
    if (scoped.rows.size() < all_rows) {
        // The count is the difference between the selection as given and the narrowed one. The
        // message says that rows were left out of the submission while the log itself is
        // unchanged.
        out.warnings.push_back("提出部門の日時・バンド・モードに属さない" +
                               std::to_string(all_rows - scoped.rows.size()) +
                               "行を提出用表示から除外しました。元ログは変更していません。");
    }
    // 20
    if (rule_id(rule) == "miyazaki" && out.data.size() > 1'000'000) fail("宮崎の提出本文は1MB以下です。");
    // 21
    if (result.timing_summary)
        out.warnings.insert(out.warnings.end(), result.timing_summary->begin(), result.timing_summary->end());
    // 22
    out.filename = file_name(rule, own, fields, extension);
    // The sessions go along with the plan so that save() can check their files once more. The
    // guards the caller passed in are kept as well, together with those added for the forms.
    out.sessions = scoped.sessions;
    out.guards = std::move(guards);
    out.qsos = scoped.rows.size();
    return out;
}

std::string ContestPlan::preview() const {
    // A PDF cannot be shown as text, so the preview describes it and asks the user to open the
    // saved file.
    if (encoding == "binary") {
        return "記入済みPDF / " + std::to_string(qsos) + "交信 / " + filename + "\n" +
               "保存後にPDFを開いて指定様式・参加帯の赤枠を確認してください。";
    }
    if (encoding == "cp932") {
        // CP932 bytes are turned back into UTF-8, so the user sees what the file really holds,
        // normalised characters included. If that fails, a lossy reading is shown rather than an
        // error.
        if (std::optional<std::string> utf8 = text::cp932_to_utf8(data)) return std::move(*utf8);
        return text::utf8_lossy(data);
    }
    std::string_view bytes = data;
    // The three-byte mark of a UTF-8 CSV belongs to the file and not to the text, so the preview
    // drops it.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return text::utf8_lossy(bytes);
}

fs::path save(const ContestPlan& plan, const fs::path& directory) {
    std::error_code error;
    if (text::trim(store::kit::path_utf8(directory)).empty()) fail(std::string(NO_FOLDER_MESSAGE));
    // The folder is made absolute and normalised once, and this same path is used for writing and
    // for the comparison at the end.
    const fs::path dir = fs::absolute(directory).lexically_normal();
    if (!fs::is_directory(dir, error)) fail(std::string(NO_FOLDER_MESSAGE));
    // The files behind the plan are checked right before writing. A log or a guarded file that has
    // changed since the plan was made stops the save, because the bytes would no longer match
    // their source.
    for (const auto& session : plan.sessions) session->snapshot.check(session->path);
    for (const auto& [path, snapshot] : plan.guards) snapshot.check(path);
    // The name must stay one name directly in the folder.
    const fs::path name = store::kit::utf8_path(plan.filename);
    if (plan.filename.empty() || name != name.filename() || plan.filename == "." || plan.filename == ".." ||
        plan.filename.find_first_of("/\\") != std::string::npos) {
        fail("保存するファイル名が不正です。");
    }
    // Windows opens a device, not a file, for these names whatever the extension ("NUL.txt").
    {
        // The part before the first dot counts, in capitals: "com1.backup.txt" gives "COM1" and is
        // refused. The numbered names run from 1 to 9, so "COM0" and "COM10" pass.
        const std::string device = text::ascii_upper(plan.filename.substr(0, plan.filename.find('.')));
        const bool numbered = device.size() == 4 &&
                              (device.starts_with("COM") || device.starts_with("LPT")) && device[3] >= '1' &&
                              device[3] <= '9';
        if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL")
            fail("保存するファイル名が不正です。");
    }
    // The name is split at its last dot: "CALL-2.txt" gives "CALL-2" and "txt". A name without a
    // dot, or with its one dot in front, is all stem and has an empty extension.
    const std::size_t dot = plan.filename.rfind('.');
    const std::string stem =
        dot == std::string::npos || dot == 0 ? plan.filename : plan.filename.substr(0, dot);
    const std::string extension =
        dot == std::string::npos || dot == 0 ? std::string() : plan.filename.substr(dot + 1);
    const fs::path written =
        interchange::exporting::create_numbered(dir, stem, extension, plan.data, NO_NAME_MESSAGE);
    // The path that was really created is compared with the chosen folder, as a last test that the
    // name did not lead elsewhere.
    if (written.parent_path() != dir) fail("保存するファイル名が不正です。");
    return written;
}

// ---- regional PDF form ---------------------------------------------------------------------------

void set_form_writer(FormWriter writer) { registered_form_writer.store(writer); }

// ---- remembered submitter fields ----------------------------------------------------------------

SubmitProfiles::SubmitProfiles(const fs::path& root)
    : path(fs::absolute(root) / "config" / "contest_submit.cfg"), values(Document::object()) {
    snapshot = Snapshot::read(path);
    // A missing or empty file is a normal start: `values` stays an empty object, and the snapshot
    // is kept so that the first remember() can pass it on.
    if (!snapshot.data || snapshot.data->empty()) return;
    Document read;
    try {
        // A parse error is turned into a storage error with a message for the user. A file that
        // cannot be read is thus reported and not overwritten as if it were empty.
        read = json_text::parse(*snapshot.data);
    } catch (const std::invalid_argument&) {
        throw StorageError("提出者設定を読み込めません。");
    }
    if (!read.is_object()) throw StorageError("提出者設定が不正です。");
    // Only the known groups are checked, and within them all members must be text. Other members
    // of the file are not examined, but they stay in `values` and are written back by remember().
    for (const Group& group : KEYS) {
        const Document* members = member(&read, group.kind);
        if (members == nullptr) continue;
        if (!members->is_object()) throw StorageError("提出者設定が不正です。");
        for (const auto& item : members->items()) {
            if (!item.value().is_string()) throw StorageError("提出者設定が不正です。");
        }
    }
    values = std::move(read);
}

void SubmitProfiles::remember(std::string_view kind, const Fields& fields) {
    // Works on a copy of the stored values: the group named by `kind` is built anew and the other
    // groups are carried over.
    Document next = values;
    Document group = Document::object();
    const Document* previous = member(&values, kind);
    for (const Group& g : KEYS) {
        if (g.kind != kind) continue;
        for (std::string_view name : g.fields) {
            // A field takes the submitted text, else the text remembered before, else the empty
            // text. An empty submitted text counts as given and clears the old one. Names that are
            // not listed for the group are not stored.
            const Document* given = member(&fields, name);
            const Document* kept = member(previous, name);
            if (given != nullptr && given->is_string()) {
                group[std::string(name)] = *given;
            } else if (kept != nullptr && kept->is_string()) {
                group[std::string(name)] = *kept;
            } else {
                group[std::string(name)] = "";
            }
        }
    }
    next[std::string(kind)] = std::move(group);
    const std::string bytes = json_text::dump(next, json_text::INDENTED);
    const fs::path folder = path.parent_path();
    fs::create_directories(folder);
    // The replacement runs under the folder's lock and is given the snapshot of the last read or
    // write, which ties the new bytes to the state they were based on.
    const store::storage::Replaced written = store::storage::operation_lock(
        folder, [&] { return store::storage::replace_bytes(path, bytes, snapshot); });
    // The members are updated after the file has been written. If the write throws, the object
    // still describes the earlier file, and a new try starts from there.
    values = std::move(next);
    snapshot = Snapshot{bytes, written.stamp};
}

// ---- JARL electronic log ------------------------------------------------------------------------

namespace {

std::string write_jarl(const Selection& selection, const Document& rule, const RowDrafts& values,
                       const Score& score, const Fields& fields, std::string_view version,
                       const std::vector<std::string>& tx_ids, const std::optional<std::string>& own_call) {
    if (version != "R1.0" && version != "R2.1") fail("未対応のJARL電子ログ形式です。");
    const bool r1 = version == "R1.0";
    const std::string id = rule_id(rule);
    const std::string profile = profile_of(rule);
    const Document* regional = regional_of(rule);
    const Document* event = event_of(rule);

    // Checks before writing.
    std::map<std::string, std::string, std::less<>> summary;
    // The required texts are cleaned up front and kept, so that the tags further down write the
    // checked form and nothing is written before all of them have passed.
    for (std::string_view key : {"contest", "category", "name", "address", "power", "signature", "date"})
        summary[std::string(key)] = clean(field(fields, key), key, true);
    if (!flag_true(member(&fields, "oath"))) fail("宣誓文を確認してチェックしてください。");
    const std::optional<Decimal> power = Decimal::parse(summary["power"]);
    const std::optional<std::chrono::year_month_day> oath_date = calendar_date(summary["date"]);
    // Both values were parsed above, and one message covers them. The power may be 0 and goes up
    // to 100,000,000, and the oath date must exist in the calendar.
    if (!power || power->sign() < 0 || *power > Decimal(100'000'000) || !oath_date)
        fail("最大電力または宣誓日が不正です。");
    const Document* zone_field = member(&fields, "zone");
    const std::string zone = zone_field != nullptr ? text_of(zone_field) : std::string("JST");
    if (zone != "JST" && zone != "UTC") fail("時刻基準を選択してください。");
    const bool fd = is_set(member(&fields, "fd"));
    const bool jarl_fd = text_of(member(event, "station_factor")) == "jarl_fd";
    // A field day factor has to come from the rule, either through the second multiplier or
    // through the event's own station factor. With neither, the sheet would claim a factor the
    // score did not apply.
    if (fd && text_of(member(member(&rule, "multi2"), "kind")) == "off" && !jarl_fd)
        fail("FDの局種係数を段階4の第二マルチで設定してください。");
    if (fd && !jarl_fd &&
        (clean(field(fields, "opplace"), "opplace").empty() ||
         clean(field(fields, "powersupply"), "powersupply").empty()))
        fail("FDでは運用地・使用電源を入力してください（同住所・商用電源も記載できます）。");
    const bool multiop = is_set(member(&fields, "multiop"));
    if (multiop && clean(field(fields, "multioplist"), "multioplist").empty())
        fail("マルチオペの運用者一覧を入力してください。");
    const std::string club_number = clubs::number(clean(field(fields, "clubnumber"), "clubnumber"), true);

    const std::vector<LogRow>& rows = selection.rows;
    // Without an event the working band and mode are the log's own, read in place.
    struct WorkingView {
        std::string_view band, mode;
    };
    std::vector<Working> working_texts;
    std::vector<WorkingView> working_of(rows.size());
    if (event != nullptr && event->is_object()) {
        // The vector gets its full size before views are taken. Growing it later would move the
        // strings and leave the views in `working_of` pointing at freed memory.
        working_texts.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::optional<std::string_view> chosen =
                draft_text(values[i], draft_names::contest_band, "提出用バンド");
            auto [band, mode] = working_values(*event, rows[i].field(QsoField::band),
                                               rows[i].field(QsoField::mode), chosen.value_or(""));
            // The strings are moved to their final place first and the views are taken after that.
            // Short strings keep their characters inside the object, so a view made before the
            // move would be left behind.
            working_texts[i] = {std::move(band), std::move(mode)};
            working_of[i] = {working_texts[i].band, working_texts[i].mode};
        }
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            working_of[i] = {rows[i].field(QsoField::band), rows[i].field(QsoField::mode)};
    }
    const auto working = [&working_of](std::size_t i) -> const WorkingView& { return working_of[i]; };

    const Document* sort_field = member(&fields, "sort_band_time");
    // A value other than true or false is refused and not read as a default, since it changes the
    // order of the whole log.
    if (sort_field != nullptr && !sort_field->is_boolean()) fail("ログのバンド順設定が不正です。");
    const bool sort_bands =
        sort_field != nullptr ? sort_field->get<bool>() : submission_band_sort_default(rule);

    if (!score.total) fail(std::string(NO_TOTAL_MESSAGE));
    // Everything below pairs rows and score rows by index, so a differing count means that the
    // score belongs to another selection.
    if (score.rows.size() != rows.size()) fail(std::string(NO_TOTAL_MESSAGE));
    // All rows need a known transmitter series, duplicates and rows outside the category too. The
    // test runs ahead of the summary lines, and the cleaned text is compared once more when its
    // column is written.
    if (!tx_ids.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Value* tx = draft_value(values[i], draft_names::tx);
            const auto* s = tx != nullptr ? std::get_if<std::string>(tx) : nullptr;
            if (s == nullptr || std::find(tx_ids.begin(), tx_ids.end(), *s) == tx_ids.end())
                fail(std::to_string(i + 1) +
                     "行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。");
        }
    }

    // The order of bands, then of lines.
    const std::vector<std::string> windows = window_bands(rule);
    std::vector<std::string_view> bands;  // distinct, in order of first appearance
    std::vector<std::uint32_t> row_band(rows.size());
    {
        std::unordered_map<std::string_view, std::uint32_t> band_index;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string_view band = working(i).band;
            // A band gets the next free number when it first appears: 7, 14, 7 gives 0, 1, 0.
            // Lines and summary counts then work with the number instead of comparing texts.
            const auto [it, added] = band_index.try_emplace(band, static_cast<std::uint32_t>(bands.size()));
            if (added) bands.push_back(band);
            row_band[i] = it->second;
        }
    }
    std::vector<std::size_t> band_order(bands.size());  // position of each band in the output
    {
        std::vector<std::size_t> by(bands.size());
        for (std::size_t b = 0; b < bands.size(); ++b) by[b] = b;
        if (sort_bands) {
            std::vector<BandRank> ranks;
            for (std::string_view band : bands) ranks.push_back(band_rank(band, windows));
            // The sort gives the band numbers in output order. It is skipped when the sheet is not
            // sorted by band, and the bands then stay in the order of their first contact.
            std::stable_sort(by.begin(), by.end(),
                             [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
        }
        // This inverts the list. With bands 21, 7, 14 the sorted list `by` is {1, 2, 0}, so
        // `band_order` becomes {2, 0, 1}: band 21 goes last and band 7 first.
        for (std::size_t k = 0; k < by.size(); ++k) band_order[by[k]] = k;
    }
    ContactClock contact_clock;
    // All stamps are read before the first line is made, since the sort needs them and an
    // unreadable date should be refused early. They are in JST; the shift to UTC is made when a
    // line is written.
    std::vector<store::kit::dates::LocalMicros> stamps(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        stamps[i] = contact_clock.stamp(rows[i].field(QsoField::date), rows[i].field(QsoField::time));
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    if (sort_bands) {
        // Sorted by band and then by minute; the stable sort keeps the log's order for contacts in
        // the same minute. Without band order the log's own order is kept, even where its times
        // run backwards.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (band_order[row_band[a]] != band_order[row_band[b]])
                return band_order[row_band[a]] < band_order[row_band[b]];
            return stamps[a] < stamps[b];
        });
    }

    const bool outside_checklog = flag_true(member(regional, "outside_category_checklog"));
    const auto outside = [&](std::size_t i) {
        // The comparison is with the scorer's reason text, so that wording must stay the same on
        // both sides. Such rows are left out of the summary's counts and marked with X in the log.
        return outside_checklog && score.rows[i].reason == "参加部門のバンド・モード対象外";
    };

    Cp932Writer out;
    out.reserve(rows.size() * 64 + 4096);
    out.line("<SUMMARYSHEET VERSION=" + std::string(version) + ">");
    out.line(tag("CONTESTNAME", summary["contest"]));
    out.line(tag("CATEGORYCODE", summary["category"]));
    if (r1) out.line(tag("CATEGORYNAME", clean(field(fields, "categoryname"), "categoryname")));
    std::string callsign = store::logfile::validate_station(own_call       ? *own_call
                                                            : rows.empty() ? std::string()
                                                                           : rows.front().own(),
                                                            "");
    // The mark of the second entry goes in front of the slash: "CALL/3" becomes "CALL-2/3".
    // Without a slash, find() returns its largest value and the minimum places the mark at the
    // end.
    if (flag_true(member(&fields, "_hyogo_second")))
        callsign.insert(std::min(callsign.find('/'), callsign.size()), "-2");
    out.line(tag("CALLSIGN", callsign));
    if (r1) {
        std::vector<std::size_t> summary_bands(bands.size());
        // The inverse of `band_order`: position to band. The summary thus lists its bands in the
        // same order as the log sheet.
        for (std::size_t b = 0; b < bands.size(); ++b) summary_bands[band_order[b]] = b;
        std::vector<std::size_t> counts(bands.size());
        std::vector<Decimal> points(bands.size());
        std::vector<std::unordered_set<std::string_view>> multis(bands.size());
        // The profiles "kyoto" and "nara" count the sets' tokens ("nara": only its "tail" set).
        std::vector<std::set<MultiplierToken>> set_tokens(bands.size());
        std::size_t counted = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Skipped rows add to none of the band figures, nor to the contact count on the TOTAL
            // line. The points and multiplier there come from the score itself.
            if (outside(i)) continue;
            const std::size_t b = row_band[i];
            ++counts[b];
            ++counted;
            points[b] += score.rows[i].points.value_or(Decimal{});
            // The sets hold views into the score's texts, so a multiplier counts once per band
            // however many contacts bring it. The score outlives the sets.
            if (score.rows[i].multi) multis[b].insert(*score.rows[i].multi);
            for (const MultiplierToken& t : score.rows[i].multiplier_tokens) {
                if (profile == "kyoto" || (profile == "nara" && t.set == "tail")) set_tokens[b].insert(t);
            }
        }
        for (const std::size_t b : summary_bands) {
            const std::string label = with_unit(token(band_label(rule, bands[b]), "バンド"));
            out.line("<SCORE BAND=" + label + ">" + std::to_string(counts[b]) + "," + numeric(points[b]) +
                     "," +
                     std::to_string(profile == "kyoto" || profile == "nara" ? set_tokens[b].size()
                                                                            : multis[b].size()) +
                     "</SCORE>");
        }
        // A schema-1 rule whose first multiplier is off writes 0 in the TOTAL line. A schema-2
        // rule leaves that setting off even when its sets count, so it is not asked.
        const bool multi_counts =
            schema_two(rule) || text_of(member(member(&rule, "multi1"), "kind")) != "off";
        out.line("<SCORE BAND=TOTAL>" + std::to_string(counted) + "," + numeric(score.points) + "," +
                 std::to_string(multi_counts ? score.multi1 : 0) + "</SCORE>");
    }
    // A completion text, where the score has one, takes the place of the number.
    out.line(tag("TOTALSCORE", score.ajd_completion && !score.ajd_completion->empty()
                                   ? *score.ajd_completion
                                   : numeric(*score.total)));
    out.line(tag("ADDRESS", summary["address"]));
    out.line(tag("NAME", summary["name"]));
    out.line(tag("POWER", numeric(*power)));
    if (fd) out.line(tag("FDCOEFF", numeric(score.multi2)));
    // The tags are written in the order of this list, with the additions of the version at its
    // end. Empty values leave their tag out altogether.
    std::vector<std::pair<std::string_view, std::string_view>> optional = {{"OPCALLSIGN", "opcall"},
                                                                           {"TEL", "tel"},
                                                                           {"EMAIL", "email"},
                                                                           {"OPPLACE", "opplace"},
                                                                           {"POWERSUPPLY", "powersupply"},
                                                                           {"COMMENTS", "comments"},
                                                                           {"MULTIOPLIST", "multioplist"}};
    if (r1) {
        optional.insert(optional.end(), {{"LICENSECLASS", "licenseclass"},
                                         {"POWERTYPE", "powertype"},
                                         {"EQUIPMENT", "equipment"},
                                         {"REGCLUBNAME", "clubname"}});
        if (id == "jarl_world_wide_rtty") optional.emplace_back("AGE", "age");
    } else {
        optional.insert(optional.end(), {{"LICENSEDATE", "licensedate"}, {"AGE", "age"}});
    }
    for (const auto& [name, key] : optional) {
        std::string value = clean(field(fields, key), key);
        if (value.empty()) continue;
        if (key == "licensedate" && !calendar_date(value)) fail("免許年月日はYYYY-MM-DDです。");
        // The age is written as a whole number, except that one rule also takes the word YOUTH.
        // The exception holds for that rule alone.
        if (key == "age" && !(id == "jarl_world_wide_rtty" && value == "YOUTH"))
            value = integer(Document(value), "年齢");
        out.line(tag(name, value));
    }
    if (!club_number.empty()) out.line(tag("REGCLUBNUMBER", club_number));
    out.line(tag("OATH", OATH));
    // The date is written anew from the parsed calendar date, so "2024-2-9" appears as 2024年02月09日
    // with the month and day filled to two digits.
    out.line(tag("DATE", std::to_string(static_cast<int>(oath_date->year())) + "年" +
                             two(static_cast<unsigned>(oath_date->month())) + "月" +
                             two(static_cast<unsigned>(oath_date->day())) + "日"));
    out.line(tag("SIGNATURE", summary["signature"]));
    out.line("</SUMMARYSHEET>");
    out.line("<LOGSHEET TYPE=\"Kavlo\">");

    // The layout: later matches replace earlier ones.
    enum class Layout { standard, ja0_serial, joined, nara };
    // These ids choose a header wording, while the second set chooses the joined columns. An id
    // may be in the second set only, so the two are tested separately.
    static const std::set<std::string, std::less<>> RCV_IDS = {"miyazaki", "all_hyogo", "kcwa_cw", "shizuoka",
                                                               "hiroshima_was"};
    static const std::set<std::string, std::less<>> JOINED_IDS = {
        "kcj", "kcj-topband", "miyazaki", "all_hyogo", "kcwa_cw", "shizuoka", "hiroshima_was"};
    std::string header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts";
    Layout layout = Layout::standard;
    if (profile == "ja0_serial") {
        header = "DATE (" + zone + ") TIME CALLSIGN SENTNo RCVDNo Mlt BAND MODE Pts";
        layout = Layout::ja0_serial;
    }
    if (RCV_IDS.count(id)) header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVNo MULTI PTS";
    if (JOINED_IDS.count(id)) layout = Layout::joined;
    if (profile == "nara") {
        header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVNo Multi1 Multi2 PTS";
        if (multiop) header += " Op.";
        layout = Layout::nara;
    }
    const bool mycall = id == "iburi_hidaka";
    // The extra headings are added in the order MYCALL, TX, and the row loop appends its columns
    // in that same order. Changing one side alone would put values under the wrong heading.
    if (mycall) header += " MYCALL";
    if (!tx_ids.empty()) header += " TX";
    out.line(header);

    const std::string separator = id == "qso_party" ? "\t" : " ";
    const std::string exchange_kind = text_of(member(member(event, "exchange"), "kind"));
    const bool ssb =
        exchange_kind == "jarl_region_power" || exchange_kind == "jarl_band_power" || !tx_ids.empty();
    const bool per_band = flag_true(member(member(&rule, "multi1"), "per_band"));
    const std::string category_code = summary["category"];
    const std::string checklog_text = checklog_code(rule);
    const bool number_required = id != "miyazaki" && id != "all_hyogo";
    const bool two = schema_two(rule);
    // Whether each line shows its multiplier, decided in line order before the lines are made: the
    // first line of a multiplier (on its band when per band), and for a schema-2 rule, whose multi1 is
    // off and says nothing of the sets, a line that brings any (set, scope, token) new to the log.
    const std::vector<char> fresh =
        first_bringers(order, [&](std::size_t i, KeyScratch& scratch, const auto& add) {
            // The key is built in `scratch.key` while the multiplier may be a view of
            // `scratch.text`, so the two must stay separate strings. A row without a multiplier
            // text gives no key and shows "-".
            const ScoreRow& evidence = score.rows[i];
            const std::string_view multiplier = jarl_multiplier(evidence, scratch.text);
            std::string& key = scratch.key;
            if (multiplier.empty()) return;
            if (two && !evidence.multiplier_tokens.empty()) {
                for (const MultiplierToken& t : evidence.multiplier_tokens) {
                    put_token_key(key, t);
                    add(key);
                }
                return;
            }
            // The number of the working band takes part when the multiplier counts per band,
            // otherwise 0 for all rows. Its fixed four bytes keep the band and the multiplier from
            // running into each other.
            const auto band = static_cast<std::uint32_t>(per_band ? row_band[i] : 0);
            key.assign(1, 'M').append(reinterpret_cast<const char*>(&band), sizeof band).append(multiplier);
            add(key);
        });
    // What is kept from line to line: each band's column, made when its first line is written, the
    // text of the last points, and the buffers the made columns are kept in.
    struct LineState {
        std::vector<std::optional<std::string>> band_texts;
        JarlTextBuffers buffers;
        std::vector<std::string_view> columns;
        std::string line, sent_joined, received_joined, nara_multi1, nara_multi2, operator_name, own_column,
            tx_column, multiplier_made, pts_text;
        std::optional<Decimal> pts_of_text;
    };
    const JarlTextRules text_rules{rule, id, number_required, ssb, zone == "UTC"};
    LineState state;
    // The vector is sized once, before the loop. Band columns are views of the strings in it, so
    // it must not grow while lines are being made.
    state.band_texts.resize(bands.size());
    for (const std::size_t i : order) {
        const LogRow& row = rows[i];
        const DraftValues* v = values[i];
        const ScoreRow& evidence = score.rows[i];
        // The nine names are bound by position to the members of JarlTexts. The band callable
        // makes a band's label once and reuses it for the later lines of that band.
        const auto [date, time, band, mode, call, rst_sent, sent, rst_received, received] =
            jarl_texts(text_rules, contact_clock, stamps[i], row, working(i).mode, v, state.buffers,
                       [&]() -> std::string_view {
                           std::optional<std::string>& band_text = state.band_texts[row_band[i]];
                           if (!band_text) band_text = token(band_label(rule, working(i).band), "バンド");
                           return *band_text;
                       });

        // The multiplier, written where it shows first (its values joined by "/").
        std::string shown_multiplier = "-";
        if (fresh[i]) {
            const std::string_view multiplier = jarl_multiplier(evidence, state.multiplier_made);
            std::string joined;
            for (std::size_t k = 0; k < multiplier.size(); ++k) {
                // A separator of blank, slash, blank is shortened to a slash, because token()
                // refuses blanks: "A / B" becomes "A/B". After a match k moves on by 2 and the
                // loop adds 1, which skips the three characters.
                if (multiplier.compare(k, 3, " / ") == 0) {
                    joined += '/';
                    k += 2;
                } else {
                    joined += multiplier[k];
                }
            }
            shown_multiplier = token(joined, "マルチ");
        }
        // Lines mostly share their points: the text of the last one is kept.
        const Decimal points_of_row = evidence.points.value_or(Decimal{});
        // Points are turned into text only when they differ from the line before. The comparison
        // is by value, so a line of equal points reuses the text already made.
        if (!state.pts_of_text || *state.pts_of_text != points_of_row) {
            state.pts_text = numeric(points_of_row);
            state.pts_of_text = points_of_row;
        }
        const std::string_view pts = state.pts_text;

        // The columns are views of this row's texts; the joined and extra ones are kept in their own
        // strings, reused from row to row.
        std::vector<std::string_view>& columns = state.columns;
        columns.clear();
        columns.push_back(date);
        columns.push_back(time);
        const auto joined_numbers = [&] {
            // Report and number run together without a blank in these layouts: "59" and "13" give
            // "5913".
            state.sent_joined.assign(rst_sent).append(sent);
            state.received_joined.assign(rst_received).append(received);
        };
        switch (layout) {
            case Layout::standard:
                // The order here has to match the header chosen above for the layout; the other
                // cases follow the same rule. Date and time have already been added for all of
                // them.
                columns.insert(columns.end(), {band, mode, call, rst_sent, sent, rst_received, received,
                                               shown_multiplier, pts});
                break;
            case Layout::ja0_serial:
                joined_numbers();
                columns.insert(columns.end(), {call, state.sent_joined, state.received_joined,
                                               shown_multiplier, band, mode, pts});
                break;
            case Layout::joined:
                joined_numbers();
                columns.insert(columns.end(), {band, mode, call, state.sent_joined, state.received_joined,
                                               shown_multiplier, pts});
                break;
            case Layout::nara: {
                // The two multiplier columns are filled for rows that count and for duplicates,
                // and other rows show "-". They come from the contact itself and not from the
                // score's multiplier text.
                const bool judged = eligible(evidence) || evidence.reason == "重複";
                state.nara_multi1 = "-";
                state.nara_multi2 = "-";
                if (judged) {
                    const std::u32string base = text::to_u32(base_call(row.field(QsoField::call)));
                    // The first column is the last character of the base call, and the second is
                    // the first two characters of the received number, "12" for "1234". Working in
                    // code points keeps characters whole.
                    state.nara_multi1 = text::from_u32(base.substr(base.size() - 1));
                    const std::u32string number_chars = text::to_u32(received);
                    state.nara_multi2 = text::from_u32(number_chars.substr(0, 2));
                }
                joined_numbers();
                columns.insert(columns.end(), {band, mode, call, state.sent_joined, state.received_joined,
                                               state.nara_multi1, state.nara_multi2, pts});
                if (multiop) {
                    state.operator_name =
                        token(draft_text(v, draft_names::operator_name, "実運用者").value_or(""), "実運用者");
                    columns.push_back(state.operator_name);
                }
                break;
            }
        }
        if (mycall) {
            state.own_column = station_call(row.own());
            columns.push_back(state.own_column);
        }
        if (!tx_ids.empty()) {
            state.tx_column = token(draft_text(v, draft_names::tx, "送信波系列").value_or(""), "送信波系列");
            if (std::find(tx_ids.begin(), tx_ids.end(), state.tx_column) == tx_ids.end())
                fail(std::to_string(i + 1) +
                     "行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。");
            columns.push_back(state.tx_column);
        }

        const Value* mark = draft_value(v, draft_names::checklog);
        const bool marked = mark != nullptr && std::holds_alternative<bool>(*mark) && std::get<bool>(*mark);
        // A row gets the X mark when the draft marks it or when it lies outside the category. One
        // rule takes no marks, and a sheet submitted as a check log as a whole needs none on
        // single lines.
        const bool checklog_line =
            id != "shizuoka" && (marked || outside(i)) && category_code != checklog_text;
        out.line(checklog_line ? "X " : "", columns, separator, state.line);
    }
    out.line("</LOGSHEET>");
    // Characters CP932 cannot hold are reported here for the whole file, so the user can correct
    // them in one go.
    return out.finish();
}

}  // namespace

// The entry point for callers that have a draft but no looked-up rows: it finds the values by path
// and line and then runs the same writer as plan().
std::string jarl(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
                 const Fields& fields, std::string_view version, const std::vector<std::string>& tx_ids,
                 const std::optional<std::string>& own_call) {
    DraftIndex lookup(draft);
    return write_jarl(selection, rule, row_drafts(selection, lookup), score, fields, version, tx_ids,
                      own_call);
}

// ---- Cabrillo log and zLog CSV --------------------------------------------------------------------

namespace {

// Text that `clean` with ascii_only returns unchanged: printable ASCII without "<" or ">", no white
// space at either end. Rows of a large log take this path without building a label.
bool clean_ascii(std::string_view s) {
    // Unlike row_token(), this allows inner blanks, since a Cabrillo column may take one piece out
    // of a longer text. An empty text returns false, so that clean() can decide whether it is
    // allowed.
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '<' && c != '>'; });
}

// The value of a text member of a template object.
const std::string& text_member(const Document& object, std::string_view key) {
    // The document is const, so the key must be present: the lookup does not add a missing one. It
    // is therefore used on templates that have gone through validate().
    return object[std::string(key)].get_ref<const std::string&>();
}

// Text split into its lines at CR LF, LF or CR.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last piece is pushed as well. "a\r\nb" gives
    // "a" and "b", "a\n" gives "a" and an empty piece, and the empty text gives one empty piece.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n' || s[i] == '\r') {
            out.push_back(s.substr(start, i - start));
            if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    return out;
}

// A grid locator: two letters A-R, two digits, optionally two letters A-X, either case.
bool grid(std::string_view g) {
    if (g.size() != 4 && g.size() != 6) return false;
    const auto in = [](char c, char last) {
        // Letters are raised to capitals for the comparison only; the text is written as entered.
        // "PM95" and "pm95vq" pass, while "SM95" fails because S lies beyond R.
        const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return u >= 'A' && u <= last;
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!in(g[0], 'R') || !in(g[1], 'R') || !digit(g[2]) || !digit(g[3])) return false;
    return g.size() == 4 || (in(g[4], 'X') && in(g[5], 'X'));
}

// The n-th (from 1) white-space-separated piece of a value.
std::optional<std::string_view> piece(std::string_view value, std::size_t n) {
    std::size_t pos = 0, seen = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        if (pos == value.size()) break;
        const std::size_t start = pos;
        while (pos < value.size() && value[pos] != ' ' && value[pos] != '\t') ++pos;
        // Counting starts at 1 and runs of blanks count as one gap: piece 2 of "59  25 M" is "25".
        // When there are too few pieces the result is nullopt, which the caller reports as an
        // incomplete number.
        if (++seen == n) return value.substr(start, pos - start);
    }
    return std::nullopt;
}

bool checklog_marked(const DraftValues* v) {
    const Value* mark = draft_value(v, draft_names::checklog);
    return mark != nullptr && std::holds_alternative<bool>(*mark) && std::get<bool>(*mark);
}

}  // namespace

namespace {

// Writes the QSO lines of the rows laid out by a validated template; true when any wrote a band for a
// missing frequency.
bool cabrillo_lines(LineWriter& out, const std::vector<LogRow>& rows, const Draft& draft, const Document& t) {
    namespace tmpl = cabrillo_template;
    if (rows.empty()) return false;
    // One own callsign is used for all lines, taken from the first row. export_gate() has refused
    // mixed callsigns before, apart from the one rule that allows them.
    const std::string own = store::logfile::validate_station(rows.front().own(), "");
    const std::string& rule_id = text_member(t, "rule_id");
    // QSO lines. The template's columns and modes are read once.
    static constexpr std::string_view FIXED_BANDS[] = {"50",   "144",  "430",   "433",  "1200",
                                                       "2400", "5600", "10000", "24000"};
    // Each column's source is told once here rather than compared again on every contact.
    enum class Source {
        frequency,
        mode,
        date,
        time,
        own,
        call,
        rst_sent,
        rst_received,
        literal,
        tx,
        grid,
        draft
    };
    struct Column {
        // The source name is kept next to its kind because it is also the key for the draft lookup
        // and the name shown in messages. `part` 0 stands for the whole value.
        std::string source;
        Source kind;
        std::size_t width;
        bool right;
        std::size_t part;
        std::string literal;
    };
    std::vector<Column> columns;
    for (const Document& c : t["columns"]) {
        const std::string& source = text_member(c, "source");
        static constexpr std::pair<std::string_view, Source> KINDS[] = {
            {"frequency", Source::frequency},
            {"mode", Source::mode},
            {"date", Source::date},
            {"time", Source::time},
            {"own", Source::own},
            {"call", Source::call},
            {"rst_sent", Source::rst_sent},
            {"rst_received", Source::rst_received},
            {"literal", Source::literal},
        };
        // A source that is neither a known name, a transmitter nor a grid locator is read as the
        // name of a draft value. Templates can thus use further draft values without a change
        // here.
        Source kind = source == "tx"                                ? Source::tx
                      : source == "my_grid" || source == "his_grid" ? Source::grid
                                                                    : Source::draft;
        for (const auto& [name, k] : KINDS) {
            if (source == name) kind = k;
        }
        columns.push_back({source, kind, c["width"].get<std::size_t>(), text_member(c, "align") == "right",
                           c["part"].get<std::size_t>(), text_member(c, "literal")});
    }
    std::vector<std::pair<std::string, std::string>> modes;
    for (const auto& [key, value] : t["modes"].items()) modes.emplace_back(key, value.get<std::string>());
    const auto mode_of = [&modes](std::string_view key) -> const std::string* {
        for (const auto& [from, to] : modes) {
            if (from == key) return &to;
        }
        return nullptr;
    };
    const bool actual = text_member(t, "frequency") == "actual";
    const bool rtty_bands = rule_id == "jarl_world_wide_rtty";
    const bool asian = rule_id.starts_with("all_asian_dx_");
    const bool digi = rule_id == "ww-digi";
    bool band_fallback = false;
    // What is kept from line to line. A column's value is a view of the row's texts; one that is made
    // (a call in its form, a cleaned text) is kept in `made`.
    DraftIndex lookup(draft);
    ContactClock contact_clock;
    // `mapped` points into `modes`, which is complete by now and must not change during the loop.
    std::string line, made, logged_mode_key;
    const std::string* mapped = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view value;
        const LogRow& row = rows[i];
        const DraftValues* v = lookup.find(row);
        const auto n = [i] { return std::to_string(i + 1); };
        // Cabrillo lines are written in UTC whatever zone the other forms use, hence the fixed
        // true. The date may therefore be the day before the one in the log.
        const ContactClock::Clock clock = contact_clock.clock(row, true);
        char date_text[16], time_text[8];
        const std::string_view date = sheet_date(date_text, clock.year, clock.month, clock.day, '-');
        const std::string_view time =
            sheet_time(time_text, static_cast<unsigned>(clock.hour), static_cast<unsigned>(clock.minute), "");

        // The mode's mapping, kept while the contacts keep their mode.
        const std::string_view logged_mode = row.field(QsoField::mode);
        // The mapping is kept by the mode as logged, before trimming and capitals, so a row with
        // the same text skips the work. The null test covers the first row.
        if (mapped == nullptr || logged_mode != logged_mode_key) {
            logged_mode_key.assign(logged_mode);
            const std::string mode_key = text::ascii_upper(text::trim(logged_mode));
            mapped = mode_of(mode_key);
            // A mode without an entry of its own is searched for the name of a digital mode: "MFSK
            // FT4" uses the template's FT4 entry. Names are tried in this order, and one the
            // template does not map is passed over.
            for (const std::string_view digital : {"FT8", "FT4", "FT2", "FREEDV"}) {
                if (mapped != nullptr) break;
                if (mode_key.find(digital) != std::string::npos) mapped = mode_of(digital);
            }
            if (mapped == nullptr) fail(n() + "行目のMODE対応がありません: " + std::string(logged_mode));
        }

        const std::string_view band = row.field(QsoField::band);
        const std::optional<std::string_view> given_frequency =
            draft_text(v, draft_names::frequency, "周波数");
        std::string drafted(given_frequency.value_or(""));
        if (!drafted.empty() && !clean_ascii(drafted)) drafted = clean(drafted, "周波数", false, true);
        std::string frequency;
        // The cases go by precedence. One rule writes the band itself, the bands in the fixed list
        // write their identifier even when a frequency was drafted, and only then does the drafted
        // frequency count.
        if (rtty_bands) {
            frequency = std::string(band);
        } else if (std::find(std::begin(FIXED_BANDS), std::end(FIXED_BANDS), band) != std::end(FIXED_BANDS)) {
            frequency = std::string(*tmpl::cabrillo_band(band));
        } else if (drafted.empty()) {
            // Without a drafted frequency, a template that asks for the actual one refuses the
            // row. Otherwise the band's identifier is written and noted, so that cabrillo() can
            // warn the user.
            if (actual) fail(n() + "行目の実周波数（kHz）を補完してください。");
            const std::optional<std::string_view> id = tmpl::cabrillo_band(band);
            if (!id) fail("Cabrilloのバンド対応がありません: " + std::string(band));
            frequency = std::string(*id);
            band_fallback = true;
        } else {
            const std::optional<Decimal> khz = Decimal::parse(drafted);
            // The frequency is in whole kHz: "7010" passes, while "7010.5", "0" and text that is
            // no number are refused.
            if (!khz || khz->sign() <= 0 || khz->truncated() != *khz) fail("実周波数はkHzの正の整数です。");
            frequency = khz->to_string();
        }

        line.assign(checklog_marked(v) ? "X-QSO: " : "QSO: ");
        bool first = true;
        for (const Column& column : columns) {
            const std::string& source = column.source;
            const auto label = [&] { return n() + "行目 " + source; };
            switch (column.kind) {
                case Source::frequency:
                    value = frequency;
                    break;
                case Source::mode:
                    value = *mapped;
                    break;
                case Source::date:
                    value = date;
                    break;
                case Source::time:
                    value = time;
                    break;
                case Source::own:
                    value = own;
                    break;
                case Source::call:
                    made = station_call(row.field(QsoField::call));
                    value = made;
                    break;
                case Source::rst_sent:
                case Source::rst_received:
                    // A report in the draft wins over the logged one, and the draft key is the
                    // name of the column's source. A missing draft entry falls back to the log.
                    if (const Value* given = draft_value(v, source); given == nullptr) {
                        value =
                            row.field(column.kind == Source::rst_sent ? QsoField::sent : QsoField::received);
                    } else {
                        value = draft_value_text(*given, label);
                    }
                    break;
                case Source::literal:
                    value = column.literal;
                    break;
                case Source::tx:
                case Source::grid:
                case Source::draft:
                    if (const Value* given = draft_value(v, source); given != nullptr) {
                        value = draft_value_text(*given, label);
                    } else {
                        value = {};
                    }
                    break;
            }
            // Empty values get here as well and are refused, since clean() is called with the text
            // required: a draft value the template needs but the row lacks cannot leave a gap.
            // clean() returns a new string, so `value` may be a view of `made`.
            if (!clean_ascii(value)) {
                made = clean(value, label(), true, true);
                value = made;
            }
            // Transmitters are numbered 0 or 1, and rules of the one family tested here also allow
            // 2 to 5.
            if (column.kind == Source::tx &&
                !(value == "0" || value == "1" ||
                  (asian && value.size() == 1 && value[0] >= '2' && value[0] <= '5')))
                fail("送信機番号は0または1です。");
            if (column.kind == Source::grid && !grid(value) &&
                !(source == "his_grid" && digi && value == "ZZ00"))
                fail("GLは4または6文字です。");
            // The piece is taken after the checks above, which therefore see the whole value. The
            // width below applies to the piece alone.
            if (column.part > 0) {
                const std::optional<std::string_view> taken = piece(value, column.part);
                if (!taken) fail(n() + "行目のナンバー部分が不足しています。");
                value = *taken;
            }
            // The value is plain ASCII by now, so its bytes equal its columns. A value that is too
            // long is refused rather than cut, and this also keeps the padding below from going
            // negative.
            if (value.size() > column.width)
                fail(n() + "行目 " + source + " が幅" + std::to_string(column.width) +
                     "を超えています: " + std::string(value));
            if (!first) line += ' ';
            first = false;
            // A value "14" in a column of width 5 is padded with three blanks, in front when
            // aligned right and behind otherwise. One more blank separates it from the column
            // before.
            if (column.right) line.append(column.width - value.size(), ' ');
            line += value;
            if (!column.right) line.append(column.width - value.size(), ' ');
        }
        out.line(line);
    }
    return band_fallback;
}

}  // namespace

Written cabrillo(const Selection& selection, const Draft& draft, const Score& score, const Fields& fields,
                 const Document* templ) {
    namespace tmpl = cabrillo_template;
    // Head.
    if (templ == nullptr) fail("出力テンプレートを選択してください。");
    // The template is validated before its members are read, which the later direct lookups depend
    // on.
    const Document& t = tmpl::validate(*templ);
    const std::vector<LogRow>& rows = selection.rows;
    if (rows.empty()) fail("対象交信がありません。");
    const std::string own = store::logfile::validate_station(rows.front().own(), "");
    const std::string& rule_id = text_member(t, "rule_id");
    const std::string& encoding = text_member(t, "encoding");
    const bool ascii = encoding == "ascii";
    const Document* contest_field = member(&fields, "CONTEST");
    const std::string contest =
        clean(contest_field != nullptr && !contest_field->is_null() ? *contest_field : t["contest"],
              "CONTEST", true, true);
    // The field from the submission wins over the template's contest, and either one has to
    // consist of capitals, digits and hyphens with at most 32 characters.
    if (contest.size() > 32 || !std::all_of(contest.begin(), contest.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        }))
        fail("CONTESTは大文字英数字と-、32文字までです。");
    const bool rtty_bands = rule_id == "jarl_world_wide_rtty";
    // One rule may be submitted without a score, and the CLAIMED-SCORE line is then left out. In
    // other cases a missing total becomes the empty text, which integer() refuses.
    const bool claimed = !(rule_id == "ww-digi" && score.unscored_submission && !score.total);
    std::string claimed_score;
    if (claimed) {
        const Document total = score.total ? Document(score.total->to_string()) : Document("");
        claimed_score = integer(total, "総得点");
    }

    LineWriter out(encoding);
    out.line("START-OF-LOG: " + text_member(t, "version"));
    out.line("CREATED-BY: Kavlo " + std::string(store::kit::VERSION));
    out.line("CALLSIGN: " + own);
    out.line("CONTEST: " + contest);
    if (claimed) out.line("CLAIMED-SCORE: " + claimed_score);

    // Header lines.
    std::map<std::string, std::string, std::less<>> given;  // each tag's parts joined by a space
    // The header lines follow the template's order. A field that is absent or null takes the
    // template's default, while an empty text counts as given and only fails when the tag is
    // required.
    for (const Document& header : t["headers"]) {
        const std::string& tag = text_member(header, "tag");
        const Document* value = member(&fields, tag);
        if (value == nullptr || value->is_null()) value = &header["default"];
        if (!value->is_string()) fail(tag + "は文字列です。");
        const std::string_view whole = value->get_ref<const std::string&>();
        std::vector<std::string> parts;
        const bool multi_line = tag == "ADDRESS" || tag == "SOAPBOX" || tag == "OPERATORS";
        // Three tags may run over several lines and give one header line for each part. For the
        // other tags the text stays whole, so a line break inside it is refused by clean().
        for (const std::string_view part : multi_line ? split_lines(whole) : std::vector{whole}) {
            if (text::trim(part).empty()) continue;
            parts.push_back(clean(part, tag, false, ascii));
        }
        if (header["required"].get<bool>() && parts.empty()) fail(tag + "を入力してください。");
        if (tag == "ADDRESS" && parts.size() > 6) fail("ADDRESSは6行以内です。");
        const Document& choices = header["choices"];
        const std::span<const std::string_view> standard = tmpl::standard_values(tag);
        // The limit is counted in characters per line, and 0 means that the tag has none.
        const std::size_t limit = tag == "ADDRESS"                    ? 45
                                  : tag == "NAME" || tag == "SOAPBOX" ? 75
                                  : tag == "OPERATORS"                ? 64
                                                                      : 0;
        std::string joined;
        for (const std::string& part : parts) {
            if (!choices.empty() && std::none_of(choices.begin(), choices.end(), [&](const Document& c) {
                    return c.get_ref<const std::string&>() == part;
                }))
                fail(tag + "がテンプレートの候補にありません。");
            if (!standard.empty() && std::find(standard.begin(), standard.end(), part) == standard.end())
                fail(tag + "が標準値ではありません。");
            if (limit != 0 && text::length(part) > limit)
                fail(tag + "は1行" + std::to_string(limit) + "文字以内です。");
            out.line(tag + ": " + part);
            joined += (joined.empty() ? "" : " ") + part;
        }
        // The parts are joined for the check below, which asks whether a tag has content and which
        // operator category was chosen. The file itself keeps the separate lines.
        given[tag] = std::move(joined);
    }
    const auto value_of = [&given](std::string_view tag) {
        const auto it = given.find(tag);
        return it == given.end() ? std::string() : it->second;
    };
    if (value_of("CATEGORY-OPERATOR") == "MULTI-OP" &&
        (value_of("CATEGORY-TRANSMITTER").empty() || value_of("OPERATORS").empty()))
        fail("MULTI-OPには送信機区分とOPERATORSが必要です。");

    std::size_t line_width = 9;  // "X-QSO: " and CR LF
    for (const Document& c : t["columns"]) line_width += c["width"].get<std::size_t>() + 1;
    out.reserve(rows.size() * line_width + 4096);
    // The contact lines are made after the header checks, so a missing header is reported before a
    // problem in a row.
    const bool band_fallback = cabrillo_lines(out, rows, draft, t);
    out.line("END-OF-LOG:");

    Written written{out.finish(), {}};
    if (rtty_bands)
        written.warnings.emplace_back(
            "CONTEST等の未指定ヘッダーは暫定です。提出フォームで最終確認してください。周波数は規約で許容され"
            "た"
            "MHz帯域表示です。");
    if (band_fallback)
        written.warnings.emplace_back(
            "実周波数が空欄の交信は、テンプレート設定に従いバンド識別値を出力しました。");
    return written;
}

namespace {

// A positive decimal number in plain notation, the digits after the point as entered ("7.010" stays,
// "1e3" gives "1000", "007" gives "7"); nullopt for anything else.
std::optional<std::string> plain_positive(std::string_view s) {
    // Collects the digits without the point and counts the places behind it as a negative
    // exponent: "14.05" gives "1405" and -2. Working on text keeps trailing zeros that a number
    // type might drop.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::string digits;
    std::int64_t exponent = 0;
    std::size_t pos = 0;
    bool point = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (point) --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;
    if (pos < s.size()) {
        if (s[pos] != 'e' && s[pos] != 'E') return std::nullopt;
        const std::string_view power = s.substr(pos + 1);
        std::size_t k = 0;
        const bool negative = !power.empty() && power[0] == '-';
        if (!power.empty() && (power[0] == '-' || power[0] == '+')) k = 1;
        // At most four digits of exponent are read, so the sum below cannot overflow. An exponent
        // sign without digits is refused.
        if (k == power.size() || power.size() - k > 4) return std::nullopt;
        std::int64_t e = 0;
        for (; k < power.size(); ++k) {
            if (power[k] < '0' || power[k] > '9') return std::nullopt;
            e = e * 10 + (power[k] - '0');
        }
        exponent += negative ? -e : e;
    }
    // Only zeros means that the value is not positive. The test is on the digits, so "0.000" and
    // "0e5" are caught alike.
    if (digits.find_first_not_of('0') == std::string::npos) return std::nullopt;
    // A frequency of more digits than any band needs is no frequency.
    if (exponent > 64 || exponent < -64) return std::nullopt;
    std::string whole, fraction;
    if (exponent >= 0) {
        whole = digits + std::string(static_cast<std::size_t>(exponent), '0');
    } else {
        const auto places = static_cast<std::size_t>(-exponent);
        // When the places reach past the digits, zeros fill the gap: "5e-3" has one digit and
        // three places, so the fraction is "00" with "5" and the result "0.005". Otherwise the
        // digits are cut, "1405" at two places into "14" and "05".
        if (places >= digits.size()) {
            whole = "0";
            fraction = std::string(places - digits.size(), '0') + digits;
        } else {
            whole = digits.substr(0, digits.size() - places);
            fraction = digits.substr(digits.size() - places);
        }
    }
    const std::size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    return fraction.empty() ? whole : whole + "." + fraction;
}

// A report as zLog's integer: an optional sign and digits within 32 bits, written plainly.
std::optional<std::string> report_integer(std::string_view s) {
    // "+059" gives "59" and "-0" gives "0". A sign with nothing behind it is refused by the digit
    // test.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t lead = s.find_first_not_of('0');
    const std::string_view digits = lead == std::string_view::npos ? std::string_view("0") : s.substr(lead);
    // Ten digits are enough for a 32-bit number, and the limit keeps stoll from leaving its range.
    // The bounds below differ by one, since -2147483648 fits and 2147483648 does not.
    if (digits.size() > 10) return std::nullopt;
    const std::int64_t magnitude = std::stoll(std::string(digits));
    if (magnitude > (negative ? 2147483648LL : 2147483647LL)) return std::nullopt;
    return (negative && magnitude != 0 ? "-" : "") + std::string(digits);
}

}  // namespace

namespace {

// One cell of a zLog row: a text written quoted (its quotes doubled, a comma before all but the first),
// or a run of fixed cells written as it is, quotes and commas included.
struct ZlogCell {
    std::string_view text;
    bool fixed = false;
};

// Appends one row as the kit's full-quoting CSV writer writes it: room for the longest form is made
// once, and the cells are copied in.
void append_zlog_row(std::string& out, std::span<const ZlogCell> cells) {
    std::size_t bound = 0;
    // The longest form of a text is that of quotes only: each one doubled, two around them and a
    // comma, so 2 * size + 3. Too small a bound would let the copying below run past the string's
    // end.
    for (const ZlogCell& cell : cells) bound += cell.fixed ? cell.text.size() : 2 * cell.text.size() + 3;
    const std::size_t start = out.size();
    out.resize(start + bound);
    char* at = out.data() + start;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // A text a"b behind another cell is written as ,"a""b". Fixed runs are copied untouched
        // and have to bring their own commas, quotes and line end.
        const std::string_view text = cells[c].text;
        if (cells[c].fixed) {
            at = std::copy(text.begin(), text.end(), at);
            continue;
        }
        if (c != 0) *at++ = ',';
        *at++ = '"';
        for (const char ch : text) {
            *at++ = ch;
            if (ch == '"') *at++ = '"';
        }
        *at++ = '"';
    }
    // The string is cut back to what was written. The pointer stays valid until here because the
    // string does not grow while the cells are copied.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// A number text the way plain_positive and report_integer give it back unchanged: digits without a
// leading zero (the frequencies and reports of nearly every row).
bool plain_digits(std::string_view s) {
    // Nine digits stay below the 32-bit limit, so a report that passes needs no range test. "0"
    // does not pass and takes the full path, which accepts it as a report but refuses it as a
    // frequency.
    return !s.empty() && s.front() != '0' && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ZlogSettings zlog_settings(const Fields& fields) {
    ZlogSettings s;
    const Document* zone_field = member(&fields, "zone");
    s.zone = zone_field != nullptr && !zone_field->is_null() ? text_of(zone_field) : "JST";
    s.split = flag_true(member(&fields, "split_power"));
    s.power_code = text_of(member(&fields, "power_code"));
    // A fixed power code is needed only when the code is not split off each sent number. Both
    // settings share one message.
    const bool code_ok =
        s.power_code == "P" || s.power_code == "L" || s.power_code == "M" || s.power_code == "H";
    if ((s.zone != "JST" && s.zone != "UTC") || (!s.split && !code_ok))
        fail("zLogの時刻基準と電力コードを指定してください。");
    const Document* memo_field = member(&fields, "memo");
    // Only an explicit false turns the remarks off; a missing field or one of another type leaves
    // them on.
    s.memo = !(memo_field != nullptr && memo_field->is_boolean() && !memo_field->get<bool>());
    const Document* operator_field = member(&fields, "operator");
    s.op = operator_field != nullptr ? clean(*operator_field, "運用者") : std::string();
    return s;
}

// Texts of a few bytes (a band, a mode) compared in line: the library's comparison calls memcmp, which
// for such texts costs more than the comparison itself.
bool same_short_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

const ZlogBand* zlog_band(std::string_view band) {
    const auto found = std::find_if(ZLOG_BANDS.begin(), ZLOG_BANDS.end(),
                                    [&](const ZlogBand& b) { return same_short_text(b.band, band); });
    // The pointer refers into the constant table, so ZlogLookup can keep it from row to row. Null
    // means that zLog has no such band, which ends the export.
    return found == ZLOG_BANDS.end() ? nullptr : &*found;
}

// zLog's band of a band text and whether a mode is zLog's, for rows that mostly repeat the band and
// mode of the row before: the entry found last is tried first.
class ZlogLookup {
  public:
    const ZlogBand* band(std::string_view band) {
        // The band found last is tried first. A failed search leaves it in place, so the
        // remembered entry is null only until a first band has been found.
        if (last_band_ != nullptr && same_short_text(last_band_->band, band)) return last_band_;
        const ZlogBand* found = zlog_band(band);
        if (found != nullptr) last_band_ = found;
        return found;
    }

    bool mode(std::string_view mode) {
        if (same_short_text(ZLOG_MODES[last_mode_], mode)) return true;
        for (std::size_t m = 0; m < ZLOG_MODES.size(); ++m) {
            if (same_short_text(ZLOG_MODES[m], mode)) {
                last_mode_ = m;
                return true;
            }
        }
        return false;
    }

  private:
    const ZlogBand* last_band_ = nullptr;
    std::size_t last_mode_ = 0;
};

// What is kept from row to row: the band and mode found last in zLog's lists, the text of the last
// points, the buffers of made cells and the multiplier keys of the rows before.
struct ZlogRowState {
    // zlog_row() unpacks these members by position, so a member that is moved or added has to be
    // moved or added there too.
    ZlogLookup lookup;
    ContactClock contact_clock;
    std::string sent_made, received_made, frequency_made, rst_made[2], points_text, key;
    std::optional<Decimal> points_of_text;
    std::unordered_set<std::string> seen;
};

// Appends row i, its cells checked in their order and its refusals raised in turn (the points are
// checked before the call is read).
void zlog_row(ZlogRowState& state, const ZlogSettings& settings, const std::vector<LogRow>& rows,
              const RowDrafts& drafts, const Score& score, std::size_t i, bool per_band, bool two,
              std::string& out) {
    auto& [lookup, contact_clock, sent_made, received_made, frequency_made, rst_made, points_text, key,
           points_of_text, seen] = state;
    const LogRow& row = rows[i];
    const DraftValues* v = drafts[i];
    const ScoreRow& evidence = score.rows[i];
    // 1, 2
    const std::string_view band = row.field(QsoField::band);
    // The band is the logged one, not a contest band from the draft, and has to match an entry of
    // zLog's table exactly. There is no nearest match.
    const ZlogBand* zband = lookup.band(band);
    if (zband == nullptr) fail("zLogに正確に対応しないBANDです: " + std::string(band));
    const std::string_view mode = text::trim(row.field(QsoField::mode));
    if (!lookup.mode(mode)) fail("zLogに正確に対応しないMODEです: " + std::string(mode));
    // 3
    std::string_view sent =
        row_token(draft_text(v, draft_names::sent, "送信番号").value_or(""), "送信番号", sent_made);
    char power_letter[1];
    std::string_view power = settings.power_code;
    if (settings.split) {
        const char last = sent.empty() ? '\0' : sent.back();
        // The number has to keep at least one character once its power letter is taken off: "25M"
        // gives the number 25 and the power M, while "M" alone is refused.
        if (sent.size() < 2 || (last != 'P' && last != 'L' && last != 'M' && last != 'H'))
            fail("電力コード分離には送信番号末尾のP/L/M/Hが必要です。");
        power_letter[0] = last;
        power = std::string_view(power_letter, 1);
        sent.remove_suffix(1);
    }
    const std::string_view received =
        row_token(draft_text(v, draft_names::received, "受信番号").value_or(""), "受信番号", received_made);
    // 4
    const ContactClock::Clock clock = contact_clock.clock(row, settings.zone == "UTC");
    char date_text[16], time_text[12];
    const std::string_view date = sheet_date(date_text, clock.year, clock.month, clock.day, '/');
    const std::string_view time = sheet_time(time_text, static_cast<unsigned>(clock.hour),
                                             static_cast<unsigned>(clock.minute), ":", ":00");
    // 6
    std::string_view remarks;
    if (settings.memo) {
        remarks = row.field(QsoField::remarks);
        // This looks for a backslash followed by the letter n as two characters, not for a line
        // break; real control characters are refused just below. With the memo off, remarks are
        // neither checked nor written.
        if (remarks.find("\\n") != std::string_view::npos)
            fail("RMKSに文字列 \\n があり、zLogが改行として切り詰めます。メモ引継ぎをOFFにしてください。");
        if (std::any_of(remarks.begin(), remarks.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            fail("RMKSに制御文字があります。");
    }
    // 7
    const Value* tx_value = draft_value(v, draft_names::tx);
    std::string_view tx = "0";
    if (tx_value != nullptr) {
        const auto* s = std::get_if<std::string>(tx_value);
        if (s == nullptr) fail("TXは0または1です。");
        // A missing or empty transmitter value stands for 0. A flag in its place is refused with
        // the same message as a number other than 0 or 1.
        if (!s->empty()) tx = *s;
    }
    if (tx != "0" && tx != "1") fail("TXは0または1です。");
    // 8
    std::string_view frequency = draft_text(v, draft_names::frequency, "周波数").value_or("");
    // The empty text also takes the slow path and stays empty, so a row without a frequency is
    // allowed. A text that is given has to be a positive number and is written in plain notation.
    if (!plain_digits(frequency)) {
        frequency_made = clean(frequency, "周波数");
        if (!frequency_made.empty()) {
            std::optional<std::string> plain = plain_positive(frequency_made);
            if (!plain) fail("周波数が不正です。");
            frequency_made = std::move(*plain);
        }
        frequency = frequency_made;
    }
    // 9
    const auto report = [&](DraftName name, QsoField logged, std::string& made) -> std::string_view {
        const std::optional<std::string_view> given = draft_text(v, name, "RST");
        const std::string_view text = row_token(given ? *given : row.field(logged), "RST", made);
        if (plain_digits(text)) return text;
        std::optional<std::string> number = report_integer(text);
        if (!number) fail("zLogのRSTは整数に変換できる必要があります。");
        // `text` may be a view of `made`, so the new number is made in a string of its own before
        // `made` is overwritten.
        made = std::move(*number);
        return made;
    };
    const std::string_view rst_sent = report(draft_names::rst_sent, QsoField::sent, rst_made[0]);
    const std::string_view rst_received = report(draft_names::rst_received, QsoField::received, rst_made[1]);
    // The points. Rows mostly share them: the text of the last one is kept.
    if (!evidence.points || !points_of_text || *points_of_text != *evidence.points) {
        points_text = evidence.points && evidence.points->is_integer() && evidence.points->sign() >= 0
                          ? evidence.points->to_string()
                          : integer(evidence.points ? Document(evidence.points->to_string()) : Document(""),
                                    "交信得点");
        points_of_text = evidence.points;
    }
    // 10
    const std::string call = station_call(row.field(QsoField::call));
    // The serial is the row's position counted from 1. Twenty-four characters hold a 64-bit number
    // of up to 20 digits.
    char serial_text[24];
    const std::string_view serial(
        serial_text,
        static_cast<std::size_t>(std::to_chars(serial_text, serial_text + sizeof serial_text, i + 1).ptr -
                                 serial_text));
    // 5: whether the row brings a new multiplier, the first of each (zLog band when per band,
    // multiplier). multi1.per_band says nothing of a schema-2 rule's sets: such a row brings a new one
    // when any of its (set, scope, token) is new to the log.
    bool brings = false;
    if (two && !evidence.multiplier_tokens.empty()) {
        for (const MultiplierToken& t : evidence.multiplier_tokens) {
            put_token_key(key, t);
            // The insertion stands in front of the "or", so it runs for all tokens of the row. The
            // other way round, the tokens after the first new one would not be recorded and would
            // count as new again later.
            brings = seen.insert(key).second || brings;
        }
    } else if (evidence.multi && !evidence.multi->empty()) {
        // Per band, the key uses zLog's band name, and the tab keeps band and multiplier apart.
        // The keys are recorded in row order, so the first row with a multiplier brings it.
        key.assign(1, 'M');
        if (per_band) key.append(zband->zlog);
        key.append("\t").append(*evidence.multi);
        brings = seen.insert(key).second;
    }
    // The cells give the 34 columns in the order of zLog's header, several fixed ones grouped into
    // one run. The last run ends the row with CR LF. The views refer to locals of this call and
    // are copied before it returns.
    const ZlogCell cells[] = {
        {date},
        {time},
        {settings.zone},
        {call},
        {rst_sent},
        {sent},
        {rst_received},
        {received},
        {serial},
        {mode},
        {zband->zlog},
        {power},
        {evidence.multi ? std::string_view(*evidence.multi) : std::string_view()},
        {R"(,"")", true},  // Multi2
        {brings ? "True" : "False"},
        {R"(,"False")", true},  // NewMulti2
        {points_text},
        {settings.op},
        {remarks},
        {R"(,"False")", true},  // CQ
        {evidence.reason == "重複" ? "True" : "False"},
        {R"(,"0")", true},  // Reserve
        {tx},
        {R"(,"0","0","0")", true},  // Power2, Reserve2, Reserve3
        {frequency},
        // QsyViolation, PCName, Forced, QslState, Invalid, Area, RBN Verified
        {R"(,"False","","False","0","False","","False")"
         "\r\n",
         true},
    };
    append_zlog_row(out, cells);
}

Written write_zlog(const Selection& selection, const Document& rule, const RowDrafts& drafts,
                   const Score& score, const Fields& fields) {
    // The settings are checked before the rows, so a missing power code is reported ahead of a
    // problem in a contact. Rows are written in the selection's order, without the band sort of
    // the JARL sheet.
    const ZlogSettings settings = zlog_settings(fields);
    const bool per_band = flag_true(member(member(&rule, "multi1"), "per_band"));
    const bool two = schema_two(rule);
    const std::vector<LogRow>& rows = selection.rows;
    if (score.rows.size() != rows.size()) fail("採点結果と交信の数が一致しません。再計算してください。");
    // The file starts with the UTF-8 mark, which plan() records as "utf-8-sig" and preview() takes
    // off again.
    std::string out = "\xEF\xBB\xBF";
    // 34 quoted cells come to well over 160 bytes a row.
    out.reserve(rows.size() * 256 + 512);
    const std::vector<std::string> header(ZLOG_HEADER.begin(), ZLOG_HEADER.end());
    store::kit::csv::append_quoted(out, header);
    // A row that is refused ends the file: the rows after it are never written.
    ZlogRowState state;
    for (std::size_t i = 0; i < rows.size(); ++i)
        zlog_row(state, settings, rows, drafts, score, i, per_band, two, out);
    Written written{std::move(out), {}};
    // Without the split, the sent number goes out whole, including a power letter at its end. The
    // warning is for users whose zLog definition would add that letter again.
    if (!settings.split)
        written.warnings.emplace_back(
            "送信番号は全文をNrSentへ出力します。zLog定義で $P "
            "を追加する場合は電力コード分離を選択してください。");
    written.warnings.emplace_back(
        "zLog側で対象コンテストと自局を設定し、再計算してください。第二マルチ・地域・QSL等の専用フラグは未設"
        "定です。");
    return written;
}

}  // namespace

Written zlog(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
             const Fields& fields) {
    // Looks up the draft rows for callers outside plan() and then uses the same writer, so both
    // ways give the same CSV for the same input.
    DraftIndex lookup(draft);
    return write_zlog(selection, rule, row_drafts(selection, lookup), score, fields);
}

}  // namespace kavlo::contest
