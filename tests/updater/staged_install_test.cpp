// The staged installation's pieces in this process: the tree check, the unpacking's refusal to write
// through a link, and the settling of a swap an earlier updater left half done.

#include "updater/staged_install.h"

#include <gtest/gtest.h>

#include "backup/update_package.h"
#include "backup/update_state.h"
#include "harness.h"
#include "store/storage/guarded_file.h"

namespace kavlo::updater::testing {
namespace {

backup::UpdateInfo info_of(const fs::path& tree) {
    backup::UpdateInfo info;
    for (const auto& [path, digest] : tree_digest(tree))
        if (digest != "dir") info.files.push_back({path, digest.substr(0, 64)});
    return info;
}

TEST(VerifyTree, NamesTheMissingOrChangedFileWithItsLabel) {
    Installation inst;
    const backup::UpdateInfo info = info_of(inst.new_tree());
    EXPECT_NO_THROW(_verify_tree(info, inst.new_tree(), STAGED_LABEL));
    struct Case {
        std::function<void(const fs::path&)> damage;
        std::string message;
    };
    for (const Case& c : {Case{[](const fs::path& t) { fs::remove(t / "docs" / "guide.txt"); },
                               "展開した更新ファイルが不足しています: docs/guide.txt"},
                          Case{[](const fs::path& t) { write_file(t / "docs" / "guide.txt", "changed"); },
                               "展開した更新ファイルの整合性確認に失敗しました: docs/guide.txt"},
                          Case{[](const fs::path& t) {
                                   fs::remove(t / "docs" / "guide.txt");
                                   fs::create_symlink(t / "_internal" / "runtime.bin",
                                                      t / "docs" / "guide.txt");
                               },
                               "展開した更新ファイルが不足しています: docs/guide.txt"}}) {
        SCOPED_TRACE(c.message);
        const fs::path copy = inst.parent / "copy";
        fs::remove_all(copy);
        fs::copy(inst.new_tree(), copy, fs::copy_options::recursive);
        c.damage(copy);
        try {
            _verify_tree(info, copy, STAGED_LABEL);
            ADD_FAILURE() << "accepted";
        } catch (const UpdateFailure& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Unpacking creates every file anew: a link planted in the staging folder is never written through.
TEST(ExtractVerified, NeverWritesThroughALinkInTheStagingFolder) {
    Installation inst;
    const backup::CheckedUpdate update =
        backup::open_update(inst.package("1.23"), {read_file(KAVLO_UPDATER_PUBLIC_KEY)});
    const fs::path staging = make_staging_folder(inst.root);
    fs::create_directories(staging / "Kavlo");
    fs::create_directory_symlink(inst.root / "config", staging / "Kavlo" / "docs");
    const Digests user = inst.user_data();
    EXPECT_ANY_THROW(_extract_verified(update, staging));
    EXPECT_EQ(inst.user_data(), user);

    const fs::path clean = make_staging_folder(inst.root);
    const fs::path staged = _extract_verified(update, clean);
    EXPECT_NE(tree_digest(staged)["kavlo.exe"].find(" x"), std::string::npos);
    EXPECT_EQ(tree_digest(staged)["docs/使い方.txt"], inst.new_program()["docs/使い方.txt"]);
    // A later run of this installation removes what an interrupted one left.
    remove_leftover_staging(inst.root);
    EXPECT_TRUE(inst.beside(".KavloUpdateStage-").empty());
}

// A swap interrupted with kavlo.exe and docs moved away and the new docs moved in: settling it puts the
// old program back byte for byte; a folder of another installation stays.
TEST(SettleInterrupted, UndoesAHalfDoneSwapFromItsJournal) {
    Installation inst;
    const Digests old_program = inst.program();
    const fs::path rollback =
        inst.parent / (std::string(backup::ROLLBACK_PREFIX) + store::storage::random_hex(32));
    const fs::path foreign =
        inst.parent / (std::string(backup::ROLLBACK_PREFIX) + store::storage::random_hex(32));
    fs::create_directories(rollback);
    fs::create_directories(foreign / "kavlo.exe");
    backup::RollbackJournal journal;
    journal.target = backup::resolved_root(inst.root).string();
    journal.token = "t";
    journal.state = "swapping";
    for (const auto& [op, root] : std::vector<std::pair<std::string, std::string>>{{"out", "docs"},
                                                                                   {"out", "USER_GUIDE.txt"},
                                                                                   {"out", "kavlo.exe"},
                                                                                   {"in", "kavlo.exe"},
                                                                                   {"in", "docs"}})
        journal.moves.push_back({{"op", op}, {"root", root}, {"undone", false}});
    backup::write_journal(rollback, journal);
    backup::RollbackJournal other = journal;
    other.target = (inst.parent / "Other").string();
    backup::write_journal(foreign, other);
    fs::rename(inst.root / "docs", rollback / "docs");
    fs::rename(inst.root / "USER_GUIDE.txt", rollback / "USER_GUIDE.txt");
    fs::rename(inst.root / "kavlo.exe", rollback / "kavlo.exe");
    fs::copy_file(inst.new_tree() / "kavlo.exe", inst.root / "kavlo.exe");
    // "in docs" was recorded, but the updater died before the move.

    EXPECT_EQ(backup::interrupted_swaps(inst.root), std::vector<fs::path>{rollback});
    settle_interrupted(inst.root);
    EXPECT_EQ(inst.program(), old_program);
    EXPECT_FALSE(fs::exists(rollback));
    EXPECT_TRUE(fs::exists(foreign / "kavlo.exe"));
    EXPECT_TRUE(backup::interrupted_swaps(inst.root).empty());
}

}  // namespace
}  // namespace kavlo::updater::testing
