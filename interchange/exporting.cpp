#include "interchange/exporting.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "interchange/adif_paper_qsl.h"
#include "interchange/hamlog_export_fields.h"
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

local_time<minutes> checked_minute(std::string_view date, std::string_view time) {
    const auto minute = contact_minute(date, time);
    if (!minute) {
        throw std::invalid_argument("交信日時を読み取れません: " + std::string(date) + " " +
                                    std::string(time));
    }
    return *minute;
}

// ---- selection ------------------------------------------------------------------------------------

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// One contact picked by the period, before its row is made.
struct Pick {
    std::int64_t minute;  // stamp, minutes of the local epoch
    std::uint32_t file;   // index into the files, which are in path-text order
    std::uint32_t line;   // line index in the file (0-based)
};

// ---- remarks targets -------------------------------------------------------------------------------

struct Targets {
    bool whole = true;       // no mapping: the whole remarks column into COMMENT
    std::string_view rmks1;  // field name, or empty for no output
    std::string_view rmks2;
};

std::string_view target_of(const std::optional<std::string>& chosen, std::string_view fallback) {
    if (!chosen) return fallback;
    for (std::string_view t : ADIF_REMARK_TARGETS) {
        if (*chosen == t) return t == NO_OUTPUT ? std::string_view() : t;
    }
    throw std::invalid_argument("RMKSの出力先を選択してください: " + *chosen);
}

Targets targets_of(const std::optional<RemarkMapping>& mapping) {
    Targets t;
    if (!mapping) return t;
    t.whole = false;
    t.rmks1 = target_of(mapping->rmks1, "COMMENT");
    t.rmks2 = target_of(mapping->rmks2, "APP_KAVLO_RMKS2");
    return t;
}

// ---- one record ----------------------------------------------------------------------------------

constexpr std::size_t MAX_FIELDS = 24;

// The fields of one contact. Names are the static field names of this file; values are views into the
// contact or into the translator's buffers, valid until the next contact is translated, so that a long
// export copies nothing per field.
struct Record {
    std::array<std::string_view, MAX_FIELDS> names;
    std::array<std::string_view, MAX_FIELDS> values;
    std::size_t size = 0;

