// The Cabrillo template store on a real temporary data root with a fake shipped folder: what it seeds
// (templates only, without the rule migration, no contest data, no catalog), its listing order, and
// the rule store's reading and saving rules applied to templates.

#include "contest/rules/template_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/rules/cabrillo_template.h"
#include "store/kit/errors.h"
#include "store/refdata/bundled_sync.h"
#include "tests/store/support/store_test_util.h"

namespace template_store_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace tmpl = kavlo::contest::cabrillo_template;
using contest::Document;
using kavlo::store::refdata::bundled_sync::ScopedShippedRoot;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using kavlo::test::tree;

Document cabrillo(const std::string& id, int year, const std::string& name) {
    Document t = tmpl::default_template();
    t["id"] = id;
    t["year"] = year;
    t["name"] = name;
    return t;
}

class TemplateStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path shipped = dir / "program";
    fs::path root = dir / "data";
    fs::path folder = root / "config" / "templates" / "cabrillo";
    std::string shipped_text = tmpl::dumps(cabrillo("shipped", 2025, "同梱"));

    void SetUp() override {
        spit(shipped / "config" / "templates" / "cabrillo" / "shipped_2025.txt", shipped_text);
        spit(shipped / "config" / "templates" / "cabrillo" / "README.md", "not a template");
        spit(shipped / "config" / "rules" / "rule_2025.txt", "a rule");
        spit(shipped / "config" / "db" / "contest" / "areas.json", "{}\n");
        fs::create_directories(root);
    }
};

TEST_F(TemplateStoreTest, SeedsOnlyTheShippedTemplates) {
    const ScopedShippedRoot program(shipped);
    contest::TemplateStore store(root);
    EXPECT_EQ(store.folder, folder);
    EXPECT_EQ(*slurp(folder / "shipped_2025.txt"), shipped_text);
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_FALSE(fs::exists(root / "config" / "rules"));
    EXPECT_FALSE(fs::exists(root / "config" / "db"));
    // A template the user changed stays through the next start (no migration hook offers new bytes).
    Document changed = cabrillo("shipped", 2025, "同梱（変更）");
    const auto [doc, snapshot] = store.read(folder / "shipped_2025.txt");
    store.save(changed, folder / "shipped_2025.txt", snapshot);
    contest::TemplateStore again(root);
    EXPECT_EQ(again.read(folder / "shipped_2025.txt").first, changed);
    EXPECT_FALSE(fs::exists(folder / "CATALOG.md"));
    EXPECT_EQ(again.catalog_warning, "");
}

TEST_F(TemplateStoreTest, ListsReadsAndSavesAsTheRuleStoreDoes) {
    const ScopedShippedRoot program(shipped);
    contest::TemplateStore store(root);
    spit(folder / "broken_2020.txt", "{\"schema\": 1, \"schema\": 1}");
    spit(folder / "abc_2023.txt", tmpl::dumps(cabrillo("abc", 2023, "ABC")));
    spit(folder / "abc_2024.txt", "\xEF\xBB\xBF" + tmpl::dumps(cabrillo("abc", 2024, "ABC")));
    std::vector<std::string> names;
    for (const fs::path& p : store.files()) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"abc_2024.txt", "abc_2023.txt", "shipped_2025.txt",
                                               "broken_2020.txt"}));
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.read(folder / "broken_2020.txt"); }),
              "JSONキーが重複しています: schema");
    EXPECT_EQ(store.read(folder / "abc_2024.txt").first, cabrillo("abc", 2024, "ABC"));
    // A rule is no template, and a path outside the folder is refused with the store's messages.
    spit(folder / "rule_2026.txt", "{\"schema\": 1, \"id\": \"rule\"}");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.read(folder / "rule_2026.txt"); }),
              "テンプレート の項目が不足、または未対応です。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.read(root / "abc_2023.txt"); }),
              "ルール保存先が異なります。");

    // A new template has no history; an edit keeps one copy; a changed identifier needs save-as.
    const auto [path, snapshot] = store.save(cabrillo("mine", 2026, "自作"));
    EXPECT_EQ(path, folder / "mine_2026.txt");
    EXPECT_EQ(*slurp(path), tmpl::dumps(cabrillo("mine", 2026, "自作")));
    EXPECT_FALSE(fs::exists(folder / "history"));
    Document edited = cabrillo("mine", 2026, "自作");
    edited["frequency"] = "actual";
    const auto [again, fresh] = store.save(edited, path, snapshot);
    EXPECT_EQ(kavlo::test::names_in(folder / "history", "mine_2026_", ".txt").size(), 1u);
    const auto before = tree(root);
    EXPECT_EQ(failure_text<std::invalid_argument>(
                  [&] { store.save(cabrillo("renamed", 2026, "自作"), path, fresh); }),
              "識別子・参照年の変更は「別名保存」を使用してください。");
    Document invalid = edited;
    invalid["columns"] = Document::array();
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { store.save(invalid, path, fresh); }),
              "QSO列は1～40列です。");
    EXPECT_EQ(tree(root), before);
}

}  // namespace template_store_test
