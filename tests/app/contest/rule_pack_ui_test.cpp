// The rule-pack installer offscreen on a temporary data root, with packs written by Python's zipfile
// and Info-ZIP's zip: a pack refused by its checks builds no dialog; the plan's rows with a choice for
// conflicts only; declining the question; kept and replaced conflicts; a folder changed after the
// preview; one install per dialog.

#include "app/contest/rule_pack_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "contest/rules/rule_document.h"
#include "contest/rules/rule_pack.h"
#include "contest/rules/rule_store.h"
#include "platform/process.h"
#include "store/storage/digest.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::contest::Document;
using kavlo::contest::RulePackDialog;
using kavlo::contest::RuleStore;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Only the id, year and name differ from the default rule. The returned string serves both as the
// pack member and as the expected file content after an install, so a byte changed on the way
// fails the comparison.
std::string pack_rule_bytes(const std::string& id, int year, const std::string& name) {
    Document r = kavlo::contest::default_rule();
    r["id"] = id;
    r["year"] = year;
    r["name"] = name;
    return kavlo::contest::dumps(r);
}

// The data root lies one level below the temporary directory. The archives and the source folder
// for zip are written beside it, so they do not show up when a test compares the tree of the root
// before and after.
struct PackRoot {
    kavlo::test::TempDir dir;
    fs::path root = dir.path() / "data";
    fs::path rules = root / "config" / "rules";
    // Numbers the archives from pack1.zip, so a test that builds two packs on one root keeps both
    // files.
    int packs = 0;

    // A ZIP with these members, exactly as named, written by Python's zipfile.
    fs::path zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
        const fs::path out = dir.path() / ("pack" + std::to_string(++packs) + ".zip");
        Document list = Document::array();
        // Base64 carries arbitrary member bytes through the JSON text, which has to be valid
        // UTF-8. Each entry becomes a two-element array, name then data, and the script unpacks it
        // in that order.
        for (const auto& [name, bytes] : members)
            list.push_back({name, kavlo::store::storage::digest::base64(bytes)});
        const std::string code =
            "import base64, json, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for name, data in json.loads(sys.stdin.read()):\n"
            "        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data))\n";
        // The output path goes in as the script's argument and the members through its standard
        // input, so neither names nor contents need quoting inside the code.
        const auto r = kavlo::platform::run_process({"python3", "-c", code, out.string()}, list.dump());
        if (r.exit_code != 0) qWarning("zipfile: %s", r.err.c_str());
        return out;
    }

    // The manifest and members of rules (id, year, bytes), all revision 1; `extra` members added.
    fs::path pack_of(const std::vector<std::tuple<std::string, int, std::string>>& items,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        std::vector<std::pair<std::string, std::string>> members;
        Document entries = Document::array();
        for (const auto& [id, year, bytes] : items) {
            // For id "a" and year 2026 this gives "rules/a_2026.txt". The manifest and the archive
            // must carry the same name, so both take it from here.
            const std::string file = "rules/" + id + "_" + std::to_string(year) + ".txt";
            // The digest is taken from the very bytes stored as the member, so the rules of a pack
            // built here match their manifest.
            entries.push_back({{"id", id},
                               {"year", year},
                               {"file", file},
                               {"sha256", kavlo::store::storage::digest::sha256_hex(bytes)},
                               {"revision", 1},
                               {"minimum_version", "1.01"}});
            members.emplace_back(file, bytes);
        }
        const Document manifest = {{"schema", 1}, {"pack_id", "ui-pack"}, {"rules", entries}};
        // The manifest can be written only once the entries are complete, yet it goes in as the
        // first member.
        members.insert(members.begin(), {"manifest.json", manifest.dump()});
        // Extra members follow the rules and get no entry in the manifest.
        members.insert(members.end(), extra.begin(), extra.end());
        return zip_of(members);
    }

    // Tries only the construction of the dialog, which throws when the pack fails its checks. The
    // exception's text is returned, and "(opened)" stands for a dialog that was built, so the
    // string alone tells the two outcomes apart.
    std::string refusal(const fs::path& zip) {
        kavlo::test::ScriptedPrompter prompter;
        RuleStore store(root);
        try {
            RulePackDialog dialog(store, zip, prompter);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(opened)";
    }
};

