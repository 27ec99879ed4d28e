#include "interchange/exporting.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "interchange/adif_paper_qsl.h"
#include "interchange/hamlog_export_fields.h"
#include "interchange/ordered_tasks.h"
#include "platform/files.h"
#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/adif_modes.h"
#include "store/logfile/qsl_marks.h"
#include "store/logfile/remarks_sections.h"
#include "store/search/time_range.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"
#include "store/storage/summed_pieces.h"

namespace kavlo::interchange::exporting {
namespace fs = std::filesystem;
using namespace std::chrono;
using namespace store::kit;
using store::logfile::DateTime;
using store::logfile::QSO;
using store::storage::Repository;
using store::storage::Session;
namespace adif_modes = store::logfile::adif_modes;
namespace qsl_marks = store::logfile::qsl_marks;
namespace remarks_sections = store::logfile::remarks_sections;

namespace {

constexpr std::string_view NO_CONTACTS = "出力する交信がありません。";
constexpr std::string_view NO_FOLDER = "保存先フォルダーを指定してください。";

// ---- dates (the JST wall clock of a contact, and its UTC form) ------------------------------------

// "YYYY-MM-DD" and "HH:MM" as a wall-clock minute; nullopt when either does not read or names no day.
std::optional<local_time<minutes>> contact_minute(std::string_view date, std::string_view time) {
    const auto day = date.size() == 10 ? dates::iso_date_prefix(date) : std::nullopt;
    if (!day || time.size() != 5 || time[2] != ':') return std::nullopt;
    const auto h = dates::checked_number(time, 0, 2), mi = dates::checked_number(time, 3, 2);
    if (!h || !mi || *h > 23 || *mi > 59) return std::nullopt;
    return local_days{*day} + hours{*h} + minutes{*mi};
}

// contact_minute of a parsed record's date and time, read inline: nearly always the plain digits that
// the log reader checked; anything else takes the full reading.
std::optional<local_time<minutes>> record_minute(std::string_view date, std::string_view time) {
    if (date.size() != 10 || time.size() != 5 || date[4] != '-' || date[7] != '-' || time[2] != ':')
        return contact_minute(date, time);
    int digits[12];
    std::size_t n = 0;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) digits[n++] = date[at] - '0';
    for (const std::size_t at : {0, 1, 3, 4}) digits[n++] = time[at] - '0';
    for (const int digit : digits) {
        if (digit < 0 || digit > 9) return contact_minute(date, time);
    }
    const int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int m = digits[4] * 10 + digits[5], d = digits[6] * 10 + digits[7];
    const int h = digits[8] * 10 + digits[9], mi = digits[10] * 10 + digits[11];
    if (!dates::is_day(y, m, d) || h > 23 || mi > 59) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    return local_days{ymd} + hours{h} + minutes{mi};
}

// record_minute for many records in a row: records in file or time order mostly share the date of the
// one before, whose text and day are kept.
class MinuteReader {
  public:
    std::optional<local_time<minutes>> read(std::string_view date, std::string_view time) {
        if (known_ && date.size() == 10 && std::memcmp(date.data(), date_, 10) == 0) {
            if (const std::optional<int> clock = clock_minutes(time)) return day_ + minutes{*clock};
        }
        const std::optional<local_time<minutes>> minute = record_minute(date, time);
        if (minute && date.size() == 10) {
            std::memcpy(date_, date.data(), 10);
            day_ = floor<days>(*minute);
            known_ = true;
        }
        return minute;
    }

  private:
    bool known_ = false;  // date_ and day_ hold a date read before
    char date_[10] = {};
    local_days day_{};
};

local_time<minutes> checked_minute(std::string_view date, std::string_view time) {
    const auto minute = record_minute(date, time);
    if (!minute) {
        throw std::invalid_argument("交信日時を読み取れません: " + std::string(date) + " " +
                                    std::string(time));
    }
    return *minute;
}

// ---- selection ------------------------------------------------------------------------------------

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// The helper threads that open the selected logs.
constexpr std::size_t OPEN_THREADS = 4;

// One contact picked by the period, before its row is made.
struct Pick {
    std::int64_t minute;  // stamp, minutes of the local epoch
    std::uint32_t file;   // index into the files, which are in path-text order
    std::uint32_t line;   // line index in the file (0-based)
};

// ---- remarks targets -------------------------------------------------------------------------------

// A field of the ADIF record: its name, and its opening in the tag form ("<" name ":"), padded for
// copies of one fixed size.
struct FieldName {
    std::string_view name;
    std::array<char, 24> tag{};
    std::size_t tag_size = 0;
    // Its element in ADX around the value, padded the same way: an APP element for the fields of this
    // program's own (APP_KAVLO_...), else an element of the field's name.
    std::array<char, 64> adx_open{};
    std::size_t adx_open_size = 0;
    std::array<char, 24> adx_close{};
    std::size_t adx_close_size = 0;
    bool app = false;  // a field of this program's own, which ADX carries in any characters
    // Its values are made by this program from its own tables and digits (dates, times, ADIF bands,
    // modes and QSL flags, upper-case locators), never from a log's text: plain ASCII, never looked at.
    bool generated = false;
};

constexpr FieldName field_name(std::string_view name) {
    FieldName f{name};
    const auto put = [](auto& into, std::size_t& size, std::string_view text) {
        for (const char c : text) into[size++] = c;
    };
    put(f.tag, f.tag_size, "<");
    put(f.tag, f.tag_size, name);
    put(f.tag, f.tag_size, ":");
    if (name.starts_with("APP_KAVLO_")) {
        f.app = true;
        put(f.adx_open, f.adx_open_size, "      <APP PROGRAMID=\"KAVLO\" FIELDNAME=\"");
        put(f.adx_open, f.adx_open_size, name.substr(10));
        put(f.adx_open, f.adx_open_size, "\" TYPE=\"I\">");
        put(f.adx_close, f.adx_close_size, "</APP>\n");
    } else {
        put(f.adx_open, f.adx_open_size, "      <");
        put(f.adx_open, f.adx_open_size, name);
        put(f.adx_open, f.adx_open_size, ">");
        put(f.adx_close, f.adx_close_size, "</");
        put(f.adx_close, f.adx_close_size, name);
        put(f.adx_close, f.adx_close_size, ">\n");
    }
    return f;
}
static_assert(PROGRAM_ID == "KAVLO");

constexpr FieldName generated_field(std::string_view name) {
    FieldName f = field_name(name);
    f.generated = true;
    return f;
}

namespace adif_field {
constexpr FieldName QSO_DATE = generated_field("QSO_DATE"), TIME_ON = generated_field("TIME_ON"),
                    CALL = field_name("CALL"), STATION_CALLSIGN = field_name("STATION_CALLSIGN"),
                    BAND = generated_field("BAND"), MODE = generated_field("MODE"),
                    RST_SENT = field_name("RST_SENT"), RST_RCVD = field_name("RST_RCVD"),
                    QTH = field_name("QTH"), MY_QTH = field_name("APP_KAVLO_MY_QTH"),
                    JCCJCG = field_name("APP_KAVLO_JCCJCG"), STORED_MODE = field_name("APP_KAVLO_MODE"),
                    STORED_BAND = field_name("APP_KAVLO_BAND"), COMMENT = field_name("COMMENT"),
                    QSLMSG = field_name("QSLMSG"), RMKS1 = field_name("APP_KAVLO_RMKS1"),
                    RMKS2 = field_name("APP_KAVLO_RMKS2"), SUBMODE = generated_field("SUBMODE"),
                    LOTW_QSL_SENT = generated_field("LOTW_QSL_SENT"),
                    LOTW_QSL_RCVD = generated_field("LOTW_QSL_RCVD"),
                    EQSL_QSL_SENT = generated_field("EQSL_QSL_SENT"),
                    EQSL_QSL_RCVD = generated_field("EQSL_QSL_RCVD"), QSL_SENT = generated_field("QSL_SENT"),
                    QSL_SENT_VIA = generated_field("QSL_SENT_VIA"), QSL_RCVD = generated_field("QSL_RCVD"),
                    QSL_RCVD_VIA = generated_field("QSL_RCVD_VIA"),
                    GRIDSQUARE = generated_field("GRIDSQUARE");
// The ADX elements of QTH and COMMENT values with characters outside ASCII.
constexpr FieldName QTH_INTL = field_name("QTH_INTL"), COMMENT_INTL = field_name("COMMENT_INTL");
// The remarks targets, in the order of ADIF_REMARK_TARGETS (its last, NO_OUTPUT, is none).
constexpr const FieldName* REMARK_TARGETS[] = {&COMMENT, &QSLMSG, &RMKS1, &RMKS2};
}  // namespace adif_field

struct Targets {
    bool whole = true;                 // no mapping: the whole remarks column into COMMENT
    const FieldName* rmks1 = nullptr;  // nullptr for no output
    const FieldName* rmks2 = nullptr;
};

const FieldName* target_of(const std::optional<std::string>& chosen, const FieldName* fallback) {
    if (!chosen) return fallback;
    for (std::size_t i = 0; i < ADIF_REMARK_TARGETS.size(); ++i) {
        if (*chosen == ADIF_REMARK_TARGETS[i])
            return i < std::size(adif_field::REMARK_TARGETS) ? adif_field::REMARK_TARGETS[i] : nullptr;
    }
    throw std::invalid_argument("RMKSの出力先を選択してください: " + *chosen);
}

Targets targets_of(const std::optional<RemarkMapping>& mapping) {
    Targets t;
    if (!mapping) return t;
    t.whole = false;
    t.rmks1 = target_of(mapping->rmks1, &adif_field::COMMENT);
    t.rmks2 = target_of(mapping->rmks2, &adif_field::RMKS2);
    return t;
}

// ---- one record ----------------------------------------------------------------------------------

constexpr std::size_t MAX_FIELDS = 24;

// The fields of one contact. Names are the static field names of this file; values are views into the
// contact or into the translator's buffers, valid until the next contact is translated, so that a long
// export copies nothing per field.
struct Record {
    std::array<const FieldName*, MAX_FIELDS> fields;
    std::array<std::string_view, MAX_FIELDS> values;
    std::size_t size = 0;

