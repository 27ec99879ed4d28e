/*
 * Queues alert sounds on a player whose output is a fake that logs files, volumes, overlaps and
 * stops, so no sound card is needed. Requests go in on the test's thread, the event loop is pumped
 * until the player reports the expected state, and the log is compared afterwards. The log is
 * shared with the fake, so it can be read while the player works.
 */
#include <QtTest/QTest>

#include "app/radio/alert_audio_ui.h"
#include "tests/app/radio/spot_ui_support.h"
#include "tests/store/support/store_test_util.h"

using kavlo::radio::AlertPlayer;
using kavlo::test::fake_sound;
using kavlo::test::pump_until;
using kavlo::test::SoundLog;
using namespace std::chrono_literals;

class AlertAudioTest : public QObject {
    Q_OBJECT
  private slots:
    void sounds_play_one_after_another() {
        auto log = std::make_shared<SoundLog>();
        AlertPlayer player(nullptr, fake_sound(log), kavlo::test::shipped_sounds());
        // A volume of 80 reaches the output as 0.8, and the unknown name "anything" falls back to
        // standard.wav.
        player.play(80, "standard");
        player.play(80, "terere");
        player.play(80, "anything");
        QVERIFY(pump_until([&] { return log->files.size() == 3 && !player.active(); }));
        QCOMPARE(log->overlaps, 0);
        QCOMPARE(log->files, (std::vector<std::string>{"standard.wav", "terere.wav", "standard.wav"}));
        QCOMPARE(log->volumes.front(), 0.8);
    }

    void nothing_plays_at_volume_zero() {
        auto log = std::make_shared<SoundLog>();
        AlertPlayer player(nullptr, fake_sound(log), kavlo::test::shipped_sounds());
        player.play(0);
        player.play(-5);
        // Pumping gives a sound that starts late the chance to show up in the log; without it the
        // empty log would prove little.
        kavlo::test::pump_for(50ms);
        QVERIFY(log->files.empty());
        QVERIFY(!player.active());
    }

    // A missing file is heard as nothing: the sounds queued behind it are dropped and the player is
    // free again.
    void a_missing_file_empties_the_queue() {
        // The folder holds standard.wav alone, so the second request fails and takes the valid
        // third one with it.
        kavlo::test::TempDir folder;
        kavlo::test::spit(folder.path() / "standard.wav",
                          *kavlo::test::slurp(kavlo::test::shipped_sounds() / "standard.wav"));
        auto log = std::make_shared<SoundLog>();
        AlertPlayer player(nullptr, fake_sound(log), folder.path());
        player.play(50, "standard");
        player.play(50, "terere");
        player.play(50, "standard");
        QVERIFY(pump_until([&] { return !player.active(); }));
        kavlo::test::pump_for(50ms);
        QCOMPARE(log->files, std::vector<std::string>{"standard.wav"});
        QCOMPARE(player.queued(), std::size_t{0});
        player.play(50, "standard");
        QVERIFY(pump_until([&] { return log->files.size() == 2 && !player.active(); }));
    }

    // An output that reports playing and never stopped: the watchdog (clip length + 2 s) frees the
    // player, and the queue behind it is capped meanwhile.
    void a_stuck_device_is_freed_by_the_watchdog() {
        auto log = std::make_shared<SoundLog>();
        AlertPlayer player(nullptr, fake_sound(log, false), kavlo::test::shipped_sounds());
        // The first request starts at once, MAX_QUEUED_SOUNDS wait behind it and the remaining
        // nine are not kept.
        for (std::size_t i = 0; i < kavlo::radio::MAX_QUEUED_SOUNDS + 10; ++i) player.play(50, "standard");
        QCOMPARE(log->files.size(), std::size_t{1});
        QCOMPARE(player.queued(), kavlo::radio::MAX_QUEUED_SOUNDS);
        // The wait has to be longer than the clip plus the watchdog's 2 s, or the second start is
        // missed.
        QVERIFY(pump_until([&] { return log->files.size() == 2; }, 8s));
        QCOMPARE(log->stops, 1);
        player.stop();
        QCOMPARE(player.queued(), std::size_t{0});
        QVERIFY(!player.active());
    }
};

QTEST_MAIN(AlertAudioTest)
#include "alert_audio_test.moc"
