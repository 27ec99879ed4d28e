/*
 * Carries out an update from a session file and a token, then starts the new program and waits
 * until its lock is given up. run reads the arguments and calls perform, which checks the session
 * against the installation's lock and waits for the old process to end before it touches any
 * folder. The same token goes into the swap's journal, the new program's command line and the
 * final wait, tying these stages to one hand-off. Failures travel as exceptions to run, which
 * shows them and returns the exit code.
 */
#include "updater/updater.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "backup/update_package.h"
#include "backup/update_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_support.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "updater/staged_install.h"

namespace kavlo::updater {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view SESSION_FORMAT = "Kavlo update session";
constexpr int SESSION_VERSION = 1;
constexpr std::string_view SESSION_MISMATCH = "更新セッションを確認できません。Kavloからやり直してください。";

// The session after load_session has checked it: both paths are resolved, mode is never empty, and
// a pid of zero or less means there is no process to wait for.
struct Session {
    fs::path package;
    fs::path target;
    std::string current_version;
    std::string mode;
    std::int64_t pid = 0;
};

// Strings pass unchanged and other values become their JSON text, so a version written as the
// number 2 reads as "2" instead of raising a type error.
std::string as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return store::kit::json_text::dump(value, store::kit::json_text::COMPACT);
}

Session load_session(const fs::path& path, const std::string& token) {
    Json value;
    try {
        std::optional<platform::File> file = platform::File::open_read(path);
        if (!file) fail("更新セッション情報を読み込めません。");
        value = store::kit::json_text::parse(file->read_all());
    } catch (const UpdateFailure&) {
        // UpdateFailure is also a std::exception; without this clause the next handler would catch
        // it and replace its text.
        throw;
    } catch (const std::exception&) {
        fail("更新セッション情報を読み込めません。");
    }
    // The iterator is dereferenced only once the value is known to be an object that has the key,
    // so a session holding an array or a bare number ends in the same failure text.
    const auto format = value.is_object() ? value.find("format") : value.end();
    if (!value.is_object() || format == value.end() || !format->is_string() ||
        format->get<std::string>() != SESSION_FORMAT)
        fail("更新セッション情報が不正です。");
    const auto version = value.find("format_version");
    if (version == value.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != SESSION_VERSION)
        fail("更新セッション情報が不正です。");
    // An empty token is refused before the comparison, otherwise an empty argument would match an
    // empty token in the file.
    const auto own = value.find("token");
    if (token.empty() || own == value.end() || !own->is_string() || own->get<std::string>() != token)
        fail(std::string(SESSION_MISMATCH));
    // Presence is tested first because operator[] on a mutable JSON object inserts null for an
    // absent key, which as_text would then turn into the path "null".
    for (const char* key : {"package", "target", "current_version", "pid"})
        if (!value.contains(key)) fail("更新セッション情報が不足しています。");
    Session session;
    session.package = backup::resolved_root(store::kit::utf8_path(as_text(value["package"])));
    session.target = backup::resolved_root(store::kit::utf8_path(as_text(value["target"])));
    session.current_version = as_text(value["current_version"]);
    // A missing, null or empty mode counts as an upgrade. Any other non-string becomes its JSON
    // text, for example 5 becomes "5", which perform later refuses as an unknown mode.
    const auto mode = value.find("mode");
    session.mode = mode != value.end() && mode->is_string() ? mode->get<std::string>() : std::string();
    if (mode != value.end() && !mode->is_string() && !mode->is_null()) session.mode = as_text(*mode);
    if (session.mode.empty()) session.mode = std::string(backup::UPDATE_UPGRADE);
    // Checked by type because get would silently cut a fraction, turning 12.7 into process 12.
    if (!value["pid"].is_number_integer()) fail("更新セッション情報が不正です。");
    session.pid = value["pid"].get<std::int64_t>();
    return session;
}

// The session's owner is the lock: the token on the command line and in the session file proves only
// that both came from the same hand-off, the lock that this hand-off is still the installation's.
void check_lock(const fs::path& target, const std::string& token) {
    std::optional<backup::Lock> lock;
    // A lock that is missing or cannot be read is refused just like one with another token; only a
    // valid read lets the optional be dereferenced below.
    if (backup::read_lock_file(target, lock) != backup::LockRead::valid) fail(std::string(SESSION_MISMATCH));
    const auto own = lock->find("token");
    if (own == lock->end() || !own->is_string() || own->get<std::string>() != token)
        fail(std::string(SESSION_MISMATCH));
}

