/*
 * Drives the band display window and its two kinds of panel without a network or a real prompt. A
 * Desk holds a temporary data folder, the repository on it, a scripted prompter and a feed whose
 * local worker is idle or floods. Window tests write any settings file first, then open the
 * window, then push spots through the feed; spots are stored on arrival and drawn later by a
 * timer. Panel tests skip the window, give spots straight to a panel and read back what it drew or
 * listed.
 */
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include "app/radio/band_site_ui.h"
#include "radio/cluster_workers.h"
#include "radio/spot_feed.h"
#include "radio/spot_inbox.h"
#include "store/storage/repository.h"
#include "tests/app/radio/spot_ui_support.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using kavlo::store::storage::Repository;
using kavlo::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Waits on its stop signal for up to an hour and delivers nothing, so the spots in a test are just
// those it passes to receive().
class IdleWorker : public radio::Worker {
  public:
    void run() override { stop_.wait_for(std::chrono::hours(1)); }
};

// A stamp `ago` before now, in the spots' format.
std::string stamp_ago(std::chrono::seconds ago) {
    using namespace std::chrono;
    // Cut to whole seconds first, so that the day and the time of day split without a remainder.
    // system_clock counts in UTC, which is why the text can end in a fixed +00:00.
    const auto t = floor<seconds>(system_clock::now() - ago);
    const auto day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(t - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

radio::Spot spot(std::string call, std::string freq, std::string mode, std::chrono::seconds ago,
                 std::string comment = "") {
    radio::Spot s;
    s.source = "国内";
    // Built before call and freq are moved from below. Two spots of the same call on the same
    // frequency therefore share one ident.
    s.ident = call + freq;
    s.call = std::move(call);
    s.freq = std::move(freq);
    s.mode = std::move(mode);
    s.stamp = stamp_ago(ago);
    s.reporter = "JA1RPT";
    s.comment = std::move(comment);
    return s;
}

// Hands over more spots at once than the feed's hand-over holds, then waits to be stopped.
class FloodWorker : public radio::Worker {
  public:
    explicit FloodWorker(radio::WorkerSink sink) : sink_(std::move(sink)) {}
    void run() override {
        std::vector<radio::Spot> flood;
        // Seven more than INBOX_SPOTS in a single hand-over, so the number dropped is 7 whatever
        // the limit is. The calls repeat after 26.
        for (std::size_t i = 0; i < radio::INBOX_SPOTS + 7; ++i)
            flood.push_back(spot("JA1F" + std::to_string(i % 26), "7010.0", "CW", std::chrono::seconds(60)));
        sink_.spots(std::move(flood), true);
        stop_.wait_for(std::chrono::hours(1));
    }

  private:
    radio::WorkerSink sink_;
};

// Members are destroyed in reverse order, so the feed, which was given a pointer to settings
// obtained through repo, goes before repo and the folder under it. Windows from open() receive raw
// pointers to prompter and feed and must not outlive the Desk.
struct Desk {
    explicit Desk(bool flood = false) {
        radio::SpotFeed::Options o;
        o.make_local = [flood](radio::WorkerSink sink) -> std::shared_ptr<radio::Worker> {
            if (flood) return std::make_shared<FloodWorker>(std::move(sink));
            return std::make_shared<IdleWorker>();
        };
        feed = std::make_unique<radio::SpotFeed>(&radio::get_settings(repo), nullptr, std::move(o));
    }
    std::unique_ptr<radio::BandSiteDialog> open() {
        radio::SpotWindowOptions o;
        o.prompter = &prompter;
        o.feed = feed.get();
        return std::make_unique<radio::BandSiteDialog>(repo, nullptr, o);
    }
    std::filesystem::path settings_file() const { return root.path() / "config" / "band_site.json"; }
    void write_settings(const std::string& bytes) {
        std::filesystem::create_directories(settings_file().parent_path());
        kavlo::test::spit(settings_file(), bytes);
    }

    TempDir root;
    Repository repo{root.path()};
    kavlo::test::ScriptedPrompter prompter;
    std::unique_ptr<radio::SpotFeed> feed;
};

// (row, column) of each panel in the grid, in the selection's order.
std::vector<std::pair<int, int>> places(radio::BandSiteDialog& window) {
    std::vector<std::pair<int, int>> out;
    for (const std::string& key : window.selected) {
        int row = 0, column = 0, rows = 0, columns = 0;
        window.grid->getItemPosition(window.grid->indexOf(window.panels.at(key)), &row, &column, &rows,
                                     &columns);
        out.emplace_back(row, column);
    }
    return out;
}

}  // namespace

class BandSiteTest : public QObject {
    Q_OBJECT
  private slots:
    void the_settings_file_selects_panels_in_the_fixed_order() {
        struct Case {
            std::string file;
            std::vector<std::string> selected;
            QString scope;
        };
        // In the first case the unknown 99 is dropped and 14 comes before 7-FT although the file
        // has them the other way round. In the second, twelve keys are cut to the first eight in
        // band order, so 28, 50, 144 and 5600-FT fall out, and the scope JA is read as すべて.
        const Case cases[] = {
            {"{\"bands\": [\"7-FT\", \"14\", \"99\"], \"scope\": \"dx\"}",
             {"14", "7-FT"},
             QStringLiteral("DX局のみ")},
            {"{\"bands\": [\"5600-FT\", \"7\", \"1.8\", \"3.5\", \"10\", \"14\", \"18\", \"21\", \"24\", "
             "\"28\", \"50\", "
             "\"144\"], \"scope\": \"JA\"}",
             {"1.8", "3.5", "7", "10", "14", "18", "21", "24"},
             QStringLiteral("すべて")},
            {"", {"7"}, QStringLiteral("すべて")},
        };
        for (const Case& c : cases) {
            Desk desk;
            if (!c.file.empty()) desk.write_settings(c.file);
            auto window = desk.open();
            QVERIFY(!window->settings_error);
            QCOMPARE(window->selected, c.selected);
            QCOMPARE(window->scope->currentText(), c.scope);
            QCOMPARE(window->panels.size(), c.selected.size());
        }
    }

    void panels_are_laid_out_in_rows_of_at_most_four() {
        // The number of columns follows from the count: three panels share one row, four form two
        // rows of two, five split into three and two, and eight fill two rows of four. A row is
        // filled from the left before the next one begins.
        const std::pair<std::vector<std::string>, std::vector<std::pair<int, int>>> cases[] = {
            {{"7", "14", "21"}, {{0, 0}, {0, 1}, {0, 2}}},
            {{"7", "14", "21", "28"}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
            {{"7", "14", "21", "28", "50"}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}},
            {{"1.8", "3.5", "7", "10", "14", "18", "21", "7-FT"},
             {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        };
        for (const auto& [keys, expected] : cases) {
            Desk desk;
            auto window = desk.open();
            // Assigning selected touches no widget; rebuild() makes panels and grid agree with it,
            // and places() relies on both.
            window->selected = keys;
            window->rebuild();
            QCOMPARE(places(*window), expected);
        }
    }

    void a_file_that_is_not_json_stays_as_it_was() {
        Desk desk;
        desk.write_settings("bands = 14\n");
        {
            // The inner block destroys the window before the file is read, so a write on closing
            // or in the destructor would be caught too.
            auto window = desk.open();
            QVERIFY(window->settings_error);
            QCOMPARE(window->selected, std::vector<std::string>{"7"});
            QVERIFY(window->status->text().startsWith(
                QStringLiteral("設定を読めません。元ファイルを保持します：")));
            // The band button and the scope still work in memory after a failed load, but neither
            // change may reach the file.
            window->buttons.at("14")->click();
            QCOMPARE(window->selected, (std::vector<std::string>{"7", "14"}));
            window->scope->setCurrentIndex(2);
            window->close();
        }
        QCOMPARE(*kavlo::test::slurp(desk.settings_file()), std::string("bands = 14\n"));
    }

    void a_ninth_panel_is_refused_and_changes_are_saved() {
        Desk desk;
        desk.write_settings("{\"bands\": [\"1.8\", \"3.5\", \"7\", \"10\", \"14\", \"18\", \"21\", \"24\"]}");
        auto window = desk.open();
        // With eight keys chosen the click yields one message, the button goes back to unchecked
        // and the selection keeps its size.
        window->buttons.at("28-FT")->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("バンド選択"));
        QCOMPARE(desk.prompter.seen[0].text, QStringLiteral("通常とFTを合わせて8枠までです。"));
        QVERIFY(!window->buttons.at("28-FT")->isChecked());
        QCOMPARE(window->selected.size(), std::size_t{8});

        // Dropping 1.8 frees a place, so the same button is now accepted and 28-FT joins at the
        // end of the saved list.
        window->buttons.at("1.8")->click();
        window->buttons.at("28-FT")->click();
        window->close();
        const std::string saved = *kavlo::test::slurp(desk.settings_file());
        QVERIFY(saved.rfind("{\n  \"bands\": [\n    \"3.5\",", 0) == 0);
        QVERIFY(saved.find("\"28-FT\"\n  ],\n  \"scope\": \"all\",\n  \"local\": true,\n  \"rbn\": false,") !=
                std::string::npos);
    }

    void spots_arrive_only_while_started() {
        Desk desk;
        auto window = desk.open();
        const std::vector<radio::Spot> batch{spot("JA1AAA", "7010.0", "CW", 60s),
                                             spot("JA1BBB", "7074.3", "FT8", 60s)};
        desk.feed->receive(batch, true);
        QCOMPARE(window->store.size(), std::size_t{0});
        window->start();
        QVERIFY(window->running);
        QCOMPARE(window->status->text(), QStringLiteral("受信中。情報がないバンドには局を表示しません。"));
        desk.feed->receive(batch, true);
        QCOMPARE(window->store.size(), std::size_t{2});
        // Stopping ends the subscription but keeps what was stored; emptying the store takes
        // clear().
        window->stop();
        QVERIFY(desk.feed->clients().empty());
        QCOMPARE(window->store.size(), std::size_t{2});
        window->clear();
        QCOMPARE(window->store.size(), std::size_t{0});
    }

    // Batches faster than the redraw interval are drawn together, once the interval has passed.
    void spots_in_quick_succession_are_drawn_together() {
        Desk desk;
        auto window = desk.open();
        window->start();
        const int before = window->redraws;
        // The loop does not return to the event loop, so the redraw timer cannot fire here: the
        // store grows to 50 while the redraw count stands still.
        for (int i = 0; i < 50; ++i)
            desk.feed->receive({spot("JA1Q" + std::to_string(i), "7010.0", "CW", 60s)}, true);
        QCOMPARE(window->store.size(), std::size_t{50});
        QCOMPARE(window->redraws, before);
        QTRY_COMPARE(window->redraws, before + 1);
        // An inactive timer means that no second redraw is pending, so the fifty spots cost one.
        QVERIFY(!window->redraw->isActive());
    }

    // Spots the hand-over had to drop on their way to the window are counted in its status line.
    void dropped_spots_are_counted_in_the_status_line() {
        Desk desk(true);
        auto window = desk.open();
        window->start();
        QTRY_COMPARE(desk.feed->dropped_spots(), std::uint64_t{7});
        QTRY_COMPARE(window->status->text(),
                     QStringLiteral("受信中。情報がないバンドには局を表示しません。"
                                    "（受信が速すぎるため古いスポット7件を表示せずに破棄）"));
        window->stop();
        QCOMPARE(window->status->text(), QStringLiteral("停止中"));
    }

    // 25 stations on a 7 MHz panel with room for ten lines: the ten newest, by frequency, and the rest
    // counted in one line whose tooltip lists them.
    void a_band_panel_draws_what_fits_and_counts_the_rest() {
        radio::BandPanel panel(radio::DISPLAY_BANDS[2]);
        const int line = panel.line_height();
        // The extra half line leaves too little room for an eleventh row, so the expected ten do
        // not hang on a pixel of rounding.
        panel.resize(400, 47 + 10 * line + line / 2 + 30);
        std::vector<radio::Spot> spots;
        for (int i = 0; i < 25; ++i) {
            // The newest (i = 24) lies lowest in frequency, so newness and frequency disagree.
            char freq[16];
            // i = 0 gives 7190.0 kHz and an age of 600 s, i = 24 gives 7022.0 kHz and an age of
            // 360 s.
            std::snprintf(freq, sizeof freq, "%d.0", 7190 - 7 * i);
            spots.push_back(spot("JA1S" + std::string(1, static_cast<char>('A' + i)), freq, "CW",
                                 std::chrono::seconds(600 - 10 * i)));
        }
        panel.set_spots(spots);
        // grab() paints the panel without showing it on screen; the hit areas are read after that
        // paint.
        const QImage image = panel.grab().toImage();
        QVERIFY(!image.isNull());
        const auto& hits = panel.hits();
        QCOMPARE(hits.size(), std::size_t{11});
        QStringList lines;
        for (std::size_t i = 0; i < 10; ++i) lines << hits[i].text;
        QStringList expected;
        // i = 24 down to 15 are the ten newest, from .022 for JA1SY up to .085 for JA1SP, so lines
        // sorted by frequency run against the order of insertion.
        for (int i = 24; i >= 15; --i) {
            char text[64];
            std::snprintf(text, sizeof text, ".%03d  CW  JA1S%c", 190 - 7 * i, 'A' + i);
            expected << QString::fromLatin1(text);
        }
        QCOMPARE(lines, expected);
        QCOMPARE(hits[10].text, QStringLiteral("他 15局（ここにマウスを置く）"));
        // The fifteen left over are i = 0 to 14. The tooltip opens with i = 14, the newest and
        // lowest of them: 7190 - 98 = 7092 kHz, written as 7.0920 MHz.
        QCOMPARE(hits[10].tooltip.count(QStringLiteral(" MHz  CW")), 15);
        QVERIFY(hits[10].tooltip.startsWith(QStringLiteral("JA1SO  7.0920 MHz  CW")));
        for (std::size_t i = 1; i < 10; ++i) QVERIFY(hits[i].area.top() >= hits[i - 1].area.bottom());
    }

    void ft_cards_group_by_ten_kilohertz_and_show_texts_as_sent() {
        radio::FtPanel panel(radio::DISPLAY_BANDS[2]);
        // Frequencies are rounded to the nearest 10 kHz, not cut: 7074.3 goes to 7.07 and 7075.6
        // to 7.08, which is why two spots 1.3 kHz apart get a card each.
        const radio::Spot a = spot("JA1AAA", "7074.3", "FT8", 120s, "<b>x</b><img src=x.png>");
        const radio::Spot b = spot("JA1BBB", "7075.6", "FT8", 60s);
        panel.set_spots({a, b});
        QStringList headers;
        for (const auto& [key, card] : panel.cards) headers << card.header->text();
        QCOMPARE(headers, (QStringList{QStringLiteral("7.07 MHz台 ｜ FT8 ｜ 1局"),
                                       QStringLiteral("7.08 MHz台 ｜ FT8 ｜ 1局")}));
        QCOMPARE(panel.title->text(), QStringLiteral("7-FT  ·  2局"));
        // isHidden() reads the label's own flag; isVisible() would be false in any case because
        // the panel is not shown.
        QVERIFY(panel.empty->isHidden());
        QTableView* table = panel.cards.begin()->second.table;
        const QAbstractItemModel& rows = *table->model();
        QCOMPARE(rows.index(0, 0).data().toString(), QStringLiteral("JA1AAA"));
        QCOMPARE(rows.index(0, 1).data().toString(), QStringLiteral("7.0743"));
        QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), QStringLiteral("コールサイン"));
        const QString tip = rows.index(0, 0).data(Qt::ToolTipRole).toString();
        QVERIFY(kavlo::test::shows_literally(tip, QStringLiteral("<b>x</b><img src=x.png>")));

        // A card whose rows did not change keeps its table and is not filled again (the reader's
        // place stays).
        QSignalSpy refilled(table->model(), &QAbstractItemModel::modelReset);
        // The same spots in the other order: the 7.07 card must keep its table pointer and its
        // model must not reset.
        panel.set_spots({b, a});
        QCOMPARE(panel.cards.begin()->second.table, table);
        QCOMPARE(refilled.count(), 0);
        panel.set_spots({});
        QVERIFY(panel.cards.empty());
        QVERIFY(!panel.empty->isHidden());
    }

    // A card of hundreds of stations is filled with the header's fitting off and fitted once after:
    // the callsign column still fits the newest station's call, after every refill.
    void ft_card_columns_fit_the_newest_calls_after_each_fill() {
        radio::FtPanel panel(radio::DISPLAY_BANDS[2]);
        std::vector<radio::Spot> spots;
        // These 300 stations are 600 to 899 s old and share the 7.07 card, so a spot a few seconds
        // old takes row 0.
        for (int i = 0; i < 300; ++i)
            spots.push_back(
                spot("JA1A" + std::to_string(i), "7074.1", "FT8", 600s + std::chrono::seconds(i)));
        // Takes the first row as the newest station and wants its column strictly wider than the
        // bare text, with ResizeToContents back in force after the fill.
        const auto fits = [&](const QString& call) {
            QTableView* table = panel.cards.begin()->second.table;
            QHeaderView* header = table->horizontalHeader();
            QCOMPARE(table->model()->index(0, 0).data().toString(), call);
            QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
            QVERIFY2(header->sectionSize(0) > table->fontMetrics().horizontalAdvance(call),
                     qPrintable(QString::number(header->sectionSize(0))));
        };
        spots.push_back(spot("JA1ABC/QRP/MM", "7074.2", "FT8", 5s));
        panel.set_spots(spots);
        fits(QStringLiteral("JA1ABC/QRP/MM"));
        // A longer call than the last one: the width has to grow again at the second fill, which a
        // single fit at creation would not give.
        spots.push_back(spot("JA1ABC/QRP/MM/PORTABLE", "7074.2", "FT8", 1s));
        panel.set_spots(spots);
        fits(QStringLiteral("JA1ABC/QRP/MM/PORTABLE"));
    }
};

QTEST_MAIN(BandSiteTest)
#include "band_site_test.moc"
