// CATALOG.md of the rule folder: created on the first save, its generated block rebuilt while the notes
// around it stay byte for byte, broken markers leaving it alone with the save still done.

#include "contest/rules/rule_catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "contest/rules/rule_store.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace catalog = kavlo::contest::catalog;
using contest::Document;
using contest::RuleStore;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

// Starts from the default rule and overwrites three fields, so a test sets anything else, such as
// sort_name or url, on the returned document before saving it.
Document catalog_rule(const std::string& id, int year, const std::string& name) {
    Document r = contest::default_rule();
    r["id"] = id;
    r["year"] = year;
    r["name"] = name;
    return r;
}

// Runs from the begin marker to the table's separator row, so rows can be appended directly. The
// tests compare it byte for byte, so a changed heading, column or line break in the generated
// block has to be repeated here.
const std::string CATALOG_HEAD =
    "<!-- KAVLO GENERATED RULES BEGIN -->\n## 作成済みファイル（自動更新）\n\n"
    "| 大会ID | 正式名 | 年度 | 読み | ファイル名 | 規約URL | ファイル更新日時（UTC） | 状態 |\n"
    "| --- | --- | --- | --- | --- | --- | --- | --- |\n";

class RuleCatalogTest : public ::testing::Test {
  protected:
    // Members initialise in declaration order and each path builds on the one before, so this
    // order must stay. The fixture is built anew for each test, giving each its own directory.
    TempDir dir;
    fs::path root = dir / "data";
    fs::path rules = root / "config" / "rules";
    fs::path file = rules / "CATALOG.md";

    // Every rule file's modification time set to 2026-03-05 00:00:00 UTC, then the catalog rebuilt.
    void pin_times_and_sync(RuleStore& store) {
        // last_write_time takes file_clock times, hence the conversion from the system clock.
        const auto when = std::chrono::file_clock::from_sys(
            std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5)));
        for (const auto& e : fs::directory_iterator(rules))
            if (e.path().extension() == ".txt") fs::last_write_time(e.path(), when);
        // Saving has already built the table with the real modification times; only this second
        // pass puts the pinned ones into the rows.
        store.sync_catalog();
    }
};

TEST_F(RuleCatalogTest, FirstSaveCreatesTheCatalogAndRowsAreEscaped) {
    RuleStore store(root);
    Document r = catalog_rule("pipe", 2026, "A|B <&> 大会");
    r["sort_name"] = "えー";
    r["url"] = "https://example.org/?a=1&b=2";
    store.save(r);
    EXPECT_EQ(store.catalog_warning, "");
    ASSERT_TRUE(fs::exists(file));
    pin_times_and_sync(store);
    // Each special character is escaped exactly once: "<&>" becomes "&lt;&amp;&gt;", so the
    // ampersands that escaping adds must not be escaped again.
    EXPECT_EQ(*slurp(file), std::string(catalog::NEW_TEXT) + "\n" + CATALOG_HEAD +
                                "| pipe | A&#124;B &lt;&amp;&gt; 大会 | 2026 | えー | pipe_2026.txt | "
                                "https://example.org/?a=1&amp;b=2 | "
                                "2026-03-05T00:00:00+00:00 | 登録済み（規約確認済みを意味しません） "
                                "|\n\n有効なルールファイル: 1件。\n"
                                "<!-- KAVLO GENERATED RULES END -->\n");
    // CR and LF each turn into a space, which is why two spaces stand between a and b.
    EXPECT_EQ(catalog::cell("a\r\nb|c"), "a  b&#124;c");
}

TEST_F(RuleCatalogTest, NotesSurviveDuplicatesAndUnreadableFilesAreListed) {
    RuleStore store(root);
    store.save(catalog_rule("a", 2026, "甲"));
    // Notes above and below the block, a second file of the same id and year, and a broken file.
    std::string text = *slurp(file);
    // The CRLF and the trailing spaces are deliberate: trimming or normalising line ends in the
    // notes would break the comparisons below.
    text = "メモ上\r\n" + text + "\n末尾のメモ  \n";
    spit(file, text);
    // Written straight to disk, so the catalog can learn of these two files only by scanning the
    // folder.
    spit(rules / "z_copy_2026.txt", contest::dumps(catalog_rule("a", 2026, "甲")));
    spit(rules / "broken_2026.txt", "{not json");
    pin_times_and_sync(store);
    const std::string now = *slurp(file);
    const std::string prefix = text.substr(0, text.find("<!--"));
    // 13 is the length of "RULES END -->", so the suffix starts right after the end marker.
    const std::string suffix = text.substr(text.find("RULES END -->") + 13);
    EXPECT_TRUE(now.starts_with(prefix + CATALOG_HEAD));
    EXPECT_TRUE(now.ends_with("-->" + suffix));
    // a_2026.txt keeps the normal status and only z_copy_2026.txt is flagged, yet both count as
    // valid, giving 2. The match stops after the broken file's colon, leaving the error text free
    // to vary.
    EXPECT_NE(
        now.find(
            "| a | 甲 | 2026 |  | a_2026.txt |  | 2026-03-05T00:00:00+00:00 | "
            "登録済み（規約確認済みを意味しません） |\n"
            "| a | 甲 | 2026 |  | z_copy_2026.txt |  | 2026-03-05T00:00:00+00:00 | ID・年度重複あり |\n\n"
            "有効なルールファイル: 2件。\n\n読込できなかったファイル:\n\n- broken_2026.txt: "),
        std::string::npos)
        << now;

    // Nothing changed: the file is not touched at all.
    const auto stamp = fs::last_write_time(file);
    // Moved back an hour so that a rewrite would show even where file times are coarse.
    fs::last_write_time(file, stamp - std::chrono::hours(1));
    store.sync_catalog();
    EXPECT_EQ(fs::last_write_time(file), stamp - std::chrono::hours(1));
    EXPECT_EQ(*slurp(file), now);

    // A copy saved with a byte-order mark is rewritten once without it.
    spit(file, kavlo::test::BOM + now);
    // Apart from the mark the text is already current, so a comparison that ignored the mark would
    // wrongly skip this write.
    store.sync_catalog();
    EXPECT_EQ(*slurp(file), now);
}

TEST_F(RuleCatalogTest, BrokenMarkersLeaveTheCatalogAloneButTheSaveIsDone) {
    const std::string begin(catalog::BEGIN), end(catalog::END);
    // In turn: two begin markers with one end, the end before the begin, and a begin with no end.
    for (const std::string& broken : {"# 台帳\n" + begin + "\n" + begin + "\n" + end + "\n",
                                      "# 台帳\n" + end + "\n" + begin + "\n", "# 台帳\n" + begin + "\n"}) {
        TempDir fresh;
        RuleStore store(fresh / "data");
        const fs::path catalog_file = store.folder / "CATALOG.md";
        spit(catalog_file, broken);
        // The save must return normally here; the catalog failure is reported only through
        // catalog_warning.
        const auto [path, snapshot] = store.save(catalog_rule("a", 2026, "甲"));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(store.catalog_warning,
                  "ルールは保存済みですが、台帳更新に失敗しました。管理画面の再読込で再試行してください: "
                  "台帳の自動欄マーカーが不正です。手動メモを保護するため更新を停止しました。");
        EXPECT_EQ(*slurp(catalog_file), broken);
    }
}

}  // namespace