    void add(const FieldName& field, std::string_view value) {
        if (value.empty()) return;
        fields[size] = &field;
        values[size] = value;
        ++size;
    }
    std::string_view name(std::size_t i) const { return fields[i]->name; }
};

// What a stored mode text gives, worked out once per distinct text of an export.
struct ModeInfo {
    std::optional<adif_modes::ModePair> pair;
    bool qualified = false;  // not itself a name of the mode table: the base mode stands for it
};

ModeInfo mode_info(std::string_view mode) {
    ModeInfo info;
    info.pair = adif_modes::mapping(mode);
    info.qualified = !adif_modes::lookup(text::to_upper(mode));
    return info;
}

// Equal texts, compared in place: the short texts of a record need no library call.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i == a.size();
}

std::string_view adif_band(std::string_view band) {
    for (const BandEntry& b : BANDS) {
        if (same_text(b.log, band)) return b.adif;
    }
    throw std::invalid_argument("ADIFのバンド対応が未定義です: " + std::string(band));
}

bool in_range(char c, char low, char high) { return c >= low && c <= high; }
char ascii_upper(char c) { return in_range(c, 'a', 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A locator of 4, 6 or 8 characters whose pairs are in order: letters A-R, digits, letters A-X,
// digits (either case).
bool is_locator(std::string_view s) {
    if (s.size() != 4 && s.size() != 6 && s.size() != 8) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = ascii_upper(s[i]);
        const bool ok = i / 2 == 0   ? in_range(c, 'A', 'R')
                        : i / 2 == 2 ? in_range(c, 'A', 'X')
                                     : in_range(c, '0', '9');
        if (!ok) return false;
    }
    return true;
}

// The text in the form it came from another program (remarks_sections::outside_form), as a view of
// itself when it holds none of the neutral forms (all of which hold the bytes EF BC), else of `buffer`.
std::string_view outside_view(std::string_view text, std::string& buffer) {
    if (text.find("\xEF\xBC") == std::string_view::npos) return text;
    buffer = remarks_sections::outside_form(text);
    return buffer;
}

// The fields of one contact as views: of a row's parsed log (nothing copied per contact) or of a QSO.
struct Contact {
    std::string_view date, time, band, mode, call, sent, received, his_qth, my_qth, remarks, code;

    static Contact of(const QSO& q) {
        return {q.date,     q.time,    q.band,   q.mode,    q.call, q.sent,
                q.received, q.his_qth, q.my_qth, q.remarks, q.code};
    }
    static Contact of(const LogRow& row) {
        using store::logfile::QsoField;
        return {row.field(QsoField::date),     row.field(QsoField::time),    row.field(QsoField::band),
                row.field(QsoField::mode),     row.field(QsoField::call),    row.field(QsoField::sent),
                row.field(QsoField::received), row.field(QsoField::his_qth), row.field(QsoField::my_qth),
                row.field(QsoField::remarks),  row.field(QsoField::code)};
    }
};

// Hashes texts and views alike, so that a view finds its text without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Translator {
  public:
    explicit Translator(const std::optional<RemarkMapping>& mapping) : targets_(targets_of(mapping)) {}

    // Fills `r` with the fields of one contact; value errors for a contact without ADIF form.
    void translate(std::string_view own, const Contact& q, Warnings& warnings, Record& r) {
        r.size = 0;
        const local_time<minutes> utc = jst_minute(q.date, q.time) - store::logfile::JST_OFFSET;
        const local_days utc_day = floor<days>(utc);
        if (utc_day != utc_day_) {
            const year_month_day ymd{utc_day};
            if (static_cast<int>(ymd.year()) < 1930) throw std::invalid_argument("ADIFで扱えない年です。");
            dates::put_digits(date_, static_cast<int>(ymd.year()), 4);
            dates::put_digits(date_ + 4, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
            dates::put_digits(date_ + 6, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
            utc_day_ = utc_day;
        }
        const std::string_view band = adif_band(q.band);
        const ModeInfo& mode = mode_of(q.mode);
        if (!mode.pair) {
            throw std::invalid_argument("ADIFのMODE対応が未定義です: " + std::string(q.mode) +
                                        "（原本は変更しません）");
        }
        if (mode.qualified && !mode_warned_) {
            warnings.emplace(MODE_WARNING);
            mode_warned_ = true;
        }

        const auto minute_of_day = static_cast<int>((utc - utc_day).count());
        dates::put_digits(time_, minute_of_day / 60, 2);
        dates::put_digits(time_ + 2, minute_of_day % 60, 2);
        time_[4] = time_[5] = '0';

        r.add(adif_field::QSO_DATE, std::string_view(date_, 8));
        r.add(adif_field::TIME_ON, std::string_view(time_, 6));
        r.add(adif_field::CALL, q.call);
        r.add(adif_field::STATION_CALLSIGN, own);
        r.add(adif_field::BAND, band);
        r.add(adif_field::MODE, mode.pair->mode);
        r.add(adif_field::RST_SENT, q.sent);
        r.add(adif_field::RST_RCVD, q.received);
        r.add(adif_field::QTH, q.his_qth);
        r.add(adif_field::MY_QTH, q.my_qth);
        r.add(adif_field::JCCJCG, q.code);
        r.add(adif_field::STORED_MODE, q.mode);
        r.add(adif_field::STORED_BAND, q.band);
        add_remarks(q.remarks, r);
        r.add(adif_field::SUBMODE, mode.pair->submode);

        const qsl_marks::TokenBits tokens = qsl_marks::token_bits(q.remarks);
        // Indexes into qsl_marks::METHODS.
        constexpr std::size_t LOTW = 4, EQSL = 5;
        if (tokens & qsl_marks::received_bit(LOTW)) {
            r.add(adif_field::LOTW_QSL_SENT, "Y");
            r.add(adif_field::LOTW_QSL_RCVD, "Y");
        }
        if (tokens & (qsl_marks::sent_bit(EQSL) | qsl_marks::received_bit(EQSL)))
            r.add(adif_field::EQSL_QSL_SENT, "Y");
        if (tokens & qsl_marks::received_bit(EQSL)) r.add(adif_field::EQSL_QSL_RCVD, "Y");
        const adif_paper_qsl::PaperFields paper =
            adif_paper_qsl::paper_fields(tokens, qsl_marks::marker_area(q.remarks), warnings);
        r.add(adif_field::QSL_SENT, paper.sent);
        r.add(adif_field::QSL_SENT_VIA, paper.sent_via);
        r.add(adif_field::QSL_RCVD, paper.received);
        r.add(adif_field::QSL_RCVD_VIA, paper.received_via);
        if (is_locator(q.his_qth)) {
            for (std::size_t i = 0; i < q.his_qth.size(); ++i) grid_[i] = ascii_upper(q.his_qth[i]);
            r.add(adif_field::GRIDSQUARE, std::string_view(grid_, q.his_qth.size()));
        }
    }

  private:
    // The contact's JST minute (checked_minute).
    local_time<minutes> jst_minute(std::string_view date, std::string_view time) {
        const std::optional<local_time<minutes>> minute = minutes_.read(date, time);
        return minute ? *minute : checked_minute(date, time);
    }

    // RMKS1 and RMKS2, each trimmed, into their targets; a second text for a target already set is
    // joined to the first with " / ". Text that came from another program leaves in the form it came
    // (remarks_sections::outside_form; its neutral forms all hold the bytes EF BC).
    void add_remarks(std::string_view remarks, Record& r) {
        if (targets_.whole) {
            r.add(adif_field::COMMENT, outside_view(remarks, whole_));
            return;
        }
        std::string_view rmks1 = text::trim(remarks), rmks2;
        if (remarks.find("<<RMKS") != std::string_view::npos) {
            remarks_sections::UiParts parts = remarks_sections::split_for_ui(remarks);
            rmks1_ = std::move(parts.rmks1);
            rmks2_ = std::move(parts.rmks2);
            rmks1 = text::trim(rmks1_);
            rmks2 = text::trim(rmks2_);
        }
        rmks1 = outside_view(rmks1, outside1_);
        rmks2 = outside_view(rmks2, outside2_);
        if (targets_.rmks1) r.add(*targets_.rmks1, rmks1);
        if (!targets_.rmks2 || rmks2.empty()) return;
        for (std::size_t i = 0; i < r.size; ++i) {
            if (r.fields[i] == targets_.rmks2) {
                joined_.assign(r.values[i]);
                joined_ += " / ";
                joined_ += rmks2;
                r.values[i] = joined_;
                return;
            }
        }
        r.add(*targets_.rmks2, rmks2);
    }

    const ModeInfo& mode_of(std::string_view mode) {
        // A log holds a handful of modes: the first ones met are looked at in place.
        for (std::size_t i = 0; i < known_; ++i) {
            if (same_text(recent_[i].first, mode)) return *recent_[i].second;
        }
        auto it = modes_.find(mode);
        if (it == modes_.end()) it = modes_.emplace(std::string(mode), mode_info(mode)).first;
        // Elements of the map keep their place, so the pointers stay good.
        if (known_ < recent_.size()) recent_[known_++] = {it->first, &it->second};
        return it->second;
    }

    Targets targets_;
    std::unordered_map<std::string, ModeInfo, TextHash, std::equal_to<>> modes_;
    std::array<std::pair<std::string_view, const ModeInfo*>, 16> recent_{};
    std::size_t known_ = 0;
    char date_[8] = {};
    char time_[6] = {};
    char grid_[8] = {};
    MinuteReader minutes_;
    local_days utc_day_{days::min()};  // the day date_ holds
    bool mode_warned_ = false;
    std::string rmks1_, rmks2_, outside1_, outside2_, joined_, whole_;
};

// ---- the two forms ---------------------------------------------------------------------------------

constexpr std::string_view ADI_TEXT =
    "ADIに日本語・制御文字は出力できません。日本語を保持する場合はADXを選んでください。";
constexpr std::string_view ADX_CONTROL = "出力できない制御文字があります。";

void append_number(std::string& out, std::size_t n) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

// Eight bytes at a time, for the checks of every value of an export.
constexpr std::uint64_t EACH_BYTE = 0x0101010101010101ULL, HIGH_BITS = 0x8080808080808080ULL;
std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}
// High bits set (for at least one byte) when a byte of the word is below `n` (n <= 128), or above `n`
// (n <= 127), or equal to `c`; clear otherwise.
constexpr std::uint64_t byte_below(std::uint64_t x, unsigned n) {
    return (x - EACH_BYTE * n) & ~x & HIGH_BITS;
}
constexpr std::uint64_t byte_above(std::uint64_t x, unsigned n) {
    return ((x + EACH_BYTE * (127 - n)) | x) & HIGH_BITS;
}
constexpr std::uint64_t byte_equal(std::uint64_t x, unsigned char c) {
    return byte_below(x ^ (EACH_BYTE * c), 1);
}

// Calls `test` with words covering every byte of the text once or more and ORs what it returns. The
// tests ask whether any byte is of a kind, so bytes may be seen twice (the last word overlaps the one
// before; a short text is read in two overlapping halves or byte by byte) and the rest of a short
// text's word is filled with spaces, which no test looks for.
template <typename Test>
std::uint64_t each_word(std::string_view s, Test&& test) {
    const std::size_t n = s.size();
    const char* p = s.data();
    if (n < 8) {
        constexpr std::uint64_t SPACES = EACH_BYTE * ' ';
        if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            return test(head | (std::uint64_t{tail} << 32));
        }
        if (n == 0) return test(SPACES);
        const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
        return test((SPACES & ~std::uint64_t{0xFFFFFF}) | byte(p[0]) | (byte(p[n / 2]) << 8) |
                    (byte(p[n - 1]) << 16));
    }
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) found |= test(load_word(p + i));
    if (i < n) found |= test(load_word(p + n - 8));
    return found;
}

