/*
 * Reads CSV text in one forward pass and writes records in two quoting styles. read keeps a byte
 * position and a physical line counter that advance together, so rows and errors can name their
 * line even when quoted cells span several. The append functions add to the caller's string and
 * never clear it.
 */
#include "store/kit/csv.h"

namespace kavlo::store::kit::csv {

std::vector<Row> read(std::string_view s) {
    std::vector<Row> rows;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // One line break at i (CR LF, LF or CR): its length, else 0.
    const auto line_break = [&](std::size_t at) -> std::size_t {
        if (at >= n) return 0;
        if (s[at] == '\n') return 1;
        // CR LF has to count as one break. Taken as two, it would add an empty row and put the
        // line numbers out.
        if (s[at] == '\r') return at + 1 < n && s[at + 1] == '\n' ? 2 : 1;
        return 0;
    };
    while (i < n) {
        Row row;
        if (const std::size_t brk = line_break(i)) {
            // An empty line.
            row.line_end = line;
            rows.push_back(std::move(row));
            i += brk;
            ++line;
            continue;
        }
        // Spaces are skipped only after a separator, so those at the start of a record belong to
        // its first cell. A comma at the end still opens a cell: "a," gives "a" and an empty one.
        for (bool first = true;; first = false) {
            if (!first) {
                while (i < n && s[i] == ' ') ++i;
            }
            std::string cell;
            if (i < n && s[i] == '"') {
                ++i;
                for (;;) {
                    // The text ended inside the quotes. If its last byte is a line break, the
                    // counter already stands one past the last real line, so one is taken off.
                    if (i >= n) {
                        // The last line of the text: a final line break opens no new one.
                        throw Error(s.back() == '\n' || s.back() == '\r' ? line - 1 : line);
                    }
                    if (s[i] == '"') {
                        if (i + 1 < n && s[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (const std::size_t brk = line_break(i)) {
                        // The break goes into the cell with its original bytes, CR LF included,
                        // and still counts as a physical line.
                        cell.append(s, i, brk);
                        i += brk;
                        ++line;
                        continue;
                    }
                    cell += s[i++];
                }
                // Even a space between the closing quote and the comma is an error.
                if (i < n && s[i] != ',' && !line_break(i)) throw Error(line);
            } else {
                // A quote that does not open the cell is plain text here: a"b is read unchanged.
                const std::size_t from = i;
                while (i < n && s[i] != ',' && s[i] != '\r' && s[i] != '\n') ++i;
                cell.assign(s, from, i - from);
            }
            row.cells.push_back(std::move(cell));
            if (i < n && s[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        row.line_end = line;
        rows.push_back(std::move(row));
        // Consuming the break here, after line_end is set, means that a final line break adds no
        // empty row.
        if (const std::size_t brk = line_break(i)) {
            i += brk;
            ++line;
        }
    }
    return rows;
}

void append_quoted(std::string& out, std::span<const std::string> cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) append_quoted_cell(out, cells[c], c == 0);
    out += "\r\n";
}

void append_quoted_cell(std::string& out, std::string_view cell, bool first) {
    if (!first) out += ',';
    out += '"';
    std::size_t from = 0;
    // Copies up to and including each quote, then adds a second one and resumes after the
    // original, so a"b is written as "a""b".
    for (std::size_t at = cell.find('"'); at != std::string_view::npos; at = cell.find('"', from)) {
        out.append(cell, from, at + 1 - from);
        out += '"';
        from = at + 1;
    }
    out.append(cell, from, std::string_view::npos);
    out += '"';
}

void append_minimal(std::string& out, std::string_view cell, char separator) {
    // find_first_of reads this array as a C string, which is why it needs the closing NUL.
    const char specials[] = {separator, '"', '\r', '\n', '\0'};
    if (cell.find_first_of(specials) == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_minimal_record(std::string& out, std::span<const std::string> cells, char separator) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) out += separator;
        append_minimal(out, cells[c], separator);
    }
    out += "\r\n";
}

}  // namespace kavlo::store::kit::csv
