// KavloUpdater end to end on a fake installation: the hand-off of kavlo-tool update-launch, the test
// build of the updater, a fake kavlo.exe, and the installation, user data and lock looked at afterwards.

#include <gtest/gtest.h>

#include "backup/update_state.h"
#include "harness.h"
#include "platform/process.h"

namespace kavlo::updater::testing {
namespace {

constexpr const char* FAILURE_PREFIX = "Kavlo Updater - 更新失敗: ";
constexpr const char* FIXED_LINES =
    "Kavloのプログラム更新を完了できませんでした。\n利用者データは更新対象にしていません。";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every file the package lists is installed with its digest, the retired root is gone, and nothing
// else of the old program is left over.
void expect_new_program(const Installation& inst) { EXPECT_EQ(inst.installed_program(), inst.new_program()); }

TEST(Updater, InstallsTheNewProgramAndStartsItWithTheToken) {
    Installation inst;
    const Digests user = inst.user_data();
    const UpdateRun run = inst.launch(inst.package("1.23"));
    ASSERT_EQ(run.tool_exit, 0) << run.err;
    EXPECT_EQ(run.updater_exit, 0) << run.out << run.err;
    expect_new_program(inst);
    EXPECT_EQ(inst.user_data(), user);
    EXPECT_TRUE(inst.beside(".KavloUpdateStage-").empty());
    EXPECT_TRUE(inst.beside(".KavloUpdateRollback-").empty());
    EXPECT_FALSE(fs::exists(run.session));
    EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
    // The new program passed its self-check and was started with the token; the copy of the updater
    // stays (no deletion at reboot outside Windows).
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"self-check {\"build\": \"1.23\"}",
                                                       "token " + run.token + " {\"build\": \"1.23\"}"}));
    EXPECT_TRUE(fs::exists(run.session.parent_path() / "KavloUpdater.exe"));
    EXPECT_TRUE(
        contains(run.out,
                 "Kavlo Updater: Kavlo Ver1.23 のバージョンアップが完了しました。\n\nOKで今すぐ起動します。\n"
                 "操作しなくても約10秒後に自動的に起動します。"));
}

// A new program that fails its self-check, or runs past the limit, is taken out again: the old program
// is back byte for byte and is started without token.
TEST(Updater, UndoesTheSwapWhenTheSelfCheckFails) {
    struct Case {
        nlohmann::json self_check;
        std::string message;
    };
    for (const Case& c : {Case{91, "更新後のKavlo自己診断に失敗しました。 (終了コード 91)"},
                          Case{"sleep", "更新後のKavlo自己診断を実行できませんでした。"}}) {
        SCOPED_TRACE(c.message);
        Installation inst;
        inst.fake({{"self_check", c.self_check}});
        inst.updater_config({{"self_check_ms", 1500}});
        const Digests old_program = inst.program();
        const Digests user = inst.user_data();
        const UpdateRun run = inst.launch(inst.package("1.23"));
        EXPECT_EQ(run.updater_exit, 1);
        EXPECT_EQ(inst.program(), old_program);
        EXPECT_EQ(inst.user_data(), user);
        EXPECT_TRUE(inst.beside(".KavloUpdateRollback-").empty());
        EXPECT_TRUE(inst.beside(".KavloUpdateStage-").empty());
        EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
        EXPECT_EQ(inst.events(), (std::vector<std::string>{"self-check {\"build\": \"1.23\"}",
                                                           "plain {\"build\": \"1.22\"}"}));
        EXPECT_TRUE(contains(run.err, FAILURE_PREFIX + c.message + "\n\n" + FIXED_LINES)) << run.err;
    }
}

// The package is inspected again after the application has ended: one that changed since the
// application checked it is refused before anything of the installation moves.
TEST(Updater, RefusesAPackageThatIsNoLongerAcceptable) {
    struct Case {
        std::string version;
        bool sign;
        std::string message;
    };
    for (const Case& c :
         {Case{"1.10", true, "Ver1.22 から Ver1.10 へ戻すことはできません。"},
          Case{"1.23", false, "更新ZIPの署名を確認できません。正式なKavlo更新ZIPを選択してください。"}}) {
        SCOPED_TRACE(c.message);
        Installation inst;
        const Digests old_program = inst.program();
        const UpdateRun run = inst.launch(inst.package(c.version, c.sign));
        EXPECT_EQ(run.updater_exit, 1);
        EXPECT_TRUE(contains(run.err, FAILURE_PREFIX + c.message)) << run.err;
        EXPECT_EQ(inst.program(), old_program);
        EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
        EXPECT_EQ(inst.events(), std::vector<std::string>{"plain {\"build\": \"1.22\"}"});
        EXPECT_TRUE(inst.beside(".KavloUpdateStage-").empty());
    }
}

TEST(Updater, ReportsAMissingAcknowledgementWithTheNewProgramInPlace) {
    Installation inst;
    inst.fake({{"ack", false}});
    inst.updater_config({{"acknowledgement_ms", 1500}});
    const UpdateRun run = inst.launch(inst.package("1.23"));
    EXPECT_EQ(run.updater_exit, 1);
    EXPECT_TRUE(
        contains(run.err, std::string(FAILURE_PREFIX) + "新しいKavloの起動完了を確認できませんでした。"))
        << run.err;
    EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
    expect_new_program(inst);
}

