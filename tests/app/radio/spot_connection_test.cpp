/*
 * Drives the spot settings dialog against a scripted cluster node on the local machine, covering
 * its connection test, its refusals, closing midway and saving. A test starts a node, builds a
 * Desk on the node's port, opens a dialog from it, and pumps the event loop until testing() turns
 * false. The dialog borrows the Desk's repository, prompter and feed, so the Desk has to outlive
 * it. The feed's workers only idle, which leaves the dialog's own probe as the one thing that
 * contacts the node.
 */
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <nlohmann/json.hpp>

#include "app/radio/spot_connection_ui.h"
#include "radio/rbn_cycle.h"
#include "radio/spot_feed.h"
#include "store/storage/repository.h"
#include "tests/app/radio/spot_ui_support.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/radio/spots/cluster_node.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using Json = nlohmann::ordered_json;
using kavlo::store::storage::Repository;
using kavlo::test::ClusterNode;
using kavlo::test::pump_until;
using kavlo::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Keeps a feed worker active without any network traffic: run() blocks on stop_ for up to an hour,
// far longer than a test lasts.
class IdleWorker : public radio::Worker {
  public:
    void run() override { stop_.wait_for(std::chrono::hours(1)); }
};

// A data root whose slot A points at a node on 127.0.0.1, with a feed whose workers idle.
struct Desk {
    // The settings file has to be on disk before get_settings() reads the repository for the feed.
    // The own call is filled in because a connection test without one is refused.
    explicit Desk(int port) {
        Json nodes = Json::array();
        nodes.push_back(
            Json{{"host", "127.0.0.1"}, {"port", port}, {"profile", "設定なし"}, {"enabled", true}});
        // Four empty, disabled slots follow A, which makes five. Tests reach B as rows[1] and C as
        // rows[2].
        for (int i = 1; i < 5; ++i) nodes.push_back(Json{{"host", ""}, {"port", 7000}, {"enabled", false}});
        std::filesystem::create_directories(root.path() / "config");
        kavlo::test::spit(root.path() / "config" / "rbn.json",
                          radio::rbn_bytes(radio::validate(Json{{"own", "JA1TST"}, {"nodes", nodes}})));
        radio::SpotFeed::Options o;
        o.make_local = [](radio::WorkerSink) { return std::make_shared<IdleWorker>(); };
        o.make_rotation = [](radio::WorkerSink, std::shared_ptr<const radio::RbnData>,
                             std::shared_ptr<radio::RetryBook>) { return std::make_shared<IdleWorker>(); };
        feed = std::make_unique<radio::SpotFeed>(&radio::get_settings(repo), nullptr, std::move(o));
    }
    // Short timings keep a probe to about a second and a half. A test that must catch the probe
    // still waiting for a login prompt passes a longer login time.
    std::unique_ptr<radio::RbnSettingsDialog> open(std::chrono::milliseconds login = 400ms) {
        radio::SpotWindowOptions o;
        o.prompter = &prompter;
        o.feed = feed.get();
        o.probe.duration = 1500ms;
        o.probe.connection.login = login;
        o.probe.connection.batch = 100ms;
        o.probe.connection.receive = 50ms;
        o.probe.connection.dial = 2000ms;
        return std::make_unique<radio::RbnSettingsDialog>(repo, nullptr, o);
    }

    // The order matters for teardown: the feed goes first, since it was given the address of the
    // repository's settings, and the directory goes last.
    TempDir root;
    Repository repo{root.path()};
    kavlo::test::ScriptedPrompter prompter;
    std::unique_ptr<radio::SpotFeed> feed;
};

}  // namespace

class SpotConnectionTest : public QObject {
    Q_OBJECT
  private slots:
    // What the node sends after the login decides the verdict.
    void the_test_tells_skimmer_reports_spots_and_silence_apart() {
        struct Case {
            std::string prompt;
            std::string line;  // sent once the login has arrived; empty: nothing
            QString verdict;
        };
        // The first two lines differ in the spotter: "JA1ZZZ-#" carries the skimmer mark and
        // counts as one RBN report, while plain "JA1ZZZ" is only a spot. The third node stays
        // silent after the login, and the fourth has an empty login prompt.
        const Case cases[] = {
            {"login: ", "DX de JA1ZZZ-#: 14025.0 JA9ONE CW 20 dB 0000Z",
             QStringLiteral("接続成功／RBN受信確認：1件")},
            {"login: ", "DX de JA1ZZZ: 7010.0 JA9TWO <b>599</b> 0000Z",
             QStringLiteral("接続成功／スポット受信（RBN未確認）")},
            {"login: ", "", QStringLiteral("接続成功／RBN受信は未確認")},
            {"", "", QStringLiteral("接続成功／RBN受信は未確認（途中切断・通信詳細を確認）")},
        };
        for (const Case& c : cases) {
            ClusterNode node(1, "", c.prompt);
            Desk desk(node.port());
            auto dialog = desk.open();
            // The argument is the slot index, so 0 tests A. The call returns while the probe is
            // still running, and saving stays disabled until it ends.
            dialog->test(0);
            QVERIFY(dialog->testing());
            QVERIFY(!dialog->save_button->isEnabled());
            if (!c.line.empty()) {
                QVERIFY(
                    node.wait_for([](const ClusterNode::Event& e) { return e.verb == "RECV"; }).has_value());
                node.command("line " + c.line);
            }
            QVERIFY(pump_until([&] { return !dialog->testing(); }));
            QCOMPARE(dialog->status->text(), c.verdict);
            QVERIFY(dialog->log->toPlainText().startsWith(QStringLiteral("A 127.0.0.1:")));
            QVERIFY(dialog->log->toPlainText().endsWith(QStringLiteral("【結果】") + c.verdict));
            QVERIFY(dialog->save_button->isEnabled());
        }
    }

