/*
 * Lists the per-log backups, previews one and puts it back through the log's session. list turns
 * the file names in bak/ into entries; preview picks the target folder, reads and parses the
 * backup, opens the target and returns a Pending with the text to show. restore then runs on that
 * Pending, handing the session the snapshot read during the preview. When preview throws,
 * failure_details builds the text instead.
 */
#include "backup/log_restore.h"

#include <algorithm>
#include <system_error>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/storage/backup_retention.h"
#include "store/storage/logbook_sources.h"

namespace kavlo::backup::log_restore {

namespace fs = std::filesystem;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::kit::text::grouped;

namespace {

// The part after the log name's ".txt.": date, time, microseconds, random digits.
std::string_view stamp_part(std::string_view name) { return name.substr(name.rfind(".txt.") + 5); }

// Cuts at fixed offsets, so the stamp must hold the 15 characters of date, dash and time; substr
// throws std::out_of_range when an offset lies past the end.
std::string shown_time(std::string_view stamp) {
    // "YYYYmmdd-HHMMSS-..." -> "YYYY-mm-dd HH:MM:SS"
    std::string out;
    out.append(stamp.substr(0, 4))
        .append("-")
        .append(stamp.substr(4, 2))
        .append("-")
        .append(stamp.substr(6, 2));
    // Offset 9 skips the dash at 8: "20240305-142530-000123-42" gives "2024-03-05 14:25:30".
    out.append(" ")
        .append(stamp.substr(9, 2))
        .append(":")
        .append(stamp.substr(11, 2))
        .append(":")
        .append(stamp.substr(13, 2));
    return out;
}

}  // namespace

std::string Listing::status() const {
    std::string out = std::to_string(entries.size()) + "件のバックアップ。";
    if (!errors.empty()) {
        out += " 一部の読み込みに失敗しました。";
        for (std::size_t i = 0; i < errors.size(); ++i) out += (i ? "; " : "") + errors[i];
    }
    return out;
}

Listing list(const store::storage::Repository& repo, std::string_view filter) {
    Listing listing;
    const std::string wanted = store::kit::text::casefold(store::kit::text::trim(filter));
    std::vector<std::string> names;
    std::error_code error;
    if (fs::is_directory(repo.bak, error)) {
        for (const auto& item : fs::directory_iterator(repo.bak, error)) {
            const std::string name = path_utf8(item.path().filename());
            const auto log_name = store::storage::backup_retention::backup_log_name(name);
            if (!log_name || !store::storage::file_identity(store::kit::utf8_path(*log_name))) continue;
            names.push_back(name);
        }
    }
    // Descending by full name, so by log name first. The stable sort below reorders by stamp
    // alone; this order survives only between equal stamps, where it makes the result independent
    // of the order the directory was read in.
    std::sort(names.rbegin(), names.rend());
    for (const std::string& name : names) {
        const std::string log_name = *store::storage::backup_retention::backup_log_name(name);
        // An empty filter keeps every name. Otherwise only the log name is searched, not the
        // stamp.
        if (!wanted.empty() && store::kit::text::casefold(log_name).find(wanted) == std::string::npos)
            continue;
        const fs::path backup = repo.bak / store::kit::utf8_path(name);
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(backup, size_error);
        if (size_error) {
            listing.errors.push_back(path_utf8(backup.filename()) + ": " + size_error.message());
            continue;
        }
        listing.entries.push_back({backup, log_name, shown_time(stamp_part(name)), size});
    }
    std::stable_sort(listing.entries.begin(), listing.entries.end(), [](const Entry& a, const Entry& b) {
        return stamp_part(path_utf8(a.backup.filename())) > stamp_part(path_utf8(b.backup.filename()));
    });
    return listing;
}

fs::path target_of(const store::storage::Repository& repo, std::string_view log_name) {
    const fs::path name = store::kit::utf8_path(log_name);
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as a log
    // in that folder.
    const bool amateur = fs::exists(fs::symlink_status(repo.book / name, error));
    const bool free = fs::exists(fs::symlink_status(repo.free_book / name, error));
    if (amateur && free) throw StorageError(std::string(BOTH_FOLDERS_MESSAGE));
    return (free ? repo.free_book : repo.book) / name;
}

Preview preview(store::storage::Repository& repo, const Entry& entry) {
    const fs::path target = target_of(repo, entry.log_name);
    store::storage::Snapshot snapshot = store::storage::Snapshot::read(entry.backup);
    if (!snapshot.data) throw StorageError(std::string(MISSING_MESSAGE));
    // Parses a copy, because the snapshot must stay whole for the Pending. This comes before
    // repo.open, so a backup with bad lines is refused without opening the target.
    const store::logfile::Log log = store::logfile::parse(std::string(*snapshot.data));
    if (!log.issues().empty()) throw StorageError(std::string(BAD_LINES_MESSAGE));
    store::storage::Session session = repo.open(target, true);
    std::string current;
    // Bad lines in the current log only change this text; unlike those in the backup, they do not
    // stop the preview.
    if (!session.snapshot.data)
        current = "存在しません（新規に復元）";
    else if (!session.log.issues().empty())
        current = "読取不可・要確認行あり";
    else
        current = grouped(static_cast<long long>(session.log.record_count())) + "交信";
    std::string details;
    details += "復元元\n" + path_utf8(entry.backup) + "\n\n";
    details += "バックアップ日時（PC時刻）\n" + entry.shown_time + "\n\n";
    details += "復元先（ログ全体を置き換え）\n" + path_utf8(session.path) + "\n\n";
    details += "現在のログ: " + current + "\n";
    details += "復元後: " + grouped(static_cast<long long>(log.record_count())) + "交信\n\n";
    details +=
        "現在のログがある場合、その内容を先にbakへ保存します。復元を取り消したいときは、そのバックアップを選"
        "んで復元できます。";
    // The text above reads session.path and session.log, so it must be complete before the session
    // is moved from here.
    return {Pending{std::move(session), entry.backup, std::move(snapshot)}, std::move(details)};
}

std::string failure_details(const store::storage::Repository& repo, const Entry& entry,
                            std::string_view error) {
    fs::path target;
    try {
        target = target_of(repo, entry.log_name);
    } catch (const StorageError&) {
        // target_of may throw for the very clash being reported; logbook/ is then named so that
        // the text can still be built.
        target = repo.book / store::kit::utf8_path(entry.log_name);
    }
    return "復元元: " + path_utf8(entry.backup) + "\n復元先: " + path_utf8(target) + "\n\n" +
           std::string(error);
}

void restore(Pending& pending) { pending.session.restore(pending.backup, pending.snapshot); }

}  // namespace kavlo::backup::log_restore
