/*
 * Builds the spreadsheet that applies for one special award. workbook_bytes first lets
 * selection_indices choose rows from a copy of the records and measures them with metrics; from
 * there on, row indices refer to `chosen`, not to the caller's records. The award's family decides
 * which SheetData tables are filled: info_rows makes the summary, list_rows the contact list, and
 * the Japan and World branches add their own proof tables. At the end write turns each table into
 * a sheet, using cell formats that are positions in the list built by style_sheet.
 */
#include "awards/commemorative_workbook.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "awards/award_record.h"
#include "awards/commemorative.h"
#include "awards/workbook.h"

namespace kavlo::awards::special {
namespace {

using nlohmann::ordered_json;
namespace wb = workbook;
using Row = std::vector<ordered_json>;

constexpr std::string_view SIGNATURE_FOOTER =
    "申請者所持証明署名：________________　審査者署名：________________";
constexpr std::string_view CENTENARY_FOOTER = "申請者確認：________________";

// Each value is a position in the last list of style_sheet, so the two must change together:
// HEADER = 1 picks the second xf, bold white on dark blue.
enum Format : int { PLAIN = 0, HEADER = 1, LABEL = 2, TEXT = 3 };

// The ids inside an xf count from zero into the lists before it: HEADER's fillId 2 is the third
// fill. The spreadsheet format reserves the first two fills, none and gray125, so own colours
// start at 2. Number format 49 in the last xf is the built-in text format.
std::string style_sheet() {
    return wb::styles(
        {"<font><sz val=\"10\"/><name val=\"Arial\"/></font>",
         "<font><b/><sz val=\"10\"/><color rgb=\"FFFFFFFF\"/><name val=\"Arial\"/></font>"},
        {"<fill><patternFill patternType=\"none\"/></fill>",
         "<fill><patternFill patternType=\"gray125\"/></fill>",
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF1F4E78\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill>",
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFD9EAF7\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill>"},
        {"<border><left/><right/><top/><bottom/><diagonal/></border>",
         "<border><left style=\"thin\"><color rgb=\"FFD9D9D9\"/></left><right style=\"thin\"><color "
         "rgb=\"FFD9D9D9\"/>"
         "</right><top style=\"thin\"><color rgb=\"FFD9D9D9\"/></top><bottom style=\"thin\"><color "
         "rgb=\"FFD9D9D9\"/>"
         "</bottom><diagonal/></border>"},
        {"<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" "
         "applyAlignment=\"1\">"
         "<alignment vertical=\"center\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
         "applyFill=\"1\" "
         "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" "
         "wrapText=\"1\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"3\" borderId=\"1\" xfId=\"0\" applyFill=\"1\" "
         "applyBorder=\"1\" "
         "applyAlignment=\"1\"><alignment vertical=\"center\" wrapText=\"1\"/></xf>",
         "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>"});
}

// One table before it is written. With `widths` empty the used columns share one width, otherwise
// there is one entry per column; an empty footer means none. `footer` is a view, so its text must
// outlive the table, as the two constants do.
struct SheetData {
    std::string name;
    std::vector<Row> rows;
    std::vector<double> widths;
    std::string_view footer;
};

// "0" followed by digits: kept as text so that leading zeros stay (prefecture numbers, JCC codes).
bool zero_led(std::string_view s) {
    // The length test leaves a lone "0" out: "013" passes, while "0", "130" and "0A" do not.
    return s.size() >= 2 && s[0] == '0' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the first row as the header: the pane keeps it in view and makes A2 the first scrolling
// cell.
wb::Sheet write(const SheetData& data) {
    std::size_t widest = 0;
    for (const Row& r : data.rows) widest = std::max(widest, r.size());
    wb::SheetOptions o;
    o.pane = wb::Pane{0, 1, "A2", "bottomLeft"};
    if (data.widths.empty()) {
        if (widest > 0) o.columns.push_back({1, widest, 14});
    } else {
        for (std::size_t c = 0; c < data.widths.size(); ++c)
            o.columns.push_back({c + 1, c + 1, data.widths[c]});
    }
    // Rows and columns count from 1 here, so the lower bounds keep the range valid for an empty
    // table, which gives A1:A1. Eleven columns with 200 contacts under the header give A1:K201.
    o.auto_filter =
        "A1:" + wb::cell_name(std::max<std::size_t>(widest, 1), std::max<std::size_t>(data.rows.size(), 1));
    o.margins = {0.25, 0.25, 0.4, 0.4, 0.2, 0.35};
    o.page = {9, 1, 0};
    // &L and &R start the left and right parts of the footer, &P and &N are the page number and
    // page count. An "&" in the text itself would be read as the start of such a code.
    if (!data.footer.empty()) o.footer = "&L" + std::string(data.footer) + "&RPage &P / &N";
    wb::SheetWriter w(data.name, std::move(o));
    // The header counts too: 28 contacts make 29 rows and are still short, 29 contacts make 30 and
    // are not.
    const bool short_sheet = data.rows.size() < 30;
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        const std::size_t n = i + 1;
        // In the summaries rows 2 and 4 are the award and the applicant's name, so moving rows in
        // info_rows moves the shading to other entries.
        const int format = n == 1 ? HEADER : (short_sheet && (n == 2 || n == 4)) ? LABEL : PLAIN;
        w.row(n);
        for (std::size_t c = 0; c < data.rows[i].size(); ++c) {
            const ordered_json& v = data.rows[i][c];
            if (v.is_number()) {
                w.number(c + 1, v.dump(), format);
            } else {
                // Strings are taken without their JSON quotes and null becomes an empty text; a
                // value such as true is written as its JSON text.
                const std::string s = v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
                // TEXT replaces PLAIN alone, so a zero-led code in a header or label row keeps the
                // look of that row.
                w.text(c + 1, s, format == PLAIN && zero_led(s) ? TEXT : format);
            }
        }
    }
    return std::move(w).finish();
}

// Brings a field that may be a number or a text into one form: 45 and "45" both give "45" and so
// count as one ITU zone in workbook_bytes. A missing or null field gives an empty text, which is
// treated there as no value.
std::string value_text(const ordered_json& record, std::string_view key) {
    const auto it = record.find(key);
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_null()) return {};
    return it->dump();
}

std::vector<Row> info_rows(std::string_view award, const ordered_json& m, const ordered_json& info,
                           const std::string& today) {
    std::string warnings;
    // `m` is const, and operator[] on a const object must not be asked for an absent key, hence
    // the test. Each warning has to be a string, since get throws for another type.
    if (m.contains("warnings")) {
        for (const ordered_json& w : m["warnings"]) {
            if (!warnings.empty()) warnings += " / ";
            warnings += w.get<std::string>();
        }
    }
    // A missing `complete` counts as not met, whereas `selected` and `target` are read with at and
    // throw when absent.
    const bool complete = m.value("complete", false);
    return {
        {"項目", "内容"},
        {"アワード", std::string(award)},
        {"申請コールサイン", text(info, "own")},
        {"氏名", text(info, "name")},
        {"作成日", today},
        {"選択局数", m.at("selected")},
        {"必要局数・ポイント", m.at("target")},
        {"判定", complete ? "条件充足候補" : "未達または要確認"},
        {"申請者署名", text(info, "signature")},
        {"審査者1", text(info, "reviewer1")},
        {"審査者1署名", ""},
        {"審査者2", text(info, "reviewer2")},
        {"審査者2署名", ""},
        {"確認事項", warnings},
    };
}

// The `widths` given with these rows have to match the columns: ten basic ones, one more with
// `identity`, five more with `world`, so 10, 11 or 16. `marks` is either empty, which leaves its
// column blank, or holds one entry per record in the same order.
std::vector<Row> list_rows(const std::vector<ordered_json>& records, bool identity, bool world,
                           const std::vector<std::string>& marks) {
    Row header = {"No.", "印", "Callsign"};
    if (identity) header.push_back("同一コール識別");
    for (const char* h : {"Date", "Time", "Band", "Mode", "JCC/JCG", "QTH", "計数単位"}) header.push_back(h);
    if (world) {
        for (const char* h : {"Entity", "ITU", "大陸", "日本区分", "確認事項"}) header.push_back(h);
    }
    std::vector<Row> rows{std::move(header)};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ordered_json& r = records[i];
        Row row = {i + 1, marks.empty() ? "" : marks[i], text(r, "call")};
        if (identity) row.push_back(text(r, "licensee"));
        // The keys run in the order of the header texts above; a new column has to go in at the
        // same place in both.
        for (const char* k : {"date", "time", "band", "mode", "code", "qth", "unit"})
            row.push_back(text(r, k));
        if (world) {
            for (const char* k : {"entity", "itu", "continent", "japan_group", "notes"})
                row.push_back(value_text(r, k));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string percent(std::size_t n, std::size_t total) {
    // An empty selection would otherwise divide by zero. Other shares are rounded to one decimal:
    // 123 of 2500 is 4.92 and prints as 4.9%.
    if (total == 0) return "0.0%";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(n) / static_cast<double>(total));
    return buf;
}

// Works on World metrics alone, because `requirements` must exist in the const object. A figure
// missing inside it, or in `m`, shows as 0.
std::string achieved(const ordered_json& m, std::string_view key) {
    return "達成 " + std::to_string(m.value(std::string(key), 0)) + " / 必要 " +
           std::to_string(m["requirements"].value(std::string(key), 0));
}

}  // namespace

std::string workbook_bytes(std::string_view award, const std::vector<ordered_json>& records,
                           const ordered_json& info, std::string_view today_given) {
    const std::string today = today_given.empty() ? local_today() : std::string(today_given);
    // selection_indices writes `set_no` into the rows it is given, so it gets a copy. `chosen`
    // keeps the order of choice, which becomes the order of the contact list.
    std::vector<ordered_json> copies = records;
    std::vector<ordered_json> chosen;
    for (const std::size_t i : selection_indices(award, copies)) chosen.push_back(copies[i]);
    ordered_json m = metrics(award, chosen);

    std::vector<SheetData> sheets;
    if (is_japan(award)) {
        const int level = target(award);
        // These indices count within `chosen`. The set numbers are written back before metrics
        // runs again, so the summary is measured on rows that carry the same numbers as the
        // prefecture sheet.
        const auto sets = pref_sets(chosen, required_sets(level));
        for (const auto& [index, set_no] : sets) chosen[index]["set_no"] = set_no;
        m = metrics(award, chosen);
        std::vector<Row> summary = info_rows(award, m, info, today);
        summary.push_back({"47都道府県セット", std::to_string(m.value("pref_sets", 0)) + " / " +
                                                   std::to_string(m.value("required_sets", 0))});
        summary.push_back(
            {"10,000局エリア比率", level == 10000 ? "5～15%（500～1,500局）" : "規約上の比率指定なし"});
        sheets.push_back({"申請概要", std::move(summary), {28, 88}, {}});

        std::vector<std::pair<int, std::size_t>> members;
        for (const auto& [index, set_no] : sets) members.emplace_back(set_no, index);
        // Orders by set, then by prefecture. Two-digit numbers sort correctly as text, "02" before
        // "10", and equal pairs keep the order in which they were assigned.
        std::stable_sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return text(chosen[a.second], "pref") < text(chosen[b.second], "pref");
        });
        std::vector<Row> prefs = {{"Set", "Band", "都道府県番号", "Callsign", "Date", "JCC/JCG"}};
        for (const auto& [set_no, index] : members) {
            const ordered_json& r = chosen[index];
            prefs.push_back({set_no, text(r, "band"), text(r, "pref"), text(r, "call"), text(r, "date"),
                             text(r, "code")});
        }
        sheets.push_back({"47都道府県", std::move(prefs), {8, 12, 14, 18, 13, 16}, SIGNATURE_FOOTER});
        sheets.push_back({"交信局リスト",
                          list_rows(chosen, true, false, {}),
                          {8, 6, 16, 18, 13, 9, 11, 11, 14, 28, 24},
                          SIGNATURE_FOOTER});