// Every byte a character from 32 to 126: what the tag form can hold.
bool printable_ascii(std::string_view s) {
    return each_word(s, [](std::uint64_t x) { return byte_below(x, 32) | byte_above(x, 126); }) == 0;
}

// The log holds another program's "|" as "｜" (its field separator cannot stand in a value); the tag
// form gives it back as "|". The record with every "｜" so written, its changed values held in `held`;
// nothing when no value holds one. Only a record that is not printable ASCII is looked at again.
constexpr std::string_view FULL_WIDTH_BAR = "\xEF\xBD\x9C";
std::optional<Record> with_ascii_bars(const Record& r, std::array<std::string, MAX_FIELDS>& held) {
    std::optional<Record> out;
    for (std::size_t i = 0; i < r.size; ++i) {
        const std::string_view v = r.values[i];
        std::size_t at = v.find(FULL_WIDTH_BAR);
        if (at == std::string_view::npos) continue;
        if (!out) out = r;
        std::string& text = held[i];
        text.clear();
        std::size_t from = 0;
        for (; at != std::string_view::npos; at = v.find(FULL_WIDTH_BAR, from)) {
            text.append(v.substr(from, at - from));
            text += '|';
            from = at + FULL_WIDTH_BAR.size();
        }
        text.append(v.substr(from));
        out->values[i] = text;
    }
    return out;
}

// The refusal of the first value that the tag form cannot hold, or empty text.
std::string adi_problem(const Record& r) {
    for (std::size_t i = 0; i < r.size; ++i) {
        if (!printable_ascii(r.values[i])) {
            std::array<std::string, MAX_FIELDS> held;
            if (const std::optional<Record> bars = with_ascii_bars(r, held)) return adi_problem(*bars);
            return std::string(ADI_TEXT);
        }
    }
    return {};
}

// Copies a text without a library call for the short ones: most values of a record are a few bytes.
char* put_text(char* p, std::string_view s) {
    const std::size_t n = s.size();
    const char* from = s.data();
    if (n > 32) {
        std::memcpy(p, from, n);
    } else if (n > 16) {
        // A Japanese place name or remark: two overlapping copies of sixteen bytes.
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(p, head, 16);
        std::memcpy(p + n - 16, tail, 16);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(p, &head, 8);
        std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) p[i] = from[i];
    }
    return p + n;
}

