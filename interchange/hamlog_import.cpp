/*
 * Turns CSV bytes into a log of contacts plus metadata that keeps the original cells. The free
 * function convert decodes the bytes, splits them into rows and requires one width throughout; a
 * fault at this stage refuses the whole file. One Converter then takes the rows in order, checking
 * and translating each into a QSO. A row it cannot take throws Failure, which is caught per row
 * and recorded as an issue, so the other rows still go through. Notices from all rows collect in a
 * single vector, copied into the metadata before it is moved into the log.
 */
#include "interchange/hamlog_import.h"

#include <algorithm>

#include "interchange/adif_import.h"
#include "interchange/hamlog_export_fields.h"
#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/band_plan.h"
#include "store/logfile/record_time.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"

namespace kavlo::interchange::hamlog_import {
using namespace store::kit;
using nlohmann::ordered_json;
using store::logfile::Issue;
using store::logfile::QSO;
using store::logfile::band_plan::ExactNumber;
namespace remarks_sections = store::logfile::remarks_sections;

namespace {

// These values index the trimmed cell array in Converter::convert, so their order must stay that
// of the CSV and of COLUMNS in the header. A leading record number is skipped beforehand and has
// no entry here.
enum Column : std::size_t {
    CALL,
    DATE,
    TIME,
    HIS,
    MY,
    FREQ,
    MODE,
    CODE,
    GL,
    QSL,
    NAME,
    QTH,
    REMARKS1,
    REMARKS2,
    FLAGS
};

// Ends the conversion of one row. The row loop catches exactly this type, so another exception
// still leaves the import as a whole.
struct Failure {
    std::string reason;
};

// The callers pass groups of one to four ASCII digits that a pattern has already matched, so the
// value stays small.
int number(std::string_view digits) { return dates::number(digits, 0, digits.size()); }

bool call_form(std::string_view call) {
    static const Regex FORM("[A-Z0-9]+(?:/[A-Z0-9]+)*");
    return FORM.matches(call);
}

// The answer steers two choices in the conversion: whether an unromanised location falls back to
// "Japan", and whether the Code cell may fill the contact's own code field.
bool domestic(std::string_view call) {
    static const Regex JAPAN("(?:J[A-S][0-9]|[78][J-N][0-9])[A-Z]{1,4}(?:/(?:[0-9]|P|M|QRP|JD1))?",
                             Regex::CASELESS);
    return JAPAN.matches(call);
}

// Representative frequencies that name a band outside the ranges, or inside another.
struct Representative {
    std::string_view mhz, band;
};
// Tried before the band ranges and matched by exact value: 1.9 gives band 1.8 through this table,
// while 1.91 goes on to band_of.
constexpr Representative REPRESENTATIVES[] = {
    {"5", "5"},       {"10", "10"},       {"18", "18"},       {"24", "24"},
    {"1.9", "1.8"},   {"3.8", "3.5"},     {"1200", "1200"},   {"2400", "2400"},
    {"5600", "5600"}, {"10000", "10000"}, {"24000", "24000"},
};

// Holds the choices that apply to the whole file. The two reference tables are borrowed, may be
// null and must outlive the converter; a null table just switches off its lookup.
class Converter {
  public:
    Converter(std::string_view timezone, int century, const ordered_json* locations,
              const store::refdata::countries::Countries* countries)
        : timezone_(timezone), century_(century), locations_(locations), countries_(countries) {}

