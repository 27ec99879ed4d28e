/*
 * Merges one log of the logbook folder into another of the same year and base callsign, in two
 * phases. The check phase reads both files once, refuses whatever it could not carry over
 * faithfully, and builds the complete merged text in memory without writing anything. The execute
 * phase writes exactly that text under the logbook lock: it confirms that both files still match
 * the snapshots in the plan, backs both up, replaces the target, reads it back and deletes the
 * source last. A plan therefore has to come from check and holds only while neither file changes.
 * The two report functions turn a plan or a result into display lines.
 */
#include "interchange/log_merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::interchange::log_merge {
namespace fs = std::filesystem;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::kit::utf8_path;
using store::logfile::Issue;
using store::logfile::Log;
using store::storage::Repository;
using store::storage::Snapshot;

// Collects the values while check works them out one after another, so that the plan itself is
// built in one step, after every refusal has had its chance to throw.
struct MergePlan::Fields {
    fs::path target, source;
    Snapshot target_snapshot, source_snapshot;
    std::string target_year, target_call, source_call;
    std::size_t target_records = 0, source_records = 0, duplicate_skipped = 0, added_records = 0,
                merged_records = 0;
    std::string output;
    std::vector<std::string> warnings;
};

// The parameter has a name and so counts as an lvalue here; each string, path and snapshot needs
// its own move, or the whole merged text would be copied.
MergePlan::MergePlan(Fields&& p)
    : target(std::move(p.target)),
      source(std::move(p.source)),
      target_snapshot(std::move(p.target_snapshot)),
      source_snapshot(std::move(p.source_snapshot)),
      target_year(std::move(p.target_year)),
      target_call(std::move(p.target_call)),
      source_call(std::move(p.source_call)),
      target_records(p.target_records),
      source_records(p.source_records),
      duplicate_skipped(p.duplicate_skipped),
      added_records(p.added_records),
      merged_records(p.merged_records),
      output(std::move(p.output)),
      warnings(std::move(p.warnings)) {}