// At the program's own limit, on the test build's virtual clock (its polls move it on instead of real
// time): the wait gives up when that clock reaches 45 seconds, not before.
TEST(Updater, GivesUpOnTheAcknowledgementAfterFortyFiveSeconds) {
    Installation inst;
    inst.fake({{"ack", false}});
    inst.updater_config({{"virtual_clock", true}});
    const UpdateRun run = inst.launch(inst.package("1.23"));
    EXPECT_EQ(run.updater_exit, 1);
    EXPECT_TRUE(contains(run.err, "updater-test: virtual clock at 45000 ms\n")) << run.err;
    EXPECT_TRUE(
        contains(run.err, std::string(FAILURE_PREFIX) + "新しいKavloの起動完了を確認できませんでした。"))
        << run.err;
    EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
    expect_new_program(inst);
}

// When moving the old program back fails, the rollback folder stays, marked, is named in the failure,
// survives the application's clean-up, and the mixed installation is not started.
TEST(Updater, KeepsAndMarksTheRollbackFolderWhenTheUndoFails) {
    Installation inst;
    inst.fake({{"self_check", 91}});
    inst.updater_config({{"fail_rename_back", "_internal"}});
    const UpdateRun run = inst.launch(inst.package("1.23"));
    EXPECT_EQ(run.updater_exit, 1);
    const auto kept = inst.beside(".KavloUpdateRollback-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / ".KAVLO_KEEP_ROLLBACK"),
              "Automatic rollback failed; preserve this directory.");
    EXPECT_TRUE(fs::is_regular_file(kept[0] / "_internal" / "runtime.bin"));
    EXPECT_TRUE(contains(
        run.err,
        "更新後のKavlo自己診断に失敗しました。 (終了コード 91)\n\n更新前状態への自動復旧にも失敗しました。\n"
        "復旧用フォルダーを削除せず確認してください:\n" +
            kept[0].string() + "\n\n" + FIXED_LINES))
        << run.err;
    EXPECT_EQ(inst.events(), std::vector<std::string>{"self-check {\"build\": \"1.23\"}"});
    EXPECT_FALSE(fs::exists(backup::lock_path(inst.root)));
    // The roots that could go back did.
    const std::string program = read_file(inst.root / "kavlo.exe");
    EXPECT_EQ(program.substr(program.size() - 18), "\nold program 1.22\n");
    const auto status = platform::run_process({KAVLO_TOOL_PATH, "update-status", inst.root.string()});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_TRUE(fs::exists(kept[0] / ".KAVLO_KEEP_ROLLBACK"));
    EXPECT_TRUE(fs::exists(kept[0] / "_internal" / "runtime.bin"));
}

// A start that is no hand-off of this installation touches nothing: no arguments (the information
// text, exit 2), or a token that the session file or the lock does not carry.
TEST(Updater, TouchesNothingWithoutAValidSession) {
    struct Case {
        std::string name;
        std::string session_token;
        std::string lock_token;
        std::string argument_token;
        int exit;
        std::string message;
    };
    const std::string good = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    const std::string mismatch =
        std::string(FAILURE_PREFIX) + "更新セッションを確認できません。Kavloからやり直してください。";
    for (const Case& c :
         {Case{"no arguments", good, good, "", 2,
               "Kavlo Updater: このプログラムはKavloから自動的に起動される更新用プログラムです。\n\n"
               "直接実行することはできません。\nKavloの「バージョンアップ」機能から実行してください。"},
          Case{"wrong token", good, good, other, 1, mismatch},
          Case{"lock of another update", good, other, good, 1, mismatch}}) {
        SCOPED_TRACE(c.name);
        Installation inst;
        const fs::path zip = inst.package("1.23");
        backup::write_lock(inst.root, c.lock_token, 0);
        const std::string lock = read_file(backup::lock_path(inst.root));
        const Digests old_program = inst.program();
        nlohmann::ordered_json session = {{"format", "Kavlo update session"},
                                          {"format_version", 1},
                                          {"token", c.session_token},
                                          {"created_utc", "2026-12-15T00:00:00+00:00"},
                                          {"package", zip.string()},
                                          {"target", inst.root.string()},
                                          {"current_version", "1.22"},
                                          {"mode", "upgrade"},
                                          {"pid", 0}};
        const fs::path session_path = inst.tmp / "session.json";
        write_file(session_path, session.dump(2));
        std::vector<std::string> args;
        if (!c.argument_token.empty())
            args = {"--session", session_path.string(), "--token", c.argument_token};
        const UpdateRun run = inst.run_updater(inst.root / "exec" / "KavloUpdater.exe", args);
        EXPECT_EQ(run.updater_exit, c.exit);
        EXPECT_TRUE(contains(run.out + run.err, c.message)) << run.out << run.err;
        EXPECT_EQ(read_file(backup::lock_path(inst.root)), lock);
        EXPECT_EQ(inst.program(), old_program);
        EXPECT_TRUE(inst.events().empty());
        EXPECT_TRUE(fs::exists(session_path));
    }
}

}  // namespace
}  // namespace kavlo::updater::testing