// The mode in the session must agree with the classification made afresh from the package. A
// downgrade or identical content fails in both modes; a reinstall session whose package classifies
// as an upgrade fails too, and so does the reverse. Every mode but upgrade takes the else branch,
// so the caller has to rule out unknown modes first.
void check_classification(const std::string& mode, const std::string& classification,
                          const std::string& current, const std::string& version) {
    if (classification == backup::UPDATE_DOWNGRADE)
        fail("Ver" + current + " から Ver" + version + " へ戻すことはできません。");
    if (mode == backup::UPDATE_UPGRADE) {
        if (classification == backup::UPDATE_SAME)
            fail("選択したZIPは現在インストールされている内容と同じです。");
        if (classification == backup::UPDATE_REINSTALL)
            fail("通常アップデートとして扱えない更新パッケージです。Kavloからやり直してください。");
    } else {
        if (classification == backup::UPDATE_SAME)
            fail("選択したZIPは現在インストールされている内容と同じです。再インストールは不要です。");
        if (classification == backup::UPDATE_UPGRADE)
            fail("修復・再インストールとして扱えない更新パッケージです。Kavloからやり直してください。");
    }
}

// Uses the error_code overload because it also runs inside catch handlers, where a filesystem
// exception would replace the failure being reported.
void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// symlink_status does not follow links, so a link named kavlo.exe does not count, and an absent
// file gives false instead of an exception.
bool is_program_file(const fs::path& target) {
    std::error_code error;
    return fs::symlink_status(target / "kavlo.exe", error).type() == fs::file_type::regular;
}

}  // namespace

void _message(std::string_view title, std::string_view text, bool error) {
    platform::show_message(title, text, error);
}

Updater::Updater(Limits limits, backup::TrustedKeys keys, bool packaged)
    : limits_(limits), keys_(std::move(keys)), packaged_(packaged) {}

// Returns normally only when there is nothing to wait for or the process has ended; a timeout or a
// failed wait throws, so the caller never goes on beside a running application.
void Updater::wait_for_application(std::int64_t pid) const {
    if (pid <= 0) return;
    switch (platform::wait_for_exit(pid, limits_.application_exit, limits_.poll)) {
        case platform::ExitWait::ended:
            return;
        case platform::ExitWait::timed_out:
            fail(platform::WAITS_ON_PROCESS_HANDLE ? "Kavloの終了を確認できませんでした。更新を中止しました。"
                                                   : "Kavloの終了を確認できませんでした。");
        case platform::ExitWait::failed:
            fail("Kavloの終了待ちに失敗しました。");
    }
}

