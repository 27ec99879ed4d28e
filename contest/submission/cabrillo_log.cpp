/*
 * Turns a scored selection, its draft values and the entrant's header fields into a complete
 * Cabrillo text. `cabrillo` validates the template, writes the head and header lines, hands the
 * rows to `cabrillo_lines`, and closes with END-OF-LOG and the warnings. `check_required_headers`
 * runs before the header loop so that the missing tags are named together; it shares
 * `header_parts` with that loop, so both split a value alike. Lines gather in one LineWriter and
 * reach the caller only through its finish, so a refusal at any step returns no partial log. The
 * template must be validated before `cabrillo_lines`, which reads its members without checking
 * them.
 */
#include "contest/submission/cabrillo_log.h"

#include <algorithm>
#include <map>
#include <span>

#include "contest/rules/cabrillo_template.h"
#include "contest/submission/line_writers.h"
#include "contest/submission/writer_support.h"
#include "store/kit/version.h"

namespace kavlo::contest {
namespace {

using namespace writer_support;

// Text that `clean` with ascii_only returns unchanged: printable ASCII without "<" or ">", no white
// space at either end. Rows of a large log take this path without building a label.
bool clean_ascii(std::string_view s) {
    // Empty text is not taken as clean, so a column without a value still goes through `clean`
    // under its own label.
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    // Bytes of 0x80 and above fail on either kind of platform: as a signed char they are below
    // 0x20, as an unsigned one above 0x7E.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != '<' && c != '>'; });
}

// The value of a text member of a template object.
const std::string& text_member(const Document& object, std::string_view key) {
    // The key must exist and hold a string: a const lookup of an absent key is undefined in
    // nlohmann::json. Use it only on members of a validated template.
    return object[std::string(key)].get_ref<const std::string&>();
}

// Text split into its lines at CR LF, LF or CR.
std::vector<std::string_view> split_lines(std::string_view s) {
    // The result is never empty: empty text gives one empty piece, and text that ends in a line
    // break gives a last empty piece. The views point into `s`, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The index runs one past the last character so that the final line, which has no break after
    // it, is pushed by the same branch.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n' || s[i] == '\r') {
            out.push_back(s.substr(start, i - start));
            // CR LF counts as one break. In "a\r\nb" the CR at 1 pushes "a", the index steps over
            // the LF at 2, and the next line starts at 3; without the step an empty line would
            // appear between the two.
            if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    return out;
}

// A grid locator: two letters A-R, two digits, optionally two letters A-X, either case.
bool grid(std::string_view g) {
    // Other lengths are refused first, so the fixed indexes below stay in range. "PM95" and
    // "pm95vk" pass; "ZZ00" does not, because Z lies beyond R.
    if (g.size() != 4 && g.size() != 6) return false;
    const auto in = [](char c, char last) {
        const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return u >= 'A' && u <= last;
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!in(g[0], 'R') || !in(g[1], 'R') || !digit(g[2]) || !digit(g[3])) return false;
    return g.size() == 4 || (in(g[4], 'X') && in(g[5], 'X'));
}

// The n-th (from 1) white-space-separated piece of a value.
std::optional<std::string_view> piece(std::string_view value, std::size_t n) {
    // For "599 13 H" piece 2 is "13" and piece 4 is none. A number of 0 would match nothing, so
    // the caller skips the call for a column whose part is 0.
    std::size_t pos = 0, seen = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        // Trailing white space ends the search here instead of being counted as an empty piece.
        if (pos == value.size()) break;
        const std::size_t start = pos;
        while (pos < value.size() && value[pos] != ' ' && value[pos] != '\t') ++pos;
        if (++seen == n) return value.substr(start, pos - start);
    }
    return std::nullopt;
}

// Only a stored boolean true marks the contact. No draft value, or a value of another type, leaves
// it an ordinary QSO line.
bool checklog_marked(const DraftValues* v) {
    const Value* mark = draft_value(v, draft_names::checklog);
    return mark != nullptr && std::holds_alternative<bool>(*mark) && std::get<bool>(*mark);
}

// Writes the QSO lines of the rows laid out by a validated template; true when any wrote a band for a
// missing frequency.
bool cabrillo_lines(LineWriter& out, const std::vector<LogRow>& rows, const Draft& draft, const Document& t) {
    namespace tmpl = cabrillo_template;
    // The first row is read just below, so an empty list has to leave here.
    if (rows.empty()) return false;
    // The callsign is taken from the first row and written on each line, in the same way that
    // `cabrillo` obtains the CALLSIGN header, so the two agree.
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
        std::string source;
        Source kind;
        std::size_t width;
        bool right;
        std::size_t part;
        std::string literal;
    };
    // The columns keep copies of the template's texts, so the loop over the rows does no JSON
    // lookups.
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
        // Starts from the sources that may come from the draft; the table loop below then replaces
        // the kind for the sources it names. A source in neither place stays `draft` and is looked
        // up in the draft under its own name.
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
    // Keys are compared exactly and the caller passes an upper-cased key, so template keys match
    // only when they are upper-case. The returned pointer stays valid because `modes` is not
    // changed after this point.
    const auto mode_of = [&modes](std::string_view key) -> const std::string* {
        for (const auto& [from, to] : modes) {
            if (from == key) return &to;
        }
        return nullptr;
    };
    // With "actual" a contact that needs a frequency and has none is refused; with another setting
    // its band identifier is written and the caller is told through the return value.
    const bool actual = text_member(t, "frequency") == "actual";
    const bool rtty_bands = rule_id == "jarl_world_wide_rtty";
    const bool asian = rule_id.starts_with("all_asian_dx_");
    const bool digi = rule_id == "ww-digi";
    bool band_fallback = false;
    // What is kept from line to line. A column's value is a view of the row's texts; one that is made
    // (a call in its form, a cleaned text) is kept in `made`.
    DraftIndex lookup(draft);
    ContactClock contact_clock;
    // `made` owns the text behind `value` whenever that text is not stored elsewhere, so `made`
    // may be reassigned only when `value` is pointed at it again straight afterwards.
    std::string line, made, logged_mode_key;
    // Null makes the first row look its mode up whatever the mode is. After that it is never null
    // at the point of use, since an unmapped mode is refused.
    const std::string* mapped = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view value;
        const LogRow& row = rows[i];
        const DraftValues* v = lookup.find(row);
        // A lambda, so the row number is turned into text only when a message or label needs it.
        // Numbers count from 1 over the selected rows.
        const auto n = [i] { return std::to_string(i + 1); };
        const ContactClock::Clock clock = contact_clock.clock(row, true);
        char date_text[16], time_text[8];
        const std::string_view date = sheet_date(date_text, clock.year, clock.month, clock.day, '-');
        const std::string_view time =
            sheet_time(time_text, static_cast<unsigned>(clock.hour), static_cast<unsigned>(clock.minute), "");

