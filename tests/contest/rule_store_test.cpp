// The rule store on a real temporary data root, with a fake shipped folder: seeding, listing order,
// reading, saving with its history copy and refusals, origins and labels.

#include "contest/rules/rule_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using contest::RuleStore;
using kavlo::store::refdata::bundled_sync::ScopedShippedRoot;
using kavlo::test::Child;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using kavlo::test::tree;

Document rule(const std::string& id, int year, const std::string& name) {
    Document r = contest::default_rule();
    r["id"] = id;
    r["year"] = year;
    r["name"] = name;
    return r;
}

class RuleStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path shipped = dir / "program";
    fs::path root = dir / "data";
    fs::path rules = root / "config" / "rules";
    std::string official_text = contest::dumps(rule("official", 2025, "公式コンテスト"));

    void SetUp() override {
        spit(shipped / "config" / "rules" / "official_2025.txt", official_text);
        spit(shipped / "config" / "rules" / "README.md", "not a rule");
        spit(shipped / "config" / "db" / "contest" / "areas.json", "{\"areas\": []}\n");
        fs::create_directories(root);
    }

    std::string sha256sum(const fs::path& file) {
        const auto r = kavlo::platform::run_process({"sha256sum", file.string()});
        return r.out.substr(0, 64);
    }
};

TEST_F(RuleStoreTest, SeedsTheShippedRulesAndContestData) {
    const ScopedShippedRoot program(shipped);
    RuleStore store(root);
    EXPECT_EQ(store.folder, rules);
    EXPECT_EQ(*slurp(rules / "official_2025.txt"), official_text);
    EXPECT_FALSE(fs::exists(rules / "README.md"));
    EXPECT_EQ(*slurp(root / "config" / "db" / "contest" / "areas.json"), "{\"areas\": []}\n");
    // The state files record what the program installed, by the same digest sha256sum computes.
    const auto state = kavlo::store::kit::json_text::parse(*slurp(rules / ".kavlo-bundled-state.json"));
    EXPECT_EQ(state["managed"]["official_2025.txt"], sha256sum(rules / "official_2025.txt"));
    const auto data_state = kavlo::store::kit::json_text::parse(
        *slurp(root / "config" / "db" / "contest" / ".kavlo-bundled-state.json"));
    EXPECT_EQ(data_state["managed"]["areas.json"],
              sha256sum(root / "config" / "db" / "contest" / "areas.json"));
    EXPECT_EQ(store.origin(rules / "official_2025.txt"), "official");
}

TEST_F(RuleStoreTest, ListsReadableRulesInNameOrderAndBrokenFilesLast) {
    const ScopedShippedRoot program(shipped);
    RuleStore store(root);
    spit(rules / "aaa_2020.txt", "not json");
    spit(rules / "tokyo_2024.txt", contest::dumps(rule("tokyo", 2024, "東京")));
    spit(rules / "abc_2023.txt", contest::dumps(rule("abc", 2023, "ABC")));
    spit(rules / "abc_2024.txt", "\xEF\xBB\xBF" + contest::dumps(rule("abc", 2024, "ABC")));
    spit(rules / "history" / "zzz_2020.txt", contest::dumps(rule("zzz", 2020, "ZZZ")));
    std::vector<std::string> names;
    for (const fs::path& p : store.files()) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"abc_2024.txt", "abc_2023.txt", "official_2025.txt",
                                               "tokyo_2024.txt", "aaa_2020.txt"}));
    // The byte-order mark copy reads like the plain one.
    EXPECT_EQ(store.read(rules / "abc_2024.txt").first, rule("abc", 2024, "ABC"));
    EXPECT_TRUE(failure_text<std::invalid_argument>([&] {
                    store.read(rules / "aaa_2020.txt");
                }).starts_with("JSON形式が不正です: "));
    // A valid rule outside the folder is refused; a missing one is not found.
    spit(root / "elsewhere" / "abc_2023.txt", contest::dumps(rule("abc", 2023, "ABC")));
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.read(root / "elsewhere" / "abc_2023.txt"); }),
              "ルール保存先が異なります。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.read(rules / "history" / "zzz_2020.txt"); }),
              "ルール保存先が異なります。");
    EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] { store.read(rules / "none_2020.txt"); }),
              "ルールが見つかりません。");
}

