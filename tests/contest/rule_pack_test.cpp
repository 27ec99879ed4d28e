// Rule packs on a real temporary data root: hostile archives refused before anything is written, the
// plan's statuses, the install with its history copies, index and journal, and the roll-forward after an
// interruption. Packs are made by Python's zipfile and Info-ZIP's zip, as a publisher would.

#include "contest/rules/rule_pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contest/rules/rule_store.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/digest.h"
#include "store/storage/guarded_file.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace rule_pack = kavlo::contest::rule_pack;
using contest::Document;
using contest::RuleStore;
using kavlo::store::refdata::bundled_sync::ScopedShippedRoot;
using kavlo::store::storage::digest::sha256_hex;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using kavlo::test::tree;

// dumps() validates before it writes, so the text is a valid rule in canonical form. Tests that
// need a different layout or wrong bytes change the result afterwards.
std::string pack_rule_text(const std::string& id, int year, const std::string& name) {
    Document r = contest::default_rule();
    r["id"] = id;
    r["year"] = year;
    r["name"] = name;
    return contest::dumps(r);
}

using PackMembers = std::vector<std::pair<std::string, std::string>>;

// A manifest entry for the member bytes.
Document pack_entry(const std::string& id, int year, const std::string& bytes, int revision = 1,
                    const std::string& minimum = "1.01") {
    // The file name follows from id and year: a and 2026 give rules/a_2026.txt. The hash covers
    // exactly the bytes passed in, so a member with other bytes, even the same rule indented
    // differently, needs its own entry.
    return {{"id", id},
            {"year", year},
            {"file", "rules/" + id + "_" + std::to_string(year) + ".txt"},
            {"sha256", sha256_hex(bytes)},
            {"revision", revision},
            {"minimum_version", minimum}};
}

std::string pack_manifest_json(const std::vector<Document>& entries,
                               const std::string& pack_id = "test-pack") {
    Document m = {{"schema", 1}, {"pack_id", pack_id}, {"rules", entries}};
    return m.dump();
}

// The members below are initialised in the order of declaration, so dir must come before root and
// root before rules. Packs are made in dir, outside root, and so do not show up when a test
// compares the tree of root before and after.
class RulePackTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path root = dir / "data";
    fs::path rules = root / "config" / "rules";
    int packs = 0;

    void SetUp() override { fs::create_directories(rules); }
    // The fault hook belongs to the process, not to a store. It is cleared here too, so a test
    // that ends early does not pass its fault on to the next one.
    void TearDown() override { rule_pack::set_install_fault({}); }

    // The members written by Python's zipfile (stored, names exactly as given).
    fs::path zip_of(const PackMembers& members) {
        const fs::path out = dir / ("pack" + std::to_string(++packs) + ".zip");
        Document list = Document::array();
        // The member bytes travel as base64 because JSON text cannot hold arbitrary bytes. The
        // list goes to the script's standard input and the output path arrives as sys.argv[1].
        for (const auto& [name, bytes] : members)
            list.push_back({name, kavlo::store::storage::digest::base64(bytes)});
        const std::string code =
            "import base64, json, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for name, data in json.loads(sys.stdin.read()):\n"
            "        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data))\n";
        const auto r = kavlo::platform::run_process({"python3", "-c", code, out.string()}, list.dump());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return out;
    }

    // A pack of the given rules (id, year, bytes), all revision 1.
    fs::path pack_of(const std::vector<std::tuple<std::string, int, std::string>>& items, int revision = 1) {
        PackMembers members;
        std::vector<Document> entries;
        for (const auto& [id, year, bytes] : items) {
            entries.push_back(pack_entry(id, year, bytes, revision));
            members.emplace_back("rules/" + id + "_" + std::to_string(year) + ".txt", bytes);
        }
        members.insert(members.begin(), {"manifest.json", pack_manifest_json(entries)});
        return zip_of(members);
    }

    // Opens a new store and runs just the preview, so nothing is installed. Both exception types
    // count as a refusal and their text is returned; a failure while the store opens is caught as
    // well. "(accepted)" equals none of the expected messages, so a pack that gets through fails
    // the comparison.
    std::string refusal(const fs::path& zip) {
        try {
            RuleStore store(root);
            rule_pack::preview(store, zip);
        } catch (const std::invalid_argument& e) {
            return e.what();
        } catch (const kavlo::store::kit::StorageError& e) {
            return e.what();
        }
        return "(accepted)";
    }

    std::vector<std::string> statuses(const rule_pack::Preview& plan) {
        std::vector<std::string> out;
        for (const auto& item : plan.items)
            out.push_back(item.status + "\t" + item.reason + "\t" + item.target.filename().string());
        return out;
    }
};

