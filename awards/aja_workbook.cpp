/*
 * Turns AJA award records into a two-sheet xlsx workbook, and reads a filled-in list sheet back
 * into such records. Writing reduces the records with distinct, loads the master list of regions,
 * adds rows for codes the master lacks, then builds the list and the totals from the same reduced
 * set. Reading takes the bands from the column positions or headers and makes one record per call
 * found. Both directions rely on one layout: region data in columns A to D, then a pair of columns
 * per band, with two sheet rows per region starting at row 4. A change to that layout in
 * list_sheet must be matched in import_workbook.
 */
#include "awards/aja_workbook.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "awards/aja.h"
#include "awards/award_record.h"
#include "awards/sheet_reader.h"
#include "awards/workbook.h"
#include "contest/scoring/base_call.h"
#include "interchange/sota_export.h"
#include "store/kit/dates.h"
#include "store/refdata/reference_lists.h"

namespace kavlo::awards::aja {
namespace {

using nlohmann::ordered_json;
namespace wb = workbook;

constexpr std::size_t BAND_PAIRS = BANDS.size();  // 24 pairs of columns after A to D

// Cell formats of the style sheet, by their use.
enum Format : int {
    // Each value is the position of an xf entry in the last list of style_sheet, counted from 0;
    // entry 0 is the plain default. Inserting an xf anywhere but at the end shifts the look of the
    // cells whose numbers follow it.
    HEADER = 1,
    LABEL = 2,
    REGION = 3,
    WARD = 4,
    CALL = 5,
    MARK = 6,
    TITLE = 7,
    VALUE = 8,
    NOTE = 9
};

// The xf entries refer to the fonts, fills and borders by position too: HEADER, for example, takes
// font 1 (bold white), fill 2 (dark blue) and border 1 (thin grey). Fills 0 and 1 are the two that
// spreadsheet programs reserve, so own colours start at 2. Number format 49 is the built-in text
// format, which lets a region code keep a leading zero when its cell is edited.
std::string style_sheet() {
    return wb::styles(
        {"<font><sz val=\"9\"/><name val=\"Arial\"/></font>",
         "<font><b/><sz val=\"9\"/><color rgb=\"FFFFFFFF\"/><name val=\"Arial\"/></font>",
         "<font><b/><sz val=\"14\"/><name val=\"Arial\"/></font>"},
        {"<fill><patternFill patternType=\"none\"/></fill>",
         "<fill><patternFill patternType=\"gray125\"/></fill>",
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF1F4E78\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill>",
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFD9EAF7\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill>",
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDDF3DD\"/><bgColor "
         "indexed=\"64\"/></patternFill></fill>"},
        {"<border><left/><right/><top/><bottom/><diagonal/></border>",
         "<border><left style=\"thin\"><color rgb=\"FFB7B7B7\"/></left><right style=\"thin\"><color "
         "rgb=\"FFB7B7B7\"/>"
         "</right><top style=\"thin\"><color rgb=\"FFB7B7B7\"/></top><bottom style=\"thin\"><color "
         "rgb=\"FFB7B7B7\"/>"
         "</bottom><diagonal/></border>"},
        {"<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
         "applyFill=\"1\" "
         "applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" "
         "wrapText=\"1\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"3\" borderId=\"1\" xfId=\"0\" applyFill=\"1\" "
         "applyBorder=\"1\" "
         "applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>",
         "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>",
         "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"4\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" "
         "applyAlignment=\"1\">"
         "<alignment horizontal=\"center\" vertical=\"center\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" "
         "applyAlignment=\"1\">"
         "<alignment horizontal=\"center\" vertical=\"center\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\" "
         "applyAlignment=\"1\">"
         "<alignment horizontal=\"center\" vertical=\"center\"/></xf>",
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
         "<alignment vertical=\"center\" wrapText=\"1\"/></xf>"});
}

// One region of the list sheet, taken from a master row or made from a record whose code the
// master lacks; the latter has no prefecture. A kind of "ward" selects the green format.
struct Region {
    std::string prefecture, name, code, kind;
};

// Takes the part before the first '@', so "0101@7" gives "0101". A unit without '@' comes back
// whole, because substr with npos runs to the end.
std::string region_code(const ordered_json& record) {
    const std::string unit = text(record, "unit");
    return unit.substr(0, unit.find('@'));
}

// The stored aja_band wins. Without it the text after the last '@' of the unit is used, so
// "0101@7" gives "7", and a unit without '@' serves as the band itself.
std::string band_key(const ordered_json& record) {
    std::string band = text(record, "aja_band");
    if (band.empty()) {
        const std::string unit = text(record, "unit");
        const std::size_t at = unit.rfind('@');
        band = at == std::string::npos ? unit : unit.substr(at + 1);
    }
    return band;
}

// Lays out the regions in the order given. Records are found by exact unit text, so one whose code
// is in no region, or whose band is not in BANDS, does not appear; xlsx_bytes adds the missing
// regions beforehand.
wb::Sheet list_sheet(const std::vector<Region>& regions, const std::vector<ordered_json>& records) {
    std::unordered_map<std::string, const ordered_json*> by_unit;
    by_unit.reserve(records.size());
    // The map holds pointers into records, which must stay unchanged until the sheet is finished.
    // emplace keeps the first record when two share a unit.
    for (const ordered_json& r : records) by_unit.emplace(text(r, "unit"), &r);

    wb::SheetOptions o;
    // Keeps columns A to D and the three header rows in view, so E4 is the first cell that
    // scrolls.
    o.pane = wb::Pane{4, 3, "E4", "bottomRight"};
    o.columns = {{1, 1, 2}, {2, 2, 14}, {3, 3, 25}, {4, 4, 10}, {5, 4 + 2 * BAND_PAIRS, 13}};
    // Joins the two header cells of each band: n = 0 gives E1:F1 and n = 23 gives AY1:AZ1, columns
    // 51 and 52.
    for (std::size_t n = 0; n < BAND_PAIRS; ++n)
        o.merges.push_back(wb::cell_name(5 + 2 * n, 1) + ":" + wb::cell_name(6 + 2 * n, 1));
    o.margins = {0.2, 0.2, 0.3, 0.3, 0.1, 0.1};
    o.page = {8, 1, 0};
    wb::SheetWriter w("AJA-List", std::move(o));

    w.row(1, 28);
    w.text(1, "", HEADER);
    w.text(2, "都道府県", HEADER);
    w.text(3, "市郡区名", HEADER);
    w.text(4, "番号", HEADER);
    for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
        w.text(5 + 2 * n, BANDS[n].label, HEADER);
        w.text(6 + 2 * n, "", HEADER);
    }
    // Rows 2 and 3 name what the two rows of each region hold: mode and callsign above, QSL mark
    // and date below.
    for (const auto& [row, first, second] :
         {std::tuple{2, "Mode", "Callsign"}, std::tuple{3, "QSL", "Date"}}) {
        w.row(static_cast<std::size_t>(row), 24);
        for (std::size_t c = 1; c <= 4; ++c) w.text(c, "", LABEL);
        for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
            w.text(5 + 2 * n, first, LABEL);
            w.text(6 + 2 * n, second, LABEL);
        }
    }
    // Region i starts at row 4 + 2i, so the third region takes rows 8 and 9.
    std::size_t top = 4;
    std::string unit;
    for (const Region& region : regions) {
        const int format = region.kind == "ward" ? WARD : REGION;
        std::array<const ordered_json*, BAND_PAIRS> found{};
        // Both rows of a region need the same records, so each band is looked up once under a key
        // such as "0101@7" and kept as a pointer, null where the region has no record on that
        // band.
        for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
            unit.assign(region.code).append("@").append(BANDS[n].key);
            const auto it = by_unit.find(unit);
            found[n] = it == by_unit.end() ? nullptr : it->second;
        }
        w.row(top, 21);
        w.text(1, "", format);
        w.text(2, region.prefecture, format);
        w.text(3, region.name, format);
        w.text(4, region.code, format);
        for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
            w.text(5 + 2 * n, found[n] ? text(*found[n], "mode") : "", CALL);
            w.text(6 + 2 * n, found[n] ? text(*found[n], "call") : "", CALL);
        }
        w.row(top + 1, 18);
        for (std::size_t c = 1; c <= 4; ++c) w.text(c, "", format);
        for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
            // The tick stands for the presence of a record; its confirmed field is not consulted.
            w.text(5 + 2 * n, found[n] ? "✓" : "", MARK);
            w.text(6 + 2 * n, found[n] ? text(*found[n], "date") : "", MARK);
        }
        top += 2;
    }
    return std::move(w).finish();
}