    QSO convert(const std::vector<std::string>& row, int record, std::vector<Issue>& notices) {
        // Both members must be set before anything else, since notice() writes through them. The
        // vector belongs to the caller and is used during this call only.
        record_ = record;
        notices_ = &notices;
        std::size_t first = 0;
        std::string record_number;
        if (row.size() == 16) {
            record_number = std::string(text::trim(row[0]));
            if (!dates::is_digits(record_number)) throw Failure{"レコード番号が数値ではありません。"};
            first = 1;
        }
        // The caller has ensured 15 or 16 cells, so first + i stays inside the row. QSL is left
        // untrimmed because its characters count by position: "  *" would shrink to "*" and no
        // longer show which place was marked.
        std::array<std::string, 15> c;
        for (std::size_t i = 0; i < 15; ++i)
            c[i] = i == QSL ? row[first + i] : std::string(text::trim(row[first + i]));

        // NFKC turns full-width letters and digits into plain ones, so a call typed in full-width
        // form can pass the ASCII pattern.
        const std::string call = text::to_upper(text::nfkc(c[CALL]));
        if (!call_form(call)) throw Failure{"Callが不正です。"};

        // Only the shape is tested here. Month 13 gets through, and the values are judged later by
        // the fault that utc_to_jst returns.
        static const Regex DATE_FORM("([0-9]{2}|[0-9]{4})[/-]([0-9]{1,2})[/-]([0-9]{1,2})");
        const std::string date_cell = text::nfkc(c[DATE]);
        const auto date = DATE_FORM.full_match(date_cell);
        if (!date) throw Failure{"DateはYY/MM/DDまたはYYYY/MM/DDが必要です。"};
        int year = number((*date)[1]);
        // A two-digit year is simply added to the chosen century: 98 becomes 1998 with 1900 and
        // 2098 with 2000. The notice shows the year so that a wrong choice can be spotted.
        if ((*date)[1].size() == 2) {
            year += century_;
            notice("2桁年を" + std::to_string(year) + "年として読み込みます。", c[DATE]);
        }

        static const Regex TIME_FORM("([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))? *([JU])?");
        const std::string time_cell = text::to_upper(text::nfkc(c[TIME]));
        const auto time = TIME_FORM.full_match(time_cell);
        if (!time) throw Failure{"Timeはhh:mmJ / hh:mmU形式が必要です。"};
        std::string zone;
        // A J or U in the cell wins over the time zone chosen for the file, which serves only
        // cells without a suffix.
        if (time->matched(4)) {
            zone = (*time)[4] == "J" ? "JST" : "UTC";
        } else {
            if (timezone_.empty()) throw Failure{"時刻にJ/Uがありません。画面でJST/UTCを指定してください。"};
            zone = timezone_;
            notice("時刻末尾なし：画面指定の" + zone + "として読み込みます。", c[TIME]);
        }
        const std::string_view secs = time->matched(3) ? (*time)[3] : std::string_view("00");
        // Use the returned date with the returned time, not the cell's date: 15:30U on 1 January
        // is 00:30 JST on 2 January.
        const store::logfile::JstMinute jst =
            store::logfile::utc_to_jst(year, number((*date)[2]), number((*date)[3]), number((*time)[1]),
                                       number((*time)[2]), number(secs), zone == "UTC");
        if (!jst.fault.empty()) throw Failure{jst.fault};

        const std::string freq = text::nfkc(c[FREQ]);  // the number's digits are views into it
        const ExactNumber mhz = ExactNumber::read(freq);
        if (mhz.kind() == ExactNumber::Kind::not_number)
            throw Failure{"Freqが数値ではありません。衛星等の複合表記は未対応です。"};
        if (mhz.kind() == ExactNumber::Kind::not_finite) throw Failure{"Freqが有限値ではありません。"};
        std::string band;
        for (const Representative& r : REPRESENTATIVES) {
            if (compare(mhz, ExactNumber::read(r.mhz)) == 0) {
                band = r.band;
                break;
            }
        }
        if (band.empty()) {
            const auto ranged = store::logfile::band_plan::band_of(mhz);
            if (!ranged) throw Failure{"Freqからバンドを判定できません。"};
            band = *ranged;
        }

        const std::string mode = text::nfkc(c[MODE]);
        if (mode.empty()) throw Failure{"Modeが空欄です。"};

        // The reports are rewritten in place through the pointers, so the old text is copied first
        // for the notice.
        std::string sent = c[HIS], received = c[MY];
        for (auto [report, column] : {std::pair{&sent, "His"}, std::pair{&received, "My"}}) {
            const std::string before = *report;
            if (adif_import::digital_report(mode, *report))
                notice("デジタルモードのレポートを+00の形式へ変換します。",
                       std::string(column) + ": " + before);
        }

        std::string remarks = outside(c[REMARKS1], "Remarks1");
        // Warnings about an unclear name matter to the export, not here, so they are dropped. With
        // "OP:Taro" in the remarks and Taro in the Name cell nothing is added; if no name or a
        // different one is read, the cell is appended as a new OP: entry.
        std::set<std::string> ignored;
        if (!c[NAME].empty() && c[NAME] != hamlog_export_fields::name_from_remarks(remarks, ignored)) {
            remarks = remarks_sections::append_primary(remarks, "OP:" + outside(c[NAME], "Name"));
        }
        // Remarks2 already in RMKS1 (a file this system exported: Remarks1 holds it) is not added again.
        if (!c[REMARKS2].empty())
            remarks = remarks_sections::append_primary_once(remarks, outside(c[REMARKS2], "Remarks2"));

        const bool is_domestic = domestic(call);
        std::string his_qth = c[QTH];
        // A location with characters outside ASCII moves to the remarks as "QTH:", and the field
        // gets a substitute: the confirmed romanised form if there is one, else "Japan" for a
        // domestic call, else nothing. The empty case is what lets the country lookup below step
        // in.
        if (!store::kit::text::is_ascii(his_qth)) {
            std::optional<std::string> romanised;
            if (locations_) romanised = store::refdata::locations::confirmed(*locations_, c[QTH], c[CODE]);
            remarks = remarks_sections::append_primary_once(remarks, "QTH:" + outside(c[QTH], "QTH"));
            his_qth = romanised ? *romanised : is_domestic ? "Japan" : "";
            notice(std::string("日本語所在地はRMKSへ保持。") +
                       (romanised ? "確認済み所在地DBのローマ字を使用します。"
                                  : "確認済み表記がないため国名またはGLのみとします。"),
                   c[QTH]);
        }

        // This has to run before the locator is put in front, because a locator would make the
        // field non-empty and suppress the country. It also serves rows whose QTH cell was blank.
        if (his_qth.empty() && countries_) {
            if (const auto row_country = countries_->lookup(call, jst.date)) {
                his_qth = row_country->country;
                notice("国名参照DBの候補を補完します。運用地を確認してください。", row_country->country);
            }
        }

        if (!c[GL].empty()) {
            static const Regex GRID("[A-Ra-r]{2}[0-9]{2}(?:[A-Xa-x]{2}(?:[0-9]{2})?)?");
            if (!GRID.matches(c[GL])) throw Failure{"GLの形式が不正です。"};
            // The locator leads the location, so PM95 and Tokyo give "PM95 Tokyo". It is left out
            // if the location already holds it as a word.
            if (!adif_import::has_word(his_qth, c[GL]))
                his_qth = his_qth.empty() ? c[GL] : c[GL] + " " + his_qth;
        }

        // A code that fails any of these tests is not lost: it goes into the extra data below
        // under "Code".
        const bool code_taken =
            is_domestic && c[CODE].size() >= 4 && c[CODE].size() <= 6 && dates::is_digits(c[CODE]);
        const std::string code = code_taken ? c[CODE] : "";

        std::string extra;
        // Builds a JSON object piece by piece: the first call writes the opening brace, later ones
        // a comma. The closing brace is added at the append below, so every put must come before
        // it, and an untouched extra means there is no object at all. A typical result is
        // HAMLOG_EXTRA:{"Freq":"7.041","QSL":" * "}.
        const auto put = [&](std::string_view key, std::string_view value) {
            extra += extra.empty() ? "{" : ",";
            json_text::append_quoted(extra, key);
            extra += ':';
            json_text::append_quoted(extra, outside(value, key));
        };
        if (!c[FREQ].empty()) put("Freq", c[FREQ]);
        // As the cell was not trimmed, three spaces count as content and are kept.
        if (!c[QSL].empty()) put("QSL", c[QSL]);
        if (!c[FLAGS].empty()) put("Flags", c[FLAGS]);
        if (!c[CODE].empty() && !code_taken) put("Code", c[CODE]);
        if (!record_number.empty()) put("RecordNumber", record_number);
        // The contact's time has no seconds, so the cell is kept as written, along with the zone,
        // which the cell itself may not name. Seconds of 00 lose nothing and are skipped.
        if (secs != "00") {
            put("Time", c[TIME]);
            put("Timezone", zone);
        }
        if (!extra.empty())
            remarks = remarks_sections::append_primary_once(remarks, "HAMLOG_EXTRA:" + extra + "}");

        // The values are matched by position, so they must follow the field order of QSO. The
        // empty string is MY QTH, for which the CSV has no column.
        QSO q{jst.date, jst.time, band, mode, call, sent, received, his_qth, "", remarks, code};
        // Checks the finished fields, including text assembled above. Only the verdict is used: a
        // refused field fails the row, a changed one gives a notice, and q itself keeps its text.
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
            const adif_import::LogForm form = adif_import::to_log_form(q[f]);
            if (form.refused) throw Failure{"制御文字があります。"};
            if (form.changed)
                notice("区切り文字・改行をログ用表記へ置換します。",
                       std::string(store::logfile::QSO_FIELDS[f]));
        }
        return q;
    }