TEST_F(RulePackTest, HostilePacksAreRefusedBeforeAnythingIsWritten) {
    const std::string a = pack_rule_text("a", 2026, "A");
    const std::string m = pack_manifest_json({pack_entry("a", 2026, a)});
    // 502 members are one more than 500 rules plus a manifest. There is no manifest among them, so
    // the expected message also shows that the count is checked before the manifest is looked for.
    PackMembers many;
    for (int i = 0; i < 502; ++i) many.emplace_back("rules/r" + std::to_string(i) + "_2026.txt", "x");
    PackMembers bad_hash = {{"manifest.json", pack_manifest_json({pack_entry("a", 2026, a)})},
                            {"rules/a_2026.txt", a}};
    {
        Document e = pack_entry("a", 2026, a);
        std::string digest = e["sha256"];
        // Changing one hex digit, 0 to 1 or another digit to 0, leaves the digest well formed. The
        // failure is therefore the comparison with the member's bytes, not the form of the field.
        digest[10] = digest[10] == '0' ? '1' : '0';
        e["sha256"] = digest;
        bad_hash[0].second = pack_manifest_json({e});
    }
    // RULES/A_2026.txt clashes with rules/a_2026.txt because letter case is ignored. 1048577
    // spaces are one byte more than 1048576, or 1 MiB. In the mismatch row the entry, file name
    // and hash agree with each other; just the year 2026 inside the rule differs from 2025. schema
    // true is refused although true could pass as 1.
    const struct {
        const char* label;
        PackMembers members;
        std::string message;
    } cases[] = {
        {"count", many, "ZIPの件数または展開サイズが上限を超えています。"},
        {"case", {{"rules/a_2026.txt", a}, {"RULES/A_2026.txt", a}}, "ZIP内の名前が重複しています。"},
        {"parent", {{"manifest.json", m}, {"../x", a}}, "ZIP内のパスが不正です。"},
        {"backslash", {{"manifest.json", m}, {"rules\\a_2026.txt", a}}, "ZIP内のパスが不正です。"},
        {"dot", {{"manifest.json", m}, {"rules/./a_2026.txt", a}}, "ZIP内のパスが不正です。"},
        {"folder",
         {{"rules/", ""}, {"manifest.json", m}},
         "ZIPにはmanifest.jsonとルールファイルだけを入れてください。"},
        {"large",
         {{"manifest.json", m}, {"rules/a_2026.txt", std::string(1048577, ' ')}},
         "ファイルが大きすぎます。"},
        {"extra",
         {{"manifest.json", m}, {"rules/a_2026.txt", a}, {"notes.txt", "memo"}},
         "ZIPに対象外のファイルがあります: notes.txt"},
        {"unnamed",
         {{"manifest.json", m},
          {"rules/a_2026.txt", a},
          {"rules/b_2026.txt", pack_rule_text("b", 2026, "B")}},
         "台帳にないファイルがZIPにあります。"},
        {"hash", bad_hash, "ルールのハッシュが一致しません。"},
        {"form",
         {{"manifest.json", pack_manifest_json({pack_entry("a", 2026, a, 1, "1.1")})},
          {"rules/a_2026.txt", a}},
         "必要バージョンは1.01または1.041のように指定してください。"},
        {"version",
         {{"manifest.json", pack_manifest_json({pack_entry("a", 2026, a, 1, "9.99")})},
          {"rules/a_2026.txt", a}},
         "このパックにはKavlo 9.99以降が必要です。"},
        {"revision",
         {{"manifest.json", pack_manifest_json({pack_entry("a", 2026, a, 0)})}, {"rules/a_2026.txt", a}},
         "改訂番号は1以上の整数です。"},
        {"repeated key",
         {{"manifest.json", R"({"schema": 1, "schema": 1})"}},
         "JSONキーが重複しています: schema"},
        {"not json", {{"manifest.json", "{schema"}}, "JSONが不正です。"},
        {"schema",
         {{"manifest.json", R"({"schema": true, "pack_id": "p", "rules": []})"}},
         "未対応のルールパック形式です。"},
        {"pack id",
         {{"manifest.json", R"({"schema": 1, "pack_id": "p/q", "rules": []})"}},
         "パック識別子が不正です。"},
        {"empty",
         {{"manifest.json", R"({"schema": 1, "pack_id": "p", "rules": []})"}},
         "ルールは1～500件です。"},
        {"mismatch",
         {{"manifest.json", pack_manifest_json({pack_entry("a", 2025, a)})}, {"rules/a_2025.txt", a}},
         "ID・年度・ファイル名が不一致または重複しています。"},
    };
    const auto before = tree(root);
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(zip_of(c.members)), c.message) << c.label;
        EXPECT_EQ(tree(root), before) << c.label;
    }
    // A manifest naming a member the ZIP lacks; a damaged archive.
    const std::string missing =
        refusal(zip_of({{"manifest.json", pack_manifest_json({pack_entry("b", 2026, a)})}}));
    EXPECT_TRUE(missing.starts_with("ルールパックを読み込めません: ")) << missing;
    EXPECT_NE(missing.find("'rules/b_2026.txt'"), std::string::npos) << missing;
    // The four opening bytes mark a zip member, but there is no central directory at the end, so
    // the file cannot be opened as an archive.
    spit(dir / "broken.zip", "PK\x03\x04 not really");
    EXPECT_TRUE(refusal(dir / "broken.zip").starts_with("ルールパックを読み込めません: "));
    EXPECT_EQ(tree(root), before);
}

