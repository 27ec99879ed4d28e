// The entry pages on the entry context alone, without the main window: a repository on a temporary data
// root, a stand-in for the window's side (the active tab and the settings saves) and a scripted prompter.
// Every page meets the window only through the page interface; these tests hold each page to it.

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/entry/contest/contest_page.h"
#include "app/entry/easy/easy_page.h"
#include "app/entry/entry_context.h"
#include "app/entry/free/free_page.h"
#include "app/entry/standard/standard_page.h"
#include "app/kit/input_guard.h"
#include "store/refdata/bundled_sync.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::EntryPage;
using kavlo::store::settings::TabKind;
using kavlo::store::settings::Workspace;
using kavlo::test::in_view;
using kavlo::test::settle;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(TabKind)

namespace {

Workspace tab(const char* text) { return *kavlo::store::settings::read_workspace(Json::parse(text)); }

// The page's desk: the data root, the tab the page stands on, and the context with the window's side
// played by the desk (the tab is always active; a settings save is counted).
struct PageDesk {
    kavlo::test::TempDir root;
    kavlo::store::storage::Repository repo{root.path()};
    kavlo::store::storage::Settings settings = kavlo::store::settings::validate(
        Json::parse(R"({"confirm_record": false, "location_assist": false})"));
    kavlo::test::ScriptedPrompter prompter;
    Workspace active;
    int saves = 0;
    std::unique_ptr<kavlo::app::entry::EntryContext> context;
    std::unique_ptr<EntryPage> page;

    explicit PageDesk(Workspace tab) : active(std::move(tab)) {
        kavlo::app::entry::ShellLinks links;
        links.active_tab = [this] { return &active; };
        links.save_settings = [this] { ++saves; };
        // 2026-05-03 09:41 JST.
        const auto now = sys_days{2026y / 5 / 3} + hours(0) + minutes(41);
        context = std::make_unique<kavlo::app::entry::EntryContext>(
            repo, settings, [now] { return now; }, prompter, std::move(links));
        page.reset(make(active.kind));
        page->load_workspace(active, true);
    }

    EntryPage* make(TabKind kind) {
        switch (kind) {
            case TabKind::standard:
                return new kavlo::app::entry::StandardPage(*context, QString());
            case TabKind::easy:
                return new kavlo::app::entry::EasyPage(*context);
            case TabKind::free:
                return new kavlo::app::entry::FreePage(*context);
            case TabKind::contest:
                break;
        }
        return new kavlo::app::entry::ContestPage(*context);
    }

    QLineEdit* field(const char* name) const {
        return page->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
};

// The area the fields of `field` scroll in within its entry form.
QScrollArea* field_area(QWidget* field) {
    for (QWidget* up = field->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (up->objectName() == QStringLiteral("fieldScroller")) return qobject_cast<QScrollArea*>(up);
    }
    return nullptr;
}

// The part of the page a 1024x600 screen leaves, less a title bar and a task bar, and the part the
// window's usual 1360x850 leaves.
constexpr QSize LOW_PAGE{1020, 446};
constexpr QSize USUAL_PAGE{1356, 756};

}  // namespace

class EntryPagesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    // The standard page reads the shipped reference data (location master, countries).
    void initTestCase() {
        shipped_ = std::make_unique<kavlo::store::refdata::bundled_sync::ScopedShippedRoot>(
            fs::path(KAVLO_TEST_DATA).parent_path() / "assets");
        // As in the window: a field reached by the keyboard is scrolled into view.
        kavlo::app::kit::install_input_guard();
    }

