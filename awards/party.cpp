/*
 * Reads a contact's exchange out of free remarks, counts the stations worked in one QSO party, and
 * writes the submission as a tagged text sheet or an .xlsx workbook. Remarks pass through cleaned
 * before exchange applies the pattern for the party's key. The later stages take JSON rows: stats
 * counts units and gathers warnings, jarl_text builds the sheet that jarl_bytes encodes as CP932,
 * and hamtte_sheets builds the grids that xlsx_bytes packs. Nothing is kept between calls except
 * the compiled patterns.
 */
#include "awards/party.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "awards/award_record.h"
#include "awards/workbook.h"
#include "contest/scoring/base_call.h"
#include "interchange/sota_export.h"
#include "store/kit/decimal.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/own_remarks.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::awards::party {
namespace {

using interchange::sota_export::norm;
using nlohmann::ordered_json;
using store::kit::Decimal;
using store::kit::Regex;
namespace text_kit = store::kit::text;

// A number with its unit, such as "7.012MHz" or "1200 MHz", is a frequency and must not be taken
// for an exchange number. The lookarounds keep it from matching inside a longer word.
const Regex& frequency_with_unit() {
    static const Regex re(R"((?<!\w)\d+(?:\.\d+)?\s*(?:MHz|GHz|kHz)(?!\w))", Regex::CASELESS);
    return re;
}
// A bare decimal such as "433.02". Something like "1.2.3" is left alone, since a dot may not touch
// either end of the match.
const Regex& decimal_number() {
    static const Regex re(R"((?<![\w.])\d+\.\d+(?![\w.]))");
    return re;
}
// Knows capitals and hiragana only, so member has to fold the text first. Digits may touch the
// Latin words: "HMT12" matches, "XHMT" does not.
const Regex& member_words() {
    static const Regex re(R"((?<![A-Z])(?:HMT|HAMUTTE|HAMTTE)(?![A-Z])|はむっ?て)");
    return re;
}
// An M with no other capital beside it: "599M" matches, "JM1" does not.
const Regex& warc_mark() {
    static const Regex re(R"((?<![A-Z])M(?![A-Z]))");
    return re;
}
// Two digits and a class, optionally with two or three more digits run on in front, as when a
// report of 59 or 599 is written solid with the number. Three digits in all do not match.
const Regex& welcome_class() {
    static const Regex re(R"((?<!\w)(\d{2}|\d{4}|\d{5})(HN|HC|HW|N|C|W)(?!\w))");
    return re;
}
// Two to five digits standing alone; a run of six or more gives no match at all, not a part of it.
const Regex& number_word() {
    static const Regex re(R"((?<!\w)\d{2,5}(?!\w))");
    return re;
}
// Anchored at the end only, so a report in front of the number does not matter: "25W" and "59925W"
// both match.
const Regex& w_class() {
    static const Regex re(R"([0-9]{2}W$)");
    return re;
}

// A literal for the pattern: ASCII punctuation escaped, everything else as it is.
std::string literal(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are parts of UTF-8 characters, and a backslash between them would
        // break the character. The range test also keeps isalnum to ASCII.
        if (u < 0x80 && !std::isalnum(u)) out += '\\';
        out += c;
    }
    return out;
}

// The values found left to right, each once; the one value when there is exactly one, else "".
std::string only_value(const std::vector<std::string>& values) {
    std::vector<std::string> distinct;
    for (const std::string& v : values) {
        if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    }
    // A repeated value is no conflict: "25", "25" gives "25", while "25", "30" gives empty text
    // because nothing tells which one was meant.
    return distinct.size() == 1 ? distinct[0] : "";
}

// Compares the band as a number from band_value, not as text. A band without such a value is in no
// list, so stats warns about it.
bool band_in(std::string_view band, std::initializer_list<const char*> allowed) {
    const auto value = store::logfile::activity_values::band_value(band);
    if (!value) return false;
    for (const char* a : allowed) {
        if (*value == Decimal::from_string(a)) return true;
    }
    return false;
}