    void add(std::string_view name, std::string_view value) {
        if (value.empty()) return;
        names[size] = name;
        values[size] = value;
        ++size;
    }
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

std::string_view adif_band(std::string_view band) {
    for (const BandEntry& b : BANDS) {
        if (b.log == band) return b.adif;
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

// False only when the text surely holds no QSL marker: it is ASCII and contains none of the sent forms
// (which every marker begins with) in any letter case. Most remarks are passed over this way without
// the marker expression.
bool might_hold_marker(std::string_view area) {
    static constexpr std::string_view FORMS[] = {"buro", "card", "1way", "direct", "lotw",
                                                 "eqsl", "hqsl", "qrz",  "other"};
    if (area.size() < 3) return false;
    for (char c : area) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (std::size_t i = 0; i + 3 <= area.size(); ++i) {
        for (std::string_view form : FORMS) {
            if (i + form.size() > area.size()) continue;
            std::size_t k = 0;
            while (k < form.size() && (area[i + k] | 0x20) == form[k]) ++k;
            if (k == form.size()) return true;
        }
    }
    return false;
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
        const local_time<minutes> utc = checked_minute(q.date, q.time) - store::logfile::JST_OFFSET;
        const local_days utc_day = floor<days>(utc);
        const year_month_day ymd{utc_day};
        if (static_cast<int>(ymd.year()) < 1930) throw std::invalid_argument("ADIFで扱えない年です。");
        const std::string_view band = adif_band(q.band);
        const ModeInfo& mode = mode_of(q.mode);
        if (!mode.pair) {
            throw std::invalid_argument("ADIFのMODE対応が未定義です: " + std::string(q.mode) +
                                        "（原本は変更しません）");
        }
        if (mode.qualified) warnings.emplace(MODE_WARNING);

        const auto minute_of_day = static_cast<int>((utc - utc_day).count());
        dates::put_digits(date_, static_cast<int>(ymd.year()), 4);
        dates::put_digits(date_ + 4, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
        dates::put_digits(date_ + 6, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
        dates::put_digits(time_, minute_of_day / 60, 2);
        dates::put_digits(time_ + 2, minute_of_day % 60, 2);
        time_[4] = time_[5] = '0';

        r.add("QSO_DATE", std::string_view(date_, 8));
        r.add("TIME_ON", std::string_view(time_, 6));
        r.add("CALL", q.call);
        r.add("STATION_CALLSIGN", own);
        r.add("BAND", band);
        r.add("MODE", mode.pair->mode);
        r.add("RST_SENT", q.sent);
        r.add("RST_RCVD", q.received);
        r.add("QTH", q.his_qth);
        r.add("APP_KAVLO_MY_QTH", q.my_qth);
        r.add("APP_KAVLO_JCCJCG", q.code);
        r.add("APP_KAVLO_MODE", q.mode);
        r.add("APP_KAVLO_BAND", q.band);
        add_remarks(q.remarks, r);
        r.add("SUBMODE", mode.pair->submode);

        if (might_hold_marker(qsl_marks::marker_area(q.remarks))) {
            const std::set<std::string> tokens = qsl_marks::tokens(q.remarks);
            if (tokens.count("lotw.r")) {
                r.add("LOTW_QSL_SENT", "Y");
                r.add("LOTW_QSL_RCVD", "Y");
            }
            if (tokens.count("eqsl") || tokens.count("eqsl.r")) r.add("EQSL_QSL_SENT", "Y");
            if (tokens.count("eqsl.r")) r.add("EQSL_QSL_RCVD", "Y");
            const adif_paper_qsl::PaperFields paper =
                adif_paper_qsl::paper_fields(tokens, qsl_marks::marker_area(q.remarks), warnings);
            r.add("QSL_SENT", paper.sent);
            r.add("QSL_SENT_VIA", paper.sent_via);
            r.add("QSL_RCVD", paper.received);
            r.add("QSL_RCVD_VIA", paper.received_via);
        }
        if (is_locator(q.his_qth)) {
            for (std::size_t i = 0; i < q.his_qth.size(); ++i) grid_[i] = ascii_upper(q.his_qth[i]);
            r.add("GRIDSQUARE", std::string_view(grid_, q.his_qth.size()));
        }
    }

  private:
    // RMKS1 and RMKS2, each trimmed, into their targets; a second text for a target already set is
    // joined to the first with " / ". Text that came from another program leaves in the form it came
    // (remarks_sections::outside_form; its neutral forms all hold the bytes EF BC).
    void add_remarks(std::string_view remarks, Record& r) {
        const bool neutral_forms = remarks.find("\xEF\xBC") != std::string_view::npos;
        if (targets_.whole) {
            if (neutral_forms) whole_ = remarks_sections::outside_form(remarks);
            r.add("COMMENT", neutral_forms ? std::string_view(whole_) : remarks);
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
        if (neutral_forms) {
            rmks1_ = remarks_sections::outside_form(rmks1);
            rmks2_ = remarks_sections::outside_form(rmks2);
            rmks1 = rmks1_;
            rmks2 = rmks2_;
        }
        if (!targets_.rmks1.empty()) r.add(targets_.rmks1, rmks1);
        if (targets_.rmks2.empty() || rmks2.empty()) return;
        for (std::size_t i = 0; i < r.size; ++i) {
            if (r.names[i] == targets_.rmks2) {
                joined_.assign(r.values[i]);
                joined_ += " / ";
                joined_ += rmks2;
                r.values[i] = joined_;
                return;
            }
        }
        r.add(targets_.rmks2, rmks2);
    }

    const ModeInfo& mode_of(std::string_view mode) {
        auto it = modes_.find(mode);
        if (it == modes_.end()) it = modes_.emplace(std::string(mode), mode_info(mode)).first;
        return it->second;
    }

    Targets targets_;
    std::unordered_map<std::string, ModeInfo, TextHash, std::equal_to<>> modes_;
    char date_[8] = {};
    char time_[6] = {};
    char grid_[8] = {};
    std::string rmks1_, rmks2_, joined_, whole_;
};

// ---- the two forms ---------------------------------------------------------------------------------

constexpr std::string_view ADI_TEXT =
    "ADIに日本語・制御文字は出力できません。日本語を保持する場合はADXを選んでください。";
constexpr std::string_view ADX_CONTROL = "出力できない制御文字があります。";
constexpr std::string_view APP_PREFIX = "APP_KAVLO_";
constexpr std::size_t ESTIMATE_AFTER = 1024;

void append_number(std::string& out, std::size_t n) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

// The refusal of the first value that the tag form cannot hold, or empty text.
std::string adi_problem(const Record& r) {
    for (std::size_t i = 0; i < r.size; ++i) {
        for (char c : r.values[i]) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 32 || u > 126) return std::string(ADI_TEXT);
        }
    }
    return {};
}

void write_adi(std::string& out, const Record& r) {
    // The record's bytes are counted first and written into room made once.
    constexpr std::string_view END = "<EOR>\r\n";
    std::array<char, 24> lengths[MAX_FIELDS];
    std::size_t digits[MAX_FIELDS];
    std::size_t total = END.size();
    for (std::size_t i = 0; i < r.size; ++i) {
        const auto [end, ec] =
            std::to_chars(lengths[i].data(), lengths[i].data() + lengths[i].size(), r.values[i].size());
        digits[i] = static_cast<std::size_t>(end - lengths[i].data());
        total += r.names[i].size() + digits[i] + r.values[i].size() + 3;
    }
    const std::size_t start = out.size();
    out.resize(start + total);
    char* p = out.data() + start;
    const auto put = [&p](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    for (std::size_t i = 0; i < r.size; ++i) {
        *p++ = '<';
        put(r.names[i]);
        *p++ = ':';
        put({lengths[i].data(), digits[i]});
        *p++ = '>';
        put(r.values[i]);
    }
    put(END);
}

bool has_control(std::string_view v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto u = static_cast<unsigned char>(v[i]);
        if (u < 32) return true;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (u == 0xEF && i + 2 < v.size() && static_cast<unsigned char>(v[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(v[i + 2]) == 0xBE || static_cast<unsigned char>(v[i + 2]) == 0xBF)) {
            return true;
        }
    }
    return false;
}

// The element name of each field in ADX (QTH_INTL, COMMENT_INTL for non-ASCII text), or the refusal
// of the first value ADX cannot hold.
std::string adx_problem(const Record& r, std::array<std::string_view, MAX_FIELDS>& elements) {
    for (std::size_t i = 0; i < r.size; ++i) {
        const std::string_view name = r.names[i];
        const std::string_view value = r.values[i];
        elements[i] = name;
        if (has_control(value)) return std::string(ADX_CONTROL);
        if (name.starts_with(APP_PREFIX) || store::kit::text::is_ascii(value)) continue;
        if (name == "QTH") {
            elements[i] = "QTH_INTL";
        } else if (name == "COMMENT") {
            elements[i] = "COMMENT_INTL";
        } else {
            return std::string(name) + "はASCII文字が必要です。";
        }
    }
    return {};
}

void write_adx(std::string& out, const Record& r, const std::array<std::string_view, MAX_FIELDS>& elements) {
    out += "    <RECORD>\n";
    for (std::size_t i = 0; i < r.size; ++i) {
        const std::string_view name = elements[i];
        if (name.starts_with(APP_PREFIX)) {
            out += "      <APP PROGRAMID=\"";
            out += PROGRAM_ID;
            out += "\" FIELDNAME=\"";
            out += name.substr(APP_PREFIX.size());
            out += "\" TYPE=\"I\">";
            text::append_markup_escaped(out, r.values[i], false);
            out += "</APP>\n";
        } else {
            out += "      <";
            out += name;
            out += '>';
            text::append_markup_escaped(out, r.values[i], false);
            out += "</";
            out += name;
            out += ">\n";
        }
    }
    out += "    </RECORD>\n";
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

    Sessions sessions;
    std::vector<std::shared_ptr<const store::search::RowSource>> sources;
    std::size_t records = 0;
    for (const auto& [text, file] : files) {
        const auto identity = store::storage::file_identity(file);
        if (!identity) throw std::invalid_argument("自局を特定できないログ名です。");
        // Through the cache of parsed logs: a log read before and unchanged since (its stamp and bytes,
        // or its settled status) is neither copied nor parsed again, as a wizard selects the same logs
        // again and again.
        auto session = std::make_shared<Session>(store::search::cached_open(repo, file));
        if (!session->snapshot.data) throw StorageError("選択したログが見つかりません。");
        if (!session->log.issues().empty()) {
            throw InvalidLog(path_utf8(file.filename()) + "に要確認行があります。出力を停止しました。");
        }
        records += session->log.record_count();
        sources.push_back(store::search::row_source(identity->station, session->path, session->log));
        sessions.push_back(std::move(session));
    }
    std::vector<Pick> picks;
    picks.reserve(records);
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const store::logfile::Log& log = sources[index]->log;
        for (std::size_t i = 0, lines = log.line_count(); i < lines; ++i) {
            if (!log.has_qso(i)) continue;
            const auto minute = record_minute(log.field(i, 0), log.field(i, 1));
            if (!minute) continue;  // never for a parsed record: the parse checks both
            const auto moment = time_point_cast<microseconds>(*minute);
            if ((low && moment < low->local) || (high && moment > high->local)) continue;
            picks.push_back(Pick{minute->time_since_epoch().count(), static_cast<std::uint32_t>(index),
                                 static_cast<std::uint32_t>(i)});
        }
    }

    // Oldest first; one minute in the order of the path texts, then of the lines.
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
        if (a.minute != b.minute) return a.minute < b.minute;
        if (a.file != b.file) return a.file < b.file;
        return a.line < b.line;
    });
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
                                      const store::storage::ByteSink* sink);
}  // namespace

