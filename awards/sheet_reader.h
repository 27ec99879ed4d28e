#pragma once
// One sheet of a workbook the user picked, as texts addressed by row and column: .xlsx through the
// store's checked ZIP reader and its safe XML reader, .xls through FreeXL. Whatever the file holds
// never reaches further than this: a damaged, encrypted, oversized or hostile file (a document type,
// a relationship outside the package) fails as a value error and nothing is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kavlo::awards::sheet_reader {

// What the package or container may hold at most.
inline constexpr std::uint64_t MAX_PART_SIZE = std::uint64_t{256} << 20;  // inflated bytes per member
inline constexpr std::size_t MAX_COLUMNS = 16384;                         // XFD
inline constexpr std::size_t MAX_ROWS = 1048576;

// The cells that hold something, sparse; every other cell reads as empty text.
class Grid {
  public:
    const std::string& at(std::size_t row, std::size_t column) const;  // 0-based
    void set(std::size_t row, std::size_t column, std::string value);
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    void set_size(std::size_t rows, std::size_t columns) {
        rows_ = rows;
        columns_ = columns;
    }
    const std::unordered_map<std::uint64_t, std::string>& cells() const { return cells_; }

  private:
    std::unordered_map<std::uint64_t, std::string> cells_;
    std::size_t rows_ = 0, columns_ = 0;
};

// The sheet named `sheet` of the workbook at `path`: ".xls" (any case) through FreeXL, anything else
// as an .xlsx package. std::invalid_argument `missing` when the workbook has no such sheet, and a
// value error naming the fault for a file that is not a readable workbook; an operating-system error
// on the file passes through.
//
// Cell texts: .xls date cells "YYYY-MM-DD" (by the workbook's date mode), whole numbers as digits,
// other values trimmed; .xlsx shared and inline strings by their text runs (phonetic readings left
// out), a number in a date format as "YYYY-MM-DD" (1900 or 1904 date system), any other value as
// stored. The column count is one more than the highest column with a cell (1 without cells); rows
// likewise (the sheet's own counts for .xls).
Grid read(const std::filesystem::path& path, std::string_view sheet, std::string_view missing);

// Reads an .xlsx package held in memory (the same rules; for tests and callers that hold the bytes).
Grid read_xlsx_bytes(std::string bytes, std::string_view sheet, std::string_view missing);

// A spreadsheet serial day number (1900 system with its phantom 29 February, or 1904) as "YYYY-MM-DD";
// empty text for a serial outside 1 .. 2958465 (the year 9999).
std::string serial_date(double serial, bool date1904);

}  // namespace kavlo::awards::sheet_reader