// Nothing in a submission field may act as structure of the sheet or reach the file as a control.
void check_field(std::string_view value) {
    // Tabs and line ends separate the log's columns and rows, and angle brackets delimit the tags.
    if (value.find_first_of("<>\r\n\t") != std::string_view::npos)
        throw std::invalid_argument(std::string(FIELD_REFUSED));
    std::size_t pos = 0;
    while (pos < value.size()) {
        // Tests whole code points because the range 0x7F to 0x9F also occurs as trailing bytes in
        // UTF-8. The character "あ" is E3 81 82, so a test by byte would refuse ordinary Japanese
        // text.
        const char32_t cp = text_kit::next_code_point(value, pos);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            throw std::invalid_argument(std::string(CONTROL_REFUSED));
    }
}

std::string info_text(const ordered_json& info, std::string_view key) { return text(info, key); }

}  // namespace

// The pointer leads into the constant PARTIES table, so it stays valid and the caller must not
// free it.
const Party* find(std::string_view key) {
    for (const Party& p : PARTIES) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

std::string title_of(std::string_view name) {
    std::string out(name);
    // Searches from the start again after each removal, so an occurrence formed by joining the two
    // sides of a removed one goes too. Each pass shortens the text, which ends the loop.
    for (std::size_t at; (at = out.find("100周年/")) != std::string::npos;)
        out.erase(at, std::string_view("100周年/").size());
    return out;
}

std::string moved_by_years(std::string_view period, int years) {
    int year = 0;
    // The length test comes first because from_chars reads four characters. It would also accept a
    // minus sign, as in "-123", hence the separate test for digits.
    if (period.size() < 4 ||
        std::from_chars(period.data(), period.data() + 4, year).ptr != period.data() + 4 ||
        period.substr(0, 4).find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(period);
    const int moved = year + years;
    // Keeps the year at four digits so that the rest of the period stays in its place:
    // "202601020900" moved by -1 gives "202501020900".
    if (moved < 1000 || moved > 9999) return std::string(period);
    return std::to_string(moved) + std::string(period.substr(4));
}

std::string cleaned(std::string_view input, std::string_view marker) {
    // NFKC comes before the patterns, so full-width digits and letters reach them as ASCII and a
    // full-width blank as a plain one. Each removed piece leaves a blank behind, or the numbers on
    // its two sides would fuse into one.
    std::string s = text_kit::nfkc(store::logfile::own_remarks(input));
    if (!marker.empty()) {
        const std::string m = text_kit::nfkc(marker);
        // The marker went through the same NFKC, so both sides compare alike. An empty pattern
        // would match at every position and put blanks between all characters, hence the test.
        if (!m.empty()) s = Regex(literal(m), Regex::CASELESS).replace(s, " ");
    }
    s = store::logfile::qsl_marks::blank_markers(s);
    // Must run before the bare decimals: in "433.02 MHz" that pattern would take the number and
    // leave the unit standing.
    s = frequency_with_unit().replace(s, " ");
    s = decimal_number().replace(s, " ");
    const std::size_t first = s.find_first_not_of(" \\");
    if (first == std::string::npos) return {};
    const std::size_t last = s.find_last_not_of(" \\");
    return s.substr(first, last - first + 1);
}

bool member(std::string_view input) {
    // Folding katakana to hiragana lets one spelling in the pattern serve both: "ハムッテ" is found as
    // "はむって".
    const std::string s = text_kit::katakana_to_hiragana(norm(store::logfile::own_remarks(input)));
    return member_words().contains(s);
}

// The kind selects the reading: nyp takes the cleaned text whole, jag_warc looks for the M, and
// welcome and the hamtte parties collect candidates and accept them only if they agree. Another
// kind gives empty text.
std::string exchange(std::string_view kind, std::string_view input, std::string_view rst,
                     std::string_view marker) {
    const std::string c = cleaned(input, marker);
    if (kind == "nyp") return c;
    const bool hamtte = kind.starts_with("hamtte");
    // The membership mark wins over any number in the same remarks.
    if (hamtte && member(c)) return "HMT";
    const std::string n = norm(c);
    if (kind == "jag_warc") return warc_mark().contains(n) ? "M" : "";
    std::vector<std::string> values;
    if (kind == "welcome") {
        for (const auto& m : welcome_class().find_all(n)) {
            const std::string_view digits = m[1];
            // The last two digits are the number and whatever precedes them is the report:
            // "59925HN" gives "25HN", the same value as "25HN" written alone.
            values.push_back(std::string(digits.substr(digits.size() - 2)) + std::string(m[2]));
        }
        return only_value(values);
    }
    if (hamtte) {
        for (const auto& m : number_word().find_all(n)) {
            std::string v(m[0]);
            // Drops a report run together with the number: with rst "599", "59925" becomes "25". A
            // word of two digits is kept whole, even when it equals the report.
            if (!rst.empty() && v.size() > 2 && v.starts_with(rst)) v.erase(0, rst.size());
            values.push_back(std::move(v));
        }
        return only_value(values);
    }
    return {};
}

std::string report(std::string_view rst, std::string_view ex) {
    // With either part empty the joining blank ends up at an edge and is trimmed, so "59" with no
    // exchange stays "59".
    return std::string(text_kit::trim(std::string(rst) + " " + std::string(ex)));
}

// Counts distinct keys, and what makes up a key depends on the party. Warnings do not take a row
// out of the counts, and a row can raise several of them.
Stats stats(std::string_view kind, const std::vector<ordered_json>& rows) {
    Stats s;
    std::unordered_set<std::string> keys, members;
    const bool hamtte = kind.starts_with("hamtte");
    for (const ordered_json& row : rows) {
        const std::string call = text(row, "call"), date = text(row, "date"), band = text(row, "band");
        const std::string base = contest::base_call(text_kit::to_upper(call));
        // The base call alone counts a station once for the whole party; the hamtte parties count
        // it once a day, and welcome once a day on each band. The separator keeps neighbouring
        // fields from running together into an equal key.
        std::string key = base;
        if (hamtte) key = date + '\x1f' + base;
        if (kind == "welcome") key = date + '\x1f' + band + '\x1f' + base;
        // The contains test must come first, since operator[] on a const object needs an existing
        // key. Anything but a JSON true is no member. The insertion has to precede the move of key
        // below.
        if (row.contains("member") && row["member"].is_boolean() && row["member"].get<bool>())
            members.insert(key);
        keys.insert(std::move(key));
        const std::string received = text(row, "received");
        if (kind != "jag_warc" && received.empty()) s.warnings.push_back(call + "：受信交換内容を確認");
        if (kind == "jag_warc" && !band_in(band, {"10", "18", "24"}))
            s.warnings.push_back(call + "：WARC外のバンド");
        if (hamtte) {
            // Dates written year first sort as text, so a string comparison is enough. Rows from
            // 2025-05-03 on may also use 2400 and 5600.
            const bool ok =
                date >= "2025-05-03"
                    ? band_in(band, {"3.5", "7", "21", "50", "144", "430", "1200", "2400", "5600"})
                    : band_in(band, {"3.5", "7", "21", "50", "144", "430", "1200"});
            if (!ok) s.warnings.push_back(call + "：指定バンド外");
        }
        if (kind == "welcome") {
            if (!band_in(band, {"3.5", "7", "21", "28", "50", "144", "430", "1200"})) {
                s.warnings.push_back(call + "：指定バンド外");
            }
            // Needs both sides in class W; a W station working another class raises nothing.
            if (w_class().contains(text(row, "sent")) && w_class().contains(received)) {
                s.warnings.push_back(call + "：W同士（賞の対象外）");
            }
        }
    }
    // Counts the rows as given, repeats included, unlike units and members.
    s.rows = rows.size();
    s.units = keys.size();
    s.members = members.size();
    return s;
}

std::string jarl_text(std::string_view kind, const std::vector<ordered_json>& rows, const ordered_json& info,
                      std::string_view today) {
    if (rows.empty()) throw std::invalid_argument("提出対象を選択してください。");
    // The default applies only when the key is absent; a version that is present but empty is
    // refused.
    std::string version = info.contains("version") ? info_text(info, "version") : "R2.1";
    if (version != "R1.0" && version != "R2.1") throw std::invalid_argument("JARL形式を選択してください。");
    for (const char* key : {"own", "name", "address", "signature"}) {
        if (text_kit::trim(info_text(info, key)).empty())
            throw std::invalid_argument(std::string(key) + "を入力してください。");
    }
    // Only a JSON true passes; the text "true" or the number 1 does not count as consent.
    if (!info.contains("oath") || !info["oath"].is_boolean() || !info["oath"].get<bool>()) {
        throw std::invalid_argument("内容と宣誓を確認してください。");
    }
    const Party* party = find(kind);
    // For nyp the code is fixed and a category in info is ignored.
    const std::string code = kind == "nyp" ? "30" : info_text(info, "category");
    std::string comments = info_text(info, "comments");
    if (const std::string licence = info_text(info, "licensedate"); !licence.empty())
        comments += " 免許年月日：" + licence;
    if (kind == "jag_warc") {
        std::string sticker = info_text(info, "sticker");
        if (sticker.empty()) sticker = "ステッカー不要";
        comments += " 部門：" + info_text(info, "categoryname") + " " + sticker;
    }
    std::string title = info_text(info, "title");
    // An unknown kind has no table entry, so without a title in info the contest name stays empty.
    if (title.empty() && party) title = std::string(party->name);
    title = title_of(title);

    std::string out;
    // Writes its text unchecked, so callers must pass fixed text or values already tested; element
    // is the checked way in.
    const auto line = [&out](std::string_view l) {
        out += l;
        out += "\r\n";
    };
    const auto element = [&](std::string_view tag, std::string_view value) {
        check_field(value);
        line("<" + std::string(tag) + ">" + std::string(value) + "</" + std::string(tag) + ">");
    };
    const bool r10 = version == "R1.0";
    line("<SUMMARYSHEET VERSION=" + version + ">");
    element("CONTESTNAME", title);
    element("CATEGORYCODE", code);
    if (r10) element("CATEGORYNAME", info_text(info, "categoryname"));
    element("CALLSIGN", info_text(info, "own"));
    element("NAME", info_text(info, "name"));
    element("ADDRESS", info_text(info, "address"));
    element("EMAIL", info_text(info, "email"));
    element("TEL", info_text(info, "tel"));
    element("POWER", info_text(info, "power"));
    element("OPPLACE", info_text(info, "opplace"));
    element("COMMENTS", comments);
    if (r10) {
        // A vector searched linearly keeps the bands in the order of their first appearance, which
        // a map would not.
        std::vector<std::pair<std::string, std::size_t>> bands;
        for (const ordered_json& row : rows) {
            const std::string band = text(row, "band");
            auto it =
                std::find_if(bands.begin(), bands.end(), [&](const auto& b) { return b.first == band; });
            if (it == bands.end()) {
                bands.emplace_back(band, 1);
            } else {
                ++it->second;
            }
        }
        for (const auto& [band, count] : bands) {
            // The band goes into the tag itself through line, past the check in element, so it is
            // checked here.
            check_field(band);
            line("<SCORE BAND=" + band + "MHz>" + std::to_string(count) + ",,</SCORE>");
        }
        line("<SCORE BAND=TOTAL>" + std::to_string(rows.size()) + ",,</SCORE>");
    }
    element("TOTALSCORE", "");
    element("OATH", "申請内容と交信記録が事実と相違ないことを誓います。");
    element("DATE", today.empty() ? local_today() : std::string(today));
    element("SIGNATURE", info_text(info, "signature"));
    line("</SUMMARYSHEET>");
    line("<LOGSHEET TYPE=\"Kavlo\">");
    line("DATE(JST)\tTIME\tBAND\tMODE\tCALLSIGN\tSENT\tRCVD");
    for (const ordered_json& row : rows) {
        // The order must match the column heading written above.
        const std::string fields[] = {text(row, "date"),
                                      text(row, "time"),
                                      text(row, "band"),
                                      text(row, "mode"),
                                      text(row, "call"),
                                      report(text(row, "rst_sent"), text(row, "sent")),
                                      report(text(row, "rst_received"), text(row, "received"))};
        std::string l;
        for (const std::string& f : fields) {
            check_field(f);
            // Comparing addresses tells the first field from a later one. With an empty date, l is
            // still empty at the second field, and a test of l alone would drop a tab and shift
            // the columns.
            if (!l.empty() || &f != &fields[0]) l += '\t';
            l += f;
        }
        line(l);
    }
    line("</LOGSHEET>");
    return out;
}

std::string jarl_bytes(std::string_view kind, const std::vector<ordered_json>& rows, const ordered_json& info,
                       std::string_view today) {
    const std::string text = jarl_text(kind, rows, info, today);
    // The whole text is converted in one go; the walk below runs only after that has failed, to
    // name the characters at fault.
    if (std::optional<std::string> bytes = text_kit::utf8_to_cp932(text)) return std::move(*bytes);
    std::string refused;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        text_kit::next_code_point(text, pos);
        const std::string_view ch(text.data() + start, pos - start);
        // Lists each refused character once, in order of appearance.
        if (!text_kit::cp932_encodable(ch) && refused.find(ch) == std::string::npos) refused += ch;
    }
    throw std::invalid_argument(std::string(CP932_REFUSED) + refused);
}

std::string xlsx_bytes(const std::vector<Sheet>& sheets) {
    namespace wb = workbook;
    wb::Package package;
    for (const Sheet& sheet : sheets) {
        // The sheet name selects the layout, so it must stay equal to the one hamtte_sheets gives
        // its summary.
        const bool summary = sheet.name == "サマリー";
        wb::SheetOptions o;
        o.fit_to_page = true;
        o.columns =
            summary ? std::vector<wb::Column>{{1, 1, 36}, {2, 2, 90}} : std::vector<wb::Column>{{1, 10, 20}};
        o.page = {9, 1, summary ? 1 : 0};
        wb::SheetWriter w(sheet.name, std::move(o));
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            // Rows and columns count from 1 in the writer and from 0 in the vectors.
            w.row(r + 1, summary ? 22 : 32);
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) w.text(c + 1, sheet.rows[r][c]);
        }
        package.sheets.push_back(std::move(w).finish());
    }
    package.styles = wb::styles({"<font><sz val=\"11\"/><name val=\"Yu Gothic\"/></font>"},
                                {"<fill><patternFill patternType=\"none\"/></fill>",
                                 "<fill><patternFill patternType=\"gray125\"/></fill>"},
                                {"<border><left/><right/><top/><bottom/><diagonal/></border>"},
                                {"<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                                 "applyAlignment=\"1\"><alignment vertical=\"top\" wrapText=\"1\"/></xf>"});
    return wb::package_bytes(std::move(package));
}