    // On a low screen the form's fields scroll within the entry group while its main button stays in
    // view below them, and every field Tab reaches is shown whole; on the usual window the fields are
    // shown whole with the button right under them.
    void the_main_button_stays_in_view_data() {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("second_screen");
        QTest::addColumn<QString>("first_field");
        QTest::addColumn<QString>("button");
        const QByteArray standard = R"({"id": "a", "type": "standard", "slot": 1, "call": "JE7QWX",
            "band": "7", "mode": "CW", "my_qth": "仙台市", "rmks2_visible": true})";
        const QByteArray easy = R"({"id": "e", "type": "easy", "slot": 1, "call": "JE7QWX", "band": "430",
            "mode": "FM", "my_qth": "仙台市"})";
        QTest::newRow("standard") << standard << false << QStringLiteral("call")
                                  << QStringLiteral("REC / RETURN\u3000記録");
        QTest::newRow("EASY 1/2") << easy << false << QStringLiteral("band") << QStringLiteral("次へ");
        QTest::newRow("EASY 2/2") << easy << true << QStringLiteral("code") << QStringLiteral("登録");
        QTest::newRow("free radio") << QByteArray(R"({"id": "f", "type": "free", "slot": 1,
            "call": "さいたまXX000", "my_qth": "川口市", "free_type": "CB", "model": ""})")
                                    << false << QStringLiteral("call")
                                    << QStringLiteral("REC / RETURN\u3000記録");
    }
    void the_main_button_stays_in_view() {
        QFETCH(QByteArray, saved);
        QFETCH(bool, second_screen);
        QFETCH(QString, first_field);
        QFETCH(QString, button);
        PageDesk desk(tab(saved.constData()));
        EntryPage& page = *desk.page;
        if (second_screen) {
            desk.field("call")->setText(QStringLiteral("JA1ABC"));
            static_cast<kavlo::app::entry::EasyPage&>(page).next_page();
        }
        QPushButton* main = kavlo::test::primary_button(page, button);
        auto* first = page.findChild<QWidget*>(first_field);

        page.resize(LOW_PAGE);
        kavlo::test::show_and_settle(page);
        QVERIFY(in_view(*main));
        QScrollArea* area = field_area(first);
        QVERIFY(area != nullptr);
        first->setFocus(Qt::TabFocusReason);
        settle();
        for (int step = 0; QApplication::focusWidget() != main; ++step) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(step < 40 && focused != nullptr, qPrintable(button));
            QVERIFY2(in_view(*focused), qPrintable(focused->objectName()));
            QVERIFY(in_view(*main));
            kavlo::test::press_key(page, Qt::Key_Tab);
        }

        page.resize(USUAL_PAGE);
        settle();
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QCOMPARE(area->height(), area->widget()->sizeHint().height());
        QVERIFY(in_view(*main));
        // Right under the fields: nothing but the rows pinned with the button stands between them.
        QVERIFY(main->mapTo(&page, QPoint(0, 0)).y() - area->mapTo(&page, QPoint(0, area->height())).y() <
                3 * main->height());
    }

    // A field shown later (RMKS2) grows the form's area with it where there is room.
    void a_shown_field_grows_the_form() {
        PageDesk desk(tab(R"({"id": "a", "type": "standard", "slot": 1, "call": "JE7QWX", "band": "7",
            "mode": "CW", "my_qth": "仙台市", "rmks2_visible": false})"));
        EntryPage& page = *desk.page;
        page.resize(USUAL_PAGE);
        kavlo::test::show_and_settle(page);
        QLineEdit* rmks2 = desk.field("rmks2");
        QScrollArea* area = field_area(rmks2);
        QVERIFY(area != nullptr);
        const int before = area->height();
        page.findChild<QCheckBox*>(QStringLiteral("rmks2Check"))->setChecked(true);
        settle();
        QVERIFY(area->height() > before);
        QCOMPARE(area->height(), area->widget()->sizeHint().height());
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QVERIFY(in_view(*rmks2));
    }

    // Return walks the standard page's fields from the call to the record; on a low screen each field
    // it reaches is shown whole.
    void return_keeps_the_field_in_view() {
        PageDesk desk(tab(R"({"id": "a", "type": "standard", "slot": 1, "call": "JE7QWX", "band": "7",
            "mode": "CW", "my_qth": "仙台市", "rmks2_visible": true})"));
        EntryPage& page = *desk.page;
        page.resize(LOW_PAGE);
        kavlo::test::show_and_settle(page);
        desk.field("call")->setFocus(Qt::OtherFocusReason);
        kavlo::test::type_keys(page, QStringLiteral("JA1ABC"));
        QStringList walked;
        for (int step = 0; step < 20; ++step) {
            kavlo::test::press_key(page, Qt::Key_Return);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused != nullptr);
            if (focused == desk.field("call")) break;
            walked << focused->objectName();
            QVERIFY2(in_view(*focused), qPrintable(walked.join(QLatin1Char(' '))));
        }
        QCOMPARE(walked.join(QLatin1Char(' ')),
                 QStringLiteral("date time band mode sent received his_qth code "
                                "my_qth remarks rmks2"));
        QVERIFY2(desk.prompter.seen.isEmpty(), qPrintable(desk.prompter.seen.value(0).text));
    }

    // Each page takes a tab of its kind in and gives the same values back, and says its own callsign.
    void each_page_gives_its_tab_back_data() {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QString>("own");
        QTest::newRow("standard") << QByteArray(
                                         R"({"id": "a", "type": "standard", "slot": 2, "call": "JE7QWX",
            "suffix": "P", "band": "7", "mode": "CW", "my_qth": "仙台市", "limited": true,
            "rmks2_visible": true})")
                                  << QStringLiteral("JE7QWX");
        QTest::newRow("EASY") << QByteArray(R"({"id": "e", "type": "easy", "slot": 1, "call": "JE7QWX",
            "suffix": "", "band": "430", "mode": "FM", "my_qth": "仙台市", "limited": true, "rmks2_visible": false})")
                              << QStringLiteral("JE7QWX");
        QTest::newRow("free radio") << QByteArray(
                                           R"({"id": "f", "type": "free", "slot": 1, "call": "さいたまXX000",
            "my_qth": "川口市", "free_type": "CB", "model": ""})")
                                    << QStringLiteral("さいたまXX000");
        QTest::newRow("contest") << QByteArray(
                                        R"({"id": "c", "type": "contest", "call": "JE7QWX", "band": "14",
            "mode": "SSB", "my_qth": "宮城県", "limited": false, "contest_name": "AADX", "event_ym": "202605",
            "own_exchange": "59M"})")
                                 << QStringLiteral("JE7QWX");
    }
    void each_page_gives_its_tab_back() {
        QFETCH(QByteArray, saved);
        QFETCH(QString, own);
        const Workspace given = tab(saved.constData());
        PageDesk desk(given);
        QCOMPARE(desk.page->kind(), given.kind);
        QCOMPARE(desk.page->own_text(), own);
        QVERIFY(desk.page->status_label() != nullptr);
        Workspace back = desk.active;
        desk.page->store_workspace(back);
        QCOMPARE(back, given);
        // Loading SETs the station without saving the settings.
        QCOMPARE(desk.saves, 0);
    }

    // A contact recorded on the standard page goes into the station's log through the context, and the
    // page reports what the window asks of it.
    void the_standard_page_records_without_the_window() {
        PageDesk desk(tab(R"({"id": "a", "type": "standard", "slot": 1, "call": "JE7QWX", "suffix": "P",
            "band": "7", "mode": "CW", "my_qth": "", "limited": false, "rmks2_visible": false})"));
        auto& page = static_cast<kavlo::app::entry::StandardPage&>(*desk.page);
        QCOMPARE(desk.page->search_own(), std::string("JE7QWX"));
        QVERIFY(desk.page->show_all_button() != nullptr);
        page.set_text("call", QStringLiteral("JA1ABC"));
        page.start_qso();
        QCOMPARE(desk.page->entry_date(), std::string("2026-05-03"));
        page.record();
        QVERIFY2(desk.prompter.seen.isEmpty(), qPrintable(desk.prompter.seen.value(0).text));
        const std::string log = kavlo::test::slurp(desk.root / "logbook" / "2026_JE7QWX_P.txt").value_or("");
        QVERIFY2(log.find("| JA1ABC |") != std::string::npos, log.c_str());
        QCOMPARE(desk.context->rows().size(), std::size_t{1});
        QVERIFY(desk.saves >= 1);
    }

    // The first start's answer becomes the station of an amateur page; the free page has no current log.
    void the_first_start_answer_sets_the_station() {
        PageDesk desk(
            tab(R"({"id": "e", "type": "easy", "slot": 1, "call": "", "band": "430", "mode": "FM"})"));
        QVERIFY(!desk.context->station());
        desk.page->take_station("je7qwx");
        QVERIFY(desk.context->station());
        QCOMPARE(desk.context->station()->first, std::string("JE7QWX"));
        QCOMPARE(desk.active.call, std::optional<std::string>("JE7QWX"));
        QCOMPARE(desk.saves, 1);

        PageDesk free(
            tab(R"({"id": "f", "type": "free", "slot": 1, "call": "さいたまXX000", "free_type": "DCR"})"));
        QVERIFY(free.page->show_all_button() == nullptr);
        QCOMPARE(free.page->search_own(), std::string());
    }
};

QTEST_MAIN(EntryPagesTest)
#include "entry_pages_test.moc"