        // Reading a digit nobody worked inserts 0, so all ten areas get a row. A contact whose
        // area is not a single digit has no row but still counts in the total behind the
        // percentages.
        std::map<std::string, std::size_t> per_area;
        for (const ordered_json& r : chosen) ++per_area[text(r, "area")];
        std::vector<Row> areas = {{"コールエリア", "局数", "比率", "10,000局条件"}};
        for (char d = '0'; d <= '9'; ++d) {
            const std::size_t n = per_area[std::string(1, d)];
            // Judged by the count, not by the printed share: with 8,000 rows chosen at level
            // 10000, an area of 600 prints 7.5% and is OK because 600 lies within 500 to 1500,
            // both ends included.
            const char* judged = level != 10000 ? "対象外" : (n >= 500 && n <= 1500) ? "OK" : "要確認";
            areas.push_back({std::string(1, d), n, percent(n, chosen.size()), judged});
        }
        sheets.push_back({"エリア別累計", std::move(areas), {14, 12, 14, 22}, SIGNATURE_FOOTER});
    } else if (is_world(award)) {
        // `marks[i]` belongs to `chosen[i]`. emplace succeeds only for a key not yet present, so
        // the first contact in order of choice gets the mark and the map remembers its index. A
        // contact that is first for its entity, zone and continent gets ○△□; a later one with the
        // same three gets nothing.
        std::vector<std::string> marks(chosen.size());
        std::map<std::string, std::size_t> entities, zones, continents;  // sorted as text
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const ordered_json& r = chosen[i];
            if (const std::string e = text(r, "entity"); !e.empty() && entities.emplace(e, i).second)
                marks[i] += "○";
            if (const std::string z = value_text(r, "itu"); !z.empty() && zones.emplace(z, i).second)
                marks[i] += "△";
            const std::string c = text(r, "continent");
            // A text outside CONTINENTS earns no mark and gets no row on the continent sheet.
            if (std::find(CONTINENTS.begin(), CONTINENTS.end(), c) != CONTINENTS.end() &&
                continents.emplace(c, i).second)
                marks[i] += "□";
        }
        m = metrics(award, chosen);
        std::vector<Row> summary = info_rows(award, m, info, today);
        summary.push_back({"ARRLエンティティー", achieved(m, "entities")});
        summary.push_back({"ITUゾーン", achieved(m, "itus")});
        summary.push_back({"六大州＋南極", achieved(m, "continents")});
        sheets.push_back({"申請概要", std::move(summary), {28, 88}, {}});
        sheets.push_back({"交信局リスト",
                          list_rows(chosen, true, true, marks),
                          {8, 6, 16, 18, 13, 9, 11, 11, 14, 24, 18, 16, 8, 9, 12, 36},
                          SIGNATURE_FOOTER});
        // Makes one row per key, showing the contact that first brought it. Rows follow the text
        // order of the map, so ITU zone "10" stands before "9".
        const auto firsts = [&](const char* head, const std::map<std::string, std::size_t>& found) {
            std::vector<Row> rows = {{head, "Callsign", "Date", "Country"}};
            for (const auto& [key, index] : found) {
                const ordered_json& r = chosen[index];
                rows.push_back({key, text(r, "call"), text(r, "date"), text(r, "country")});
            }
            return rows;
        };
        sheets.push_back(
            {"ARRLエンティティ", firsts("Entity", entities), {20, 18, 13, 28}, SIGNATURE_FOOTER});
        sheets.push_back({"ITUゾーン", firsts("ITU", zones), {12, 18, 13, 28}, SIGNATURE_FOOTER});
        sheets.push_back({"六大州・南極", firsts("大陸", continents), {12, 18, 13, 28}, SIGNATURE_FOOTER});
    } else {
        sheets.push_back({"申請書", info_rows(award, m, info, today), {24, 90}, {}});
        sheets.push_back({"交信局リスト",
                          list_rows(chosen, false, false, {}),
                          {8, 6, 16, 13, 9, 11, 11, 14, 28, 24},
                          CENTENARY_FOOTER});
    }

    wb::Package package;
    // Sheets enter the package in the order they were pushed, with the summary first.
    for (const SheetData& s : sheets) package.sheets.push_back(write(s));
    package.styles = style_sheet();
    package.calculation = "<calcPr fullCalcOnLoad=\"1\"/>";
    package.styles_listed_first = true;
    return wb::package_bytes(std::move(package));
}

}  // namespace kavlo::awards::special