namespace {

// Cap on the lines or dates named in one error message; the rest appear only as a count.
constexpr std::size_t LISTED = 8;
constexpr std::size_t DATE_FIELD = 0;
constexpr std::size_t TIME_FIELD = 1;

std::string file_name(const fs::path& path) { return path_utf8(path.filename()); }

// The resolved log file of a path that names a regular file directly in the logbook folder, itself no
// link (a link would merge, and then delete, a file other than the one named).
fs::path inside_logbook(const Repository& repo, const fs::path& path) {
    // Kept beside the resolved path because resolving follows links: only the path as given can
    // still show that it is one.
    const fs::path given = fs::absolute(path);
    const fs::path resolved = fs::weakly_canonical(given);
    // Both sides are resolved before comparing, so a detour through ".." or a link leading out of
    // the folder is judged by where it ends. A file in a subfolder fails as well, since its parent
    // is not the logbook itself.
    if (resolved.parent_path() != fs::weakly_canonical(fs::absolute(repo.book))) {
        throw StorageError("logbook直下のKavloログファイルを選択してください。");
    }
    std::error_code error;
    if (!fs::is_regular_file(resolved, error)) throw StorageError("選択したログファイルが見つかりません。");
    if (fs::is_symlink(given, error)) throw StorageError("リンクされたログファイルは統合できません。");
    return resolved;
}

// Year and station come from the file name alone; a name that yields neither is refused here, so
// check can compare the two files without handling a missing identity.
store::storage::LogFileIdentity identity(const fs::path& path) {
    std::optional<store::storage::LogFileIdentity> id = store::storage::file_identity(path);
    if (!id) {
        throw StorageError(
            file_name(path) +
            ": Kavloのログファイル名ではありません。（例: 2026_JE7QWX_.txt / 2026_JE7QWX-1_.txt）");
    }
    return std::move(*id);
}

// The first eight lines of a list, one per line, and the count of the rest.
std::string listed(const std::vector<Issue>& items) {
    std::string out;
    for (std::size_t i = 0; i < std::min(items.size(), LISTED); ++i) {
        if (i > 0) out += "\n";
        out += "  " + std::to_string(items[i].line) + "行: " + items[i].reason;
    }
    if (items.size() > LISTED) out += "\n  ほか " + std::to_string(items.size() - LISTED) + "件";
    return out;
}

// The parsed file, refused when a line cannot be interpreted, when it has header or separator lines
// (their place among sorted contacts cannot be kept) or when a contact belongs to another year.
Log read_checked(const Snapshot& snapshot, const fs::path& path, const std::string& year) {
    // The name goes into each message because two files are read in turn and the user must know
    // which one was refused.
    const std::string name = file_name(path);
    Log log;
    try {
        // A snapshot without bytes counts as an empty log here. Such a plan still cannot be
        // executed, because backup refuses a file that has no bytes.
        log = store::logfile::parse(snapshot.data ? *snapshot.data : std::string());
    } catch (const store::kit::InvalidLog& e) {
        throw StorageError(name + ": " + e.what());
    }
    if (!log.issues().empty())
        throw StorageError(name + ": 解釈できない行があります。\n" + listed(log.issues()));
    if (!log.notices().empty()) {
        throw StorageError(
            name + ": 見出し・区切り行があります。自動統合では位置を保持できないため実行しません。\n" +
            listed(log.notices()));
    }
    // The hyphen belongs to the comparison: with year 2026 a date must start with "2026-", so
    // digits running on after the year do not match.
    const std::string prefix = year + "-";
    std::string sample;
    std::size_t offenders = 0;
    for (const std::size_t index : log.record_indexes()) {
        const std::string_view date = log.field(index, DATE_FIELD);
        if (date.starts_with(prefix)) continue;
        // Counting goes on past the limit while the sample stops growing: 12 foreign dates give
        // eight entries and "ほか4件".
        if (++offenders <= LISTED) {
            if (offenders > 1) sample += ", ";
            // Indexes start at 0, the line numbers shown to the user at 1.
            sample += std::to_string(index + 1) + "行=" + std::string(date);
        }
    }
    if (offenders > 0) {
        const std::string more =
            offenders > LISTED ? " ほか" + std::to_string(offenders - LISTED) + "件" : "";
        throw StorageError(name + ": ファイル年 " + year + " と異なるQSOがあります（" + sample + more +
                           "）。 年を修正してから再度チェックしてください。");
    }
    return log;
}

// The line's text without its ending, whichever of the format's line boundaries that is.
std::string_view line_text(const Log& log, std::size_t index) {
    std::string_view raw = log.raw(index);
    // Any CR or LF still left after the recorded ending is stripped too, as with text closing in
    // "\r\r\n" when the ending is "\r\n". Left in place, it would be written out before the new
    // line ending and could read back as an additional line.
    raw.remove_suffix(log.ending(index).size());
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    return raw;
}

// The standard library has no hash for tuples. Each part is folded in by multiplying the running
// value and XORing the part's hash, so the order of the parts counts and equal keys get equal
// hashes.
struct KeyHash {
    std::size_t operator()(const store::storage::DuplicateKey& key) const noexcept {
        std::size_t h = 0;
        std::apply([&h](const auto&... part) { ((h = h * 1000003u ^ std::hash<std::string>{}(part)), ...); },
                   key);
        return h;
    }
};

struct Row {
    std::uint64_t minute;  // date and time
    // Position before sorting, used to break ties between contacts of the same minute.
    std::size_t sequence;
    std::string_view text;
};

// Writes the bytes of the snapshot instead of copying the file again, so the backup is exactly
// what the plan was built from. Returns the path of the new copy.
fs::path backup(const fs::path& folder, const fs::path& path, std::optional<std::string_view> bytes,
                const std::string& stamp) {
    const std::string name = file_name(path);
    if (!bytes) throw StorageError(name + ": バックアップする原本がありません。");
    std::error_code error;
    // Tested before the folder is created, because create_directories accepts an existing link to
    // a directory and the copies would then land elsewhere.
    if (fs::is_symlink(folder, error)) {
        throw StorageError("logbook_bakフォルダーがリンクです。安全のため統合を中止します。");
    }
    fs::create_directories(folder);
    const std::string mismatch = name + ": 統合前バックアップの照合に失敗しました。";
    // The random part keeps apart two backups of the same log that carry the same stamp.
    const fs::path file =
        folder / utf8_path(name + "." + stamp + "-" + store::storage::random_hex(8) + ".bak");
    // Complete before it gets its name, so a backup name never holds less than the whole copy.
    store::storage::write_new_file(file, *bytes, mismatch);
    // Reads the copy back from disk; a copy that cannot be found differs as well. The removal
    // takes an error code so that its own failure does not replace the mismatch message.
    if (Snapshot::read(file).data != bytes) {
        fs::remove(file, error);
        throw StorageError(mismatch);
    }
    return file;
}

}  // namespace

