#pragma once
// The CSV reader and writer. The reader: comma separators, double-quote quoting (a doubled quote inside a
// quoted cell is one quote), line breaks inside quoted cells, spaces directly after a separator skipped. It
// is strict: text after a closing quote, or a quoted cell still open at the end, is a structural error.
// Records end at CR LF, LF or CR; every record knows the physical line it ends on.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::kit::csv {

struct Row {
    std::vector<std::string> cells;  // an empty line has none
    std::size_t line_end = 0;        // the physical line (from 1) on which the record ends
};

// A structural error at a physical line.
class Error : public std::runtime_error {
  public:
    explicit Error(std::size_t line) : std::runtime_error("CSV structure"), line(line) {}
    std::size_t line;
};

// Every record of the text, empty lines included, in order. csv::Error for a structural fault.
std::vector<Row> read(std::string_view text);

// Appends one record with every cell in double quotes (a double quote inside doubled), the cells
// separated by commas and ended by CR LF. The cells are bytes: UTF-8 or CP932 alike, as neither holds
// a quote or comma byte inside a multi-byte character.
void append_quoted(std::string& out, std::span<const std::string> cells);
// One cell of such a record, for writers that build a record cell by cell: a comma first unless it is
// the record's first cell, then the cell in double quotes. The caller ends the record.
void append_quoted_cell(std::string& out, std::string_view cell, bool first);

// Appends one cell with minimal quoting: in double quotes (a double quote inside doubled) only when it
// holds the separator, a double quote, CR or LF; otherwise as it is. The separator is "," for CSV and
// TAB for TSV.
void append_minimal(std::string& out, std::string_view cell, char separator = ',');
// Appends one record of such cells joined by the separator and ended by CR LF.
void append_minimal_record(std::string& out, std::span<const std::string> cells, char separator = ',');

}  // namespace kavlo::store::kit::csv