std::vector<Sheet> hamtte_sheets(const std::vector<ordered_json>& rows, const ordered_json& info,
                                 std::string_view today) {
    Sheet summary{"サマリー", {}};
    auto& out = summary.rows;
    out.push_back({"JARD HAMtte交信パーティー サマリー"});
    out.push_back({"大会名", info_text(info, "title")});
    out.push_back({"参加部門", "パーティー部門"});
    const std::pair<const char*, const char*> fields[] = {
        {"own", "コールサイン"}, {"category", "会員／一般・会員番号"},
        {"name", "氏名"},        {"address", "住所"},
        {"email", "メール"},     {"tel", "電話"},
        {"opplace", "運用地"},   {"power", "最大電力"},
        {"comments", "意見"},    {"signature", "署名"}};
    for (const auto& [key, label] : fields) out.push_back({label, info_text(info, key)});
    out.push_back({"バンド", "交信行数"});
    std::vector<std::pair<std::string, std::size_t>> bands;
    for (const ordered_json& row : rows) {
        const std::string band = text(row, "band");
        // Same counting as in jarl_text: bands in order of first appearance.
        auto it = std::find_if(bands.begin(), bands.end(), [&](const auto& b) { return b.first == band; });
        if (it == bands.end()) {
            bands.emplace_back(band, 1);
        } else {
            ++it->second;
        }
    }
    for (const auto& [band, count] : bands) out.push_back({band, std::to_string(count)});
    out.push_back({"合計", std::to_string(rows.size())});
    // stats looks only at the "hamtte" prefix, so this key gives the right count for the summer
    // and winter parties too. Its warnings are not used here.
    out.push_back({"日別同一局1回の参考局数", std::to_string(stats("hamtte_spring", rows).units)});
    out.push_back({"宣誓", "上記内容と交信記録が事実と相違ないことを誓います。"});
    out.push_back({"年月日", today.empty() ? local_today() : std::string(today)});

    // Eight headings; the rows below must supply their cells in the same order.
    Sheet log{"ログ", {{"日時 JST", "時刻", "MHz", "Mode", "Callsign", "送信", "受信", "HAMtteメンバー"}}};
    for (const ordered_json& row : rows) {
        const bool is_member =
            row.contains("member") && row["member"].is_boolean() && row["member"].get<bool>();
        log.rows.push_back({text(row, "date"), text(row, "time"), text(row, "band"), text(row, "mode"),
                            text(row, "call"), report(text(row, "rst_sent"), text(row, "sent")),
                            report(text(row, "rst_received"), text(row, "received")), is_member ? "✓" : ""});
    }
    return {std::move(summary), std::move(log)};
}

}  // namespace kavlo::awards::party