// Appends the record in the tag form and returns empty text; or, when a value holds a character the
// tag form cannot hold, takes the record back and returns the refusal.
std::string write_adi(std::string& out, const Record& r) {
    // The record's bytes are counted first and written into room made once, with room to spare for
    // the fixed-size copies of the tags.
    constexpr std::string_view END = "<EOR>\r\n";
    constexpr std::size_t SPARE = sizeof(FieldName::tag);
    std::size_t total = END.size();
    for (std::size_t i = 0; i < r.size; ++i) {
        std::size_t digits = 1;
        for (std::size_t n = r.values[i].size(); n >= 10; n /= 10) ++digits;
        total += r.fields[i]->tag_size + digits + 1 + r.values[i].size();
    }
    const std::size_t start = out.size();
    out.resize(start + total + SPARE);
    char* const first = out.data() + start;
    char* p = first;
    for (std::size_t i = 0; i < r.size; ++i) {
        const FieldName& field = *r.fields[i];
        std::memcpy(p, field.tag.data(), SPARE);
        p += field.tag_size;
        const std::size_t n = r.values[i].size();
        if (n < 10) {
            *p++ = static_cast<char>('0' + n);
        } else if (n < 100) {
            *p++ = static_cast<char>('0' + n / 10);
            *p++ = static_cast<char>('0' + n % 10);
        } else {
            p = std::to_chars(p, p + 20, n).ptr;
        }
        *p++ = '>';
        std::memcpy(p, r.values[i].data(), n);
        p += n;
    }
    std::memcpy(p, END.data(), END.size());
    p += END.size();
    const auto length = static_cast<std::size_t>(p - first);
    out.resize(start + length);
    // Names, lengths and brackets are printable ASCII, so the record before its line end holds a
    // character outside 32 to 126 exactly when a value does.
    if (printable_ascii({first, length - 2})) return {};
    out.resize(start);
    std::array<std::string, MAX_FIELDS> held;
    if (const std::optional<Record> bars = with_ascii_bars(r, held)) return write_adi(out, *bars);
    return std::string(ADI_TEXT);
}

// High bits set when a byte of the word is "<" (3C) or ">" (3E), the two bytes that turn into 3E with
// bit 1 set.
constexpr std::uint64_t angle_bracket(std::uint64_t x) { return byte_equal(x | (EACH_BYTE * 2), '>'); }
static_assert(angle_bracket(EACH_BYTE * '<') != 0 && angle_bracket(EACH_BYTE * '>') != 0 &&
              angle_bracket(EACH_BYTE * '=') == 0 && angle_bracket(EACH_BYTE * '?') == 0 &&
              angle_bracket(EACH_BYTE * 0xBC) == 0 && angle_bracket(EACH_BYTE * 0xBE) == 0);

// A value ADX holds as it is: ASCII text without control characters or markup, as most values are.
bool adx_plain(std::string_view v) {
    return each_word(v, [](std::uint64_t x) {
               return byte_below(x, 32) | (x & HIGH_BITS) | byte_equal(x, '&') | angle_bracket(x);
           }) == 0;
}

// What ADX makes of a value that is not plain, from one more look at its bytes.
struct AdxValue {
    bool control = false;  // a character below 32, or U+FFFE or U+FFFF (EF BF BE, EF BF BF)
    bool ascii = true;
    bool markup = false;  // "&", "<" or ">", escaped as element text
};

AdxValue adx_value(std::string_view v) {
    // Each kind of byte sets a bit of its own in the byte where it is found (bit 0: a control
    // character, 1: outside ASCII, 2: markup, 3: EF, the lead byte of U+FFFE and U+FFFF), so one scan
    // answers every question.
    const std::uint64_t kinds = each_word(v, [](std::uint64_t x) {
        return (byte_below(x, 32) >> 7) | ((x & HIGH_BITS) >> 6) |
               ((byte_equal(x, '&') | angle_bracket(x)) >> 5) | (byte_equal(x, 0xEF) >> 4);
    });
    AdxValue out;
    out.control = (kinds & EACH_BYTE) != 0;
    out.ascii = (kinds & (EACH_BYTE << 1)) == 0;
    out.markup = (kinds & (EACH_BYTE << 2)) != 0;
    if (!out.control && (kinds & (EACH_BYTE << 3)) != 0) {
        out.control = v.find("\xEF\xBF\xBE") != std::string_view::npos ||
                      v.find("\xEF\xBF\xBF") != std::string_view::npos;
    }
    return out;
}

// The element a value that is not plain is written in (QTH_INTL, COMMENT_INTL for non-ASCII text), or
// nullptr with the refusal when ADX cannot hold it.
const FieldName* adx_element(const FieldName* field, const AdxValue& value, std::string& problem) {
    if (value.control) {
        problem = ADX_CONTROL;
        return nullptr;
    }
    if (value.ascii || field->app) return field;
    if (field == &adif_field::QTH) return &adif_field::QTH_INTL;
    if (field == &adif_field::COMMENT) return &adif_field::COMMENT_INTL;
    problem = std::string(field->name) + "はASCII文字が必要です。";
    return nullptr;
}

// The refusal of the first value ADX cannot hold, or empty text.
std::string adx_problem(const Record& r) {
    std::string problem;
    for (std::size_t i = 0; i < r.size; ++i) {
        if (!r.fields[i]->generated && !adx_plain(r.values[i]) &&
            !adx_element(r.fields[i], adx_value(r.values[i]), problem))
            break;
    }
    return problem;
}

// The most bytes a record can take in ADX with the fixed-size copies of its element tags: each value
// at most five times its length once escaped ("&" as "&amp;").
constexpr std::string_view ADX_RECORD_OPEN = "    <RECORD>\n", ADX_RECORD_CLOSE = "    </RECORD>\n";
std::size_t adx_room(const Record& r) {
    std::size_t values = 0;
    for (std::size_t i = 0; i < r.size; ++i) values += r.values[i].size();
    return ADX_RECORD_OPEN.size() + ADX_RECORD_CLOSE.size() +
           r.size * (sizeof(FieldName::adx_open) + sizeof(FieldName::adx_close)) + 5 * values;
}

// The value as element text with "&", "<" and ">" escaped (text::append_markup_escaped without
// quotes).
char* put_adx_escaped(char* p, std::string_view value) {
    for (const char c : value) {
        const std::string_view entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "";
        if (entity.empty()) {
            *p++ = c;
        } else {
            std::memcpy(p, entity.data(), entity.size());
            p += entity.size();
        }
    }
    return p;
}

// Writes the record's elements at `p`, where adx_room(r) bytes are free, and returns their end; or
// returns nullptr with the refusal of the first value ADX cannot hold (the bytes written so far are
// then left behind the caller's end, as if never written).
char* write_adx(char* p, const Record& r, std::string& problem) {
    std::memcpy(p, ADX_RECORD_OPEN.data(), ADX_RECORD_OPEN.size());
    p += ADX_RECORD_OPEN.size();
    for (std::size_t i = 0; i < r.size; ++i) {
        const std::string_view value = r.values[i];
        const FieldName* element = r.fields[i];
        bool markup = false;
        if (!element->generated && !adx_plain(value)) {
            const AdxValue kind = adx_value(value);
            element = adx_element(element, kind, problem);
            if (!element) return nullptr;
            markup = kind.markup;
        }
        std::memcpy(p, element->adx_open.data(), sizeof(element->adx_open));
        p += element->adx_open_size;
        p = markup ? put_adx_escaped(p, value) : put_text(p, value);
        std::memcpy(p, element->adx_close.data(), sizeof(element->adx_close));
        p += element->adx_close_size;
    }
    std::memcpy(p, ADX_RECORD_CLOSE.data(), ADX_RECORD_CLOSE.size());
    return p + ADX_RECORD_CLOSE.size();
}

std::string adi_header() {
    std::string out = "Kavlo export\r\n<ADIF_VER:";
    append_number(out, adif_modes::ADIF_VERSION.size());
    out += '>';
    out += adif_modes::ADIF_VERSION;
    out += "<PROGRAMID:5>KAVLO<PROGRAMVERSION:4>1.00<EOH>\r\n";
    return out;
}

