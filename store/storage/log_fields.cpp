/*
 * Rewrites chosen columns of raw log lines and rebuilds the whole file around them in memory.
 * patched_bytes checks each line number, then patched_line cuts the raw line at its bars, swaps
 * the text of the column between its existing blanks and joins the pieces again. Patched and
 * untouched lines are then strung together in file order. The result is parsed afresh and the
 * patched values looked up in it, so the caller gets bytes only when they read back as asked.
 * Every refusal is thrown and the session stays unchanged.
 */
#include "store/storage/log_fields.h"

#include <algorithm>
#include <stdexcept>

#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/storage/repository.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace {

// Zero-based positions in a line cut at its bars. CODE is the eleventh column, so index 10 exists
// only in lines of the newer form.
constexpr std::size_t HIS_QTH = 7, REMARKS = 9, CODE = 10;

[[noreturn]] void fail(std::string_view message) { throw StorageError(std::string(message)); }

constexpr std::string_view MALFORMED_LINE = "形式不正の交信は更新できません。";
constexpr std::string_view FIELD_COUNT_MESSAGE = "ログの項目数を確認してください。";
constexpr std::string_view NOT_PATCHABLE = "一括補正の対象外項目です。";
constexpr std::string_view SEPARATOR_IN_VALUE = "項目内に区切り文字を使用できません。";
constexpr std::string_view NO_LINE_END = "ログの終端を確認してください。";
constexpr std::string_view UNREADABLE_RESULT = "補正後のログ形式を確認できません。";
constexpr std::string_view MISMATCH = "補正内容の照合に失敗しました。";

// Length in bytes, so that a multi-byte blank at the front of a field is not cut in half. The
// callers pass a field of at least two code points.
std::size_t first_code_point_length(std::string_view s) {
    std::size_t pos = 0;
    text::next_code_point(s, pos);
    return pos;
}

std::size_t code_points(std::string_view s) { return text::length(s); }

// A field split into its leading white space, its text and its trailing white space. A field of white
// space only keeps its first character in front when it has two or more, so that a value written into
// an empty column sits between blanks as the writer spaces them (" | value | ").
struct PaddedField {
    // Views into the field that was split: they end with it, and lead, body and trail in a row
    // give back exactly its bytes.
    std::string_view lead, body, trail;
};

PaddedField split_field(std::string_view field) {
    const std::string_view body = text::trim(field);
    if (!body.empty()) {
        // The body is a view into the field, so the pointer distance is the length of the leading
        // blanks: " KYOTO " gives lead 1, body 5, trail 1.
        const std::size_t lead = static_cast<std::size_t>(body.data() - field.data());
        return {field.substr(0, lead), body, field.substr(lead + body.size())};
    }
    // Two blanks give one in front and one behind. A single blank all goes to the trail, and an
    // empty field gives three empty parts.
    const std::size_t lead = code_points(field) >= 2 ? first_code_point_length(field) : 0;
    return {field.substr(0, lead), field.substr(lead, 0), field.substr(lead)};
}

// The last field of a line: leading white space, text, and the closing run (white space, the two
// backslashes, white space with the line ending). nullopt when the run is missing.
std::optional<PaddedField> split_last_field(std::string_view field) {
    const std::string_view closed = text::trim_right(field);
    if (!closed.ends_with(TERMINATOR)) return std::nullopt;
    // With the field " TNX ", two backslashes and a line ending, core is " TNX " and before is "
    // TNX". The lead is then one blank, and the trail starts at byte 4 with the blank before the
    // backslashes.
    const std::string_view core = closed.substr(0, closed.size() - TERMINATOR.size());
    const std::string_view before = text::trim_right(core);
    if (!before.empty()) {
        const std::string_view body = text::trim_left(before);
        const std::size_t lead = before.size() - body.size();
        return PaddedField{field.substr(0, lead), body, field.substr(before.size())};
    }
    const std::size_t lead = code_points(core) >= 2 ? first_code_point_length(core) : 0;
    return PaddedField{field.substr(0, lead), field.substr(lead, 0), field.substr(lead)};
}

// The one list of columns that may be patched: any other name throws, so the callers need no check
// of the index.
std::size_t field_index(std::string_view name) {
    if (name == "his_qth") return HIS_QTH;
    if (name == "remarks") return REMARKS;
    if (name == "code") return CODE;
    fail(NOT_PATCHABLE);
}

