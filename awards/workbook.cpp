/*
 * Builds an .xlsx workbook by appending XML text and zipping the parts. A SheetWriter keeps one
 * growing string: its constructor writes all that precedes the rows, row() and the cell calls
 * append in call order, and finish() closes the sheet and gives it up as a Sheet. styles() makes
 * the style part the cells refer to by index, and package_bytes() ties sheets and styles together
 * with content types and relationships. Sheet names, cell texts and footers pass writable() and
 * are escaped, or the build stops with std::invalid_argument; other fragments go in as given, so
 * callers supply them as finished XML.
 */
#include "awards/workbook.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "store/archive/zip.h"
#include "store/kit/text.h"

namespace kavlo::awards::workbook {
namespace {

constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the r: prefix's namespace, and as the stem of relationship types, such as
// REL_NS followed by "/worksheet".
constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// Six significant digits without trailing zeros: 15.0 gives "15" and 0.75 gives "0.75".
std::string decimal(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// The members' one time: noon of 1 January 2000 on the computer's clock, which the ZIP writer shows in
// local time again, so the stored date and time are the same in every time zone.
std::time_t member_time() {
    std::tm t{};
    // Counted from 1900, so 100 is the year 2000; months count from 0.
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 12;
    // Lets mktime decide whether daylight saving applies on that day; a fixed 0 or 1 could shift
    // the hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Always throws, so callers need no return after it. An empty cell means that the sheet name or
// footer is at fault, not a cell.
void refuse(std::string_view sheet, std::string_view cell) {
    std::string message(UNWRITABLE);
    message += sheet;
    message += ' ';
    message += cell;
    throw std::invalid_argument(message);
}

}  // namespace

// Columns count from 1 here, and 0 gives empty text. The letters have no zero digit, hence the
// decrement before each division: 28 becomes 27, which gives 'B' and leaves 1; that becomes 0,
// which gives 'A', so the result is "AB".
std::string column_name(std::size_t column) {
    std::string out;
    while (column > 0) {
        --column;
        out.insert(out.begin(), static_cast<char>('A' + column % 26));
        column /= 26;
    }
    return out;
}

std::string cell_name(std::size_t column, std::size_t row) {
    return column_name(column) + std::to_string(row);
}

// Copies unchanged stretches whole; `plain` marks where the stretch not yet copied begins. For
// "a<b" the loop appends "a" and "&lt;" and sets plain to 2, and the append after the loop adds
// "b".
void escape(std::string& out, std::string_view text, bool attribute) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* entity = nullptr;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            // An XML parser turns a bare carriage return into a line feed, so it survives only as
            // a character reference.
            case '\r':
                entity = "&#13;";
                break;
            case '"':
                if (attribute) entity = "&quot;";
                break;
            // In attribute values a parser turns literal tabs and line feeds into spaces; in
            // element text they stay, so they are escaped only for attributes.
            case '\t':
                if (attribute) entity = "&#9;";
                break;
            case '\n':
                if (attribute) entity = "&#10;";
                break;
            default:
                break;
        }
        if (!entity) continue;
        out.append(text, plain, i - plain);
        out += entity;
        plain = i + 1;
    }
    out.append(text, plain, text.size() - plain);
}

// Tells whether XML 1.0 can carry the text. Plain ASCII is settled by the first loop; a control
// character or a byte from 0x80 up sends the text to the full check.
bool writable(std::string_view text) {
    bool plain = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            plain = false;
            break;
        }
    }
    if (plain) return true;
    // Must come before the decoding loop, which relies on well-formed sequences.
    if (!store::kit::text::valid_utf8(text)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = store::kit::text::next_code_point(text, pos);
        if (cp < 0x20 && cp != U'\t' && cp != U'\n' && cp != U'\r') return false;
        // Valid UTF-8, but XML 1.0 excludes these two code points, even as character references.
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
    }
    return true;
}

