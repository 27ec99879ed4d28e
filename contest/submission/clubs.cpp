/*
 * Checks club numbers and reads the offline club list into a ClubMaster that can be looked up and
 * searched. Numbers, names and queries pass through the same `normalize`, so differences of width,
 * case or dash do not matter when they are compared. `load` takes snapshots of both files, checks
 * the metadata, then the digest, then the CSV rows, and finally confirms that neither file has
 * changed. Faults found in the content are raised as ClubMasterFault inside and leave `load` as
 * one StorageError. The row order is shared by `rows`, the search texts and the number index, so
 * the three must be filled together.
 */
#include "contest/submission/clubs.h"

#include <stdexcept>

#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/batch_recovery.h"

namespace kavlo::contest::clubs {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using nlohmann::ordered_json;
using store::storage::Snapshot;

namespace {

// A reason the master cannot be used; load() puts LOAD_FAILURE in front.
class ClubMasterFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Never returns; the helpers rely on this and use a value straight after testing it.
[[noreturn]] void club_fault(std::string reason) { throw ClubMasterFault(reason); }

// Removes one UTF-8 byte order mark at most. The result is a view of the caller's bytes.
std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return bytes;
}

// A metadata member, or the fault naming it.
const ordered_json& meta_member(const ordered_json& meta, const char* name) {
    // On JSON that is no object `find` gives the end, so this would report the member as absent.
    const auto it = meta.find(name);
    if (it == meta.end()) club_fault(std::string("'") + name + "'");
    return *it;
}

// A date member "YYYY-MM-DD" (a real day).
std::string meta_date(const ordered_json& meta, const char* name) {
    const ordered_json& v = meta_member(meta, name);
    if (!v.is_string()) club_fault(std::string("更新情報の") + name + "が日付ではありません。");
    const std::string& s = v.get_ref<const std::string&>();
    // The parser accepts a date as a prefix, so the length of exactly 10 is what refuses text
    // after the day.
    if (s.size() != 10 || !store::kit::dates::iso_date_prefix(s))
        club_fault(std::string("更新情報の") + name + "が日付ではありません。");
    return s;
}

// The order matters: the bytes must be valid UTF-8 before parsing, and the schema must be accepted
// before the dates are read under its names.
ordered_json read_meta(std::string_view bytes) {
    const std::string_view body = without_bom(bytes);
    if (!text::valid_utf8(body)) club_fault("更新情報をUTF-8として読めません。");
    ordered_json meta;
    try {
        meta = store::kit::json_text::parse(body);
    } catch (const std::invalid_argument&) {
        // Changed into a fault so that `load` catches it and puts its common prefix in front.
        club_fault("更新情報をJSONとして読めません。");
    }
    const auto schema = meta.is_object() ? meta.find("schema") : meta.end();
    if (schema == meta.end() || !schema->is_number_integer() || *schema != 1)
        club_fault("未対応のクラブDBです。");
    const std::string from = meta_date(meta, "valid_from");
    const std::string to = meta_date(meta, "valid_to");
    // Called only for its check; the date itself is read again from the metadata by `label`.
    meta_date(meta, "checked_at");
    // Fixed-width year-month-day text sorts as dates do: "2024-09-30" is below "2024-10-01". A
    // period of a single day is accepted.
    if (from > to) club_fault("参照期間が不正です。");
    return meta;
}

// `csv` must be the file's raw bytes, with any byte order mark still in place, since the digest
// covers the whole file.
void check_digest(const ordered_json& meta, std::string_view csv) {
    const ordered_json& digest = meta_member(meta, "sha256");
    if (!digest.is_string()) club_fault("更新情報のsha256が文字列ではありません。");
    if (*store::storage::batch_recovery::digest(csv) != digest.get_ref<const std::string&>())
        club_fault("クラブDBと更新情報の組み合わせが一致しません。");
}

// Whether the name is published text: not blank, no control character below U+0020.
bool club_name_ok(std::string_view name) {
    if (text::is_blank(name)) return false;
    for (char c : name) {
        // Without the cast, a signed char would make each byte of a Japanese character negative
        // and so refuse the name as a control character.
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

std::string normalize(std::string_view value) {
    // NFKC comes first so that full-width spaces, digits and letters are already plain when
    // trimming and upper-casing see them. "０１ａ‐１‐１" ends as "01A-1-1".
    const std::string upper = text::to_upper(text::trim(text::nfkc(value)));
    std::string out;
    out.reserve(upper.size());
    for (std::size_t pos = 0; pos < upper.size();) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(upper, pos);
        if (cp == 0x2010 || cp == 0x2011 || cp == 0x2013 || cp == 0x2212) {
            out += '-';
        } else {
            // Copies the bytes of the whole code point, from `start` to where `next_code_point`
            // moved `pos`. Dashes other than the four above stay as they are.
            out.append(upper, start, pos - start);
        }
    }
    return out;
}

std::string number(std::string_view value, bool optional) {
    std::string normal = normalize(value);
    if (normal.empty() && optional) return normal;
    // digits [letter] - digits - digits
    std::size_t i = 0;
    // Takes the longest run of digits and reports whether there was at least one, so "13--7" fails
    // at its empty middle part.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < normal.size() && normal[i] >= '0' && normal[i] <= '9') ++i;
        return i > start;
    };
    bool ok = digits();
    if (ok && i < normal.size() && normal[i] >= 'A' && normal[i] <= 'Z') ++i;
    // For "13-1-7" the index goes from 2 to 4 and then to 6, the end of the text. "13-1" fails
    // because no second dash is left.
    for (int part = 0; ok && part < 2; ++part) ok = i < normal.size() && normal[i++] == '-' && digits();
    // Reaching the end is required too, which refuses "13-1-7-2". Leading zeros are kept, so
    // "01-1-1" and "1-1-1" are different numbers.
    if (!ok || i != normal.size()) throw std::invalid_argument(std::string(NUMBER_MESSAGE));
    return normal;
}

const Club* ClubMaster::lookup(std::string_view value) const {
    const std::string key = number(value, true);
    if (key.empty()) return nullptr;
    const auto it = by_number_.find(key);
    // The pointer goes into `rows` and is valid only while the master lives and `rows` is not
    // changed.
    return it == by_number_.end() ? nullptr : &rows[it->second];
}

std::vector<std::size_t> ClubMaster::search(std::string_view query) const {
    const std::string normal = normalize(query);
    // The words are views into `normal`, which must stay unchanged until the search ends.
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < normal.size();) {
        // NFKC has made every width of space a plain one; tabs and line breaks split words too.
        const std::size_t start = normal.find_first_not_of(" \t\r\n\f\v", pos);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(normal.find_first_of(" \t\r\n\f\v", start), normal.size());
        words.push_back(std::string_view(normal).substr(start, end - start));
        pos = end;
    }
    std::vector<std::size_t> out;
    if (words.empty()) out.reserve(rows.size());
    for (std::size_t i = 0; i < haystacks_.size(); ++i) {
        const std::string& hay = haystacks_[i];
        bool all = true;
        // Words may match anywhere and in any order, so "13-1" also finds "113-1-7". With no words
        // the loop does not run and the row is kept.
        for (std::string_view w : words) {
            if (hay.find(w) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) out.push_back(i);
    }
    return out;
}

std::string ClubMaster::label() const {
    const auto date = [&](const char* key) {
        // A member that is absent or no string shows as empty text, so the label can also be made
        // for a master that was not loaded.
        const auto it = meta.find(key);
        return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return "参照期間: " + date("valid_from") + "～" + date("valid_to") +
           " ／ 取得確認: " + date("checked_at");
}

bool master_absent(const fs::path& root) {
    std::error_code ignored;
    for (const fs::path& folder :
         {root / "config" / "db", store::refdata::bundled_sync::source_folder(fs::path("config") / "db")}) {
        // One file of the pair in either folder is enough to count as present. A path that cannot
        // be examined counts as absent, because `exists` then returns false.
        if (fs::exists(folder / fs::path(CSV_NAME), ignored) ||
            fs::exists(folder / fs::path(META_NAME), ignored))
            return false;
    }
    return true;
}

ClubMaster load(const fs::path& root) {
    fs::path folder = root / "config" / "db";
    const fs::path csv_name(CSV_NAME), meta_name(META_NAME);
    std::error_code ignored;
    // The program's folder is used only when both files are missing here. If just one is present
    // this folder is kept and the missing partner is reported, so the two are never mixed from
    // different folders.
    if (!fs::exists(folder / csv_name, ignored) && !fs::exists(folder / meta_name, ignored))
        folder = store::refdata::bundled_sync::source_folder(fs::path("config") / "db");
    const fs::path csv_path = folder / csv_name, meta_path = folder / meta_name;
    const Snapshot csv_snapshot = Snapshot::read(csv_path);
    const Snapshot meta_snapshot = Snapshot::read(meta_path);
    ClubMaster master;
    try {
        if (!csv_snapshot.data || !meta_snapshot.data)
            club_fault("クラブDB本体または更新情報が見つかりません。");
        master.meta = read_meta(*meta_snapshot.data);
        const std::string_view csv_bytes = *csv_snapshot.data;
        // Checked before the rows are read, so a CSV that does not belong to this metadata is
        // reported as such and not as a row fault.
        check_digest(master.meta, csv_bytes);
        const std::string_view body = without_bom(csv_bytes);
        if (!text::valid_utf8(body)) club_fault("クラブDBをUTF-8として読めません。");
        std::vector<store::kit::csv::Row> records;
        try {
            records = store::kit::csv::read(body);
        } catch (const store::kit::csv::Error& e) {
            club_fault("クラブDBの" + std::to_string(e.line) + "行目のCSV形式が不正です。");
        }
        if (records.empty() || records[0].cells != std::vector<std::string>{"number", "name"})
            club_fault("クラブDBの列が不正です。");
        for (std::size_t r = 1; r < records.size(); ++r) {
            const std::vector<std::string>& cells = records[r].cells;
            if (cells.empty()) continue;  // a blank line holds no club
            // Record 0 is the header, so the first club at `r` = 1 is reported as row 2.
            const std::string row = std::to_string(r + 1);
            if (cells.size() > 2) club_fault(row + "行目の列数が不正です。");
            std::string normal;
            try {
                normal = number(cells[0]);
            } catch (const std::invalid_argument& e) {
                club_fault(e.what());
            }
            // The order of the tests matters: the cell count guards `cells[1]`, and the number is
            // registered last, with the index that the row is about to take. A failed insertion
            // means the number is a duplicate.
            if (cells.size() < 2 || !club_name_ok(cells[1]) ||
                !master.by_number_.emplace(normal, master.rows.size()).second)
                club_fault(row + "行目の番号重複または名称が不正です。");
            // Must come before the next line, which moves `normal` away.
            master.haystacks_.push_back(normalize(normal + " " + cells[1]));
            master.rows.push_back({std::move(normal), cells[1]});
        }
        const ordered_json& count = meta_member(master.meta, "count");
        if (!count.is_number_integer()) club_fault("更新情報のcountが整数ではありません。");
        // Counts clubs only, without the header and blank lines. A list with no clubs is refused
        // even if the metadata says 0.
        if (master.rows.empty() || count != master.rows.size())
            club_fault("クラブDB件数が更新情報と一致しません。");
    } catch (const ClubMasterFault& e) {
        throw store::kit::StorageError(std::string(LOAD_FAILURE) + e.what());
    }
    // Both checks come after all the reading, so a file replaced in the meantime is refused and
    // the master never combines two states.
    csv_snapshot.check(csv_path);
    meta_snapshot.check(meta_path);
    master.guards = {{csv_path, csv_snapshot}, {meta_path, meta_snapshot}};
    return master;
}

}  // namespace kavlo::contest::clubs
