/*
 * Installs an unpacked update by renaming whole roots, and can put the old ones back at any point.
 * The package is unpacked into a private staging folder beside the installation, forced to disk
 * and checked against its digests. The swap then moves old roots into a rollback folder and new
 * ones into place, writing each move to a journal before making it. On failure the journal is
 * played backwards; the same routine settles a swap that an earlier run left unfinished. The
 * journal's state decides whether a leftover rollback folder is undone or merely deleted.
 */
#include "updater/staged_install.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "backup/update_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_support.h"
#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"

namespace kavlo::updater {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using store::kit::link_type_or_unknown;

namespace {

// Every archive member must lie below this folder; the name is cut off when members become paths
// in the staged tree.
constexpr std::string_view TOP = "Kavlo";
// Kept in lower case because is_program compares it with a case-folded name.
constexpr std::string_view PROGRAM = "kavlo.exe";
// The rollback folder is prepared under this name in the staging folder, journal included, and appears
// beside the installation in one rename: a rollback folder never exists without its journal.
constexpr std::string_view ROLLBACK_DRAFT = ".rollback";
// Random characters make_private_folder appends to a prefix.
constexpr std::size_t STAGE_RANDOM = 6;

// Only not_found and none count as absent. A type reported as unknown counts as present, so the
// caller tries its move or deletion and gets a real error instead of skipping the root.
bool exists_at(const fs::path& path) {
    const fs::file_type type = link_type_or_unknown(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Ignores case, so a root listed as "Kavlo.exe" still gets the program's special place in the swap
// order.
bool is_program(std::string_view root) { return store::kit::text::casefold(root) == PROGRAM; }

// Never overwrites: an occupied destination is an error. It is thrown with both paths, so the
// failure message can name them.
void move_or_throw(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = platform::rename_no_replace(from, to))
        throw fs::filesystem_error("rename", from, to, error);
}

std::string rollback_kept_text(const std::string& first, const fs::path& folder) {
    return first +
           "\n\n更新前状態への自動復旧にも失敗しました。\n復旧用フォルダーを削除せず確認してください:\n" +
           store::kit::path_utf8(folder);
}

// The marker makes settle_interrupted pass this folder by. Exceptions are swallowed because the
// callers throw RollbackKept next, and a failed marker must not take its place.
void write_keep_marker(const fs::path& folder) {
    try {
        platform::File file = platform::File::create_new(folder / std::string(backup::KEEP_ROLLBACK_MARKER));
        file.write_all(KEEP_MARKER_TEXT);
        file.sync();
        file.close();
        platform::sync_directory(folder);
    } catch (const std::exception&) {
        // The failure box names the folder all the same.
    }
}

// "out" is a move from the installation to the rollback folder, "in" one from the staged tree to
// the installation. undo_moves reads these same three keys.
Json move_record(std::string_view op, const std::string& root) {
    Json move;
    move["op"] = op;
    move["root"] = root;
    move["undone"] = false;
    return move;
}

// Puts the installation back from the journal: the roots moved in go first, newest first, then the
// roots moved away come back, newest first. Each step is marked in the journal once it is done, so that
// an undo interrupted in turn is finished by the next one. Errors are collected, never stop the undo.
void undo_moves(const fs::path& target, const fs::path& rollback, backup::RollbackJournal& journal,
                std::vector<std::string>& errors) {
    auto& moves = journal.moves;
    // The flag is set in memory even if the journal cannot be written. That write error is
    // collected, so the caller keeps the rollback folder although the files themselves may be
    // back.
    const auto mark_done = [&](Json& move) {
        move["undone"] = true;
        try {
            backup::write_journal(rollback, journal);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    };
    // Counts down with an unsigned index: three moves are visited as 2, 1, 0, and an empty list
    // not at all.
    for (std::size_t i = moves.size(); i-- > 0;) {
        Json& move = moves[i];
        if (move.value("op", "") != "in" || move.value("undone", false)) continue;
        const fs::path placed = target / store::kit::utf8_path(move.value("root", ""));
        std::error_code error;
        // The record is written before its rename, so the root may never have arrived; then there
        // is nothing to remove and the move is simply marked.
        if (exists_at(placed)) fs::remove_all(placed, error);
        if (error) {
            errors.push_back(fs::filesystem_error("remove", placed, error).what());
            // The move stays unmarked, so a later undo tries it again. The old root of the same
            // name then finds its place taken below and is reported as well.
            continue;
        }
        mark_done(move);
    }
    // Needs the first pass to be finished, since old and new roots share names and the rename
    // refuses an occupied place.
    for (std::size_t i = moves.size(); i-- > 0;) {
        Json& move = moves[i];
        if (move.value("op", "") != "out" || move.value("undone", false)) continue;
        const std::string root = move.value("root", "");
        const fs::path kept = rollback / store::kit::utf8_path(root);
        // Not in the rollback folder: the move never happened, or its way back did.
        if (exists_at(kept)) {
            const fs::path place = target / store::kit::utf8_path(root);
            std::error_code error;
            // The error of this call is deliberately overwritten by the next line: if the parent
            // folder is still missing, the rename fails and reports it.
            fs::create_directories(place.parent_path(), error);
            error = platform::rename_no_replace(kept, place);
            if (error) {
                errors.push_back(fs::filesystem_error("rename", kept, place, error).what());
                continue;
            }
        }
        mark_done(move);
    }
    // A failed flush is not counted as an error, as the roots themselves have been moved back by
    // now.
    try {
        platform::sync_directory(target);
    } catch (const std::exception&) {
    }
}

// Deletes a finished rollback folder so that it never lies about: contents first, the journal last,
// then the empty folder. Errors are ignored (the application's clean-up finds a journal still there).
void discard_rollback(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> contents;
    // The entries are gathered first and deleted afterwards, so the deletion does not disturb the
    // directory scan.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != std::string(backup::JOURNAL_NAME)) contents.push_back(it->path());
    for (const fs::path& path : contents) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::error_code ignored;
    // While anything is left the journal must stay. Without it settle_interrupted could not tell
    // what a non-empty folder belongs to and would leave it alone for good.
    for (const fs::path& path : contents)
        if (exists_at(path)) return;
    fs::remove(folder / std::string(backup::JOURNAL_NAME), ignored);
    fs::remove(folder, ignored);
}

// The first journal says "swapping" with no moves. If the run ends right after the rename, the
// next one finds nothing to undo and just deletes the folder.
fs::path new_rollback_folder(const fs::path& target, const SwapContext& context) {
    const fs::path draft = context.staging / std::string(ROLLBACK_DRAFT);
    fs::create_directory(draft);
    backup::RollbackJournal journal;
    journal.target = store::kit::path_utf8(target);
    journal.token = context.token;
    journal.state = std::string(backup::JOURNAL_SWAPPING);
    backup::write_journal(draft, journal);
    for (;;) {
        const fs::path folder =
            target.parent_path() / (std::string(backup::ROLLBACK_PREFIX) + store::storage::random_hex(32));
        const std::error_code error = platform::rename_no_replace(draft, folder);
        // A random name that is already taken only means drawing another; the draft is still in
        // place, so the loop can try again.
        if (error == std::errc::file_exists || error == std::errc::directory_not_empty) continue;
        if (error) throw fs::filesystem_error("rename", draft, folder, error);
        // Makes the new folder's name durable before the first root is moved into it.
        platform::sync_directory(target.parent_path());
        return folder;
    }
}

// FNV-1a over the bytes; the multiplication wraps at 64 bits as intended. The cast gives bytes
// above 127 the same result whether char is signed or not. The value is part of the staging folder
// names, so a change here would keep folders from earlier runs from being recognised.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Creates the folders of `relative` below `root` one at a time; an existing component must be a real
// folder (never a link), so nothing is written outside the staged tree.
void make_folders(const fs::path& root, const fs::path& relative, const std::string& name) {
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        const fs::file_type type = link_type_or_unknown(at);
        // A type that cannot be determined is neither not_found nor directory, so it is refused
        // like a link or a file. An empty `relative` creates nothing.
        if (type == fs::file_type::not_found) {
            fs::create_directory(at);
        } else if (type != fs::file_type::directory) {
            throw store::kit::StorageError("更新ファイルのパスが不正です: " + name);
        }
    }
}

}  // namespace

std::string failure_text(const std::exception& failure) { return failure.what(); }

// The hash ties a staging folder to one installation, so several can share a parent folder. It is
// padded to 16 hex digits, which with the terminating zero fill the 17 bytes of the buffer.
std::string staging_prefix(const fs::path& target) {
    char digits[17];
    std::snprintf(
        digits, sizeof digits, "%016llx",
        static_cast<unsigned long long>(fnv1a(store::kit::path_utf8(backup::resolved_root(target)))));
    return std::string(STAGE_PREFIX) + digits + "-";
}

// The folder is made in the installation's parent because the swap only renames, and a rename does
// not work across file systems.
fs::path make_staging_folder(const fs::path& target) {
    const fs::path root = backup::resolved_root(target);
    return platform::make_private_folder(root.parent_path(), staging_prefix(root));
}

// Has to run before make_staging_folder for the same target: the current run's folder would match
// the pattern too and be deleted.
void remove_leftover_staging(const fs::path& target) {
    const fs::path root = backup::resolved_root(target);
    const std::string prefix = staging_prefix(root);
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = store::kit::path_utf8(it->path().filename());
        // The exact length, the prefix and a real folder are all required, so a longer name that
        // merely starts alike, or a link, is left alone.
        if (name.size() == prefix.size() + STAGE_RANDOM && name.compare(0, prefix.size(), prefix) == 0 &&
            link_type_or_unknown(it->path()) == fs::file_type::directory)
            leftovers.push_back(it->path());
    }
    for (const fs::path& folder : leftovers) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// Unpacks the archive below `staging`, flushes files and then folders, and only then compares the
// result with the digests. Returns the folder whose children are the new roots.
fs::path _extract_verified(const backup::CheckedUpdate& update, const fs::path& staging) {
    const fs::path staged = staging / std::string(TOP);
    fs::create_directory(staged);
    const auto& messages = store::archive::update_zip_messages();
    for (const store::archive::ZipEntry& entry : update.zip.entries()) {
        // The names passed the archive's checks when it was opened; they are checked again here, where
        // they become paths.
        const std::string name = store::archive::safe_member_name(entry.name, messages);
        if (name == TOP) continue;
        // TOP has 5 characters, so a name needs at least 7 and must begin with "Kavlo/". "Kavlo/a"
        // passes, while "Kavlo/" is too short and "Kavlo2/a" differs at the sixth character. Case
        // matters here.
        if (name.size() <= TOP.size() + 1 || name.compare(0, TOP.size() + 1, std::string(TOP) + "/") != 0)
            throw store::kit::StorageError("Kavlo更新ZIPではないファイルが含まれています: " + entry.name);
        const fs::path relative = store::kit::utf8_path(name.substr(TOP.size() + 1));
        if (entry.folder) {
            make_folders(staged, relative, entry.name);
            continue;
        }
        // Parents are created from the file's own path, so the archive needs no folder entries and
        // their order does not matter.
        make_folders(staged, relative.parent_path(), entry.name);
        const fs::path path = staged / relative;
        // Exclusive creation makes a second member with the same path fail instead of replacing
        // the first.
        platform::File file = platform::File::create_new(path);
        update.zip.read(entry, [&](std::string_view piece) { file.write_all(piece); });
        const std::string inside = name.substr(TOP.size() + 1);
        if (inside == PROGRAM || inside == "exec/KavloUpdater.exe") platform::set_executable(path);
        // Forced one by one: the swap only renames, so a power cut after it must find every file whole.
        file.sync();
        file.close();
    }
    // Every folder of the staged tree, its new names with it, deepest first.
    std::vector<fs::path> folders = {staged};
    for (fs::recursive_directory_iterator it(staged), end; it != end; ++it)
        if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path());
    // Sorts by the number of path components, so a folder with four comes before its parent with
    // three and is flushed first.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) platform::sync_directory(folder);
    platform::sync_directory(staging);
    // Reads the files back from disk, so this checks what was written and not just what the
    // archive delivered.
    _verify_tree(update.info, staged, STAGED_LABEL);
    return staged;
}

// Stops at the first listed file that is missing, is not a regular file, or has another digest; a
// file that cannot be hashed counts as a mismatch. Files in the folder that the list does not name
// are not noticed.
void _verify_tree(const backup::UpdateInfo& info, const fs::path& folder, std::string_view label) {
    for (const backup::FileDigest& file : info.files) {
        const fs::path path = folder / store::kit::utf8_path(file.path);
        if (link_type_or_unknown(path) != fs::file_type::regular)
            fail(std::string(label) + "が不足しています: " + file.path);
        const std::optional<std::string> digest = backup::file_sha256(path);
        if (!digest || *digest != file.sha256)
            fail(std::string(label) + "の整合性確認に失敗しました: " + file.path);
    }
}

// Starts the installed program in its own folder with the self-check switch. Only exit code 0
// within the limit counts as success; everything else goes through fail().
void _runtime_self_check(const fs::path& target, std::chrono::milliseconds limit) {
    const fs::path program = target / std::string(PROGRAM);
    if (link_type_or_unknown(program) != fs::file_type::regular) fail("更新後のkavlo.exeがありません。");
    platform::ProcessResult result;
    try {
        result = platform::run_process({program.string(), "--update-self-check"}, {}, limit, target.string());
    } catch (const std::exception&) {
        fail("更新後のKavlo自己診断を実行できませんでした。");
    }
    // Checked before the exit code, which says nothing about the self-check when the program did
    // not finish in time.
    if (result.timed_out) fail("更新後のKavlo自己診断を実行できませんでした。");
    if (result.exit_code != 0)
        fail("更新後のKavlo自己診断に失敗しました。 (終了コード " + std::to_string(result.exit_code) + ")");
}

// Swaps the managed roots, takes away the remove_roots, and lets `verify` judge the result. When
// it throws RollbackKept the old state could not be fully restored. After any other exception from
// the swap itself the old roots are back in place.
void _apply_staged(const fs::path& staged, const fs::path& target,
                   const std::vector<std::string>& managed_roots, const std::function<void()>& verify,
                   const std::vector<std::string>& remove_roots, const SwapContext& context) {
    // Both checks come before the rollback folder is made, so a wrong target is refused with
    // nothing changed.
    if (link_type_or_unknown(target) != fs::file_type::directory)
        fail("Kavlo本体フォルダーが見つかりません。");
    if (link_type_or_unknown(target / std::string(PROGRAM)) != fs::file_type::regular)
        fail("更新先にkavlo.exeがありません。");

    const fs::path rollback = new_rollback_folder(target, context);
    backup::RollbackJournal journal;
    journal.target = store::kit::path_utf8(target);
    journal.token = context.token;
    journal.state = std::string(backup::JOURNAL_SWAPPING);

    // kavlo.exe leaves last and arrives first: the installation lacks its program only between the two.
    std::vector<std::string> outgoing;
    // With managed roots kavlo.exe and _internal and the remove root old, the way out is
    // _internal, old, kavlo.exe, and the way in is kavlo.exe, _internal.
    for (const std::string& root : managed_roots)
        if (!is_program(root)) outgoing.push_back(root);
    for (const std::string& root : remove_roots) outgoing.push_back(root);
    for (const std::string& root : managed_roots)
        if (is_program(root)) outgoing.push_back(root);
    std::vector<std::string> incoming;
    for (const std::string& root : managed_roots)
        if (is_program(root)) incoming.push_back(root);
    for (const std::string& root : managed_roots)
        if (!is_program(root)) incoming.push_back(root);

    try {
        for (const std::string& root : outgoing) {
            const fs::path place = target / store::kit::utf8_path(root);
            // A root the installation does not have gets no record, so an undo does not look for
            // it.
            if (!exists_at(place)) continue;
            journal.moves.push_back(move_record("out", root));
            // The record must be on disk before the rename. If the run stops in between,
            // undo_moves sees that the root never left; in the other order a finished move would
            // be unknown to it.
            backup::write_journal(rollback, journal);
            move_or_throw(place, rollback / store::kit::utf8_path(root));
        }
        for (const std::string& root : incoming) {
            const fs::path source = staged / store::kit::utf8_path(root);
            // By now the old roots are away, so this failure leads to the handler below, which
            // brings them back.
            if (!exists_at(source)) fail("更新用ファイルが不足しています: " + root);
            journal.moves.push_back(move_record("in", root));
            backup::write_journal(rollback, journal);
            move_or_throw(source, target / store::kit::utf8_path(root));
        }
        platform::sync_directory(target);
        if (link_type_or_unknown(target / std::string(PROGRAM)) != fs::file_type::regular ||
            link_type_or_unknown(target / "_internal") != fs::file_type::directory)
            fail("更新後のKavlo本体を確認できません。");
        // Runs while the journal still says "swapping", so both an exception and a sudden stop
        // during the check end in an undo.
        verify();
        // The turning point: once this state is written, later runs only delete the rollback
        // folder and no longer undo the swap. If the write throws, the handler still undoes
        // everything.
        journal.state = std::string(backup::JOURNAL_INSTALLED);
        backup::write_journal(rollback, journal);
    } catch (const std::exception& failure) {
        std::vector<std::string> errors;
        undo_moves(target, rollback, journal, errors);
        // A single collected error is enough to keep the folder, since it may hold the only copy
        // of an old root. The new exception carries the text of the first failure along.
        if (!errors.empty()) {
            write_keep_marker(rollback);
            throw RollbackKept(rollback_kept_text(failure_text(failure), rollback), rollback);
        }
        // Written before the deletion, so that a run finding a half-deleted folder does not start
        // another undo from it.
        journal.state = std::string(backup::JOURNAL_UNDONE);
        try {
            backup::write_journal(rollback, journal);
            discard_rollback(rollback);
        } catch (const std::exception&) {
            // The old program is back; a folder left behind is the application's to clean up.
        }
        // Passes on the original exception with its own type; the undo went well, so the caller
        // learns only why the update failed.
        throw;
    }
    discard_rollback(rollback);
}

// Goes through the rollback folders beside the installation and finishes what an earlier run
// began: a swap still open is undone, a closed one has its folder deleted.
void settle_interrupted(const fs::path& target) {
    const fs::path root = backup::resolved_root(target);
    std::error_code error;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(root.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (backup::is_rollback_name(store::kit::path_utf8(it->path().filename())) &&
            link_type_or_unknown(it->path()) == fs::file_type::directory)
            folders.push_back(it->path());
    }
    for (const fs::path& folder : folders) {
        // An earlier undo failed here and the user was told to look at the folder, so it is
        // neither retried nor deleted.
        if (exists_at(folder / std::string(backup::KEEP_ROLLBACK_MARKER))) continue;
        std::optional<backup::RollbackJournal> journal = backup::read_journal(folder);
        if (!journal) {
            // Only an interrupted deletion leaves a rollback folder empty: a new one appears with its
            // journal.
            std::error_code ignored;
            // If the emptiness cannot be determined, the folder stays. One that has contents but
            // no readable journal stays too.
            if (fs::is_empty(folder, ignored) && !ignored) fs::remove(folder, ignored);
            continue;
        }
        // Installations sharing a parent folder see each other's rollback folders; only those
        // whose journal names this root are touched.
        if (store::kit::utf8_path(journal->target) != root) continue;
        if (journal->state == backup::JOURNAL_SWAPPING) {
            std::vector<std::string> errors;
            undo_moves(root, folder, *journal, errors);
            // The first folder that cannot be put back ends the whole pass, so any after it wait
            // for a later call.
            if (!errors.empty()) {
                write_keep_marker(folder);
                throw RollbackKept(
                    rollback_kept_text("前回中断されたバージョンアップを元に戻せません: " + errors.front(),
                                       folder),
                    folder);
            }
            journal->state = std::string(backup::JOURNAL_UNDONE);
            backup::write_journal(folder, *journal);
        }
        // Reached when the undo is complete or the journal was not in the swapping state, so
        // nothing in the folder is needed for an undo any more.
        discard_rollback(folder);
    }
}

}  // namespace kavlo::updater