// A bar would add a column, a line break would split the line, and the closing backslashes inside
// a value would look like the line's end.
bool has_separator(std::string_view value) {
    return value.find_first_of("|\r\n") != std::string_view::npos ||
           value.find(TERMINATOR) != std::string_view::npos;
}

// Keeps empty columns, so n bars give n + 1 pieces and join restores the same bytes: "a||b" gives
// "a", "" and "b".
std::vector<std::string> cut(std::string_view raw) {
    std::vector<std::string> columns;
    for (std::size_t from = 0;;) {
        const std::size_t bar = raw.find('|', from);
        columns.emplace_back(
            raw.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
        if (bar == std::string_view::npos) return columns;
        from = bar + 1;
    }
}

std::string join(const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += '|';
        out += columns[i];
    }
    return out;
}

std::string patched_line(std::string_view raw, const FieldPatch& fields) {
    std::vector<std::string> columns = cut(raw);
    if (columns.size() != 10 && columns.size() != 11) fail(FIELD_COUNT_MESSAGE);
    for (const auto& [name, value] : fields) {
        const std::size_t index = field_index(name);
        if (has_separator(value)) fail(SEPARATOR_IN_VALUE);
        // Taken anew for each field, because adding the code column moves the end of the line from
        // index 9 to 10. Remarks patched after that are an inner column and no longer carry the
        // closing run.
        const std::size_t last = columns.size() - 1;
        if (index == CODE && columns.size() == 10) {
            // The older line without a JCCJCG column gains it right before its closing run.
            const std::optional<PaddedField> padded = split_last_field(columns[last]);
            if (!padded) fail(NO_LINE_END);
            const std::string run(padded->trail);
            // Everything before the closing run stays in the remarks column. Remarks " TNX "
            // before the backslashes and the code 0601 become " TNX | 0601 " before the same run,
            // with the old line ending.
            std::string before(columns[last].substr(0, columns[last].size() - run.size()));
            columns[last] = before + " ";
            columns.push_back(" " + value + run);
        } else if (index == last) {
            const std::optional<PaddedField> padded = split_last_field(columns[last]);
            if (!padded) fail(NO_LINE_END);
            // The parts still point into the old column, so the new text is built completely
            // before it is assigned.
            columns[last] = std::string(padded->lead) + value + std::string(padded->trail);
        } else {
            const PaddedField padded = split_field(columns[index]);
            columns[index] = std::string(padded.lead) + value + std::string(padded.trail);
        }
    }
    return join(columns);
}

}  // namespace

std::string patched_bytes(const Session& session, const LinePatches& changes) {
    const Log& log = session.log;
    std::map<int, std::string> lines;
    for (const auto& [line, fields] : changes) {
        // A line number outside the log is a mistake of the calling code and not of the user's
        // data, hence the different exception type.
        if (line < 1 || static_cast<std::size_t>(line) > log.line_count()) {
            throw std::invalid_argument("line number outside the log: " + std::to_string(line));
        }
        const std::size_t index = static_cast<std::size_t>(line - 1);
        if (!log.has_qso(index)) fail(MALFORMED_LINE);
        lines[line] = patched_line(log.raw(index), fields);
    }

    std::string out;
    // The raw lines do not carry the byte order mark, so it has to be put back first.
    if (log.bom()) out.append(UTF8_BOM);
    for (std::size_t i = 0; i < log.line_count(); ++i) {
        const auto patched = lines.find(static_cast<int>(i + 1));
        out.append(patched == lines.end() ? log.raw(i) : std::string_view(patched->second));
    }

    Log check;
    try {
        check = parse(out);
    } catch (const InvalidLog&) {
        fail(UNREADABLE_RESULT);
    }
    // Covers the whole file: an unreadable line that no patch touched refuses the result too.
    if (!check.issues().empty()) fail(UNREADABLE_RESULT);
    for (const auto& [line, fields] : changes) {
        const std::size_t index = static_cast<std::size_t>(line - 1);
        if (index >= check.line_count() || !check.has_qso(index)) fail(MISMATCH);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            // A field named twice ends with its last value; that is the one to find.
            const auto& name = fields[k].first;
            const auto later = std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(k) + 1, fields.end(),
                                            [&name](const auto& f) { return f.first == name; });
            if (later != fields.end()) continue;
            // Compared exactly, so a value that parsing reads back in any other form is refused
            // instead of being returned.
            if (check.field(index, field_index(fields[k].first)) != fields[k].second) fail(MISMATCH);
        }
    }
    return out;
}

}  // namespace kavlo::store::storage
