// The tab row's rules without widgets: the katakana check of the free-radio dialogs, the texts of the
// recent-tab menu and the logbook choice, and the tab that is active after a close.

#include "app/logic/workspace_tabs.h"

#include <QtTest/QTest>
#include <nlohmann/json.hpp>

namespace app = kavlo::app::logic;

// Calls the tab row's text and index functions with literal input and compares the results, with
// no window and no data shared between slots. The katakana and closing tests take their rows from
// the slots ending in _data, by column name, while the two text tests hold their cases inline.
// Tabs for the menu texts are read from JSON by the store's own reader, so they have the form the
// window gets from saved settings.
class WorkspaceTabsTest : public QObject {
    Q_OBJECT
  private slots:
    // The rows sit on the edges of what counts: ァ (U+30A1) to ヶ (U+30F6) in full width, ｦ (U+FF66)
    // to ﾟ (U+FF9F) in half width.
    void katakana_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("katakana");
        QTest::newRow("hiragana and latin") << QStringLiteral("さいたまXX000") << false;
        QTest::newRow("full-width first") << QStringLiteral("ァ") << true;
        QTest::newRow("full-width last") << QStringLiteral("ヶ") << true;
        // The mark is U+30FC, beyond ヶ, so on its own it does not count as katakana.
        QTest::newRow("long vowel mark is not converted") << QStringLiteral("ー") << false;
        QTest::newRow("half-width wo") << QStringLiteral("ｦ") << true;
        QTest::newRow("half-width sound mark") << QStringLiteral("ﾟ") << true;
        QTest::newRow("kanji") << QStringLiteral("埼玉") << false;
        QTest::newRow("mixed") << QStringLiteral("サイタマXX000") << true;
        QTest::newRow("empty") << QString() << false;
    }
    void katakana() {
        QFETCH(QString, text);
        QFETCH(bool, katakana);
        QCOMPARE(app::has_katakana(text.toStdString()), katakana);
    }

    // The layout depends on the kind of tab: a contest shows name, month and call, while free and
    // standard tabs start with a mark in brackets.
    void recent_menu_texts() {
        const auto tab = [](const char* text) {
            return *kavlo::store::settings::read_workspace(nlohmann::ordered_json::parse(text));
        };
        // An event_ym of six digits is split after the year, so 202609 becomes 2026/09.
        QCOMPARE(QString::fromStdString(app::recent_menu_text(
                     tab(R"({"type":"contest","contest_name":"AADX","event_ym":"202609","call":"JE7QWX"})"))),
                 QStringLiteral("AADX 2026/09 - JE7QWX（コンテスト）"));
        // Another year-month is shown as it is.
        QCOMPARE(QString::fromStdString(app::recent_menu_text(
                     tab(R"({"type":"contest","contest_name":"AADX","event_ym":"26"})"))),
                 QStringLiteral("AADX 26 - （コンテスト）"));
        QCOMPARE(QString::fromStdString(app::recent_menu_text(
                     tab(R"({"type":"free","call":"さいたまXX000","free_type":"DCR"})"))),
                 QStringLiteral("[F]さいたまXX000 DCR"));
        // With an empty call the name of the tab kind takes its place after the mark.
        QCOMPARE(QString::fromStdString(app::recent_menu_text(tab(R"({"type":"standard","call":""})"))),
                 QStringLiteral("[A]標準"));
    }

    // The fields are joined in a fixed order. An empty third field shows a placeholder so the
    // columns stay recognisable, and the years keep the order in which they are given.
    void logbook_choice_texts() {
        QCOMPARE(
            QString::fromStdString(app::free_profile_text({"さいたまXX000", "DCR", "", {"2026", "2025"}})),
            QStringLiteral("さいたまXX000 ｜ DCR ｜ （機種名なし） ｜ 2026/2025"));
        QCOMPARE(
            QString::fromStdString(app::free_profile_text({"とうきょうAB1", "特小", "IC-4300", {"2024"}})),
            QStringLiteral("とうきょうAB1 ｜ 特小 ｜ IC-4300 ｜ 2024"));
    }

    // closed is the index before the close and before the number of tabs at that time. remembered
    // and active are positions among the tabs that are left.
    void active_after_close_data() {
        QTest::addColumn<int>("closed");
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("active_closed");
        QTest::addColumn<int>("remembered");  // -1: gone
        QTest::addColumn<int>("active");
        // Closing index 2 of three leaves indexes 0 and 1, so the result is held at 1.
        QTest::newRow("active last of three: the new last") << 2 << 3 << true << -1 << 1;
        QTest::newRow("active middle: the one now in its place") << 1 << 3 << true << -1 << 1;
        QTest::newRow("active first of two") << 0 << 2 << true << -1 << 0;
        // The active tab is not the one closed, so its remembered position decides and the closed
        // index does not.
        QTest::newRow("left of the active: the active by id") << 0 << 3 << false << 1 << 1;
        QTest::newRow("remembered id gone: the first") << 2 << 3 << false << -1 << 0;
    }
    void active_after_close() {
        QFETCH(int, closed);
        QFETCH(int, before);
        QFETCH(bool, active_closed);
        QFETCH(int, remembered);
        QFETCH(int, active);
        // size_t has no negative values, so the -1 of the table has to become an empty optional
        // before the call.
        const std::optional<std::size_t> id_at =
            remembered < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(remembered));
        QCOMPARE(app::active_after_close(static_cast<std::size_t>(closed), static_cast<std::size_t>(before),
                                         active_closed, id_at),
                 static_cast<std::size_t>(active));
    }
};

QTEST_GUILESS_MAIN(WorkspaceTabsTest)
#include "workspace_tabs_test.moc"