Performed Updater::perform(const fs::path& session_path, const std::string& token) {
    const Session session = load_session(session_path, token);
    check_lock(session.target, token);
    wait_for_application(session.pid);

    // Declared outside the try so that both handlers can see it; empty means there is no folder to
    // delete. Failures above this point bypass the handlers, so they neither remove the lock nor
    // start kavlo.exe.
    std::optional<fs::path> staging;
    try {
        // What a killed earlier run of this update left: an interrupted swap is undone first.
        settle_interrupted(session.target);
        // Has to run before make_staging_folder, since this run's own folder carries the same
        // prefix and would be deleted with the leftovers.
        remove_leftover_staging(session.target);

        std::optional<backup::CheckedUpdate> update = backup::open_update(session.package, keys_);
        // A copy, because the package object is reset before the swap while these lists and
        // digests are still needed.
        const backup::UpdateInfo info = update->info;
        if (session.mode != backup::UPDATE_UPGRADE && session.mode != backup::UPDATE_REINSTALL)
            fail("更新モードを確認できません。Kavloからやり直してください。");
        check_classification(session.mode,
                             backup::classify_update(info, session.current_version, session.target),
                             session.current_version, info.version);

        staging = make_staging_folder(session.target);
        const fs::path staged = _extract_verified(*update, *staging);
        update.reset();  // the package is closed before the installation is touched
        std::error_code error;
        if (fs::symlink_status(staged / store::kit::utf8_path(info.manifest_logical), error).type() !=
            fs::file_type::regular)
            fail("展開した更新情報を確認できません。");

        const fs::path target = session.target;
        const auto self_check = limits_.self_check;
        _apply_staged(
            staged, target, info.managed_roots,
            [&] {
                // Digests come before the self-check, so the new kavlo.exe is run only after its
                // content has matched. A throw from either makes _apply_staged undo the swap.
                _verify_tree(info, target, INSTALLED_LABEL);
                _runtime_self_check(target, self_check);
            },
            info.remove_roots, SwapContext{token, *staging});
        remove_folder(*staging);
        staging.reset();

        // The update is already installed here, so a session file that cannot be deleted must not
        // throw into the handlers below. The lock stays in place on success, as
        // wait_for_acknowledgement watches for it to go.
        std::error_code ignored;
        fs::remove(session_path, ignored);
        return {info.version, session.target, token, session.mode};
    } catch (const RollbackKept&) {
        // This handler must stand before the catch-all, which would start kavlo.exe.
        if (staging) remove_folder(*staging);
        backup::remove_lock(session.target, token);
        // A mixed installation is never started; the failure box names the kept folder.
        throw;
    } catch (...) {
        if (staging) remove_folder(*staging);
        backup::remove_lock(session.target, token);
        // The swap was undone or never began, so the program found here is the previous one and
        // the user gets it back. A failed start is swallowed so that the rethrow still reports the
        // original failure.
        if (is_program_file(session.target)) {
            try {
                platform::start_detached({(session.target / "kavlo.exe").string()}, session.target.string());
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

void wait_for_acknowledgement(const fs::path& target, const std::string& token,
                              std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                              const WaitClock& clock) {
    // now and sleep are replaced independently; a supplied now that does not advance with the
    // sleeps would keep the loop from ever reaching its deadline.
    const auto now = [&] { return clock.now ? clock.now() : std::chrono::steady_clock::now(); };
    const auto deadline = now() + limit;
    for (;;) {
        std::optional<backup::Lock> lock;
        const backup::LockRead read = backup::read_lock_file(target, lock);
        // Only a lock that is gone, or one of another update, acknowledges; a lock that cannot be read
        // proves nothing.
        if (read == backup::LockRead::missing) return;
        if (read == backup::LockRead::valid) {
            const auto own = lock->find("token");
            if (own == lock->end() || !own->is_string() || own->get<std::string>() != token) return;
        }
        // Tested after the read, so the lock is read at least once even with a zero limit, and a
        // change during the last sleep still counts. With a limit of 250 ms and a poll of 100 ms
        // the reads fall at about 0, 100, 200 and 300 ms.
        if (now() >= deadline) break;
        if (clock.sleep)
            clock.sleep(poll);
        else
            std::this_thread::sleep_for(poll);
    }
    backup::remove_lock(target, token);
    fail("新しいKavloの起動完了を確認できませんでした。");
}

int Updater::run(const std::vector<std::string>& args) {
    std::string session;
    std::string token;
    // Stops one short of the end so that a value always follows the option; a trailing "--session"
    // stays empty and leads to the usage text. The first non-empty value wins and unknown
    // arguments are skipped.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--session" && session.empty()) session = args[i + 1];
        if (args[i] == "--token" && token.empty()) token = args[i + 1];
    }
    if (session.empty() || token.empty()) {
        _message(TITLE, USAGE_TEXT, false);
        return EXIT_USAGE;
    }
    // Outlives the try so that the handler can tell whether perform finished.
    std::optional<Performed> done;
    try {
        done = perform(store::kit::utf8_path(session), token);
        const std::string action =
            done->mode == backup::UPDATE_REINSTALL ? "修復・再インストール" : "バージョンアップ";
        // Whole seconds, rounded down: 10000 ms shows as 10 and 1500 ms as 1.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.completion_box).count();
        platform::show_timed_message(TITLE,
                                     "Kavlo Ver" + done->version + " の" + action +
                                         "が完了しました。\n\nOKで今すぐ起動します。\n"
                                         "操作しなくても約" +
                                         std::to_string(seconds) + "秒後に自動的に起動します。",
                                     limits_.completion_box);
        const fs::path program = done->target / "kavlo.exe";
        if (!is_program_file(done->target)) fail("更新後のkavlo.exeがありません。");
        platform::start_detached({program.string(), "--update-launch-token", token}, done->target.string());
        wait_for_acknowledgement(done->target, token, limits_.acknowledgement, limits_.poll, limits_.clock);
    } catch (const std::exception& failure) {
        // perform returned with the lock still in place, so a later failure, such as a start that
        // does not succeed, has to release it here. An error in doing so is dropped to keep the
        // first failure for the message.
        if (done) {
            try {
                backup::remove_lock(done->target, token);
            } catch (const std::exception&) {
            }
        }
        _message(FAILURE_TITLE, failure_text(failure) + "\n\n" + std::string(FAILURE_LINES), true);
        return EXIT_FAILED;
    }
    // Windows does not let a running executable delete itself, so the removal is left to the next
    // reboot. Only a successful run of a packaged build gets this far.
    if (packaged_) platform::delete_at_reboot(platform::executable_path());
    return EXIT_INSTALLED;
}

}  // namespace kavlo::updater