TEST_F(RuleStoreTest, SavesNewRulesAndEditsWithOneHistoryCopy) {
    const ScopedShippedRoot program(shipped);
    RuleStore store(root);
    const Document mine = rule("mine", 2026, "自作");
    const auto [path, snapshot] = store.save(mine);
    EXPECT_EQ(path, rules / "mine_2026.txt");
    EXPECT_EQ(*snapshot.data, contest::dumps(mine));
    EXPECT_FALSE(fs::exists(rules / "history"));  // a new rule has no history
    EXPECT_EQ(store.catalog_warning, "");

    // An edit keeps the old bytes once, as a new history file named by stem and a 20-digit stamp.
    Document edited = mine;
    edited["points"]["cw"] = 3;
    const auto [again, fresh] = store.save(edited, path, snapshot);
    EXPECT_EQ(*fresh.data, contest::dumps(edited));
    const auto history = kavlo::test::names_in(rules / "history", "mine_2026_", ".txt");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].size(), std::string("mine_2026_").size() + 20 + 4);
    EXPECT_EQ(*slurp(rules / "history" / history[0]), contest::dumps(mine));

    // Changed outside since it was read: refused, nothing written anywhere.
    spit(path, contest::dumps(mine));
    const auto before = tree(root);
    EXPECT_EQ(failure_text<kavlo::store::kit::ExternalChange>([&] { store.save(edited, path, fresh); }),
              "ファイルの内容が変更されています。再度読み込んでください。");
    EXPECT_EQ(tree(root), before);

    // Save-as onto a taken name, an identifier changed while editing, an edit without its snapshot.
    EXPECT_FALSE(
        failure_text<kavlo::store::kit::StorageError>([&] { store.save(edited); }).starts_with("<no"));
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { store.save(rule("other", 2026, "自作"), path, store.read(path).second); }),
              "識別子・参照年の変更は「別名保存」を使用してください。");
    EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] { store.save(edited, path); }),
              "保存前の状態がありません。再読込してください。");
    // An invalid document fails before any file or lock.
    Document broken = mine;
    broken["year"] = 1;
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.save(broken); }),
              "参照年を4桁で入力してください。");
    EXPECT_EQ(tree(root), before);
}

TEST_F(RuleStoreTest, AnotherWriterHoldingTheFolderStopsTheSave) {
    const ScopedShippedRoot program(shipped);
    RuleStore store(root);
    const auto before = tree(root);
    Child holder = Child::spawn({"flock", "-n", "-o", rules.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] { store.save(rule("mine", 2026, "自作")); }),
              kavlo::store::storage::BUSY_MESSAGE);
    // Seeding takes the same lock, so building a store fails too; reading takes none.
    EXPECT_EQ(failure_text<kavlo::store::kit::StorageError>([&] { RuleStore another(root); }),
              kavlo::store::storage::BUSY_MESSAGE);
    EXPECT_EQ(store.files().size(), 1u);
    holder.kill_group();
    EXPECT_EQ(tree(root), before);
}

TEST_F(RuleStoreTest, LabelsTellTheOrigin) {
    const ScopedShippedRoot program(shipped);
    RuleStore store(root);
    const fs::path official = rules / "official_2025.txt";
    EXPECT_EQ(store.display_label(store.read(official).first, official), "公式コンテスト（2025）");
    const auto [doc, snapshot] = store.read(official);
    Document changed = doc;
    changed["url"] = "https://example.org";
    store.save(changed, official, snapshot);
    EXPECT_EQ(store.origin(official), "user_modified");
    EXPECT_EQ(store.display_label(changed, official), "（ユーザー変更）公式コンテスト（2025）");
    const auto [mine, unused] = store.save(rule("mine", 2026, "自作"));
    EXPECT_EQ(store.display_label(rule("mine", 2026, "自作"), mine), "（ユーザー定義）自作（2026）");
    // A later start keeps the user's change: it is not what the program installed.
    RuleStore again(root);
    EXPECT_EQ(again.read(official).first, changed);
}

}  // namespace