  private:
    void notice(std::string reason, std::string detail) {
        notices_->push_back(Issue{record_, std::move(reason), std::move(detail)});
    }
    // A cell as text for the remarks, with the notice when it had to be neutralised.
    std::string outside(std::string_view cell, std::string_view column) {
        // A non-empty detail is the sign that the text was altered; out is used either way.
        std::string detail;
        std::string out = adif_import::outside_remarks_text(cell, column, detail);
        if (!detail.empty()) notice(std::string(adif_import::NEUTRALISED_NOTICE), std::move(detail));
        return out;
    }

    std::string timezone_;
    int century_;
    const ordered_json* locations_;
    const store::refdata::countries::Countries* countries_;
    int record_ = 0;
    std::vector<Issue>* notices_ = nullptr;
};

// Writes the untrimmed cells as a JSON array, which serves as the raw text of the log line and of
// an issue for that row.
std::string cells_json(const std::vector<std::string>& cells) {
    std::string out = "[";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ", ";
        json_text::append_quoted(out, cells[i]);
    }
    out += ']';
    return out;
}

bool blank(const csv::Row& row) {
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const std::string& c) { return text::trim(c).empty(); });
}

}  // namespace

Conversion convert(std::string_view bytes, std::string_view encoding, std::string_view timezone, int century,
                   const ordered_json* locations, const store::refdata::countries::Countries* countries) {
    if (encoding != "cp932" && encoding != "utf-8-sig")
        throw std::invalid_argument("CSVの文字コード指定が不正です。");
    if (timezone != "" && timezone != "JST" && timezone != "UTC")
        throw std::invalid_argument("CSVの時刻指定が不正です。");
    if (century != 2000 && century != 1900) throw std::invalid_argument("2桁年の世紀指定が不正です。");

    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    constexpr std::string_view UNREADABLE =
        "指定した文字コードでCSVを読めません。文字コードを確認してください。";
    std::string decoded;
    // Tracks the encoding really applied, which the first notice and the metadata report. With a
    // byte-order mark, a request for cp932 ends up as utf-8-sig, and the mark is cut off so that
    // it does not stick to the first cell.
    std::string used(encoding);
    if (bytes.starts_with(BOM)) {
        used = "utf-8-sig";
        bytes.remove_prefix(BOM.size());
    }
    if (used == "utf-8-sig") {
        if (!text::valid_utf8(bytes)) throw InvalidLog(std::string(UNREADABLE));
        decoded.assign(bytes);
    } else {
        std::optional<std::string> text = text::cp932_to_utf8(bytes);
        if (!text) throw InvalidLog(std::string(UNREADABLE));
        decoded = std::move(*text);
    }

    std::vector<csv::Row> rows;
    try {
        rows = csv::read(decoded);
    } catch (const csv::Error& e) {
        throw InvalidLog("CSVの引用符・レコード構造が壊れています（" + std::to_string(e.line) + "行付近）。");
    }
    // Blank rows go before the width checks, so an empty line at the end of the file does not
    // count as a change of columns. Record numbers are therefore counted over the remaining rows,
    // while line_end still comes from the CSV reader.
    std::erase_if(rows, blank);
    if (!rows.empty() && rows.front().cells.size() != 15 && rows.front().cells.size() != 16)
        throw InvalidLog("CSVは15列、またはレコード番号付き16列が必要です。");
    // Converter::convert indexes cells without checking, so it relies on the first row's width
    // being 15 or 16 and on each later row having the same.
    for (const csv::Row& row : rows) {
        if (row.cells.size() != rows.front().cells.size())
            throw InvalidLog("CSV " + std::to_string(row.line_end) + "行付近で列数が変わっています。");
    }
    if (rows.empty()) throw InvalidLog("CSVに交信がありません。");
    const std::size_t width = rows.front().cells.size();

    std::string columns;
    for (std::string_view c : COLUMNS) columns += (columns.empty() ? "" : " → ") + std::string(c);
    // These two entries concern the whole file and come first; the converter appends its row
    // notices after them.
    std::vector<Issue> notices{
        Issue{0, "CSV " + std::to_string(width) + "列 / " + used + "。列対応と内容を確認してください。",
              columns},
        Issue{0, "CSVにはMY QTHの専用列がないため空欄にします。QSL・フラグ・元周波数はRMKSへ保持します。",
              ""},
    };
    std::vector<Issue> issues;
    store::logfile::Log::Builder lines(true, "\r\n");
    lines.reserve(rows.size(), 0);
    ordered_json records = ordered_json::array();
    Converter converter(timezone, century, locations, countries);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string raw = cells_json(rows[i].cells);
        try {
            const QSO q = converter.convert(rows[i].cells, number, notices);
            lines.add(raw, &q);
        } catch (const Failure& f) {
            // The failed row still gets a line, without a QSO, so that lines and record numbers
            // stay in step. Notices it pushed before failing remain in the list.
            issues.push_back(Issue{number, f.reason, raw});
            lines.add(raw, nullptr);
        }
        records.push_back(ordered_json{{"line_end", rows[i].line_end}, {"fields", rows[i].cells}});
    }

    // Must be built before the return statement, which moves notices away.
    ordered_json notice_list = ordered_json::array();
    for (const Issue& n : notices)
        notice_list.push_back({{"record", n.line}, {"reason", n.reason}, {"detail", n.raw}});
    ordered_json metadata = {{"format", "HAMLOG CSV"},
                             {"encoding", used},
                             {"century", century},
                             {"timezone_if_missing", timezone},
                             {"records", std::move(records)},
                             {"notices", std::move(notice_list)}};
    return Conversion{lines.finish(std::move(issues), std::move(notices)), std::move(metadata)};
}

}  // namespace kavlo::interchange::hamlog_import
