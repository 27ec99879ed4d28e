/*
 * Checks the cluster monitor window from its settings file to its table, log and alert sounds.
 * Desk supplies a temporary repository, a feed with an idle worker by default, a fake sound output
 * and a scripted prompter. A typical test sets conditions, starts the window and hands spots to
 * the feed; matches become table rows and queued sounds, which are read back from the widgets and
 * the shared log. One test puts a real polling worker against a loopback server instead, and
 * steers it through shared atomics.
 */
#include <QtCore/QCryptographicHash>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <atomic>
#include <chrono>
#include <ctime>

#include "app/radio/cluster_monitor_ui.h"
#include "radio/cluster_workers.h"
#include "radio/rbn_settings.h"
#include "radio/spot_feed.h"
#include "store/storage/repository.h"
#include "tests/app/radio/spot_ui_support.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/radio/loopback.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using kavlo::store::storage::Repository;
using kavlo::test::pump_until;
using kavlo::test::SoundLog;
using kavlo::test::TempDir;
using namespace std::chrono_literals;

namespace {

// A worker that does nothing until stopped: the tests hand spots to the feed themselves.
class IdleWorker : public radio::Worker {
  public:
    void run() override { stop_.wait_for(std::chrono::hours(1)); }
};

// Frequency and stamp are fixed, so equal arguments give identical spots, time included; the
// repeated spot in the sequence test relies on that.
radio::Spot domestic(std::string ident, std::string call, std::string mode = "CW", std::string code = "") {
    radio::Spot s;
    s.source = "国内";
    s.ident = std::move(ident);
    s.call = std::move(call);
    s.freq = "7010.0";
    s.mode = std::move(mode);
    s.code = std::move(code);
    s.stamp = "2025-06-01T12:00:00+00:00";
    return s;
}

QByteArray sha256(const std::filesystem::path& file) {
    return QCryptographicHash::hash(QByteArray::fromStdString(*kavlo::test::slurp(file)),
                                    QCryptographicHash::Sha256);
}

struct Desk {
    explicit Desk(radio::SpotFeed::Options feed_options = idle_feed(), const std::string& login = "") {
        // rbn.json has to be in place before the feed and the windows are built, so that the login
        // is there whenever the settings are read.
        if (!login.empty()) {
            std::filesystem::create_directories(root.path() / "config");
            radio::RbnData data{login, radio::DEFAULT_NODES};
            kavlo::test::spit(root.path() / "config" / "rbn.json", radio::rbn_bytes(data));
        }
        feed =
            std::make_unique<radio::SpotFeed>(&radio::get_settings(repo), nullptr, std::move(feed_options));
    }
    static radio::SpotFeed::Options idle_feed() {
        radio::SpotFeed::Options o;
        o.make_local = [](radio::WorkerSink) { return std::make_shared<IdleWorker>(); };
        return o;
    }
    radio::SpotWindowOptions options() {
        radio::SpotWindowOptions o;
        // Prompter and feed go in as raw pointers, so a window has to be destroyed before its
        // Desk; declaring it after the Desk ensures that.
        o.prompter = &prompter;
        o.feed = feed.get();
        o.sound = kavlo::test::fake_sound(sounds);
        o.sounds = kavlo::test::shipped_sounds();
        return o;
    }
    std::unique_ptr<radio::ClusterMonitorDialog> open() {
        return std::make_unique<radio::ClusterMonitorDialog>(repo, nullptr, options());
    }
    // The text takes effect through apply_condition(), which may refuse it. A refused text stays
    // in the field while the values in force do not move.
    static void set(radio::ClusterMonitorDialog& window, radio::ConditionInput* input, const QString& text) {
        input->field->setText(text);
        window.apply_condition(input);
    }
    std::filesystem::path settings_file() const { return root.path() / "config" / "cluster_monitor.json"; }