    void an_unreachable_node_is_a_failed_test_and_a_second_test_waits() {
        int port = 0;
        {
            // The node lives only long enough to obtain a port. Leaving the block closes it, so
            // nothing listens there when the dialog connects.
            ClusterNode gone;
            port = gone.port();
        }
        Desk desk(port);
        auto dialog = desk.open();
        dialog->test(0);
        QVERIFY(pump_until([&] { return !dialog->testing(); }));
        QVERIFY(dialog->status->text().startsWith(QStringLiteral("接続失敗：")));
        // Repeated straight after the failure, so the retry wait is still running and the dialog
        // prompts instead of connecting. The single prompt also shows that the failure itself went
        // only to the status line. The remaining seconds vary, so just the start and end of the
        // text are compared.
        dialog->test(0);
        QVERIFY(!dialog->testing());
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("接続テスト"));
        QVERIFY(desk.prompter.seen[0].text.startsWith(QStringLiteral("この接続先への再接続は約")));
        QVERIFY(desk.prompter.seen[0].text.endsWith(QStringLiteral("秒後に可能です。")));
        // The wait is kept in the feed's own retry book under host and port, so the dialog and the
        // feed share it.
        QVERIFY(desk.feed->retries()->get({"127.0.0.1", port}).has_value());
    }

    void a_test_is_refused_while_monitoring_or_with_a_bad_form() {
        ClusterNode node;
        Desk desk(node.port());
        auto dialog = desk.open();
        QObject window;
        desk.feed->subscribe(&window, false, true);
        dialog->test(0);
        desk.feed->unsubscribe(&window);
        // The rotation that is still stopping refuses the test too.
        dialog->test(0);
        // Without this wait the next two calls would be refused for monitoring and never reach the
        // form checks.
        QVERIFY(pump_until([&] { return !desk.feed->has_active(radio::KIND_RBN); }));
        // Slot A is the one tested, yet a bad host in B refuses it: the whole form is validated
        // first.
        dialog->rows[1].enabled->setChecked(true);
        dialog->rows[1].host->setText(QStringLiteral("bad_host"));
        dialog->test(0);
        // B is put back in order so that the next refusal can come only from the empty login call.
        dialog->rows[1].host->clear();
        dialog->rows[1].enabled->setChecked(false);
        dialog->own->setEditText(QString());
        dialog->test(0);
        QVERIFY(!dialog->testing());
        QCOMPARE(desk.prompter.seen.size(), 4);
        QCOMPARE(desk.prompter.seen[0].text, QString::fromUtf8(radio::STOP_MONITORING_FIRST.data()));
        QCOMPARE(desk.prompter.seen[1].text, QString::fromUtf8(radio::STOP_MONITORING_FIRST.data()));
        QCOMPARE(desk.prompter.seen[2].text, QStringLiteral("Bの接続先が不正です。"));
        QCOMPARE(desk.prompter.seen[3].text, QStringLiteral("ログインコールを入力してください。"));
        // No OPEN at the node shows that all four refusals came before any connection was tried.
        QVERIFY(!node.wait_for_verb("OPEN", 200ms).has_value());
        desk.feed->shutdown();
    }

    void closing_during_a_test_hides_at_once_and_ends_the_test() {
        // An empty prompt and a 10 s login time leave the probe waiting when the dialog is closed.
        ClusterNode node(1, "", "");
        Desk desk(node.port());
        auto dialog = desk.open(10s);
        dialog->show();
        dialog->test(0);
        QVERIFY(node.wait_for_verb("OPEN").has_value());
        // Attached before close() so that the signal cannot be missed. The dialog hides
        // immediately, but finished may come later, once the probe has ended; the 3 s limit is
        // well below the login time.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->close();
        QVERIFY(dialog->isHidden());
        QVERIFY(dialog->closing);
        QVERIFY(pump_until([&] { return finished.count() == 1; }, 3s));
        QVERIFY(!dialog->testing());
        QVERIFY(node.wait_for_verb("CLOSED").has_value());
    }

    void saving_validates_the_form_and_refreshes_every_summary() {
        ClusterNode node;
        Desk desk(node.port());
        // Created before the save, so its later text proves that an existing summary follows the
        // change.
        radio::SpotConnection summary(desk.repo);
        QCOMPARE(summary.summary->text(), QStringLiteral("A ／ 60秒ごと ／ JA1TST"));
        auto dialog = desk.open();
        // C is enabled with no host, so the first save must fail with a prompt and leave the
        // dialog usable for the second.
        dialog->rows[2].enabled->setChecked(true);
        dialog->save();
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("RBN設定の保存"));
        QCOMPARE(desk.prompter.seen.last().text, QStringLiteral("Cの接続先を入力してください。"));
        // Surrounding spaces and mixed case in the host are accepted, and the call typed as
        // "ja1xyz" comes back as "JA1XYZ". The summary reads "A→C" because B is disabled and
        // skipped.
        dialog->rows[2].host->setText(QStringLiteral(" Node.Example.ORG "));
        dialog->own->setEditText(QStringLiteral("ja1xyz"));
        dialog->save();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(summary.summary->text(), QStringLiteral("A→C ／ 60秒ごと ／ JA1XYZ"));
        QCOMPARE(std::get<2>(summary.values()), std::string("JA1XYZ"));
    }
};

QTEST_MAIN(SpotConnectionTest)
#include "spot_connection_test.moc"
