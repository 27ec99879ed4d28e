// The entry pages on the entry context alone, without the main window: a repository on a temporary data
// root, a stand-in for the window's side (the active tab and the settings saves) and a scripted prompter.
// Every page meets the window only through the page interface; these tests hold each page to it.

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/entry/contest/contest_page.h"
#include "app/entry/easy/easy_page.h"
#include "app/entry/entry_context.h"
#include "app/entry/free/free_page.h"
#include "app/entry/standard/standard_page.h"
#include "store/refdata/bundled_sync.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::entry::EntryPage;
using kavlo::store::settings::TabKind;
using kavlo::store::settings::Workspace;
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

}  // namespace

class EntryPagesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<kavlo::store::refdata::bundled_sync::ScopedShippedRoot> shipped_;

  private slots:
    // The standard page reads the shipped reference data (location master, countries).
    void initTestCase() {
        shipped_ = std::make_unique<kavlo::store::refdata::bundled_sync::ScopedShippedRoot>(
            fs::path(KAVLO_TEST_DATA).parent_path() / "assets");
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
