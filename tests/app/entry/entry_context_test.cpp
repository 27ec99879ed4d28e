// What the entry context gives every amateur page without a window around it: the blacklist warning
// with its acknowledgement, read afresh from the data root's file at every check.

#include "app/entry/entry_context.h"

#include <QtTest/QTest>
#include <nlohmann/json.hpp>

#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::app::entry::EntryContext;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// A context on a data root with default settings and no tab.
struct Bench {
    TempDir root;
    kavlo::store::storage::Repository repo{root.path()};
    kavlo::store::storage::Settings settings = kavlo::store::storage::Settings::object();
    kavlo::test::ScriptedPrompter prompter;
    EntryContext context{repo, settings, {}, prompter, {}};
};

}  // namespace

class EntryContextTest : public QObject {
    Q_OBJECT
  private slots:
    void blacklist_warns_once_per_signature() {
        Bench bench;
        const fs::path file = bench.root / "config" / "blacklist.json";
        const std::string first =
            R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "要注意", "portable": true}]})";
        spit(file, first);
        EntryContext& context = bench.context;
        auto& seen = bench.prompter.seen;
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, QStringLiteral("ブラックリストの警告"));
        QCOMPARE(seen[0].text,
                 QStringLiteral("JA1ABC/P はブラックリストに一致しました。\n\nJA1ABC: 要注意\n\n"
                                "OKで閉じて、そのまま操作を続けられます。"));
        context.warn_blacklist("JA1ABC/P");
        context.warn_blacklist("JA1XYZ");
        QCOMPARE(seen.size(), 1);  // same signature, then no match
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 2);  // another check in between renews the warning
        context.forget_blacklist_ack();
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 3);  // a new contact (an edited call) renews it too

        // The file is read afresh: an edited memo is a new signature.
        const std::string edited =
            R"({"version": 1, "entries": [{"call": "JA1ABC", "memo": "再確認", "portable": true}]})";
        spit(file, edited);
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 4);

        // A file that cannot be read is said, and the acknowledgement stays what it was.
        spit(file, "[]");
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 5);
        QCOMPARE(seen[4].title, QStringLiteral("ブラックリスト確認"));
        QVERIFY(seen[4].text.endsWith(QStringLiteral("\n今回は照合できません。交信記録は継続できます。")));
        spit(file, edited);
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 5);

        // Another tab starts with no acknowledgement.
        context.clear_tab_state();
        context.warn_blacklist("JA1ABC/P");
        QCOMPARE(seen.size(), 6);
    }
};

QTEST_MAIN(EntryContextTest)
#include "entry_context_test.moc"