std::string adx_header() {
    std::string out = "<?xml version='1.0' encoding='utf-8'?>\n<ADX>\n  <HEADER>\n    <ADIF_VER>";
    out += adif_modes::ADIF_VERSION;
    out += "</ADIF_VER>\n    <PROGRAMID>";
    out += PROGRAM_ID;
    out += "</PROGRAMID>\n    <PROGRAMVERSION>";
    out += PROGRAM_VERSION;
    out += "</PROGRAMVERSION>\n  </HEADER>\n  <RECORDS>\n";
    return out;
}

// ---- output names -----------------------------------------------------------------------------------

std::string local_stamp(system_clock::time_point now) {
    const local_time<microseconds> local = platform::to_local_time(now);
    const local_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> clock{floor<seconds>(local - day)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buf;
}

std::string own_part(const std::vector<LogRow>& rows) {
    std::string own = "multi";
    if (!rows.empty() && std::all_of(rows.begin(), rows.end(),
                                     [&](const LogRow& r) { return r.own() == rows.front().own(); })) {
        own = rows.front().own();
    }
    std::replace(own.begin(), own.end(), '/', '-');
    return own;
}

}  // namespace

// ---- selection ---------------------------------------------------------------------------------------

DateTime stamp(const QSO& qso) { return stamp(qso.date, qso.time); }

DateTime stamp(std::string_view date, std::string_view time) {
    return DateTime{time_point_cast<microseconds>(checked_minute(date, time)), std::nullopt};
}

std::pair<Sessions, std::vector<LogRow>> select_rows(Repository& repo, const std::vector<fs::path>& paths,
                                                     std::string_view start, std::string_view end,
                                                     std::optional<std::int64_t> latest) {
    const std::optional<DateTime> low = store::search::boundary_datetime(start, false);
    const std::optional<DateTime> high = store::search::boundary_datetime(end, true);
    if (low && high && low->local > high->local) {
        throw std::invalid_argument("開始日時は終了日時以前にしてください。");
    }
    if (latest && *latest < 1) throw std::invalid_argument("最新件数は1以上です。");

    std::vector<std::pair<std::string, fs::path>> files;
    for (const fs::path& p : paths) {
        fs::path file = resolved(p);
        files.emplace_back(path_utf8(file), std::move(file));
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                files.end());

    // Oldest first; one minute in the order of the path texts, then of the lines.
    const auto earlier = [](const Pick& a, const Pick& b) {
        if (a.minute != b.minute) return a.minute < b.minute;
        if (a.file != b.file) return a.file < b.file;
        return a.line < b.line;
    };
    Sessions sessions;
    std::vector<std::shared_ptr<const store::search::RowSource>> sources;
    std::vector<std::vector<Pick>> file_picks;
    std::size_t picked = 0;
    struct Opened {
        std::shared_ptr<Session> session;
        std::shared_ptr<const store::search::RowSource> source;
        std::vector<Pick> picks;  // the file's contacts within the period, sorted
    };
    // The logs are opened side by side (a cold export is bound by parsing, which each file needs
    // alone) and taken in path order, so the first refused log in that order is the one named. Each
    // file's contacts are picked and sorted beside its parse too, nearly in order already; the years
    // of a logbook seldom overlap, so that the whole is then mostly in order as well.
    ordered_tasks::run_in_order<MinuteReader>(
        files.size(),
        [&](MinuteReader& minutes, std::size_t index) {
            const fs::path& file = files[index].second;
            const auto identity = store::storage::file_identity(file);
            if (!identity) throw std::invalid_argument("自局を特定できないログ名です。");
            // Through the cache of parsed logs: a log read before and unchanged since (its stamp and
            // bytes, or its settled status) is neither copied nor parsed again, as a wizard selects the
            // same logs again and again.
            auto session = std::make_shared<Session>(store::search::cached_open(repo, file));
            if (!session->snapshot.data) throw StorageError("選択したログが見つかりません。");
            if (!session->log.issues().empty()) {
                throw InvalidLog(path_utf8(file.filename()) + "に要確認行があります。出力を停止しました。");
            }
            auto source = store::search::row_source(identity->station, session->path, session->log);
            std::vector<Pick> own;
            const store::logfile::Log& log = session->log;
            own.reserve(log.record_count());
            for (std::size_t i = 0, lines = log.line_count(); i < lines; ++i) {
                if (!log.has_qso(i)) continue;
                const auto minute = minutes.read(log.field(i, 0), log.field(i, 1));
                if (!minute) continue;  // never for a parsed record: the parse checks both
                const auto moment = time_point_cast<microseconds>(*minute);
                if ((low && moment < low->local) || (high && moment > high->local)) continue;
                own.push_back(Pick{minute->time_since_epoch().count(), static_cast<std::uint32_t>(index),
                                   static_cast<std::uint32_t>(i)});
            }
            if (!std::is_sorted(own.begin(), own.end(), earlier)) std::sort(own.begin(), own.end(), earlier);
            return Opened{std::move(session), std::move(source), std::move(own)};
        },
        [&](std::size_t, Opened& opened) {
            picked += opened.picks.size();
            file_picks.push_back(std::move(opened.picks));
            sources.push_back(std::move(opened.source));
            sessions.push_back(std::move(opened.session));
        },
        OPEN_THREADS);
    std::vector<Pick> picks;
    picks.reserve(picked);
    for (std::vector<Pick>& own : file_picks) {
        picks.insert(picks.end(), own.begin(), own.end());
        std::vector<Pick>().swap(own);
    }
    if (!std::is_sorted(picks.begin(), picks.end(), earlier)) std::sort(picks.begin(), picks.end(), earlier);
    if (latest && static_cast<std::uint64_t>(*latest) < picks.size()) {
        picks.erase(picks.begin(), picks.end() - static_cast<std::ptrdiff_t>(*latest));
    }
    if (picks.empty()) throw std::invalid_argument(std::string(NO_CONTACTS));

    std::vector<LogRow> rows;
    rows.reserve(picks.size());
    for (const Pick& p : picks) rows.emplace_back(sources[p.file], p.line);
    return {std::move(sessions), std::move(rows)};
}

// ---- the prepared export ------------------------------------------------------------------------------

namespace {
// The bytes of the rows in the format (`data` when given, else to `sink`, else only checked); the
// warnings.
std::vector<std::string> format_bytes(const std::vector<LogRow>& rows, std::string_view format,
                                      const std::optional<RemarkMapping>& mapping, std::string* data,
                                      const store::storage::SummedSink* sink);

void check_format(std::string_view format, const std::vector<LogRow>& rows) {
    if (format != "adi" && format != "adx" && format != "csv")
        throw std::invalid_argument("未対応の出力形式です。");
    if (rows.empty()) throw std::invalid_argument(std::string(NO_CONTACTS));
}
}  // namespace

ExportPlan prepare_rows(Sessions sessions, std::vector<LogRow> rows, std::string_view format,
                        const std::optional<RemarkMapping>& mapping, bool streamed) {
    check_format(format, rows);
    std::string data;
    std::vector<std::string> warnings =
        format_bytes(rows, format, mapping, streamed ? nullptr : &data, nullptr);
    return ExportPlan{std::move(sessions), std::move(rows), std::move(data), std::string(format),
                      std::move(warnings), mapping,         streamed};
}

ExportPlan prepare(Repository& repo, const std::vector<fs::path>& paths, std::string_view format,
                   std::string_view start, std::string_view end, std::optional<std::int64_t> latest,
                   const std::optional<RemarkMapping>& mapping, bool streamed) {
    auto [sessions, rows] = select_rows(repo, paths, start, end, latest);
    return prepare_rows(std::move(sessions), std::move(rows), format, mapping, streamed);
}

// ---- output ---------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view NAMES_EXHAUSTED = "出力ファイル名を確保できません。";