TEST_F(RulePackTest, LinksAndEncryptedMembersMadeByInfoZip) {
    const std::string a = pack_rule_text("a", 2026, "A");
    const fs::path src = dir / "src";
    spit(src / "manifest.json", pack_manifest_json({pack_entry("a", 2026, a)}));
    spit(src / "rules" / "a_2026.txt", a);
    // A link's target is resolved from the folder the link is in, so ../manifest.json points to
    // src/manifest.json, a file that exists.
    fs::create_symlink("../manifest.json", src / "rules" / "b_2026.txt");
    const auto zip = [&](const std::vector<std::string>& options, const std::string& out) {
        std::vector<std::string> argv = {"zip", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {(dir / out).string(), "manifest.json", "rules/a_2026.txt"});
        if (out == "link.zip") argv.push_back("rules/b_2026.txt");
        const auto r = kavlo::platform::run_process(argv, {}, std::chrono::seconds(60), src.string());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return dir / out;
    };
    // --symlinks stores the link itself; without it zip follows the link and stores the file's
    // content, and there would be nothing to refuse as a link.
    EXPECT_EQ(refusal(zip({"--symlinks"}, "link.zip")), "リンクまたは暗号化ZIPには対応しません。");
    EXPECT_EQ(refusal(zip({"-P", "secret"}, "locked.zip")), "リンクまたは暗号化ZIPには対応しません。");
    // The same files without either install.
    RuleStore store(root);
    const auto plan = rule_pack::preview(store, zip({}, "plain.zip"));
    EXPECT_EQ(rule_pack::install(store, plan), 1u);
}