// Column 5 is left out because it holds the choice widget of a conflict. The five columns before
// it must each have an item, since item() gives null for an empty cell.
QStringList row_texts(const QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < 5; ++c) out << table->item(row, c)->text();
    return out;
}

}  // namespace

class RulePackDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void a_refused_pack_builds_no_dialog() {
        PackRoot p;
        const std::string a = pack_rule_bytes("a", 2026, "A");
        // Creates the data root as well; without it there would be no folder for the snapshot
        // below.
        fs::create_directories(p.rules);
        const auto before = kavlo::test::tree(p.root);
        const std::string parent = p.refusal(p.pack_of({{"a", 2026, a}}, {{"../x", "x"}}));
        // Differs from "rules/a_2026.txt" only in letter case, so on a case-insensitive file
        // system both members would land on one file.
        const std::string twin = p.refusal(p.pack_of({{"a", 2026, a}}, {{"RULES/A_2026.txt", a}}));
        QVERIFY2(parent != "(opened)", parent.c_str());
        QVERIFY2(twin != "(opened)", twin.c_str());
        // A link member made by Info-ZIP.
        const fs::path src = p.dir.path() / "src";
        spit(src / "rules" / "a_2026.txt", a);
        fs::create_symlink("a_2026.txt", src / "rules" / "b_2026.txt");
        const fs::path linked = p.dir.path() / "linked.zip";
        // The -y option stores the link itself instead of the file it points to, and running
        // inside src gives the members names that begin with "rules/".
        const auto r = kavlo::platform::run_process(
            {"zip", "-q", "-y", linked.string(), "rules/a_2026.txt", "rules/b_2026.txt"}, {},
            std::chrono::seconds(60), src.string());
        QCOMPARE(r.exit_code, 0);
        // This archive has no manifest either, so the expected text also shows that the link is
        // reported ahead of the missing manifest.
        QCOMPARE(qt(p.refusal(linked)), qt("リンクまたは暗号化ZIPには対応しません。"));
        QCOMPARE(kavlo::test::tree(p.root), before);
    }

    void an_unchanged_pack_installs_nothing() {
        PackRoot p;
        const std::string a = pack_rule_bytes("a", 2026, "A");
        const fs::path zip = p.pack_of({{"a", 2026, a}});
        kavlo::test::ScriptedPrompter prompter;
        RuleStore store(p.root);
        // The first install goes past the dialog and the snapshot is taken after it, so whatever
        // that install wrote belongs to the expected tree.
        kavlo::contest::rule_pack::install(store, kavlo::contest::rule_pack::preview(store, zip));
        const auto before = kavlo::test::tree(p.root);

        RulePackDialog dialog(store, zip, prompter);
        QCOMPARE(dialog.windowTitle(), qt("ルールパックを取り込む"));
        QCOMPARE(row_texts(dialog.table(), 0),
                 QStringList({qt("A"), qt("2026"), qt("1"), qt("変更なし"), qt("内容は同じ")}));
        QVERIFY(dialog.table()->cellWidget(0, 5) == nullptr);
        // The answer is queued before apply() because the question is asked inside that call, even
        // when the plan has nothing to write.
        prompter.answer("Yes");
        dialog.apply();
        QCOMPARE(prompter.seen.last().title, qt("ルールの追加・更新"));
        QCOMPARE(prompter.seen.last().text,
                 qt("一覧の内容を反映しますか？更新前のファイルはバックアップされます。"));
        QCOMPARE(dialog.status_text(), qt("0件を追加・更新しました。"));
        QVERIFY(!dialog.apply_button()->isEnabled());
        QCOMPARE(kavlo::test::tree(p.root), before);
    }

    void conflicts_are_kept_unless_the_pack_version_is_chosen() {
        PackRoot p;
        const std::string mine = pack_rule_bytes("a", 2026, "手元の版");
        // Written straight into the folder with no install behind it, which is what makes the
        // pack's differing version a conflict.
        spit(p.rules / "a_2026.txt", mine);
        const std::string a = pack_rule_bytes("a", 2026, "配布の版"), b = pack_rule_bytes("b", 2027, "B");
        const fs::path zip = p.pack_of({{"a", 2026, a}, {"b", 2027, b}});
        kavlo::test::ScriptedPrompter prompter;
        RuleStore store(p.root);
        {
            RulePackDialog dialog(store, zip, prompter);
            QCOMPARE(row_texts(dialog.table(), 0),
                     QStringList({qt("配布の版"), qt("2026"), qt("1"), qt("競合"),
                                  qt("手動編集または配布履歴なし")}));
            QCOMPARE(row_texts(dialog.table(), 1),
                     QStringList({qt("B"), qt("2027"), qt("1"), qt("追加"), qt("新しいID・年度")}));
            // Choices are looked up by the file name in the rules folder, without the archive's
            // "rules/" prefix.
            QComboBox* choice = dialog.choice("a_2026.txt");
            QVERIFY(choice != nullptr);
            QCOMPARE(choice->currentText(), qt("現在のものを残す"));
            QCOMPARE(choice->itemText(1), qt("配布版に更新"));
            QVERIFY(dialog.choice("b_2027.txt") == nullptr);
            // "No" changes nothing and leaves the button ready.
            prompter.answer("No");
            dialog.apply();
            QVERIFY(dialog.apply_button()->isEnabled());
            QVERIFY(!fs::exists(p.rules / "b_2027.txt"));
            // The kept conflict is neither written nor counted.
            prompter.answer("Yes");
            // A declined question does not use up the dialog, so the same one goes on to install.
            // The plan has two rows, but only b_2027.txt is written, hence the count of 1.
            dialog.apply();
            QCOMPARE(dialog.status_text(), qt("1件を追加・更新しました。"));
            QCOMPARE(qt(*slurp(p.rules / "a_2026.txt")), qt(mine));
            QCOMPARE(qt(*slurp(p.rules / "b_2027.txt")), qt(b));
        }
        {
            // A finished dialog cannot install again, so the second round needs a new one. Its
            // preview finds b_2027.txt identical to the pack, which leaves the count of 1 to the
            // replaced a_2026.txt.
            RulePackDialog dialog(store, zip, prompter);
            dialog.choice("a_2026.txt")->setCurrentIndex(1);
            prompter.answer("Yes");
            dialog.apply();
            QCOMPARE(dialog.status_text(), qt("1件を追加・更新しました。"));
            QCOMPARE(qt(*slurp(p.rules / "a_2026.txt")), qt(a));
            bool kept = false;
            // The backup is found by its content, so the test does not depend on how files under
            // history are named or nested.
            for (const auto& entry : fs::recursive_directory_iterator(p.rules / "history"))
                kept = kept || (entry.is_regular_file() && slurp(entry.path()) == mine);
            QVERIFY(kept);
        }
    }

    void a_folder_changed_after_the_preview_stops_the_install() {
        PackRoot p;
        const std::string a = pack_rule_bytes("a", 2026, "A");
        kavlo::test::ScriptedPrompter prompter;
        RuleStore store(p.root);
        RulePackDialog dialog(store, p.pack_of({{"a", 2026, a}}), prompter);
        // This rule is not in the pack and clashes with nothing in it, yet it changes the folder
        // the preview was made from.
        spit(p.rules / "z_2026.txt", pack_rule_bytes("z", 2026, "Z"));
        prompter.answer("Yes");
        dialog.apply();
        QCOMPARE(dialog.status_text(), qt("確認後にルール一覧が変更されました。ZIPを読み直してください。\n"
                                          "再実行する前に画面を閉じてZIPを読み直してください。"));
        QVERIFY(!dialog.apply_button()->isEnabled());
        QVERIFY(!fs::exists(p.rules / "a_2026.txt"));
        // The button is gone for good: another call asks nothing.
        const auto asked = prompter.seen.size();
        dialog.apply();
        QCOMPARE(prompter.seen.size(), asked);
    }
};

QTEST_MAIN(RulePackDialogTest)
#include "rule_pack_ui_test.moc"
