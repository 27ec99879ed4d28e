#pragma once
// The one Office Open XML package writer of the award workbooks (AJA, special awards, HAMtte party):
// worksheets are written row by row straight into their XML text, in the element order Excel
// enforces, and packed with the content types, relationships, workbook and style sheet into a
// deflated ZIP whose members carry one fixed time, so the same sheets always give the same bytes.
// Every text is checked before it is written: a character XML 1.0 cannot carry is refused, never
// written into a package that no spreadsheet program would open.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::awards::workbook {

inline constexpr std::string_view UNWRITABLE = "Excelに書けない文字があります: ";

// Bijective base 26 from 1: 1 "A", 26 "Z", 27 "AA", 52 "AZ".
std::string column_name(std::size_t column);
// "E4" from the 1-based column and row.
std::string cell_name(std::size_t column, std::size_t row);
// "&", "<", ">" and (for attribute values) the double quote as entities; CR as a character reference
// so that it survives the parser's line-end normalisation.
void escape(std::string& out, std::string_view text, bool attribute = false);
// Whether every character of the UTF-8 text is one XML 1.0 can carry (no C0 control other than TAB,
// LF and CR, no U+FFFE or U+FFFF, well-formed UTF-8).
bool writable(std::string_view text);

struct Column {
    std::size_t min, max;  // 1-based, inclusive
    double width;
};
struct Pane {
    std::size_t x_split = 0, y_split = 0;
    std::string top_left;     // "E4"
    std::string active_pane;  // "bottomRight", "bottomLeft"
};
struct Margins {
    double left, right, top, bottom, header, footer;
};
struct PageSetup {
    int paper_size;
    int fit_to_width, fit_to_height;
};

// Everything of a worksheet but its cells, in the order the elements are written.
struct SheetOptions {
    bool fit_to_page = false;  // a sheet-properties element with fit-to-page
    std::optional<Pane> pane;
    std::vector<Column> columns;
    std::string auto_filter;          // a range such as "A1:J31", or empty
    std::vector<std::string> merges;  // ranges such as "E1:F1"
    Margins margins{0.3, 0.3, 0.4, 0.4, 0.2, 0.2};
    PageSetup page{9, 1, 0};  // always landscape
    std::string footer;       // odd-page footer with its codes (&L, &R, &P, &N), or empty
};

struct Sheet {
    std::string name;
    std::string xml;  // the worksheet part
};

// One worksheet, written as its rows come: rows in ascending order, cells of a row by ascending
// column. A text that XML cannot carry raises std::invalid_argument UNWRITABLE, the sheet name, a
// blank and the cell name.
class SheetWriter {
  public:
    SheetWriter(std::string name, SheetOptions options);
    // Starts row `row` (1-based), with a custom height when given.
    void row(std::size_t row, std::optional<double> height = std::nullopt);
    // An inline-string cell that keeps its blanks; `style` < 0 writes no style (format 0).
    void text(std::size_t column, std::string_view value, int style = -1);
    // A number cell; `number` is the number's text as XML stores it ("2", "0.5").
    void number(std::size_t column, std::string_view number, int style = -1);
    Sheet finish() &&;

  private:
    void open_cell(std::size_t column, int style);
    std::string name_;
    SheetOptions options_;
    std::string xml_;
    std::size_t row_ = 0;
    bool in_row_ = false;
};

// The style sheet from its parts, each a list of complete elements (<font>…</font>, <xf …/>).
std::string styles(const std::vector<std::string_view>& fonts, const std::vector<std::string_view>& fills,
                   const std::vector<std::string_view>& borders,
                   const std::vector<std::string_view>& cell_formats);

struct Package {
    std::vector<Sheet> sheets;
    std::string styles;
    std::string calculation;           // a calcPr element for the workbook, or empty
    bool styles_listed_first = false;  // the styles override before the sheets' in the content types
};

// The deflated package (level 9): [Content_Types].xml, _rels/.rels, xl/workbook.xml,
// xl/_rels/workbook.xml.rels, xl/styles.xml, xl/worksheets/sheet1.xml … sheetN.xml. A sheet name XML
// cannot carry raises UNWRITABLE.
std::string package_bytes(Package package);

}  // namespace kavlo::awards::workbook