TEST_F(RulePackTest, StatusesInstallHistoryAndIndex) {
    const ScopedShippedRoot program(dir / "program");
    const std::string shipped = pack_rule_text("c", 2026, "配布済み");
    spit(dir / "program" / "config" / "rules" / "c_2026.txt", shipped);
    RuleStore store(root);
    // The store has copied the shipped c into the rule folder by the time it is open. The conflict
    // further down depends on this copy, which has no entry in the pack index, so the test stops
    // here if it is absent.
    ASSERT_EQ(*slurp(rules / "c_2026.txt"), shipped);

    // A first pack installs a and b; an older program version than the program's own is fine.
    const std::string a1 = pack_rule_text("a", 2026, "A"), b1 = pack_rule_text("b", 2026, "B");
    PackMembers first = {
        {"manifest.json",
         pack_manifest_json({pack_entry("a", 2026, a1, 1, "1.041"), pack_entry("b", 2026, b1)}, "first")},
        {"rules/a_2026.txt", a1},
        {"rules/b_2026.txt", b1}};
    auto plan = rule_pack::preview(store, zip_of(first));
    EXPECT_EQ(statuses(plan), (std::vector<std::string>{"追加\t新しいID・年度\ta_2026.txt",
                                                        "追加\t新しいID・年度\tb_2026.txt"}));
    EXPECT_EQ(rule_pack::install(store, plan), 2u);
    EXPECT_EQ(*slurp(rules / "a_2026.txt"), a1);
    const std::string index = *slurp(rules / ".pack-state.json");
    // The index is pinned byte for byte: one object per file name with sha256, revision and
    // pack_id in this order, two spaces of indent and no newline at the end.
    EXPECT_EQ(index,
              "{\n  \"a_2026.txt\": {\n    \"sha256\": \"" + sha256_hex(a1) +
                  "\",\n    \"revision\": 1,\n    \"pack_id\": \"first\"\n  },\n  \"b_2026.txt\": {\n    "
                  "\"sha256\": \"" +
                  sha256_hex(b1) + "\",\n    \"revision\": 1,\n    \"pack_id\": \"first\"\n  }\n}");
    EXPECT_FALSE(fs::exists(rules / ".pack-pending.json"));

    // The second pack: a in a higher revision, b only re-indented, c differing from the shipped file
    // that no pack installed, d new; then e of the same revision with other content.
    Document b_doc = kavlo::store::kit::json_text::parse(b1);
    // Four spaces of indent give other bytes and another hash, but the same parsed content. The
    // status compares content, so b counts as unchanged.
    const std::string b_layout = b_doc.dump(4);
    const std::string a2 = pack_rule_text("a", 2026, "A 改訂"), c2 = pack_rule_text("c", 2026, "パック版"),
                      d1 = pack_rule_text("d", 2027, "D");
    PackMembers second = {
        {"manifest.json", pack_manifest_json({pack_entry("a", 2026, a2, 2), pack_entry("b", 2026, b_layout),
                                              pack_entry("c", 2026, c2), pack_entry("d", 2027, d1)},
                                             "second")},
        {"rules/a_2026.txt", a2},
        {"rules/b_2026.txt", b_layout},
        {"rules/c_2026.txt", c2},
        {"rules/d_2027.txt", d1}};
    const fs::path second_zip = zip_of(second);
    plan = rule_pack::preview(store, second_zip);
    EXPECT_EQ(statuses(plan),
              (std::vector<std::string>{
                  "更新\t配布版の新しい改訂\ta_2026.txt", "変更なし\t内容は同じ\tb_2026.txt",
                  "競合\t手動編集または配布履歴なし\tc_2026.txt", "追加\t新しいID・年度\td_2027.txt"}));
    // The third argument names conflicts to overwrite. a is an update, not a conflict, so naming
    // it is an error. The same plan is installed right after, so the refused call must leave the
    // folder as the plan saw it.
    EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>(
                  [&] { rule_pack::install(store, plan, {"a_2026.txt"}); }),
              "更新対象の指定が不正です。");
    // Without naming c: a and d only; the conflict stays as it was.
    EXPECT_EQ(rule_pack::install(store, plan), 2u);
    EXPECT_EQ(*slurp(rules / "a_2026.txt"), a2);
    // b keeps its first bytes: an unchanged item is not rewritten, and its index entry below still
    // names the first pack.
    EXPECT_EQ(*slurp(rules / "b_2026.txt"), b1);
    EXPECT_EQ(*slurp(rules / "c_2026.txt"), shipped);
    EXPECT_EQ(*slurp(rules / "d_2027.txt"), d1);
    const auto index_now = kavlo::store::kit::json_text::parse(*slurp(rules / ".pack-state.json"));
    EXPECT_EQ(index_now["a_2026.txt"]["revision"], 2);
    EXPECT_EQ(index_now["a_2026.txt"]["pack_id"], "second");
    EXPECT_EQ(index_now["b_2026.txt"]["pack_id"], "first");

    // The same pack again, naming c: its old bytes go to the history folder of this install.
    plan = rule_pack::preview(store, second_zip);
    EXPECT_EQ(plan.items[2].status, "競合");
    EXPECT_EQ(rule_pack::install(store, plan, {"c_2026.txt"}), 1u);
    EXPECT_EQ(*slurp(rules / "c_2026.txt"), c2);
    bool found = false;
    // The folder's name after pack- is not known to the test, so each one is searched for a
    // c_2026.txt with the shipped bytes.
    for (const auto& e : fs::directory_iterator(rules / "history"))
        found = found || (e.path().filename().string().starts_with("pack-") &&
                          slurp(e.path() / "c_2026.txt") == shipped);
    EXPECT_TRUE(found);

    // The same revision with other content, and an older one, are conflicts of their own kind.
    const std::string a_other = pack_rule_text("a", 2026, "A 別内容");
    // a is already recorded at revision 2, from the second pack. This entry brings revision 2 with
    // other bytes; the number does not rise, so it is not an update.
    plan = rule_pack::preview(
        store, zip_of({{"manifest.json", pack_manifest_json({pack_entry("a", 2026, a_other, 2)})},
                       {"rules/a_2026.txt", a_other}}));
    EXPECT_EQ(statuses(plan), std::vector<std::string>{"競合\t同じ改訂番号の別内容、または旧版\ta_2026.txt"});

    // Only unchanged items: nothing written, no history folder, no journal.
    const auto before = tree(root);
    plan = rule_pack::preview(store, pack_of({{"a", 2026, a2}, {"d", 2027, d1}}));
    EXPECT_EQ(rule_pack::install(store, plan), 0u);
    EXPECT_EQ(tree(root), before);
}