ExportPlan prepare_rows(Sessions sessions, std::vector<LogRow> rows, std::string_view format,
                        const std::optional<RemarkMapping>& mapping, bool streamed) {
    if (format != "adi" && format != "adx" && format != "csv")
        throw std::invalid_argument("未対応の出力形式です。");
    if (rows.empty()) throw std::invalid_argument(std::string(NO_CONTACTS));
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

fs::path save(const ExportPlan& plan, const fs::path& folder, const Clock& clock) {
    if (text::trim(path_utf8(folder)).empty()) throw std::invalid_argument(std::string(NO_FOLDER));
    const fs::path dir = fs::absolute(folder);
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw std::invalid_argument("存在する出力先フォルダーを指定してください。");
    for (const auto& session : plan.sessions) session->snapshot.check(session->path);

    const std::string stem =
        "Kavlo_" + own_part(plan.rows) + "_" + local_stamp(clock ? clock() : system_clock::now());
    if (!plan.streamed)
        return create_numbered(dir, stem, plan.extension, plan.data, "出力ファイル名を確保できません。");
    // The bytes go straight into the temporary file that takes the name once complete.
    return create_numbered_with(
        dir, stem, plan.extension,
        [&](const fs::path& target) {
            (void)store::storage::create_streamed(target, [&](const store::storage::ByteSink& sink) {
                (void)format_bytes(plan.rows, plan.extension, plan.mapping, nullptr, &sink);
            });
        },
        "出力ファイル名を確保できません。");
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
    for (std::size_t i = 0; i < record.size; ++i) out.emplace_back(record.names[i], record.values[i]);
    return out;
}

namespace {

// Where a writer's bytes go: into one string (the plan that holds its file), to a sink in pieces of
// about a megabyte (a file written as it is made), or nowhere (the checks alone).
class Output {
  public:
    static constexpr std::size_t PIECE = 1 << 20;
    Output(std::string* whole, const store::storage::ByteSink* sink) : whole_(whole), sink_(sink) {}
    bool wanted() const { return whole_ || sink_; }
    bool whole() const { return whole_ != nullptr; }
    std::string& text() { return whole_ ? *whole_ : piece_; }
    // After each record: hands a full piece on.
    void record_done() {
        if (sink_ && piece_.size() >= PIECE) flush();
    }
    void flush() {
        if (sink_ && !piece_.empty()) (*sink_)(piece_);
        piece_.clear();
    }

  private:
    std::string* whole_;
    const store::storage::ByteSink* sink_;
    std::string piece_;
};

// The ADIF file of the rows into `output`; returns the sorted distinct warnings.
std::vector<std::string> adif_into(const std::vector<LogRow>& rows, bool adx,
                                   const std::optional<RemarkMapping>& mapping, Output& output) {
    Translator translator(mapping);
    Warnings warnings;
    Record record;
    std::array<std::string_view, MAX_FIELDS> elements;
    std::string& out = output.text();
    if (output.wanted()) out += adx ? adx_header() : adi_header();
    const std::size_t head = out.size();
    std::size_t written = 0;
    // Translation goes on past a character problem: a contact without ADIF form is reported first.
    std::string problem;
    for (const LogRow& row : rows) {
        translator.translate(row.own(), Contact::of(row), warnings, record);
        if (!problem.empty()) continue;
        problem = adx ? adx_problem(record, elements) : adi_problem(record);
        if (!problem.empty() || !output.wanted()) continue;
        if (adx) {
            write_adx(out, record, elements);
        } else {
            write_adi(out, record);
        }
        output.record_done();
        // The first records tell the size of the rest: one allocation close to the file's size
        // instead of doublings that hold the old buffer beside the new one.
        if (++written == ESTIMATE_AFTER && rows.size() > written && output.whole()) {
            const double per_record = static_cast<double>(out.size() - head) / static_cast<double>(written);
            out.reserve(
                out.size() +
                static_cast<std::size_t>(per_record * 1.05 * static_cast<double>(rows.size() - written)) +
                4096);
        }
    }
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
void append_section(std::string& column, std::string_view section) {
    if (section.empty()) return;
    std::string joined = column;
    joined += ' ';
    joined += section;
    column = text::trim(joined);
}

// A locator of four or six characters: letters A-R, digits, then optionally letters A-X.
bool is_short_locator(std::string_view s) { return (s.size() == 4 || s.size() == 6) && is_locator(s); }

std::string file_and_line(const LogRow& row) {
    return path_utf8(row.path().filename()) + ":" + std::to_string(row.line()) + " ";
}

}  // namespace

namespace {

// The HAMLOG CSV of the rows into `output`; returns the sorted distinct warnings.
std::vector<std::string> hamlog_into(const std::vector<LogRow>& rows,
                                     const std::optional<RemarkMapping>& mapping, Output& output) {
    const HamlogTargets targets = hamlog_targets(mapping);
    Warnings warnings;
    std::array<std::string, HAMLOG_COLUMNS> cells;
    std::array<std::string, HAMLOG_COLUMNS> encoded;
    std::string& out = output.text();
    QSO q;
    for (const LogRow& row : rows) {
        row.qso_into(q);
        cells[0] = q.call;
        cells[1] = q.date;
        std::replace(cells[1].begin(), cells[1].end(), '-', '/');
        cells[2] = q.time + "J";
        cells[3] = q.sent;
        cells[4] = q.received;
        cells[5] = q.band;
        cells[6] = q.mode;
        cells[7] = q.code;
        cells[8].clear();
        if (is_short_locator(q.his_qth)) {
            for (char c : q.his_qth) cells[8] += ascii_upper(c);
        }
        cells[9] = hamlog_export_fields::qsl_from_remarks(q.remarks, warnings);
        cells[10] = hamlog_export_fields::name_from_remarks(q.remarks, warnings);
        cells[11] = q.his_qth;

        std::string& remarks1 = cells[12];
        std::string& remarks2 = cells[13];
        remarks1.clear();
        remarks2.clear();
        if (targets.identity) {
            remarks2 = text::trim("MYCALL:" + row.own() + " MYQTH:" + q.my_qth);
        }
        if (targets.whole) {
            remarks1 = remarks_sections::outside_form(q.remarks);
        } else {
            std::string_view rmks1 = text::trim(q.remarks), rmks2;
            remarks_sections::UiParts parts;
            if (q.remarks.find("<<RMKS") != std::string::npos) {
                parts = remarks_sections::split_for_ui(q.remarks);
                rmks1 = text::trim(parts.rmks1);
                rmks2 = text::trim(parts.rmks2);
            }
            const auto add = [&](int target, std::string_view section) {
                const std::string text = remarks_sections::outside_form(section);
                if (target == 1) append_section(remarks1, text);
                if (target == 2) append_section(remarks2, text);
            };
            add(targets.rmks1, rmks1);
            add(targets.rmks2, rmks2);
        }
        cells[14].clear();

        for (std::size_t c = 0; c < HAMLOG_COLUMNS; ++c) {
            const std::string& value = cells[c];
            if (std::any_of(value.begin(), value.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 32; }))
                throw std::invalid_argument(file_and_line(row) + "制御文字があります。");
            std::optional<std::string> bytes = text::utf8_to_cp932(value);
            if (!bytes)
                throw std::invalid_argument(file_and_line(row) + "CP932で表現できない文字があります。");
            const Width width = HAMLOG_WIDTHS[c];
            if (width.largest > 0 && bytes->size() > width.largest) {
                throw std::invalid_argument(file_and_line(row) + "CSVの第" + std::to_string(c + 1) +
                                            "列がHAMLOG最大幅を超えます。切り捨てず停止しました。");
            }
            if (width.initial > 0 && bytes->size() > width.initial) warnings.emplace(WIDER_THAN_INITIAL);
            encoded[c] = std::move(*bytes);
        }
        if (output.wanted()) {
            store::kit::csv::append_quoted(out, encoded);
            output.record_done();
        }
    }
    output.flush();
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
                                      const store::storage::ByteSink* sink) {
    Output output(data, sink);
    return format == "csv" ? hamlog_into(rows, mapping, output)
                           : adif_into(rows, format == "adx", mapping, output);
}

}  // namespace

}  // namespace kavlo::interchange::exporting