// Tallies records by region type and band, then writes the three type rows, their sums and the
// applicant's data. The records should already be distinct, since each one adds to its cell
// without a check for repeats.
wb::Sheet totals_sheet(const std::vector<ordered_json>& records, const ordered_json& info,
                       std::string_view today) {
    // counts[type][band]: city, gun, ward
    std::array<std::array<long long, BAND_PAIRS>, 3> counts{};
    for (const ordered_json& r : records) {
        std::string type = text(r, "region_type");
        // A record without a stored type is classed from its code and contact date.
        if (type.empty()) type = region_kind(region_code(r), text(r, "date")).first;
        const int t = type == "city" ? 0 : type == "gun" ? 1 : type == "ward" ? 2 : -1;
        const std::string band = band_key(r);
        const auto it =
            std::find_if(BANDS.begin(), BANDS.end(), [&](const Band& b) { return b.key == band; });
        // A type other than the three, or a band outside BANDS, has no cell in the table and is
        // left out of the counts.
        if (t >= 0 && it != BANDS.end())
            ++counts[static_cast<std::size_t>(t)][static_cast<std::size_t>(it - BANDS.begin())];
    }
    wb::SheetOptions o;
    o.pane = wb::Pane{0, 4, "A5", "bottomLeft"};
    // The 24 bands take columns B to Y and the sum takes column 26, Z, which is also where the
    // merged note in row 10 ends.
    o.columns = {{1, 1, 18}, {2, 2 + BAND_PAIRS, 12}};
    o.merges = {"A1:H1", "A10:Z10"};
    o.margins = {0.3, 0.3, 0.4, 0.4, 0.2, 0.2};
    o.page = {8, 1, 1};
    wb::SheetWriter w("累計記録表", std::move(o));
    const std::string own = text(info, "own"), name = text(info, "name");
    std::string signature = text(info, "signature");
    // The certification line at the bottom shows the signature, or the applicant's name when none
    // was given.
    if (signature.empty()) signature = name;

    w.row(1, 30);
    w.text(1, "AJA QSLカード累計記録表", TITLE);
    w.row(2);
    w.text(1, "申請コールサイン", LABEL);
    w.text(2, own, VALUE);
    w.text(4, "氏名", LABEL);
    w.text(5, name, VALUE);
    w.text(7, "作成日", LABEL);
    w.text(8, today, VALUE);
    w.row(4, 28);
    w.text(1, "区分", HEADER);
    for (std::size_t n = 0; n < BAND_PAIRS; ++n) w.text(2 + n, BANDS[n].label, HEADER);
    w.text(2 + BAND_PAIRS, "計", HEADER);
    // The order must match the first index of counts: city, gun, ward.
    const char* labels[] = {"市の局数", "郡の局数", "区の局数"};
    for (std::size_t t = 0; t < 3; ++t) {
        w.row(5 + t);
        w.text(1, labels[t], LABEL);
        long long sum = 0;
        for (std::size_t n = 0; n < BAND_PAIRS; ++n) {
            w.number(2 + n, std::to_string(counts[t][n]), VALUE);
            sum += counts[t][n];
        }
        w.number(2 + BAND_PAIRS, std::to_string(sum), VALUE);
    }
    w.row(8);
    w.text(1, "合計", HEADER);
    for (std::size_t n = 0; n < BAND_PAIRS; ++n)
        w.number(2 + n, std::to_string(counts[0][n] + counts[1][n] + counts[2][n]), VALUE);
    w.number(2 + BAND_PAIRS, std::to_string(records.size()), VALUE);
    w.row(10, 32);
    w.text(1, "申請者は、累計記録表に記載したQSLカードを所持し、AJAリストと相違ないことを確認してください。",
           NOTE);
    w.row(11);
    w.text(1, "証明年月日", LABEL);
    w.text(2, "", VALUE);
    w.text(4, "コールサイン", LABEL);
    w.text(5, own, VALUE);
    w.text(7, "氏名", LABEL);
    w.text(8, signature, VALUE);
    return std::move(w).finish();
}