// The checks of a save before anything is written: the folder, then every source log unchanged.
// Returns the folder made absolute.
fs::path checked_folder(const ExportPlan& plan, const fs::path& folder) {
    if (text::trim(path_utf8(folder)).empty()) throw std::invalid_argument(std::string(NO_FOLDER));
    fs::path dir = fs::absolute(folder);
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw std::invalid_argument("存在する出力先フォルダーを指定してください。");
    // Side by side, as the logs were opened; the first changed log in path order is the one named.
    ordered_tasks::run_in_order<char>(
        plan.sessions.size(),
        [&](char&, std::size_t index) {
            const Session& session = *plan.sessions[index];
            session.snapshot.check(session.path);
            return true;
        },
        [](std::size_t, bool) {}, OPEN_THREADS);
    return dir;
}

std::string output_stem(const ExportPlan& plan, const Clock& clock) {
    return "Kavlo_" + own_part(plan.rows) + "_" + local_stamp(clock ? clock() : system_clock::now());
}

// The bytes made from the rows straight into the temporary file that takes the name once complete;
// a refused row leaves no file. The warnings go to `warnings` when given.
fs::path save_streamed(const ExportPlan& plan, const fs::path& dir, const std::string& stem,
                       std::vector<std::string>* warnings) {
    return create_numbered_with(
        dir, stem, plan.extension,
        [&](const fs::path& target) {
            store::storage::create_streamed_summed(target, [&](const store::storage::SummedSink& sink) {
                std::vector<std::string> made =
                    format_bytes(plan.rows, plan.extension, plan.mapping, nullptr, &sink);
                if (warnings) *warnings = std::move(made);
            });
        },
        NAMES_EXHAUSTED);
}

}  // namespace

fs::path save(const ExportPlan& plan, const fs::path& folder, const Clock& clock) {
    const fs::path dir = checked_folder(plan, folder);
    const std::string stem = output_stem(plan, clock);
    if (!plan.streamed) return create_numbered(dir, stem, plan.extension, plan.data, NAMES_EXHAUSTED);
    return save_streamed(plan, dir, stem, nullptr);
}

SavedExport prepare_and_save(Repository& repo, const std::vector<fs::path>& paths, std::string_view format,
                             const fs::path& folder, std::string_view start, std::string_view end,
                             std::optional<std::int64_t> latest, const std::optional<RemarkMapping>& mapping,
                             const Clock& clock) {
    auto [sessions, rows] = select_rows(repo, paths, start, end, latest);
    check_format(format, rows);
    SavedExport saved{
        ExportPlan{std::move(sessions), std::move(rows), {}, std::string(format), {}, mapping, true}, {}};
    const ExportPlan& plan = saved.plan;
    fs::path dir;
    try {
        dir = checked_folder(plan, folder);
    } catch (...) {
        // Preparing first, as `prepare` and `save` do, would have refused a row before the folder.
        (void)format_bytes(plan.rows, plan.extension, plan.mapping, nullptr, nullptr);
        throw;
    }
    saved.path = save_streamed(plan, dir, output_stem(plan, clock), &saved.plan.warnings);
    return saved;
}

fs::path create_numbered(const fs::path& dir, std::string_view stem, std::string_view extension,
                         std::string_view data, std::string_view exhausted) {
    return create_numbered_with(
        dir, stem, extension,
        [&](const fs::path& target) {
            store::storage::replace_bytes(target, data, store::storage::Snapshot{});
        },
        exhausted);
}

fs::path create_numbered_with(const fs::path& dir, std::string_view stem, std::string_view extension,
                              const std::function<void(const fs::path&)>& create,
                              std::string_view exhausted) {
    std::error_code error;
    for (int counter = 0; counter <= 9999; ++counter) {
        std::string name(stem);
        if (counter > 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "_%03d", counter);
            name += buf;
        }
        if (!extension.empty()) {
            name += '.';
            name += extension;
        }
        const fs::path target = dir / utf8_path(name);
        // A dangling link takes its name too: nothing is ever written through it.
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found) continue;
        try {
            create(target);
            return target;
        } catch (const ExternalChange&) {
            // Another file took the name meanwhile: the next candidate.
        }
    }
    throw StorageError(std::string(exhausted));
}

// ---- ADIF and ADX ---------------------------------------------------------------------------------------

AdifFields adif_fields(std::string_view own, const QSO& qso, Warnings& warnings,
                       const std::optional<RemarkMapping>& mapping) {
    Translator translator(mapping);
    Record record;
    translator.translate(own, Contact::of(qso), warnings, record);
    AdifFields out;
    out.reserve(record.size);
    for (std::size_t i = 0; i < record.size; ++i) out.emplace_back(record.name(i), record.values[i]);
    return out;
}

namespace {

// Where a writer's bytes go: into one string (the plan that holds its file), to a sink block by block
// (a file written as it is made; each block comes with its read-back sum, worked out on the helper
// thread that made it), or nowhere (the checks alone).
class Output {
  public:
    Output(std::string* whole, const store::storage::SummedSink* sink) : whole_(whole), sink_(sink) {}
    bool wanted() const { return whole_ || sink_; }
    bool whole() const { return whole_ != nullptr; }
    std::string& text() { return whole_ ? *whole_ : piece_; }
    // The bytes of a block of records with their sum (store::storage::piece_sum), after everything
    // written before.
    void put(std::string_view bytes, std::uint64_t sum) {
        if (whole_) {
            whole_->append(bytes);
        } else if (sink_) {
            flush();
            (*sink_)(bytes, sum);
        }
    }
    void flush() {
        if (sink_ && !piece_.empty()) (*sink_)(piece_, store::storage::piece_sum(piece_));
        piece_.clear();
    }

  private:
    std::string* whole_;
    const store::storage::SummedSink* sink_;
    std::string piece_;
};

// The rows are translated and written a block at a time, the blocks side by side on helper threads
// (ordered_tasks), and taken in row order; a block is about a megabyte of its format, and the blocks
// made ahead of the one being written stay few, so memory stays far below the file's size. Blocks of
// this size are still in the processor's cache when they are written out, and the fresh memory they
// take stays small (larger ones measured more page faults and more time; smaller ones, more hand-overs).
constexpr std::size_t ADX_BLOCK_ROWS = 2048;
constexpr std::size_t ADI_BLOCK_ROWS = 4096;
constexpr std::size_t HAMLOG_BLOCK_ROWS = 8192;
constexpr std::size_t EXPORT_THREADS = 3;
// A block's string is sized once its first records are written.
constexpr std::size_t BLOCK_ESTIMATE_AFTER = 64;

std::size_t export_blocks(const std::vector<LogRow>& rows, std::size_t block_rows) {
    return (rows.size() + block_rows - 1) / block_rows;
}

// A block's string, sized from its first records: one allocation close to its final size.
void reserve_for_block(std::string& out, std::size_t written, std::size_t left) {
    const double per_record = static_cast<double>(out.size()) / static_cast<double>(written);
    out.reserve(out.size() + static_cast<std::size_t>(per_record * 1.05 * static_cast<double>(left)) + 256);
}

// The strings of the blocks, handed back once their bytes are written and taken again by the next
// blocks: memory touched once, as a first touch of a page costs more than the writing into it.
class BlockBuffers {
  public:
    std::string take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return {};
        std::string out = std::move(free_.back());
        free_.pop_back();
        return out;
    }
    // Handed back as they are: the taker clears them or writes over them.
    void give(std::string&& bytes) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(bytes));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> free_;
};

// One block of the ADIF file: its bytes (when wanted), its rows' warnings and the first refusal of a
// value's characters, after which the block's rows are only translated.
struct AdifBlock {
    std::string bytes;
    std::uint64_t sum = 0;  // the bytes' read-back sum, when they go to a file as they are made
    Warnings warnings;
    std::string problem;
};