TEST_F(RulePackTest, FolderChangedAfterThePreviewIsRefused) {
    RuleStore store(root);
    const std::string a = pack_rule_text("a", 2026, "A");
    const auto plan = rule_pack::preview(store, pack_of({{"a", 2026, a}}));
    // z has nothing to do with the pack. Install still refuses, since the plan holds for the
    // folder's listing as the preview saw it, not just for the pack's own targets.
    spit(rules / "z_2026.txt", pack_rule_text("z", 2026, "Z"));
    EXPECT_EQ(
        kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { rule_pack::install(store, plan); }),
        "確認後にルール一覧が変更されました。ZIPを読み直してください。");
    EXPECT_FALSE(fs::exists(rules / "a_2026.txt"));
    // Two rules of one identifier and year in the folder stop the preview.
    spit(rules / "zz_2026.txt", pack_rule_text("z", 2026, "Z2"));
    EXPECT_EQ(refusal(pack_of({{"a", 2026, a}})),
              "既存ルールのID・年度が重複しています。先に整理してください。");
}

TEST_F(RulePackTest, InterruptedInstallIsFinishedOrStoppedSafely) {
    const std::string a1 = pack_rule_text("a", 2026, "A"), a2 = pack_rule_text("a", 2026, "A 改訂");
    {
        RuleStore store(root);
        rule_pack::install(store, rule_pack::preview(store, pack_of({{"a", 2026, a1}})));
    }
    // Not derived from std::exception, so a handler for standard exceptions inside the install
    // cannot take it for an ordinary failure.
    struct Stop {};
    // Leaves an install half done. The pack updates a and adds n; the hook throws after the
    // journal is on disk and before a is replaced, which the last two checks confirm. current is
    // the content a must still have. The hook is cleared before returning so that the later
    // recovery can run through.
    const auto interrupted = [&](const std::string& bytes, int revision, const std::string& current) {
        RuleStore store(root);
        const auto plan = rule_pack::preview(
            store, pack_of({{"a", 2026, bytes}, {"n", 2026, pack_rule_text("n", 2026, "N")}}, revision));
        rule_pack::set_install_fault([] { throw Stop{}; });
        EXPECT_THROW(rule_pack::install(store, plan), Stop);
        rule_pack::set_install_fault({});
        EXPECT_TRUE(fs::exists(rules / ".pack-pending.json"));
        EXPECT_EQ(*slurp(rules / "a_2026.txt"), current);
    };

    // While the journal is pending, another locked operation on the folder trims no history copy.
    interrupted(a2, 2, a1);
    const auto copies = [&] {
        std::size_t n = 0;
        // Counts the .txt files lying directly in history. Copies inside pack- folders are not
        // seen, as the iterator does not descend.
        for (const auto& e : fs::directory_iterator(rules / "history")) n += e.path().extension() == ".txt";
        return n;
    };
    // 10 to 40 makes 31 copies, one more than the 30 that are kept. Starting at 10 gives every
    // name two final digits, so the names sort in order.
    for (int i = 10; i < 41; ++i)
        spit(rules / "history" / ("a_2026_202601010000000000" + std::to_string(i) + ".txt"), a1);
    { kavlo::store::storage::OperationLock lock(rules); }
    EXPECT_EQ(copies(), 31u);

    // The next listing finishes the install; then the retention keeps its 30.
    RuleStore store(root);
    EXPECT_EQ(store.files().size(), 2u);
    EXPECT_EQ(copies(), 30u);
    EXPECT_EQ(*slurp(rules / "a_2026.txt"), a2);
    EXPECT_FALSE(fs::exists(rules / ".pack-pending.json"));
    EXPECT_EQ(
        kavlo::store::kit::json_text::parse(*slurp(rules / ".pack-state.json"))["a_2026.txt"]["revision"], 2);

    // A target edited by hand in between: stopped, naming it; journal, history and the file kept.
    fs::remove(rules / "n_2026.txt");
    const std::string a3 = pack_rule_text("a", 2026, "A 第3版");
    interrupted(a3, 3, a2);
    // This text is neither the content before the install nor the content after it. Recovery
    // cannot tell which to keep, so it stops instead of overwriting.
    spit(rules / "a_2026.txt", "手で編集");
    const auto kept = tree(root);
    const std::string stopped =
        kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { store.files(); });
    EXPECT_EQ(stopped,
              "更新中に外部変更がありました。バックアップと更新記録を保護して停止しました: a_2026.txt");
    // read() runs the recovery first as well, so asking for another rule than the edited one gives
    // the same stop message.
    EXPECT_EQ(
        kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { store.read(rules / "n_2026.txt"); }),
        stopped);
    EXPECT_EQ(tree(root), kept);

    // A journal that cannot be trusted stops everything, the journal kept.
    spit(rules / ".pack-pending.json",
         R"({"schema": 1, "changes": [{"name": "a_2026.txt", "before": null, "after": "YQ="}]})");
    // a is set back to the installed a2, so the hand edit cannot be what stops the store now; the
    // journal is the cause left.
    spit(rules / "a_2026.txt", a2);
    const auto kept2 = tree(root);
    EXPECT_EQ(kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { store.files(); }),
              "ルール更新の復旧記録が不正です。自動上書きを停止しました。");
    EXPECT_EQ(tree(root), kept2);
    // The save, the retry of the catalog and the pack calls roll forward first, so they stop too.
    EXPECT_EQ(kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { store.sync_catalog(); }),
              "ルール更新の復旧記録が不正です。自動上書きを停止しました。");
    EXPECT_EQ(refusal(pack_of({{"a", 2026, a1}})),
              "ルール更新の復旧記録が不正です。自動上書きを停止しました。");
    EXPECT_EQ(tree(root), kept2);
}

}  // namespace
