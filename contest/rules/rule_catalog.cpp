/*
 * Rebuilds the generated block of the Markdown catalog and splices it into the text around it.
 * sync takes a snapshot of the catalog, checks the markers, has block_of render the store's
 * listing as a table, and passes the new text to replace_bytes with that same snapshot. Table
 * values go through cell, so a "|" or "<" in a rule's name can neither split a column nor form a
 * marker. The listing takes no lock, so the caller must hold the folder's lock throughout.
 */
#include "contest/rules/rule_catalog.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/rules/rule_store.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"

namespace kavlo::contest::catalog {
namespace {

namespace fs = std::filesystem;
using store::kit::dates::fixed_digits;

// Matches do not overlap, as the search resumes behind each one. The marker must not be empty, or
// the search would stay at the same place forever.
std::size_t count_of(std::string_view text, std::string_view marker) {
    std::size_t n = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + marker.size()))
        ++n;
    return n;
}

// A file's modification time in UTC to the second, ISO 8601 with the offset.
std::string utc_modified(std::int64_t mtime_ns) {
    using namespace std::chrono;
    // floor rounds towards the past where a cast would round towards zero: 1 ns before 1970
    // becomes 23:59:59 of 1969-12-31.
    const sys_seconds seconds = floor<std::chrono::seconds>(sys_time<nanoseconds>(nanoseconds(mtime_ns)));
    const sys_days day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> time(seconds - day);
    return fixed_digits(static_cast<int>(date.year()), 4) + "-" +
           fixed_digits(static_cast<unsigned>(date.month()), 2) + "-" +
           fixed_digits(static_cast<unsigned>(date.day()), 2) + "T" + fixed_digits(time.hours().count(), 2) +
           ":" + fixed_digits(time.minutes().count(), 2) + ":" + fixed_digits(time.seconds().count(), 2) +
           "+00:00";
}

std::string value_cell(const Document& rule, std::string_view key) {
    // A missing key and a null both give an empty cell. Strings appear without quotes, other
    // values as JSON text.
    const Document* v = detail::member(&rule, key);
    if (v == nullptr || v->is_null()) return {};
    return cell(v->is_string() ? detail::str(*v) : store::kit::json_text::dump(*v));
}

std::string block_of(const RuleStore& store, const RuleStore::KnownDocuments* known) {
    std::string rows, unreadable;
    std::size_t count = 0;
    std::set<std::pair<std::string, std::string>> seen;
    store.each_listed_locked(
        [&](const fs::path& path, const Document* rule, const store::storage::Snapshot* snapshot,
            const std::string& error) {
            const std::string name = store::kit::path_utf8(path.filename());
            if (rule == nullptr) {
                unreadable += "- " + cell(name) + ": " + error + "\n";
                return;
            }
            // The pair is compared as JSON text, so 2026 and "2026" count as different years.
            // insert reports false from the second file on; the first one listed keeps its normal
            // state.
            const bool repeated = !seen.insert({store::kit::json_text::dump((*rule)["id"]),
                                                store::kit::json_text::dump((*rule)["year"])})
                                       .second;
            // Same order as the header row below. A file without a stamp gets an empty time cell.
            const std::string cells[] = {
                value_cell(*rule, "id"),
                value_cell(*rule, "name"),
                value_cell(*rule, "year"),
                value_cell(*rule, "sort_name"),
                cell(name),
                value_cell(*rule, "url"),
                snapshot->stamp ? utc_modified(snapshot->stamp->mtime_ns) : std::string(),
                repeated ? "ID・年度重複あり" : "登録済み（規約確認済みを意味しません）"};
            rows += "|";
            for (const std::string& c : cells) rows += " " + c + " |";
            rows += "\n";
            ++count;
        },
        known);
    std::string block(BEGIN);
    block += "\n## 作成済みファイル（自動更新）\n\n";
    block += "| 大会ID | 正式名 | 年度 | 読み | ファイル名 | 規約URL | ファイル更新日時（UTC） | 状態 |\n";
    block += "| --- | --- | --- | --- | --- | --- | --- | --- |\n";
    block += rows;
    block += "\n有効なルールファイル: " + std::to_string(count) + "件。\n";
    if (!unreadable.empty()) block += "\n読込できなかったファイル:\n\n" + unreadable;
    block += END;
    return block;
}

}  // namespace

std::string cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte keeps Japanese text whole, since no byte of a multi-byte UTF-8 character
    // equals an ASCII one. CRLF becomes two spaces.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '|':
                out += "&#124;";
                break;
            case '\r':
            case '\n':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    return out;
}

void sync(const RuleStore& store, const RuleStore::KnownDocuments* known) {
    const fs::path path = store.folder / NAME;
    const store::storage::Snapshot snapshot = store::storage::Snapshot::read(path);
    const std::string old = snapshot.data ? decode_text(*snapshot.data) : std::string(NEW_TEXT);

    const std::size_t begins = count_of(old, BEGIN), ends = count_of(old, END);
    const std::size_t begin_at = old.find(BEGIN), end_at = old.find(END);
    // Accepted are no markers at all, or one pair in order. With END before BEGIN the two substr
    // calls below would repeat the text between them.
    if (begins != ends || begins > 1 || (begins == 1 && begin_at > end_at))
        throw store::kit::StorageError(std::string(MARKER_MESSAGE));

    const std::string block = block_of(store, known);
    std::string text;
    if (begins == 1) {
        text = old.substr(0, begin_at) + block + old.substr(end_at + END.size());
    } else {
        // First run on this text: the block goes to the end, after one blank line.
        text = std::string(store::kit::text::trim_right(old)) + "\n\n" + block + "\n";
    }
    if (snapshot.data && *snapshot.data == text) return;
    // The snapshot from the start lets the write be refused if the catalog was changed in the
    // meantime.
    store::storage::replace_bytes(path, text, snapshot);
}

}  // namespace kavlo::contest::catalog