// The length test is what refuses text that continues after a date, since the helper looks at a
// prefix.
bool iso_date(std::string_view date) {
    return date.size() == 10 && store::kit::dates::iso_date_prefix(date).has_value();
}

}  // namespace

std::string xlsx_bytes(const std::filesystem::path& root, const std::vector<ordered_json>& records,
                       const ordered_json& info, std::string_view today) {
    // Both sheets are built from this reduced set, so they describe the same records. An empty
    // result is refused before the master is loaded, and so is reported even when the list is
    // missing as well.
    const std::vector<ordered_json> kept = distinct(records).first;
    if (kept.empty()) throw std::invalid_argument(std::string(NOTHING_TO_WRITE));
    // The program ships no AJA list: a missing or empty one is named with its place, never written
    // as a workbook without regions or refused in the system's own words.
    const auto needs_list = [&] {
        return std::invalid_argument(store::refdata::reference_lists::missing_message(
            store::refdata::reference_lists::List::aja, root, OUTPUT_NEEDS_LIST));
    };
    ordered_json master;
    try {
        master = load_master(root);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) throw needs_list();
        throw;
    }
    // On a JSON object without "rows", the non-const operator[] inserts null, and null counts as
    // empty, so an absent member ends in the same message as an empty one.
    if (master["rows"].empty()) throw needs_list();

    std::vector<Region> regions;
    std::unordered_map<std::string, std::size_t> known;
    for (const ordered_json& row : master["rows"]) {
        Region r{text(row, "prefecture"), text(row, "name"), text(row, "code"), text(row, "kind")};
        // The code has to be recorded before r is moved into the vector; afterwards its strings
        // may be empty.
        known.emplace(r.code, regions.size());
        regions.push_back(std::move(r));
    }
    // Regions the master lacks are appended below it, so their records still show in the list.
    // Records "99999@7" and "99999@14" share one added row, named from the qth of the first of
    // them.
    for (const ordered_json& record : kept) {
        std::string code = region_code(record);
        if (known.contains(code)) continue;
        std::string name = text(record, "qth");
        if (name.empty()) name = "追加地域";
        known.emplace(code, regions.size());
        regions.push_back({"", std::move(name), std::move(code), text(record, "region_type")});
    }

    wb::Package package;
    package.sheets.push_back(list_sheet(regions, kept));
    package.sheets.push_back(totals_sheet(kept, info, today.empty() ? local_today() : std::string(today)));
    package.styles = style_sheet();
    package.calculation = "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\" forceFullCalc=\"1\"/>";
    return wb::package_bytes(std::move(package));
}