// `summed`: the bytes go to a file as they are made, with their sum worked out here.
AdifBlock adif_block(const std::vector<LogRow>& rows, std::size_t block, bool adx, bool wanted, bool summed,
                     Translator& translator, BlockBuffers& buffers) {
    AdifBlock out;
    if (wanted) out.bytes = buffers.take();
    // ADI appends to the string; ADX writes through a cursor into the string held at its full length,
    // room made ahead of each record, so no byte is set before it is written, and the length is cut to
    // what was written at the end.
    if (!adx) out.bytes.clear();
    std::size_t used = 0;
    Record record;
    const std::size_t block_rows = adx ? ADX_BLOCK_ROWS : ADI_BLOCK_ROWS;
    const std::size_t first = block * block_rows, last = std::min(rows.size(), first + block_rows);
    for (std::size_t i = first; i < last; ++i) {
        const LogRow& row = rows[i];
        translator.translate(row.own(), Contact::of(row), out.warnings, record);
        if (!out.problem.empty()) continue;
        if (adx && wanted) {
            const std::size_t room = adx_room(record);
            if (used + room > out.bytes.size())
                out.bytes.resize(std::max(used + room, out.bytes.size() + out.bytes.size() / 2));
            if (char* end = write_adx(out.bytes.data() + used, record, out.problem))
                used = static_cast<std::size_t>(end - out.bytes.data());
        } else if (adx) {
            out.problem = adx_problem(record);
        } else {
            out.problem = wanted ? write_adi(out.bytes, record) : adi_problem(record);
        }
        if (wanted && i == first + BLOCK_ESTIMATE_AFTER && out.problem.empty()) {
            if (adx) {
                const double per_record = static_cast<double>(used) / static_cast<double>(i + 1 - first);
                const auto whole =
                    used + static_cast<std::size_t>(per_record * 1.05 * static_cast<double>(last - i - 1)) +
                    256;
                if (whole > out.bytes.size()) out.bytes.resize(whole);
            } else {
                reserve_for_block(out.bytes, i + 1 - first, last - i - 1);
            }
        }
    }
    if (adx && wanted) out.bytes.resize(used);
    if (summed && out.problem.empty()) out.sum = store::storage::piece_sum(out.bytes);
    return out;
}

// The ADIF file of the rows into `output`; returns the sorted distinct warnings.
std::vector<std::string> adif_into(const std::vector<LogRow>& rows, bool adx,
                                   const std::optional<RemarkMapping>& mapping, Output& output) {
    Warnings warnings;
    std::string& out = output.text();
    if (output.wanted()) out += adx ? adx_header() : adi_header();
    const bool wanted = output.wanted(), summed = wanted && !output.whole();
    // Translation goes on past a character problem: a contact without ADIF form is reported first, as
    // the blocks' errors are raised in row order.
    std::string problem;
    BlockBuffers buffers;
    const std::size_t block_rows = adx ? ADX_BLOCK_ROWS : ADI_BLOCK_ROWS;
    ordered_tasks::run_in_order<std::optional<Translator>>(
        export_blocks(rows, block_rows),
        [&](std::optional<Translator>& translator, std::size_t block) {
            if (!translator) translator.emplace(mapping);
            return adif_block(rows, block, adx, wanted, summed, *translator, buffers);
        },
        [&](std::size_t block, AdifBlock& made) {
            warnings.merge(made.warnings);
            if (!problem.empty()) return;
            if (!made.problem.empty()) {
                problem = std::move(made.problem);
                return;
            }
            if (!wanted) return;
            output.put(made.bytes, made.sum);
            buffers.give(std::move(made.bytes));
            // The first block tells the size of the rest: one allocation close to the file's size
            // instead of doublings that hold the old buffer beside the new one.
            const std::size_t done = (block + 1) * block_rows;
            if (block == 0 && output.whole() && rows.size() > done)
                reserve_for_block(out, done, rows.size() - done);
        },
        EXPORT_THREADS);
    if (!problem.empty()) throw std::invalid_argument(problem);
    if (adx && output.wanted()) out += "  </RECORDS>\n</ADX>";
    output.flush();
    return std::vector<std::string>(warnings.begin(), warnings.end());
}

}  // namespace

std::pair<std::string, std::vector<std::string>> adif(const std::vector<LogRow>& rows, bool adx,
                                                      const std::optional<RemarkMapping>& mapping) {
    std::string data;
    Output output(&data, nullptr);
    std::vector<std::string> warnings = adif_into(rows, adx, mapping, output);
    return {std::move(data), std::move(warnings)};
}

// ---- HAMLOG CSV ------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t HAMLOG_COLUMNS = 15;

// HAMLOG's initial and largest widths in CP932 bytes, by column (0: no limit).
struct Width {
    std::size_t initial = 0, largest = 0;
};
constexpr std::array<Width, HAMLOG_COLUMNS> HAMLOG_WIDTHS = {{
    {},         // Call
    {},         // Date
    {},         // Time
    {3, 12},    // His
    {3, 12},    // My
    {7, 16},    // Freq
    {4, 16},    // Mode
    {},         // Code
    {},         // GL
    {},         // QSL
    {12, 64},   // Name
    {28, 128},  // QTH
    {54, 254},  // Remarks1
    {54, 254},  // Remarks2
    {},         // Flags
}};

constexpr std::string_view WIDER_THAN_INITIAL =
    "HAMLOGの初期項目幅を超えるデータがあります。読み込み前に「データ項目の幅変更」で拡張が必要です。";
constexpr std::string_view BAND_NOT_FREQUENCY =
    "HAMLOGの周波数欄には原本のBAND値を出力します。実際の交信周波数ではありません。";
constexpr std::string_view WITH_IDENTITY =
    "QSL欄は判別できる紙カード情報、Name欄は明確なOP:を反映します。電子QSLとRMKS原文はRemarks1、"
    "自局とMY QTHはRemarks2に保持します。DX等のフラグは空欄です。";
constexpr std::string_view WITHOUT_IDENTITY =
    "QSL欄は判別できる紙カード情報、Name欄は明確なOP:を反映します。MYCALL/MYQTHのRemarks2出力は無効です。"
    "DX等のフラグは空欄です。";
constexpr std::string_view UNVERIFIED =
    "CSVは互換性確認用の暫定実装です。15列のマッピングと文字コードはHAMLOG実機での再読込検証が未完了です。";

// Where RMKS1 and RMKS2 go: 1 Remarks1, 2 Remarks2, 0 nowhere.
struct HamlogTargets {
    bool whole = true;  // no mapping: the whole remarks column into Remarks1
    int rmks1 = 1, rmks2 = 2;
    bool identity = true;
};

int hamlog_target(const std::optional<std::string>& chosen, int fallback) {
    if (!chosen) return fallback;
    if (*chosen == "Remarks1") return 1;
    if (*chosen == "Remarks2") return 2;
    return 0;  // 出力しない, and any name that is neither column
}

HamlogTargets hamlog_targets(const std::optional<RemarkMapping>& mapping) {
    HamlogTargets t;
    if (!mapping) return t;
    t.whole = false;
    t.rmks1 = hamlog_target(mapping->rmks1, 1);
    t.rmks2 = hamlog_target(mapping->rmks2, 2);
    t.identity = mapping->hamlog_identity.value_or(true);
    return t;
}

// A column's text followed by one more section: old text, a space and the section, trimmed.
// `joined` is room the caller reuses.
void append_section(std::string& column, std::string_view section, std::string& joined) {
    if (section.empty()) return;
    joined.assign(column);
    joined += ' ';
    joined += section;
    column.assign(text::trim(joined));
}

// A locator of four or six characters: letters A-R, digits, then optionally letters A-X.
bool is_short_locator(std::string_view s) { return (s.size() == 4 || s.size() == 6) && is_locator(s); }

std::string file_and_line(const LogRow& row) {
    return path_utf8(row.path().filename()) + ":" + std::to_string(row.line()) + " ";
}

}  // namespace