// Throws StorageError for each refusal and changes no file. The cheap tests on paths and names
// come before either file is read.
MergePlan check(const Repository& repo, const fs::path& target_path, const fs::path& source_path) {
    MergePlan::Fields p;
    p.target = inside_logbook(repo, target_path);
    p.source = inside_logbook(repo, source_path);
    // Compares resolved paths, so two spellings of one file are caught. Otherwise execute would
    // delete the very file it had just written.
    if (p.target == p.source) throw StorageError("統合先と統合元に同じファイルは指定できません。");

    const store::storage::LogFileIdentity target_id = identity(p.target);
    const store::storage::LogFileIdentity source_id = identity(p.source);
    if (target_id.year != source_id.year) {
        throw StorageError("同じ年のログだけ統合できます（" + target_id.year + " と " + source_id.year +
                           "）。");
    }
    // Only the base calls have to agree; the full station names stay in the plan for the report.
    if (store::storage::base_station_call(target_id.station) !=
        store::storage::base_station_call(source_id.station)) {
        throw StorageError("同じ自局コールサイン系統のログだけ統合できます。（統合先 " + target_id.station +
                           " / 統合元 " + source_id.station + "）");
    }
    p.target_year = target_id.year;
    p.target_call = target_id.station;
    p.source_call = source_id.station;

    // From here on everything derives from these bytes, and execute compares the files with the
    // same snapshots, so the text written cannot rest on a different reading.
    p.target_snapshot = Snapshot::read(p.target);
    p.source_snapshot = Snapshot::read(p.source);
    const Log target = read_checked(p.target_snapshot, p.target, p.target_year);
    const Log source = read_checked(p.source_snapshot, p.source, p.target_year);
    p.target_records = target.record_count();
    p.source_records = source.record_count();
    // Only the source is refused for being empty; a target without contacts simply receives all
    // distinct source contacts.
    if (p.source_records == 0) throw StorageError("統合元に交信記録がありません。");

    // Every target line stays (repeats within the target included); a source contact joins only when
    // no line before it has its key, which also drops a repeat within the source.
    std::unordered_set<store::storage::DuplicateKey, KeyHash> keys;
    keys.reserve(p.target_records + p.source_records);
    std::vector<Row> rows;
    rows.reserve(p.target_records + p.source_records);
    // The sequence is the row count before the push, so it runs 0, 1, 2 and on. Target lines must
    // be added first to get the lower numbers.
    const auto add = [&rows](const Log& log, std::size_t index) {
        rows.push_back(
            Row{store::kit::dates::minute_key(log.field(index, DATE_FIELD), log.field(index, TIME_FIELD)),
                rows.size(), line_text(log, index)});
    };
    for (const std::size_t index : target.record_indexes()) {
        // The result of the insert is ignored on purpose: a repeated key in the target keeps both
        // of its lines.
        keys.insert(store::storage::duplicate_key(target.qso(index)));
        add(target, index);
    }
    for (const std::size_t index : source.record_indexes()) {
        // The insert fails when the key came from the target or from an earlier source line, and
        // the line is then counted and dropped whole; nothing of it is merged into the kept one.
        if (!keys.insert(store::storage::duplicate_key(source.qso(index))).second) {
            ++p.duplicate_skipped;
            continue;
        }
        add(source, index);
    }
    // With 100 target and 30 source contacts, 5 of them duplicates, 25 are added and 125 rows
    // result.
    p.added_records = p.source_records - p.duplicate_skipped;
    p.merged_records = rows.size();
    // std::sort is not stable, but no two rows share a sequence, so the order is fully determined:
    // within one minute target lines precede source lines, and each file keeps its own order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.minute != b.minute ? a.minute < b.minute : a.sequence < b.sequence;
    });

    const std::string& newline = target.newline();
    // Adds up the exact final size, so the output is allocated once.
    std::size_t size = target.bom() ? store::logfile::UTF8_BOM.size() : 0;
    for (const Row& row : rows) size += row.text.size() + newline.size();
    p.output.reserve(size);
    if (target.bom()) p.output += store::logfile::UTF8_BOM;
    for (const Row& row : rows) {
        // Every line gets the target's line ending, the last one included, even if its file ended
        // without one.
        p.output += row.text;
        p.output += newline;
    }

    // The merged bytes must read back as exactly these contacts before anything may write them.
    bool sound = false;
    // A parse failure leaves the flag false and ends in the same refusal as an unreadable line or
    // a wrong count.
    try {
        const Log merged = store::logfile::parse(p.output);
        sound = merged.issues().empty() && merged.record_count() == rows.size();
    } catch (const store::kit::InvalidLog&) {
    }
    if (!sound) throw StorageError("統合後データの自己検査に失敗しました。原本は変更していません。");

    // Every line that holds no contact is blank here: files with other lines were refused above.
    const std::size_t blank =
        (target.line_count() - p.target_records) + (source.line_count() - p.source_records);
    // A target of 103 lines with 100 contacts and a source of 30 lines with 30 contacts give 3.
    if (blank > 0)
        p.warnings.push_back("空行 " + std::to_string(blank) + "行は統合後の並べ替えで除去されます。");
    if (target.bom() != source.bom()) {
        p.warnings.emplace_back("BOM有無が異なります。統合先ファイルの文字コード表現を維持します。");
    }
    if (target.newline() != source.newline()) {
        p.warnings.emplace_back("改行コードが異なります。統合先ファイルの改行コードを使用します。");
    }
    return MergePlan(std::move(p));
}