        // The mode's mapping, kept while the contacts keep their mode.
        const std::string_view logged_mode = row.field(QsoField::mode);
        // Compares the text as logged, so a run of contacts in one mode does the trimming,
        // upper-casing and search once.
        if (mapped == nullptr || logged_mode != logged_mode_key) {
            logged_mode_key.assign(logged_mode);
            const std::string mode_key = text::ascii_upper(text::trim(logged_mode));
            mapped = mode_of(mode_key);
            // An exact match wins. Otherwise a logged mode that contains one of these names takes
            // that name's mapping: "FT8-X" uses the template's "FT8". A name that is contained but
            // not mapped is passed over and the next one is tried.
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
        // The drafted frequency is cleaned before the band is considered, so it goes through
        // `clean` even on a band whose line does not use it.
        if (!drafted.empty() && !clean_ascii(drafted)) drafted = clean(drafted, "周波数", false, true);
        std::string frequency;
        // The order of these branches decides what is written. This rule uses the logged band text
        // as it stands and ignores a drafted frequency.
        if (rtty_bands) {
            frequency = std::string(band);
        } else if (std::find(std::begin(FIXED_BANDS), std::end(FIXED_BANDS), band) != std::end(FIXED_BANDS)) {
            // The result is dereferenced without a check, so each entry of FIXED_BANDS must have
            // an identifier in `cabrillo_band`. Add a band to both together.
            frequency = std::string(*tmpl::cabrillo_band(band));
        } else if (drafted.empty()) {
            if (actual) fail(n() + "行目の実周波数（kHz）を補完してください。");
            const std::optional<std::string_view> id = tmpl::cabrillo_band(band);
            if (!id) fail("Cabrilloのバンド対応がありません: " + std::string(band));
            // Only this branch sets the fallback flag; the fixed bands write an identifier without
            // causing a warning.
            frequency = std::string(*id);
            band_fallback = true;
        } else {
            // Comparing with the truncated value lets only whole kHz through: 7025.5 truncates to
            // 7025, differs, and is refused, as are zero, negative numbers and text that is no
            // number.
            const std::optional<Decimal> khz = Decimal::parse(drafted);
            if (!khz || khz->sign() <= 0 || khz->truncated() != *khz) fail("実周波数はkHzの正の整数です。");
            frequency = khz->to_string();
        }

        line.assign(checklog_marked(v) ? "X-QSO: " : "QSO: ");
        bool first = true;
        for (const Column& column : columns) {
            const std::string& source = column.source;
            // Built on demand, because the label is needed only when a value has to be cleaned,
            // converted or refused.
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
                    // The call in its form is a new string, so it is held in `made` while `value`
                    // refers to it.
                    made = station_call(row.field(QsoField::call));
                    value = made;
                    break;
                case Source::rst_sent:
                case Source::rst_received:
                    // A report in the draft takes precedence over the logged one; the row's own
                    // field is read only when the draft has none.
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
                        // Must be reset, because `value` still holds the previous column's text
                        // and would otherwise be written again here.
                        value = {};
                    }
                    break;
            }
            if (!clean_ascii(value)) {
                // `value` may already refer to `made`, so `made` is replaced first and `value` is
                // then pointed at the new text.
                made = clean(value, label(), true, true);
                value = made;
            }
            // The transmitter number is compared as text: "0" or "1", and for the Asian rules also
            // one digit from 2 to 5. "01" is refused.
            if (column.kind == Source::tx &&
                !(value == "0" || value == "1" ||
                  (asian && value.size() == 1 && value[0] >= '2' && value[0] <= '5')))
                fail("送信機番号は0または1です。");
            // The one exception is "ZZ00", accepted only as the other station's grid under
            // ww-digi.
            if (column.kind == Source::grid && !grid(value) &&
                !(source == "his_grid" && digi && value == "ZZ00"))
                fail("GLは4または6文字です。");
            // The piece is taken after the transmitter and grid checks, which therefore see the
            // whole value, and before the width check, which sees only the piece.
            if (column.part > 0) {
                const std::optional<std::string_view> taken = piece(value, column.part);
                if (!taken) fail(n() + "行目のナンバー部分が不足しています。");
                value = *taken;
            }
            // Too long a value is refused, not cut, which would alter the contact. The check also
            // keeps the unsigned subtractions below from wrapping to a huge padding.
            if (value.size() > column.width)
                fail(n() + "行目 " + source + " が幅" + std::to_string(column.width) +
                     "を超えています: " + std::string(value));
            if (!first) line += ' ';
            first = false;
            // With width 5, "599" becomes two spaces and "599" when aligned right, or "599" and
            // two spaces when aligned left, so later columns keep their positions.
            if (column.right) line.append(column.width - value.size(), ' ');
            line += value;
            if (!column.right) line.append(column.width - value.size(), ' ');
        }
        out.line(line);
    }
    return band_fallback;
}