// Columns and panes must be known up front, because the format wants sheetPr, sheetViews and cols
// in this order before sheetData. The body uses name_, since the parameter has been moved from.
SheetWriter::SheetWriter(std::string name, SheetOptions options)
    : name_(std::move(name)), options_(std::move(options)) {
    if (!writable(name_)) refuse(name_, "");
    xml_.reserve(4096);
    xml_ += "<worksheet xmlns=\"";
    xml_ += MAIN_NS;
    xml_ += "\" xmlns:r=\"";
    xml_ += REL_NS;
    xml_ += "\">";
    if (options_.fit_to_page) xml_ += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    xml_ += "<sheetViews><sheetView workbookViewId=\"0\"";
    if (const auto& p = options_.pane) {
        xml_ += "><pane";
        // For a frozen pane the splits count columns and rows; a zero split is left out. top_left
        // has to agree with them: one column and two rows go with "B3".
        if (p->x_split) xml_ += " xSplit=\"" + std::to_string(p->x_split) + "\"";
        if (p->y_split) xml_ += " ySplit=\"" + std::to_string(p->y_split) + "\"";
        xml_ += " topLeftCell=\"" + p->top_left + "\" activePane=\"" + p->active_pane +
                "\" state=\"frozen\"/><selection pane=\"" + p->active_pane + "\"/></sheetView>";
    } else {
        xml_ += "/>";
    }
    xml_ += "</sheetViews>";
    if (!options_.columns.empty()) {
        xml_ += "<cols>";
        for (const Column& c : options_.columns) {
            xml_ += "<col min=\"" + std::to_string(c.min) + "\" max=\"" + std::to_string(c.max) +
                    "\" width=\"" + decimal(c.width) + "\" customWidth=\"1\"/>";
        }
        xml_ += "</cols>";
    }
    xml_ += "<sheetData>";
}

// Closes the row before, if any, and sets the number used in the cell references that follow, so
// it must precede the first cell. Nothing is sorted: rows, and the cells in them, have to come in
// ascending order.
void SheetWriter::row(std::size_t row, std::optional<double> height) {
    if (in_row_) xml_ += "</row>";
    row_ = row;
    in_row_ = true;
    xml_ += "<row r=\"";
    xml_ += std::to_string(row);
    if (height) {
        // Each piece starts with the quote that closes the attribute before it; the final "\">"
        // closes whichever came last.
        xml_ += "\" ht=\"";
        xml_ += decimal(*height);
        xml_ += "\" customHeight=\"1";
    }
    xml_ += "\">";
}

// Leaves the tag unclosed so that text() can still add its type attribute. A negative style writes
// no s attribute, and the cell then takes format 0.
void SheetWriter::open_cell(std::size_t column, int style) {
    xml_ += "<c r=\"";
    xml_ += column_name(column);
    xml_ += std::to_string(row_);
    if (style >= 0) {
        xml_ += "\" s=\"";
        xml_ += std::to_string(style);
    }
    xml_ += '"';
}

void SheetWriter::text(std::size_t column, std::string_view value, int style) {
    // Checked before open_cell(), so a refused text leaves no half-written cell behind.
    if (!writable(value)) refuse(name_, cell_name(column, row_));
    open_cell(column, style);
    if (value.empty()) {
        xml_ += " t=\"inlineStr\"><is><t></t></is></c>";
        return;
    }
    // Without xml:space, a spreadsheet program may drop leading and trailing blanks.
    xml_ += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    escape(xml_, value);
    xml_ += "</t></is></c>";
}

// The digits are neither checked nor escaped, so the caller must pass a valid number in XML
// notation, with a point as decimal separator.
void SheetWriter::number(std::size_t column, std::string_view number, int style) {
    open_cell(column, style);
    xml_ += "><v>";
    xml_ += number;
    xml_ += "</v></c>";
}

// Callable only on an rvalue, because it moves the name and the XML out and the writer is spent
// afterwards. The elements after sheetData also have a fixed order, which the steps below follow.
Sheet SheetWriter::finish() && {
    if (in_row_) xml_ += "</row>";
    xml_ += "</sheetData>";
    if (!options_.auto_filter.empty()) xml_ += "<autoFilter ref=\"" + options_.auto_filter + "\"/>";
    if (!options_.merges.empty()) {
        xml_ += "<mergeCells count=\"" + std::to_string(options_.merges.size()) + "\">";
        for (const std::string& m : options_.merges) xml_ += "<mergeCell ref=\"" + m + "\"/>";
        xml_ += "</mergeCells>";
    }
    const Margins& m = options_.margins;
    xml_ += "<pageMargins left=\"" + decimal(m.left) + "\" right=\"" + decimal(m.right) + "\" top=\"" +
            decimal(m.top) + "\" bottom=\"" + decimal(m.bottom) + "\" header=\"" + decimal(m.header) +
            "\" footer=\"" + decimal(m.footer) + "\"/>";
    const PageSetup& p = options_.page;
    // The fit values take effect only when fit_to_page made the constructor write its sheetPr
    // element.
    xml_ += "<pageSetup paperSize=\"" + std::to_string(p.paper_size) +
            "\" orientation=\"landscape\" fitToWidth=\"" + std::to_string(p.fit_to_width) +
            "\" fitToHeight=\"" + std::to_string(p.fit_to_height) + "\"/>";
    if (!options_.footer.empty()) {
        if (!writable(options_.footer)) refuse(name_, "");
        xml_ += "<headerFooter><oddFooter>";
        escape(xml_, options_.footer);
        xml_ += "</oddFooter></headerFooter>";
    }
    xml_ += "</worksheet>";
    return {std::move(name_), std::move(xml_)};
}