    // root comes first and feed last: destruction runs backwards, so the feed ends while the
    // repository and its folder still exist.
    TempDir root;
    Repository repo{root.path()};
    std::shared_ptr<SoundLog> sounds = std::make_shared<SoundLog>();
    kavlo::test::ScriptedPrompter prompter;
    std::unique_ptr<radio::SpotFeed> feed;
};

QStringList column(const QTableWidget& table, int c) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) out << table.item(r, c)->text();
    return out;
}

}  // namespace

// "HH:MM:SS" of the instant in JST.
QString jst_time(std::chrono::system_clock::time_point at) {
    // Japan has no daylight saving, so a shift of nine hours and gmtime_r give JST without looking
    // at TZ, which the test changes. 23:30:00 UTC becomes 08:30:00.
    const std::time_t t = std::chrono::system_clock::to_time_t(at + std::chrono::hours(9));
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return QString::fromLatin1(text);
}

class ClusterMonitorTest : public QObject {
    Q_OBJECT
  private slots:
    // The log stamps its lines in JST even on a computer in another zone.
    void log_lines_are_stamped_in_jst() {
        // A null value means TZ was unset, which differs from set but empty; the restore below
        // keeps the two apart.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        tzset();
        Desk desk;
        auto window = desk.open();
        const auto before = std::chrono::system_clock::now();
        window->report("停止中");
        const auto after = std::chrono::system_clock::now();
        const QString last = window->log->toPlainText().section(QLatin1Char('\n'), -1);
        // The zone is put back before the check, because a failing QVERIFY2 returns at once and
        // would leave later tests in the wrong zone.
        if (zone.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", zone);
        }
        tzset();
        // The second may turn while report() runs, so the times before and after are both
        // accepted.
        QVERIFY2(last == jst_time(before) + QStringLiteral(" 停止中") ||
                     last == jst_time(after) + QStringLiteral(" 停止中"),
                 qPrintable(last));
    }

