// The single-call licence look-up offscreen against the loopback stand-in of the service: the call
// checked before any request, the verdicts and their statuses, and a close during a query.

#include "app/batches/internet_tools_ui.h"

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "store/storage/repository.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/batches/licence_test.h"

namespace b = kavlo::batches;
using kavlo::store::storage::Repository;
using kavlo::test::answer;
using kavlo::test::station;

namespace {

// A fresh data root, repository and dialog for one test; only the server is shared. The members
// are declared in the order they are needed: the dialog takes the repository, which takes the
// root's path.
struct Fixture {
    Fixture() : dialog(new b::MicLookupDialog(repo, nullptr, server().service())) {}
    // The QPointer is null once a disposed dialog has destroyed itself, and deleting null does
    // nothing. Otherwise the dialog goes here, before the repository it was given is destroyed.
    ~Fixture() { delete dialog.data(); }
    // Built on the first call and kept for the whole run, so its request log outlives a test.
    // Tests that query therefore take out one request per query: one, three and one.
    static kavlo::test::LicenceServer& server() {
        static kavlo::test::LicenceServer instance;
        return instance;
    }
    template <class W>
    W* find(const char* name) const {
        W* w = dialog->findChild<W*>(QString::fromLatin1(name));
        // Aborts the run, so callers use the result without a null check.
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QString status() const { return find<QLabel>("status")->text(); }
    QString detail() const { return find<QPlainTextEdit>("detail")->toPlainText(); }
    void ask(const QString& call) {
        find<QLineEdit>("callsign")->setText(call);
        // The spy has to exist before the click, or an early end would go unseen. A QVERIFY
        // failing in here marks the test as failed but returns only from this helper.
        QSignalSpy ended(dialog.data(), &b::MicLookupDialog::query_ended);
        find<QPushButton>("query")->click();
        QVERIFY(dialog->querying());
        QVERIFY(ended.wait(30000));
    }

    kavlo::test::BatchRoot root;
    Repository repo{root.path()};
    QPointer<b::MicLookupDialog> dialog;
};

}  // namespace

class MicLookupDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void refuses_portable_and_foreign_calls_without_a_request() {
        Fixture f;
        QCOMPARE(f.dialog->windowTitle(), QStringLiteral("総務省DB参照"));
        QCOMPARE(f.status(), QStringLiteral("未照会"));
        // A portable suffix, a foreign call and an empty field. The checks follow the click with
        // no wait, so the refusal has to happen inside the click itself.
        for (const char* call : {"JA1AAA/1", "W1AW", ""}) {
            f.find<QLineEdit>("callsign")->setText(QString::fromLatin1(call));
            f.find<QPushButton>("query")->click();
            QVERIFY(!f.dialog->querying());
            QCOMPARE(f.status(), QStringLiteral("日本の移動表記なしのコールサインを入力してください。"));
        }
        // The server saw none of them: the first request it logs is this one, upper-cased.
        Fixture::server().cases({{"JA1AAA", {{"json", answer({station("JA1AAA", "千代田区永田町")})}}}});
        // Typed in lower case: both the field and the query sent must carry the upper-case form,
        // which is also the key the server's case is stored under.
        f.ask(QStringLiteral("ja1aaa"));
        QCOMPARE(f.find<QLineEdit>("callsign")->text(), QStringLiteral("JA1AAA"));
        const auto request = Fixture::server().next_request();
        QVERIFY(request);
        QVERIFY(std::string((*request)["query"]).ends_with("MA=JA1AAA"));
        QCOMPARE(f.status(), QStringLiteral("通信成功／所在地判定成功"));
        // The station's address 千代田区永田町 is cut to 千代田区 for the verdict, which gives the place name
        // and code 100101. The raw answer below keeps the full address.
        QVERIFY(f.detail().startsWith(
            QStringLiteral("所在地: 千代田区\nKavlo表記: Chiyoda-ku Tokyo Japan\nJCC/JCG: "
                           "100101\n\n取得したAPI応答（局情報・所在地候補）:\n{\n  \"musenInformation\"")));
        QVERIFY(f.detail().contains(QStringLiteral("\"radioEuipmentLocation\": \"千代田区永田町\"")));
    }

    void verdicts_that_stay_open() {
        Fixture f;
        Fixture::server().cases(
            {{"JA1NON", {{"json", answer({})}}},
             {"JA1TWO", {{"json", answer({station("JA1TWO", "千代田区"), station("JA1TWO", "横浜市")})}}},
             {"JA1ERR", {{"status", 503}}}});
        f.ask(QStringLiteral("JA1NON"));
        // An answer without stations still counts as a successful communication; only the location
        // stays undecided.
        QCOMPARE(f.status(), QStringLiteral("通信成功／該当局なし／所在地判定未確定"));
        QVERIFY(f.detail().startsWith(QStringLiteral("所在地判定: 一致局の所在地を取得できません。\n\n")));
        f.ask(QStringLiteral("JA1TWO"));
        // Two stations in different places: the dialog picks neither and points to the candidates.
        QCOMPARE(f.status(), QStringLiteral("通信成功／所在地判定未確定"));
        QVERIFY(f.detail().startsWith(
            QStringLiteral("所在地判定: 複数所在地のため確定できません。候補を確認してください。")));
        f.ask(QStringLiteral("JA1ERR"));
        QCOMPARE(f.status(), QStringLiteral("取得失敗（詳細を確認してください）"));
        QVERIFY(f.detail().contains(QStringLiteral("HTTP 503")));
        // A failed query must free the button again so the user can retry.
        QVERIFY(f.find<QPushButton>("query")->isEnabled());
        for (int i = 0; i < 3; ++i) QVERIFY(Fixture::server().next_request());
    }

    void closing_during_a_query_hides_the_window_until_it_ends() {
        Fixture f;
        // The delay keeps the query running while the window is closed and disposed below.
        Fixture::server().cases({{"JA1SLO", {{"delay", 1}, {"json", answer({})}}}});
        f.dialog->show();
        f.find<QLineEdit>("callsign")->setText(QStringLiteral("JA1SLO"));
        QSignalSpy ended(f.dialog.data(), &b::MicLookupDialog::query_ended);
        QSignalSpy rejected(f.dialog.data(), &QDialog::rejected);
        f.find<QPushButton>("query")->click();
        f.dialog->reject();
        QVERIFY(!f.dialog->isVisible());
        QVERIFY(f.dialog->querying());
        // The rejection is held back, not lost: it is emitted exactly once when the query ends,
        // even though dispose() was called as well.
        QVERIFY(rejected.isEmpty());
        // Disposed while hidden: it goes once the query has ended.
        f.dialog->dispose();
        QVERIFY(ended.wait(30000));
        QCOMPARE(rejected.size(), 1);
        // The deletion may need another turn of the event loop after the signal, so this polls
        // until the QPointer clears.
        QTRY_VERIFY(f.dialog.isNull());
        QVERIFY(Fixture::server().next_request());
    }
};

QTEST_MAIN(MicLookupDialogTest)
#include "internet_tools_ui_test.moc"