// The source is deleted only in the last step, so a throw before that leaves it in place. A plan
// cannot be carried out twice, because the source file is then gone and the first tests refuse it.
MergeResult execute(Repository& repo, const MergePlan& plan) {
    // Called for the tests alone, the returned paths being unused: since check ran, either file
    // may have vanished or been replaced by a link.
    inside_logbook(repo, plan.target);
    inside_logbook(repo, plan.source);
    const fs::path folder = repo.bak / BACKUP_FOLDER;
    // Taken once, so the two backups of one merge share their stamp.
    const std::string stamp = store::kit::dates::backup_stamp_text(platform::to_local_time(repo.clock()));

    MergeResult result{plan.target,         plan.source, {}, {}, plan.added_records, plan.duplicate_skipped,
                       plan.merged_records, {}};
    // Lives until the function ends, so that the checks, backups, replacement and deletion all
    // fall under one lock.
    store::storage::OperationLock lock(repo.book);
    plan.target_snapshot.check(plan.target);
    plan.source_snapshot.check(plan.source);
    result.target_backup = backup(folder, plan.target, plan.target_snapshot.data, stamp);
    result.source_backup = backup(folder, plan.source, plan.source_snapshot.data, stamp);
    // Repeated because writing two backups takes time in which another program may have changed a
    // file.
    plan.target_snapshot.check(plan.target);
    plan.source_snapshot.check(plan.source);

    const store::storage::Replaced replaced =
        store::storage::replace_bytes(plan.target, plan.output, plan.target_snapshot);
    // A change another program made after the last check is kept beside the log, never lost unseen.
    result.displaced = store::storage::keep_displaced(repo, plan.target, replaced);
    repo.record_write(plan.target);

    bool sound = false;
    // Reads the file from disk again instead of relying on the text in memory. A StorageError
    // while reading counts as a failed inspection, so the user gets the message that names the
    // backup folder.
    try {
        const Snapshot written = Snapshot::read(plan.target);
        const Log merged = store::logfile::parse(written.data ? *written.data : std::string());
        sound = merged.issues().empty() && merged.record_count() == plan.merged_records;
    } catch (const StorageError&) {
    }
    // The target is not put back at this point; its former bytes are in the backup, and the source
    // is still there.
    if (!sound) {
        throw StorageError("統合先の保存後検査に失敗しました。統合元は削除していません。 バックアップ: " +
                           path_utf8(folder));
    }

    // Contacts written to the source since the last check are not in the merged target, so
    // deleting it without this test would lose them.
    plan.source_snapshot.check(plan.source);
    // Throws if the deletion fails, with the target already merged. A new check of the same pair
    // would then skip all source contacts as duplicates and add none.
    fs::remove(plan.source);
    return result;
}

std::vector<std::string> check_report(const MergePlan& plan) {
    const auto count = [](std::size_t n) {
        return store::kit::text::grouped(static_cast<long long>(n)) + "交信";
    };
    std::vector<std::string> lines = {
        "【ファイルチェック OK】",
        "年: " + plan.target_year,
        "統合先コール系統: " + plan.target_call,
        "統合元コール系統: " + plan.source_call,
        "",
        "統合先: " + count(plan.target_records),
        "統合元: " + count(plan.source_records),
        "重複スキップ（統合先優先）: " + count(plan.duplicate_skipped),
        "新規追加: " + count(plan.added_records),
        "統合後: " + count(plan.merged_records),
        "",
        "統合後はDATE・TIME順に並べ替えます。",
        "実行直前に両ファイルを bak/logbook_bak へバックアップします。",
        "統合先の保存・再検査に成功した後だけ統合元を削除します。",
    };
    if (!plan.warnings.empty()) {
        // An empty line that sets the warnings apart from the summary.
        lines.emplace_back();
        lines.emplace_back("【注意】");
        lines.insert(lines.end(), plan.warnings.begin(), plan.warnings.end());
    }
    return lines;
}

// Leaves out the counts and the displaced copy that execute also puts into the result; a caller
// that wants to show them must read them there.
std::vector<std::string> merge_report(const MergeResult& result) {
    return {"【統合完了】", "保存先: " + path_utf8(result.target),
            "削除した統合元: " + path_utf8(result.removed_source),
            "統合先バックアップ: " + path_utf8(result.target_backup),
            "統合元バックアップ: " + path_utf8(result.source_backup)};
}

}  // namespace kavlo::interchange::log_merge