Imported import_workbook(const std::filesystem::path& path) {
    const sheet_reader::Grid grid = sheet_reader::read(path, "AJA-List", NO_LIST_SHEET);

    // The band of each column pair, by position.
    std::vector<std::string> bands;
    // 44 columns are the 4 region columns plus 2 for each of the 20 legacy bands. The width alone
    // decides here; the headers are not read.
    if (grid.columns() == 44) {
        bands.assign(LEGACY_BANDS.begin(), LEGACY_BANDS.end());
    } else {
        // Grid rows and columns count from 0, so column 4 is E, and the header of a band stands in
        // the first column of its pair.
        for (std::size_t c = 4; c < grid.columns(); c += 2) {
            const std::string& header = grid.at(0, c);
            std::string band = canonical_band(header);
            if (band.empty() && interchange::sota_export::norm(header).find("SAT") != std::string::npos)
                band = "SAT";
            // An unrecognised header is stored as an empty band, not skipped, because the index in
            // bands must remain the number of the column pair.
            bands.push_back(std::move(band));
        }
    }

    // Only rows with something in the code column can hold a region: the grid is sparse.
    std::vector<std::size_t> rows;
    // A cell's key is its row times MAX_COLUMNS plus its column, so the remainder 3 means column
    // D. Rows 0 to 2 are the headers.
    for (const auto& [key, value] : grid.cells()) {
        const std::size_t row = static_cast<std::size_t>(key / sheet_reader::MAX_COLUMNS);
        if (key % sheet_reader::MAX_COLUMNS == 3 && row >= 3) rows.push_back(row);
    }
    // Makes records and warnings follow the sheet from top to bottom, whatever order the cells are
    // stored in.
    std::sort(rows.begin(), rows.end());

    Imported out;
    std::vector<ordered_json> found;
    for (const std::size_t row : rows) {
        std::string code = grid.at(row, 3);
        // A code held as a number may be read as "1001.0". The ending must go before the length
        // and digit tests, which would otherwise refuse it.
        if (code.ends_with(".0")) code.resize(code.size() - 2);
        if (code.size() < 4 || code.size() > 6 || !store::kit::dates::is_digits(code)) continue;
        for (std::size_t pair = 0; pair < bands.size(); ++pair) {
            const std::string& band = bands[pair];
            if (band.empty()) continue;
            const std::size_t c = 4 + 2 * pair;
            const std::string& call = grid.at(row, c + 1);
            // The call decides whether there is a contact; a mode, date or tick without one makes
            // no record.
            if (call.empty()) continue;
            const std::string& mode = grid.at(row, c);
            const std::string& date = grid.at(row + 1, c + 1);
            auto [type, note] = region_kind(code, date);
            // Falls back on the code's length when region_kind names no type: 4 digits for a city,
            // 5 for a gun, 6 for a ward.
            if (type.empty()) type = code.size() == 4 ? "city" : code.size() == 5 ? "gun" : "ward";
            ordered_json record = object(11);
            put(record, "unit", code + "@" + band);
            put(record, "region", code);
            put(record, "region_type", type);
            put(record, "aja_band", band);
            put(record, "band", std::string(band_label(band)));
            put(record, "mode", mode);
            put(record, "call", call);
            put(record, "date", date);
            put(record, "station_key", contest::base_call(call) + "@" + band);
            put(record, "confirmed", true);
            put(record, "source", "AJA表取込");
            if (!note.empty()) out.warnings.push_back(code + " " + call + "：" + note);
            // Both warnings leave the record in. An empty date brings no warning about its form.
            if (!date.empty() && !iso_date(date))
                out.warnings.push_back(code + " " + call + "：交信日をYYYY-MM-DDで確認");
            found.push_back(std::move(record));
        }
    }
    // Counted before distinct runs, so read minus selected is the number of records it dropped.
    out.read = found.size();
    auto [kept, warnings] = distinct(found);
    out.records = std::move(kept);
    out.selected = out.records.size();
    out.warnings.insert(out.warnings.end(), std::make_move_iterator(warnings.begin()),
                        std::make_move_iterator(warnings.end()));
    return out;
}

}  // namespace kavlo::awards::aja
