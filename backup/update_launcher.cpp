/*
 * Brings the installation into its current folder layout and starts a copy of the updater from a
 * fresh temporary folder. launch_update runs the layout steps first, since it then looks for the
 * updater only in exec/. One random token ties the launch together: it goes into the session file,
 * the lock and the updater's command line. A failure while launching ends the started copy and
 * removes the lock and the folder.
 */
#include "backup/update_launcher.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "backup/update_package.h"
#include "backup/update_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"

namespace kavlo::backup {

namespace fs = std::filesystem;
using store::kit::link_type;
using store::kit::StorageError;

namespace {

// Moves `from` over `to` in one rename (replacing a file there).
void move_replacing(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = platform::rename_replace(from, to))
        throw std::system_error(error, from.string() + " -> " + to.string());
}

void write_new(const fs::path& path, const std::string& bytes) {
    platform::File file = platform::File::create_new(path);
    file.write_all(bytes);
    // Synced before closing, so that the bytes are handed to the disk before the updater is
    // started to read them.
    file.sync();
    file.close();
}

std::string session_text(const std::string& token, const fs::path& package, const fs::path& target,
                         std::string_view version, std::string_view mode) {
    nlohmann::ordered_json session;
    session["format"] = SESSION_FORMAT;
    session["format_version"] = SESSION_FORMAT_VERSION;
    session["token"] = token;
    session["created_utc"] = utc_now_text();
    session["package"] = package.string();
    session["target"] = target.string();
    session["current_version"] = std::string(version);
    session["mode"] = std::string(mode);
    // The id of this running application; the updater has none yet, and its own id goes into the
    // lock later.
    session["pid"] = platform::current_process_id();
    return store::kit::json_text::dump(session, store::kit::json_text::INDENTED);
}

}  // namespace

const std::vector<std::string>& retired_root_docs() {
    static const std::vector<std::string> names = {"USER_GUIDE.txt", "SAVE_LOCATION.md",
                                                   "WINDOWS_CHECKLIST.txt"};
    return names;
}

const std::vector<std::string>& metadata_files() {
    static const std::vector<std::string> names = {"BUILD_INFO.json", "KAVLO_UPDATE_INFO.json"};
    return names;
}

fs::path ensure_updater_layout(const fs::path& data_root) {
    const fs::path root = resolved_root(data_root);
    const fs::path target = root / "exec" / std::string(UPDATER_NAME);
    const fs::path top = root / std::string(UPDATER_NAME);
    try {
        if (link_type(top) == fs::file_type::regular) {
            // The rename needs exec/ to exist. Once moved, the top-level file is gone, so a second
            // call changes nothing.
            fs::create_directories(root / "exec");
            move_replacing(top, target);
        }
    } catch (const std::exception& e) {
        throw StorageError(std::string("KavloUpdater.exe を exec フォルダーへ整理できません。\n") + e.what());
    }
    return target;
}

fs::path ensure_distribution_layout(const fs::path& data_root) {
    // Called outside the try block, so its StorageError passes on with its own text instead of
    // being wrapped in the second message.
    const fs::path updater = ensure_updater_layout(data_root);
    const fs::path root = resolved_root(data_root);
    try {
        fs::create_directories(root / "meta");
        fs::create_directories(root / "docs");
        bool moved = false;
        for (const std::string& name : metadata_files()) {
            if (link_type(root / name) != fs::file_type::regular) continue;
            move_replacing(root / name, root / "meta" / name);
            moved = true;
        }
        // Moved metadata marks an older layout. With a top-level BUILD_INFO.json the three
        // documents go too; on the next run nothing moves, so a USER_GUIDE.txt put there since is
        // kept.
        if (moved) {
            for (const std::string& name : retired_root_docs()) {
                if (link_type(root / name) == fs::file_type::regular) fs::remove(root / name);
            }
        }
    } catch (const std::exception& e) {
        throw StorageError(std::string("Kavloの配布フォルダーをVer1.043形式へ整理できません。\n") + e.what());
    }
    return updater;
}

fs::path launch_update(const fs::path& data_root, const fs::path& package, std::string_view current_version,
                       std::string_view mode, const LaunchOptions& options) {
    if (mode != UPDATE_UPGRADE && mode != UPDATE_REINSTALL) throw StorageError("更新モードが不正です。");
    // Both paths are resolved here because the updater starts with the temporary folder as its
    // working directory, where a relative path would point elsewhere.
    const fs::path root = resolved_root(data_root);
    const fs::path zip = resolved_root(package);
    const fs::path updater = ensure_distribution_layout(root);
    std::error_code error;
    if (!fs::is_regular_file(updater, error))
        throw StorageError("exec\\KavloUpdater.exe が見つかりません。Windows版Kavlo一式を確認してください。");

    const fs::path parent = options.temp_parent.empty() ? fs::temp_directory_path() : options.temp_parent;
    const fs::path folder = platform::make_private_folder(parent, LAUNCH_FOLDER_PREFIX);
    const std::string token = store::storage::random_hex(32);
    // Declared outside the try block so that the handler can tell whether a process was started; 0
    // means none.
    std::int64_t pid = 0;
    try {
        const fs::path copy = folder / std::string(UPDATER_NAME);
        fs::copy_file(updater, copy);
        fs::last_write_time(copy, fs::last_write_time(updater));
        const fs::path session = folder / std::string(SESSION_NAME);
        write_new(session, session_text(token, zip, root, current_version, mode));
        // The lock must exist before the updater runs, but the id is not known yet, so 0 holds its
        // place until update_lock_pid.
        write_lock(root, token, 0);
        pid = platform::start_detached({copy.string(), "--session", session.string(), "--token", token},
                                       folder.string());
        if (options.after_updater_started) options.after_updater_started();
        update_lock_pid(root, token, pid);
        return session;
    } catch (...) {
        // The lock and the folder must not go while an updater runs that reads them.
        if (pid > 0) platform::terminate_detached(pid);
        remove_lock(root, token);
        // Errors of the clean-up are dropped so that the original exception is the one passed on.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
}

}  // namespace kavlo::backup