// The parts of a header value: its lines for ADDRESS, SOAPBOX and OPERATORS, else the whole value.
std::vector<std::string_view> header_parts(std::string_view tag, std::string_view whole) {
    // For other tags a line break stays inside the single part and is left to `clean`. The parts
    // are views, so `whole` must outlive them.
    const bool multi_line = tag == "ADDRESS" || tag == "SOAPBOX" || tag == "OPERATORS";
    return multi_line ? split_lines(whole) : std::vector{whole};
}

}  // namespace

void check_required_headers(const Fields& fields, const Document& templ,
                            std::initializer_list<std::string_view> also) {
    // An absent or null field falls back to the header's default. A field that is present but
    // empty does not: it counts as blank even when a default exists.
    const auto blank = [&](std::string_view tag, const Document* header) {
        const Document* value = member(&fields, tag);
        if ((value == nullptr || value->is_null()) && header != nullptr) value = member(header, "default");
        if (value == nullptr || value->is_null()) return true;
        if (!value->is_string()) return false;  // the writer refuses it by name
        const std::vector<std::string_view> parts = header_parts(tag, value->get_ref<const std::string&>());
        return std::all_of(parts.begin(), parts.end(),
                           [](std::string_view p) { return text::trim(p).empty(); });
    };
    std::vector<std::string> missing;
    // A tag can be both required by the template and listed in `also`; it is named once, at its
    // first place.
    const auto note = [&](std::string_view tag) {
        if (std::find(missing.begin(), missing.end(), tag) == missing.end()) missing.emplace_back(tag);
    };
    const Document* headers = member(&templ, "headers");
    // Tests each shape before reading it, since this function is public and does not validate
    // `templ` itself.
    const auto header_of = [&](std::string_view tag) -> const Document* {
        if (headers == nullptr || !headers->is_array()) return nullptr;
        for (const Document& h : *headers)
            if (const Document* t = member(&h, "tag");
                t != nullptr && t->is_string() && t->get_ref<const std::string&>() == tag)
                return &h;
        return nullptr;
    };
    if (headers != nullptr && headers->is_array()) {
        for (const Document& header : *headers) {
            const Document* tag = member(&header, "tag");
            const Document* required = member(&header, "required");
            // Only a JSON true makes a header required; entries of another shape are skipped
            // without an error.
            if (tag == nullptr || !tag->is_string() || required == nullptr || *required != true) continue;
            if (blank(tag->get_ref<const std::string&>(), &header)) note(tag->get_ref<const std::string&>());
        }
    }
    // These tags follow the template's own in the message. Their header's default still counts,
    // even if the template does not mark that header as required.
    for (const std::string_view tag : also) {
        if (blank(tag, header_of(tag))) note(tag);
    }
    if (missing.empty()) return;
    std::string names;
    for (const std::string& tag : missing) names += (names.empty() ? "" : "、") + tag;
    fail(names + "を入力してください。");
}