    // The domestic document from a loopback server, polled again and again: the spots cached before
    // the start are listed without sound, the one new match sounds once, and repeated polls of the
    // same document add nothing.
    void domestic_matches_are_listed_once_and_sound_once() {
        const kavlo::test::LoopbackServer server = kavlo::test::LoopbackServer::python();
        // Static, so it outlives the worker, whose fetch function uses its address.
        static const kavlo::net::HttpsClient client(kavlo::test::test_pki().ca.string());
        auto polls = std::make_shared<std::atomic<int>>(0);
        auto go = std::make_shared<std::atomic<bool>>(false);
        const std::string first = server.url("/file/alert_feed_first.xml");
        const std::string next = server.url("/file/alert_feed_next.xml");
        radio::SpotFeed::Options o;
        o.make_local = [=](radio::WorkerSink sink) {
            // Every poll is due at once: the clock of the gate jumps past the interval at each look.
            auto t = std::make_shared<std::atomic<long>>(0);
            auto gate = std::make_shared<radio::PollGate>(
                [t] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*t += 301)); });
            auto fetch = [=](const std::atomic<bool>& cancel) {
                // The first poll returns at once with the first document. Later ones wait until go
                // is set or the worker is cancelled, which keeps the cache at the first document
                // while the window is opened and started.
                const int n = ++*polls;
                while (n > 1 && !*go && !cancel) std::this_thread::sleep_for(5ms);
                if (n > 1) std::this_thread::sleep_for(30ms);
                return radio::fetch_local(&client, n == 1 ? first : next, 15s, &cancel);
            };
            return std::make_shared<radio::LocalWorker>(std::move(sink), radio::SpotFilter{}, gate, fetch);
        };
        Desk desk(o);
        QObject other_window;
        // A second subscriber gets the feed polling before the window exists, so two spots are
        // already cached when the window starts.
        desk.feed->subscribe(&other_window, true, false);
        QVERIFY(pump_until([&] { return desk.feed->snapshot(true, false).size() == 2; }));

        auto window = desk.open();
        Desk::set(*window, window->calls, QStringLiteral("JE7QWX"));
        window->start();
        QVERIFY(window->running);
        QCOMPARE(column(*window->table, 1), QStringList{QStringLiteral("JE7QWX")});
        QVERIFY(desk.sounds->files.empty());

        *go = true;
        // The counter rises as a fetch begins, so five means that fetches two to four, all of the
        // next document, are complete and the repeats have had their chance to add rows.
        QVERIFY(pump_until([&] { return polls->load() >= 5; }));
        QVERIFY(pump_until([&] { return !window->player->active(); }));
        // The condition JE7QWX also takes JE7QWX/P, and the newer spot is placed on top.
        QCOMPARE(column(*window->table, 1),
                 (QStringList{QStringLiteral("JE7QWX/P"), QStringLiteral("JE7QWX")}));
        QCOMPARE(column(*window->table, 0).front(), QStringLiteral("2025-06-01 21:05"));
        QCOMPARE(desk.sounds->files.size(), std::size_t{1});

        // The comment of a node is shown as it was sent, in the cell and in its tooltip.
        const QString markup = QStringLiteral("<b>x</b><img src=x.png>");
        QCOMPARE(window->table->item(0, 8)->text(), markup);
        QVERIFY(kavlo::test::shows_literally(window->table->item(0, 8)->toolTip(), markup));

        window->close();
        QVERIFY(window->closing);
        QCOMPARE(desk.feed->clients().size(), std::size_t{1});
        // Shut down while other_window still lives: it was declared after desk and would otherwise
        // be destroyed before the feed it subscribed to.
        desk.feed->shutdown();
    }

    void an_unreadable_settings_file_is_never_written() {
        Desk desk;
        std::filesystem::create_directories(desk.settings_file().parent_path());
        kavlo::test::spit(desk.settings_file(), "{\"calls\": [\"JE7QWX\"],");
        const QByteArray before = sha256(desk.settings_file());
        auto window = desk.open();
        QVERIFY(window->settings_error);
        QVERIFY(
            window->status->text().startsWith(QStringLiteral("設定を読めません。元ファイルは保持します：")));

        // With the file unreadable the condition cannot be saved, so it is not taken over either:
        // the values stay empty while the typed text remains.
        Desk::set(*window, window->calls, QStringLiteral("JE7QWX"));
        QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("保存エラー"));
        QVERIFY(window->calls->values.empty());
        QCOMPARE(window->calls->field->text(), QStringLiteral("JE7QWX"));
        window->start();
        QVERIFY(!window->running);
        QVERIFY(desk.feed->clients().empty());
        window->close();
        QCOMPARE(sha256(desk.settings_file()), before);
    }

    // The window keeps a refused field's text as typed and the conditions in force as they were.
    void condition_fields_are_saved_as_typed() {
        Desk desk;
        {
            auto window = desk.open();
            // Calls are raised to capitals and the empty entry between the commas is skipped. The
            // codes text on the next line is refused and its condition stays empty.
            Desk::set(*window, window->calls, QStringLiteral("jx1xxx , ,jx2xxx"));
            Desk::set(*window, window->codes, QStringLiteral("JX1XXX、JX2XXX"));
            QCOMPARE(desk.prompter.seen.last().title, QStringLiteral("条件の入力エラー"));
            QCOMPARE(window->state.calls, (std::vector<std::string>{"JX1XXX", "JX2XXX"}));
            window->close();
        }
        // The file carries the raw text beside the parsed values, so reopening brings back the odd
        // spacing.
        const std::string saved = *kavlo::test::slurp(desk.settings_file());
        QVERIFY(saved.find("\"calls_text\": \"jx1xxx , ,jx2xxx\"") != std::string::npos);
        QVERIFY(saved.find("\"codes\": []") != std::string::npos);
        auto again = desk.open();
        QCOMPARE(again->calls->field->text(), QStringLiteral("jx1xxx , ,jx2xxx"));
        QCOMPARE(again->calls->values, (std::vector<std::string>{"JX1XXX", "JX2XXX"}));
    }

    // Three new matches in one delivery play three sounds one after the other; at volume 0 none.
    void each_new_match_sounds_once_in_sequence() {
        for (const int volume : {50, 0}) {
            Desk desk;
            std::filesystem::create_directories(desk.root.path() / "config");
            kavlo::test::spit(desk.root.path() / "config" / "conf.cfg",
                              "{\"alert_volume\": " + std::to_string(volume) + "}\n");
            auto window = desk.open();
            Desk::set(*window, window->calls, QStringLiteral("JA1AAA"));
            Desk::set(*window, window->codes, QStringLiteral("13001"));
            window->start();
            // Three of the five count: JA1AAA and JA1AAA/1 through the call condition, and 13001B
            // through the code 13001. JA9YYY meets neither, and the last repeats the first.
            desk.feed->receive(
                {domestic("1", "JA1AAA"), domestic("2", "JA1AAA/1"), domestic("3", "JA9ZZZ", "SSB", "13001B"),
                 domestic("4", "JA9YYY"), domestic("1", "JA1AAA")},
                true);
            QVERIFY(pump_until([&] { return !window->player->active() && window->player->queued() == 0; }));
            // At volume 0 the wait above ends at once, so this gives a stray sound time to appear.
            kavlo::test::pump_for(30ms);
            QCOMPARE(window->table->rowCount(), 3);
            QCOMPARE(desk.sounds->files.size(), std::size_t(volume > 0 ? 3 : 0));
            QCOMPARE(desk.sounds->overlaps, 0);
        }
    }

    void telnet_monitoring_needs_callsign_conditions_and_the_table_is_bounded() {
        // The login is set, so the refusal below comes from the missing callsign condition and not
        // from missing RBN settings.
        Desk desk(Desk::idle_feed(), "JA1TST");
        auto window = desk.open();
        Desk::set(*window, window->codes, QStringLiteral("13001"));
        window->rbn->setChecked(true);
        window->start();
        QCOMPARE(window->status->text(), QStringLiteral("RBN監視にはSET済みのコールサイン条件が必要です。"));
        QVERIFY(!window->running);
        window->rbn->setChecked(false);
        window->sound->setChecked(false);
        window->start();
        QVERIFY(window->running);

        std::vector<radio::Spot> many;
        for (int i = 0; i < radio::MAX_ALERT_ROWS + 1; ++i) {
            radio::Spot s = domestic("id" + std::to_string(i), "JA1AAA", i % 2 == 0 ? "FT8" : "CW", "13001");
            char stamp[40];
            // One minute per index: i = 61 gives 2025-06-01T01:01 and i = 1440 rolls over to
            // 2025-06-02T00:00. The single day digit serves for i below 12960.
            std::snprintf(stamp, sizeof stamp, "2025-06-0%dT%02d:%02d:00+00:00", 1 + i / 1440, (i / 60) % 24,
                          i % 60);
            s.stamp = stamp;
            many.push_back(s);
        }
        window->include_ft->setChecked(true);
        desk.feed->receive(many, true);
        QCOMPARE(window->table->rowCount(), radio::MAX_ALERT_ROWS);
        // One row too many was sent and the oldest, i = 0, gave way: the last row is i = 1, 00:01
        // UTC, shown as 09:01 JST.
        QCOMPARE(window->table->item(radio::MAX_ALERT_ROWS - 1, 0)->text(),
                 QStringLiteral("2025-06-01 09:01"));

        window->include_ft->setChecked(false);
        // The kept rows, i = 1 to MAX_ALERT_ROWS, alternate between CW and FT8, so half go when FT
        // is switched off, without a new delivery. The count needs MAX_ALERT_ROWS to be even.
        QCOMPARE(window->table->rowCount(), radio::MAX_ALERT_ROWS / 2);
        QVERIFY(!column(*window->table, 3).contains(QStringLiteral("FT8")));
        QVERIFY(desk.sounds->files.empty());
    }
};

QTEST_MAIN(ClusterMonitorTest)
#include "cluster_monitor_test.moc"