// Items are finished XML elements, and their position is their id: style 2 on a cell means the
// third entry of cell_formats. Fonts, fills and borders each need at least one entry, since the
// base format below refers to index 0 of each.
std::string styles(const std::vector<std::string_view>& fonts, const std::vector<std::string_view>& fills,
                   const std::vector<std::string_view>& borders,
                   const std::vector<std::string_view>& cell_formats) {
    std::string out = "<styleSheet xmlns=\"";
    out += MAIN_NS;
    out += "\">";
    const auto list = [&out](std::string_view tag, const std::vector<std::string_view>& items) {
        out += "<" + std::string(tag) + " count=\"" + std::to_string(items.size()) + "\">";
        for (std::string_view item : items) out += item;
        out += "</" + std::string(tag) + ">";
    };
    list("fonts", fonts);
    list("fills", fills);
    list("borders", borders);
    out +=
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>";
    list("cellXfs", cell_formats);
    out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    out += "</styleSheet>";
    return out;
}

// Sheets are numbered from 1 by position, and the content types, workbook, relationships and
// member names must agree on it: the second sheet has sheetId 2, rId2 and the member
// xl/worksheets/sheet2.xml. The package is taken by value so its large parts can be moved into the
// ZIP.
std::string package_bytes(Package package) {
    constexpr std::string_view SHEET_TYPE =
        "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
    constexpr std::string_view STYLES_TYPE =
        "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
    const std::size_t n = package.sheets.size();

    std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    const std::string styles_override =
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(STYLES_TYPE) + "\"/>";
    // The flag changes only where the styles entry stands, before or after the sheets.
    if (package.styles_listed_first) types += styles_override;
    for (std::size_t i = 1; i <= n; ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) + ".xml\" ContentType=\"" +
                 std::string(SHEET_TYPE) + "\"/>";
    }
    if (!package.styles_listed_first) types += styles_override;
    types += "</Types>";

    std::string root_rels = "<Relationships xmlns=\"" + std::string(PACKAGE_REL_NS) +
                            "\"><Relationship Id=\"rId1\" Type=\"" + std::string(REL_NS) +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

    std::string book =
        "<workbook xmlns=\"" + std::string(MAIN_NS) + "\" xmlns:r=\"" + std::string(REL_NS) + "\"><sheets>";
    std::string book_rels = "<Relationships xmlns=\"" + std::string(PACKAGE_REL_NS) + "\">";
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string& name = package.sheets[i - 1].name;
        if (!writable(name)) refuse(name, "");
        const std::string number = std::to_string(i);
        book += "<sheet name=\"";
        escape(book, name, true);
        book += "\" sheetId=\"" + number + "\" r:id=\"rId" + number + "\"/>";
        book_rels += "<Relationship Id=\"rId" + number + "\" Type=\"" + std::string(REL_NS) +
                     "/worksheet\" Target=\"worksheets/sheet" + number + ".xml\"/>";
    }
    book += "</sheets>" + package.calculation + "</workbook>";
    // The id "styles" cannot clash with the numbered rId ids of the sheets.
    book_rels += "<Relationship Id=\"styles\" Type=\"" + std::string(REL_NS) +
                 "/styles\" Target=\"styles.xml\"/></Relationships>";

    store::archive::ZipWriter zip(member_time(), 9);
    zip.add("[Content_Types].xml", std::move(types));
    zip.add("_rels/.rels", std::move(root_rels));
    zip.add("xl/workbook.xml", std::move(book));
    zip.add("xl/_rels/workbook.xml.rels", std::move(book_rels));
    zip.add("xl/styles.xml", std::move(package.styles));
    for (std::size_t i = 1; i <= n; ++i)
        zip.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", std::move(package.sheets[i - 1].xml));
    return zip.finish();
}

}  // namespace kavlo::awards::workbook