namespace {

// One block of the HAMLOG CSV: its bytes (when wanted), its rows' warnings and whether a value was
// wider than its column's initial width. A refused row raises its error at once.
struct HamlogBlock {
    std::string bytes;
    std::uint64_t sum = 0;  // as AdifBlock's
    Warnings warnings;
    bool wider_than_initial = false;
};

HamlogBlock hamlog_block(const std::vector<LogRow>& rows, std::size_t block, const HamlogTargets& targets,
                         bool wanted, bool summed, BlockBuffers& buffers) {
    HamlogBlock made;
    if (wanted) {
        made.bytes = buffers.take();
        made.bytes.clear();
    }
    Warnings& warnings = made.warnings;
    bool& wider_than_initial = made.wider_than_initial;
    std::array<std::string_view, HAMLOG_COLUMNS> cells;
    // Room reused from row to row: the columns made from the fields, and one value's CP932 bytes.
    // The date's room is wider than its usual ten characters so that the vectorised copy below stays
    // inside it.
    char date[16], time[6];
    std::string long_date, long_time, grid, qsl, name, remarks1, remarks2, rmks1_text, rmks2_text, outside,
        joined, bytes;
    std::string& out = made.bytes;
    const std::size_t first = block * HAMLOG_BLOCK_ROWS;
    const std::size_t last = std::min(rows.size(), first + HAMLOG_BLOCK_ROWS);
    for (std::size_t i = first; i < last; ++i) {
        const LogRow& row = rows[i];
        const Contact q = Contact::of(row);
        cells[0] = q.call;
        // The date with "/" and the time with "J", in place when they have their usual lengths.
        if (q.date.size() <= 10 && q.time.size() < sizeof time) {
            std::replace_copy(q.date.begin(), q.date.end(), date, '-', '/');
            cells[1] = {date, q.date.size()};
            std::copy(q.time.begin(), q.time.end(), time);
            time[q.time.size()] = 'J';
            cells[2] = {time, q.time.size() + 1};
        } else {
            long_date.assign(q.date);
            std::replace(long_date.begin(), long_date.end(), '-', '/');
            cells[1] = long_date;
            long_time.assign(q.time);
            long_time += 'J';
            cells[2] = long_time;
        }
        cells[3] = q.sent;
        cells[4] = q.received;
        cells[5] = q.band;
        cells[6] = q.mode;
        cells[7] = q.code;
        grid.clear();
        if (is_short_locator(q.his_qth)) {
            for (char c : q.his_qth) grid += ascii_upper(c);
        }
        cells[8] = grid;
        qsl = hamlog_export_fields::qsl_from_remarks(q.remarks, warnings);
        cells[9] = qsl;
        name = hamlog_export_fields::name_from_remarks(q.remarks, warnings);
        cells[10] = name;
        cells[11] = q.his_qth;

        remarks1.clear();
        remarks2.clear();
        if (targets.identity) {
            joined.assign("MYCALL:");
            joined += row.own();
            joined += " MYQTH:";
            joined += q.my_qth;
            remarks2.assign(text::trim(joined));
        }
        if (targets.whole) {
            remarks1.assign(outside_view(q.remarks, outside));
        } else {
            std::string_view rmks1 = text::trim(q.remarks), rmks2;
            if (q.remarks.find("<<RMKS") != std::string_view::npos) {
                remarks_sections::UiParts parts = remarks_sections::split_for_ui(q.remarks);
                rmks1_text = std::move(parts.rmks1);
                rmks2_text = std::move(parts.rmks2);
                rmks1 = text::trim(rmks1_text);
                rmks2 = text::trim(rmks2_text);
            }
            const auto add = [&](int target, std::string_view section) {
                const std::string_view text = outside_view(section, outside);
                if (target == 1) append_section(remarks1, text, joined);
                if (target == 2) append_section(remarks2, text, joined);
            };
            add(targets.rmks1, rmks1);
            add(targets.rmks2, rmks2);
        }
        cells[12] = remarks1;
        cells[13] = remarks2;
        cells[14] = {};

        // Every column is checked before any byte of the row is written.
        const std::size_t row_start = out.size();
        for (std::size_t c = 0; c < HAMLOG_COLUMNS; ++c) {
            const std::string_view value = cells[c];
            const Width width = HAMLOG_WIDTHS[c];
            // Most values are ASCII without control characters or quotes: their own CP932 bytes.
            if (each_word(value, [](std::uint64_t x) {
                    return byte_below(x, 32) | (x & HIGH_BITS) | byte_equal(x, '"');
                }) == 0) {
                if (width.largest > 0 && value.size() > width.largest) {
                    out.resize(row_start);
                    throw std::invalid_argument(file_and_line(row) + "CSVの第" + std::to_string(c + 1) +
                                                "列がHAMLOG最大幅を超えます。切り捨てず停止しました。");
                }
                if (width.initial > 0 && value.size() > width.initial) wider_than_initial = true;
                if (!wanted) continue;
                if (c > 0) out += ',';
                out += '"';
                out += value;
                out += '"';
                continue;
            }
            bool control = false;
            for (const char ch : value) control |= static_cast<unsigned char>(ch) < 32;
            if (control) {
                out.resize(row_start);
                throw std::invalid_argument(file_and_line(row) + "制御文字があります。");
            }
            bytes.clear();
            if (!text::append_cp932(bytes, value)) {
                out.resize(row_start);
                throw std::invalid_argument(file_and_line(row) + "CP932で表現できない文字があります。");
            }
            if (width.largest > 0 && bytes.size() > width.largest) {
                out.resize(row_start);
                throw std::invalid_argument(file_and_line(row) + "CSVの第" + std::to_string(c + 1) +
                                            "列がHAMLOG最大幅を超えます。切り捨てず停止しました。");
            }
            if (width.initial > 0 && bytes.size() > width.initial) wider_than_initial = true;
            if (!wanted) continue;
            store::kit::csv::append_quoted_cell(out, bytes, c == 0);
        }
        if (wanted) {
            out += "\r\n";
            if (i == first + BLOCK_ESTIMATE_AFTER) reserve_for_block(out, i + 1 - first, last - i - 1);
        }
    }
    if (summed) made.sum = store::storage::piece_sum(made.bytes);
    return made;
}

// The HAMLOG CSV of the rows into `output`; returns the sorted distinct warnings.
std::vector<std::string> hamlog_into(const std::vector<LogRow>& rows,
                                     const std::optional<RemarkMapping>& mapping, Output& output) {
    const HamlogTargets targets = hamlog_targets(mapping);
    Warnings warnings;
    bool wider_than_initial = false;
    const bool wanted = output.wanted(), summed = wanted && !output.whole();
    BlockBuffers buffers;
    std::string& out = output.text();
    ordered_tasks::run_in_order<char>(
        export_blocks(rows, HAMLOG_BLOCK_ROWS),
        [&](char&, std::size_t block) { return hamlog_block(rows, block, targets, wanted, summed, buffers); },
        [&](std::size_t block, HamlogBlock& made) {
            warnings.merge(made.warnings);
            wider_than_initial |= made.wider_than_initial;
            if (!wanted) return;
            output.put(made.bytes, made.sum);
            buffers.give(std::move(made.bytes));
            const std::size_t done = (block + 1) * HAMLOG_BLOCK_ROWS;
            if (block == 0 && output.whole() && rows.size() > done)
                reserve_for_block(out, done, rows.size() - done);
        },
        EXPORT_THREADS);
    output.flush();
    if (wider_than_initial) warnings.emplace(WIDER_THAN_INITIAL);
    warnings.emplace(BAND_NOT_FREQUENCY);
    warnings.emplace(targets.identity ? WITH_IDENTITY : WITHOUT_IDENTITY);
    warnings.emplace(UNVERIFIED);
    return std::vector<std::string>(warnings.begin(), warnings.end());
}

}  // namespace

std::pair<std::string, std::vector<std::string>> hamlog(const std::vector<LogRow>& rows,
                                                        const std::optional<RemarkMapping>& mapping) {
    std::string data;
    Output output(&data, nullptr);
    std::vector<std::string> warnings = hamlog_into(rows, mapping, output);
    return {std::move(data), std::move(warnings)};
}

namespace {

std::vector<std::string> format_bytes(const std::vector<LogRow>& rows, std::string_view format,
                                      const std::optional<RemarkMapping>& mapping, std::string* data,
                                      const store::storage::SummedSink* sink) {
    Output output(data, sink);
    return format == "csv" ? hamlog_into(rows, mapping, output)
                           : adif_into(rows, format == "adx", mapping, output);
}

}  // namespace

}  // namespace kavlo::interchange::exporting