Written cabrillo(const Selection& selection, const Draft& draft, const Score& score, const Fields& fields,
                 const Document* templ) {
    namespace tmpl = cabrillo_template;
    // Head.
    if (templ == nullptr) fail("出力テンプレートを選択してください。");
    // Everything below reads template members directly and relies on this call having come first.
    const Document& t = tmpl::validate(*templ);
    const std::vector<LogRow>& rows = selection.rows;
    if (rows.empty()) fail("対象交信がありません。");
    const std::string own = store::logfile::validate_station(rows.front().own(), "");
    const std::string& rule_id = text_member(t, "rule_id");
    const std::string& encoding = text_member(t, "encoding");
    // Header text is limited to ASCII only when the template's encoding is; CONTEST and the QSO
    // columns are held to ASCII in either case.
    const bool ascii = encoding == "ascii";
    // A CONTEST field that is present and not null replaces the template's contest name.
    const Document* contest_field = member(&fields, "CONTEST");
    const std::string contest =
        clean(contest_field != nullptr && !contest_field->is_null() ? *contest_field : t["contest"],
              "CONTEST", true, true);
    if (contest.size() > 32 || !std::all_of(contest.begin(), contest.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        }))
        fail("CONTESTは大文字英数字と-、32文字までです。");
    const bool rtty_bands = rule_id == "jarl_world_wide_rtty";
    // The claimed score is left out only when all three hold: the rule is ww-digi, the submission
    // is unscored and there is no total. In other cases `integer` receives the total, or empty
    // text if there is none.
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
    check_required_headers(fields, t);
    std::map<std::string, std::string, std::less<>> given;  // each tag's parts joined by a space
    // Header lines follow template order. A field whose tag is not among these headers is not
    // written here; CONTEST is handled above.
    for (const Document& header : t["headers"]) {
        const std::string& tag = text_member(header, "tag");
        const Document* value = member(&fields, tag);
        if (value == nullptr || value->is_null()) value = &header["default"];
        if (!value->is_string()) fail(tag + "は文字列です。");
        const std::string_view whole = value->get_ref<const std::string&>();
        std::vector<std::string> parts;
        for (const std::string_view part : header_parts(tag, whole)) {
            // Blank parts are dropped before counting and writing, so an optional header without
            // text yields no line, and blank lines in ADDRESS do not count towards its six.
            if (text::trim(part).empty()) continue;
            parts.push_back(clean(part, tag, false, ascii));
        }
        if (tag == "ADDRESS" && parts.size() > 6) fail("ADDRESSは6行以内です。");
        const Document& choices = header["choices"];
        const std::span<const std::string_view> standard = tmpl::standard_values(tag);
        // Zero means no length limit for the tag. The limit applies to each line, not to the whole
        // value.
        const std::size_t limit = tag == "ADDRESS"                    ? 45
                                  : tag == "NAME" || tag == "SOAPBOX" ? 75
                                  : tag == "OPERATORS"                ? 64
                                                                      : 0;
        std::string joined;
        for (const std::string& part : parts) {
            // An empty list of choices, like an empty list of standard values below, allows any
            // text. Where both are filled a part must be in both.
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
        given[tag] = std::move(joined);
    }
    const auto value_of = [&given](std::string_view tag) {
        const auto it = given.find(tag);
        return it == given.end() ? std::string() : it->second;
    };
    // Runs after the loop because it compares several headers, whatever their order in the
    // template; it sees defaults as well as entered fields.
    if (value_of("CATEGORY-OPERATOR") == "MULTI-OP" &&
        (value_of("CATEGORY-TRANSMITTER").empty() || value_of("OPERATORS").empty()))
        fail("MULTI-OPには送信機区分とOPERATORSが必要です。");

    // Only an estimate for the reservation. Columns of widths 5 and 2 give 9 + 6 + 3 = 18, while
    // such an X-QSO line takes 17 bytes, as no space follows the last column. The 4096 leaves room
    // for the head and headers.
    std::size_t line_width = 9;  // "X-QSO: " and CR LF
    for (const Document& c : t["columns"]) line_width += c["width"].get<std::size_t>() + 1;
    out.reserve(rows.size() * line_width + 4096);
    const bool band_fallback = cabrillo_lines(out, rows, draft, t);
    out.line("END-OF-LOG:");

    Written written{out.finish(), {}};
    // At most one of the two warnings appears: under this rule the band is written directly, and
    // the branch that sets the fallback flag is not reached.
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

}  // namespace kavlo::contest
