/*
 * Checks how windows and dialogs are sized and placed so that they stay on a screen and remain
 * usable. The table-driven part feeds saved JSON records and lists of screen areas to `fitted`,
 * which needs no window. The other tests show real widgets, let pending events settle and then
 * read the geometry, since placing and wrapping happen around the show. `SampleDialog` supplies
 * dialogs larger or smaller than the screen, to see when the content moves into a scroll area and
 * what minimum size results. Tests with real windows take their limits from the screen they run on
 * instead of fixed numbers.
 */
#include "app/kit/window_geometry.h"

#include <QtGui/QExposeEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "tests/app/support/widget_support.h"

using kavlo::app::kit::SafeDialog;
using Json = nlohmann::ordered_json;

namespace {

const QRect PRIMARY(0, 0, 1920, 1040);
// The same size as the default that the `fitted` table expects when it passes no size of its own.
const QSize DEFAULT_SIZE_FOR_TEST(1360, 850);
// Starts exactly where `PRIMARY` ends, so a record can straddle the border at x = 1920.
const QRect SECOND(1920, 0, 1920, 1040);

// A tool dialog as subclasses build them: the whole layout and the size in the constructor.
class SampleDialog : public SafeDialog {
  public:
    // `own_scroll` has to be stored before the first show, when the dialog decides whether to wrap
    // its content. The minimum size of `content` is what makes the layout too big for a small
    // screen, while `size` is the size the dialog asks for.
    SampleDialog(QSize content, QSize size, bool own_scroll = false) {
        own_scroll_area_ = own_scroll;
        auto* layout = new QVBoxLayout(this);
        top = new QLabel(QStringLiteral("上端"));
        layout->addWidget(top);
        content_widget = new QLabel(QStringLiteral("本文"));
        content_widget->setMinimumSize(content);
        layout->addWidget(content_widget);
        resize(size);
    }
    QLabel* top = nullptr;
    QLabel* content_widget = nullptr;
};

QRect first_area(const QWidget& widget) { return kavlo::app::kit::areas(&widget).front(); }

// `Json` keeps its keys in insertion order, so comparing this text also checks the order in which
// a record is written.
QString text(const Json& value) { return QString::fromStdString(value.dump()); }

bool inside(const QRect& outer, const QRect& inner) { return outer.contains(inner); }

}  // namespace

class WindowGeometryTest : public QObject {
    Q_OBJECT
  private slots:
    void fitted_data() {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QList<QRect>>("areas");
        QTest::addColumn<QRect>("expected");
        const QList<QRect> one{PRIMARY};
        // The default 1360x850 centred on 1920x1040: (1920 - 1360) / 2 = 280 and (1040 - 850) / 2
        // = 95. Each unusable record must end here, as if nothing had been saved.
        const QRect centred_default(280, 95, 1360, 850);
        QTest::newRow("no record") << QByteArray("null") << one << centred_default;
        QTest::newRow("empty record") << QByteArray("{}") << one << centred_default;
        QTest::newRow("not an object") << QByteArray("[100,100,800,600]") << one << centred_default;
        QTest::newRow("x is a fraction")
            << QByteArray(R"({"x":10.5,"y":100,"width":800,"height":600})") << one << centred_default;
        // A whole value is not enough: 100.0 is stored as a floating-point number, and the record
        // is refused as it is for 10.5.
        QTest::newRow("x is a whole float")
            << QByteArray(R"({"x":100.0,"y":100,"width":800,"height":600})") << one << centred_default;
        // A JSON boolean must not pass as the number 1.
        QTest::newRow("width is true")
            << QByteArray(R"({"x":100,"y":100,"width":true,"height":600})") << one << centred_default;
        QTest::newRow("y is text") << QByteArray(R"({"x":100,"y":"100","width":800,"height":600})") << one
                                   << centred_default;
        QTest::newRow("height missing")
            << QByteArray(R"({"x":100,"y":100,"width":800})") << one << centred_default;
        QTest::newRow("width zero") << QByteArray(R"({"x":100,"y":100,"width":0,"height":600})") << one
                                    << centred_default;
        // The limit itself is refused in both directions; the row with 9999999 below shows that
        // one less is still accepted.
        QTest::newRow("x at the limit")
            << QByteArray(R"({"x":10000000,"y":100,"width":800,"height":600})") << one << centred_default;
        QTest::newRow("x at minus the limit")
            << QByteArray(R"({"x":-10000000,"y":100,"width":800,"height":600})") << one << centred_default;
        // The width is cut from 2000 to 1920, which leaves x = 0 as the only place where it fits.
        // The height of 900 from y = 100 ends at 1000, inside 1040, so y stays.
        QTest::newRow("too large") << QByteArray(R"({"x":100,"y":100,"width":2000,"height":900})") << one
                                   << QRect(0, 100, 1920, 900);
        // Raised to the default minimum of 640x420; the position is kept because the larger window
        // still fits.
        QTest::newRow("too small") << QByteArray(R"({"x":100,"y":100,"width":300,"height":200})") << one
                                   << QRect(100, 100, 640, 420);
        // With no overlap the position is given up but the size is kept: (1920 - 800) / 2 = 560
        // and (1040 - 600) / 2 = 220.
        QTest::newRow("off every screen")
            << QByteArray(R"({"x":5000,"y":5000,"width":800,"height":600,"maximized":false})") << one
            << QRect(560, 220, 800, 600);
        QTest::newRow("partly above and left")
            << QByteArray(R"({"x":-100,"y":-50,"width":800,"height":600})") << one << QRect(0, 0, 800, 600);
        // Still overlapping, so it is pushed back only as far as needed: 1920 - 800 = 1120 and
        // 1040 - 600 = 440.
        QTest::newRow("hanging over the right edge")
            << QByteArray(R"({"x":1500,"y":900,"width":800,"height":600})") << one
            << QRect(1120, 440, 800, 600);
        // These values pass the limit and are then cut to the whole screen; sums such as x + width
        // have to stay within the integer range on the way.
        QTest::newRow("huge within the limit")
            << QByteArray(R"({"x":-9999999,"y":-9999999,"width":9999999,"height":9999999})") << one
            << QRect(0, 0, 1920, 1040);
        // From x = 2000 to 3200 the window lies within the second screen, which ends at 3840, so
        // nothing changes.
        QTest::newRow("mostly on the second screen")
            << QByteArray(R"({"x":2000,"y":100,"width":1200,"height":800})") << QList<QRect>{PRIMARY, SECOND}
            << QRect(2000, 100, 1200, 800);
        // The same record with one screen left no longer overlaps anything and is centred with its
        // size kept: (1920 - 1200) / 2 = 360.
        QTest::newRow("second screen removed")
            << QByteArray(R"({"x":2000,"y":100,"width":1200,"height":800})") << one
            << QRect(360, 120, 1200, 800);
        // From 1620 to 2220 the window covers 300 pixels of each screen. The first area wins the
        // tie, the width grows from 600 to the minimum of 640, and 1920 - 640 gives x = 1280.
        QTest::newRow("equal overlap: the primary screen wins")
            << QByteArray(R"({"x":1620,"y":100,"width":600,"height":500})") << QList<QRect>{PRIMARY, SECOND}
            << QRect(1280, 100, 640, 500);
        QTest::newRow("off screen: centred on the primary screen")
            << QByteArray(R"({"x":9000,"y":9000,"width":800,"height":600})") << QList<QRect>{PRIMARY, SECOND}
            << QRect(560, 220, 800, 600);
        QTest::newRow("unusable areas dropped")
            << QByteArray("null") << QList<QRect>{QRect(0, 0, 0, 900), PRIMARY} << centred_default;
        // The only area has no height and is dropped; the default size is then cut to the 800x600
        // that takes its place.
        QTest::newRow("no usable area: 800x600 fallback")
            << QByteArray("null") << QList<QRect>{QRect(0, 0, 1920, 0)} << QRect(0, 0, 800, 600);
        // The record is fitted into the 800x600 fallback: at the minimum size it ends at 740 and
        // 520, so its position holds.
        QTest::newRow("no areas at all") << QByteArray(R"({"x":100,"y":100,"width":300,"height":200})")
                                         << QList<QRect>{} << QRect(100, 100, 640, 420);
        // A size saved on a small screen is not carried to a larger one; one from a larger screen is cut.
        QTest::newRow("saved on a small screen")
            << QByteArray(
                   R"({"x":0,"y":0,"width":1024,"height":552,"screen_width":1024,"screen_height":600})")
            << one << centred_default;
        // One smaller dimension is enough to discard the record: 1600 is less than 1920, although
        // 1200 is more than 1040.
        QTest::newRow("saved on a screen only narrower")
            << QByteArray(
                   R"({"x":0,"y":0,"width":1500,"height":1000,"screen_width":1600,"screen_height":1200})")
            << one << centred_default;
        // An equal screen counts as not smaller, so position and size come back exactly.
        QTest::newRow("saved on a screen of this size")
            << QByteArray(
                   R"({"x":10,"y":20,"width":1024,"height":552,"screen_width":1920,"screen_height":1040})")
            << one << QRect(10, 20, 1024, 552);
        QTest::newRow("saved on a larger screen")
            << QByteArray(
                   R"({"x":0,"y":0,"width":2500,"height":1400,"screen_width":2560,"screen_height":1440})")
            << one << QRect(0, 0, 1920, 1040);
        // The minimum of 640x420 gives way to the area; otherwise the window would be larger than
        // its screen.
        QTest::newRow("area smaller than the minimum")
            << QByteArray("null") << QList<QRect>{QRect(10, 20, 500, 400)} << QRect(10, 20, 500, 400);
    }

    void fitted() {
        QFETCH(QByteArray, saved);
        QFETCH(QList<QRect>, areas);
        QFETCH(QRect, expected);
        QCOMPARE(kavlo::app::kit::fitted(Json::parse(saved.toStdString()), areas), expected);
    }

    void fitted_uses_the_given_sizes() {
        // A safe dialog fits with its own size as default and a minimum capped by it.
        QCOMPARE(kavlo::app::kit::fitted(Json(), {PRIMARY}, QSize(350, 200), QSize(350, 200)),
                 QRect(785, 420, 350, 200));
        // A usable record that is too small grows to the minimum given, 400x280, and not to the
        // default of 900x700.
        QCOMPARE(kavlo::app::kit::fitted(Json::parse(R"({"x":0,"y":0,"width":100,"height":100})"), {PRIMARY},
                                         QSize(900, 700), QSize(400, 280)),
                 QRect(0, 0, 400, 280));
        // The areas come shrunk by the frame; the screen they stand for is the record's screen.
        const QMargins frame(4, 30, 4, 4);
        const Json same = Json::parse(
            R"({"x":100,"y":100,"width":1024,"height":552,"screen_width":1920,"screen_height":1040})");
        // The area handed in is 1912x1006 at (4, 30). Passing the frame as well lets the full
        // 1920x1040 be worked out again and compared with the record's screen size.
        QCOMPARE(kavlo::app::kit::fitted(same, {PRIMARY.marginsRemoved(frame)}, DEFAULT_SIZE_FOR_TEST,
                                         QSize(640, 420), frame),
                 QRect(100, 100, 1024, 552));
    }

    // A window is placed with its frame inside the screen: before the window manager has framed it,
    // with the frame of a window it has framed; and when it frames it later and the title bar is off
    // the screen, the window is placed again.
    void a_window_never_opens_with_its_title_bar_off_screen() {
        const QMargins frame(5, 28, 5, 5);
        QSet<const QWidget*> framed;
        // The replaced source reports a frame only for widgets in `framed`, so inserting a pointer
        // plays the part of the window manager framing that window. The earlier source is kept to
        // be put back at the end.
        const auto previous = kavlo::app::kit::set_frame_source(
            [&](const QWidget* w) { return framed.contains(w) ? frame : QMargins(); });
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        {
            QWidget main_window;
            main_window.resize(300, 200);
            kavlo::test::show_and_settle(main_window);
            // The dialog below has no frame of its own yet; with this window framed, its frame is
            // used as the estimate.
            framed.insert(&main_window);
            SampleDialog dialog(QSize(100, 50), QSize(2500, 1900));  // larger than the screen
            kavlo::test::show_and_settle(dialog);
            QCOMPARE(dialog.geometry(), screen.marginsRemoved(frame));
            QVERIFY(kavlo::app::kit::title_bar_reachable(&dialog));
            // Taken out before the window is destroyed, so the set holds no dangling pointer and
            // the next dialog finds no frame to borrow.
            framed.remove(&main_window);
        }
        SampleDialog alone(QSize(100, 50), QSize(2500, 1900));
        kavlo::test::show_and_settle(alone);
        QCOMPARE(alone.geometry(), screen);  // nothing framed yet: no frame to keep room for
        framed.insert(&alone);
        // The content fills the screen from its top edge, so a title bar of 28 pixels now lies
        // above it.
        QVERIFY(!kavlo::app::kit::title_bar_reachable(&alone));
        // Framed where it stands: the window does not move; its native window is exposed.
        QExposeEvent exposed(QRegion(QRect(QPoint(), alone.size())));
        QCoreApplication::sendEvent(alone.windowHandle(), &exposed);
        kavlo::test::settle();
        // The exposure is what made the dialog look at its frame again; it now leaves 28 pixels at
        // the top and 5 on the other sides.
        QCOMPARE(alone.geometry(), screen.marginsRemoved(frame));
        QVERIFY(kavlo::app::kit::title_bar_reachable(&alone));
        // Placed with its own frame, it stays where the user moves it.
        alone.move(screen.x() - 50, screen.y() + 40);
        kavlo::test::settle();
        // Unreachable again, since the window sticks out 50 pixels to the left, and yet it was not
        // pulled back: the correction for a late frame must not fight the user.
        QVERIFY(!kavlo::app::kit::title_bar_reachable(&alone));
        kavlo::app::kit::set_frame_source(previous);
    }

    // The row of buttons that ends a dialog stays in view when the rest has to scroll, a line that
    // separates its groups of buttons included.
    void the_button_row_stays_below_the_scrolling_part_data() {
        QTest::addColumn<bool>("line");
        QTest::newRow("buttons") << false;
        QTest::newRow("buttons and a separating line") << true;
    }
    void the_button_row_stays_below_the_scrolling_part() {
        QFETCH(bool, line);
        SampleDialog dialog(QSize(2400, 1800), QSize(2500, 1900));
        auto* row = new QHBoxLayout;
        row->addWidget(new QPushButton(QStringLiteral("削除…")));
        row->addStretch(1);
        if (line) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::VLine);
            row->addWidget(divider);
        }
        auto* main_button = new QPushButton(QStringLiteral("読み込み・照合"));
        row->addWidget(main_button);
        // The row has to be the last item of the layout and in place before the first show,
        // because that is when the content is split into a scrolling part and a fixed row.
        static_cast<QVBoxLayout*>(dialog.layout())->addLayout(row);
        kavlo::test::show_and_settle(dialog);
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // A range above zero means the content really overflows; without that the checks on the
        // button would prove nothing.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(scroll->widget()->isAncestorOf(dialog.content_widget));
        QVERIFY(!scroll->isAncestorOf(main_button));
        QTRY_VERIFY(main_button->isVisible());
        // The button's position is relative to its own parent, so it is mapped to the dialog
        // before the comparison with the dialog's rectangle.
        const QRect shown(main_button->mapTo(&dialog, QPoint(0, 0)), main_button->size());
        QVERIFY(dialog.rect().contains(shown));
    }

    // A part's scroll area shows a long form whole where there is room (a plain QScrollArea asks for a
    // few dozen lines only) and scrolls it where there is not.
    void a_part_scroll_area_asks_for_its_whole_content() {
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        auto* form = new QWidget;
        auto* rows = new QVBoxLayout(form);
        for (int i = 0; i < 60; ++i) rows->addWidget(new QLabel(QStringLiteral("行 %1").arg(i)));
        auto* area = new kavlo::app::kit::PartScrollArea(form);
        column->addWidget(area);
        // The stretch takes up spare height, so the area gets its room from its size hint and not
        // from being stretched.
        column->addStretch(1);
        QCOMPARE(area->sizeHint().height(), form->sizeHint().height());
        // The extra 100 pixels leave room for the margins of the outer layout.
        holder.resize(400, form->sizeHint().height() + 100);
        kavlo::test::show_and_settle(holder);
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        holder.resize(400, 300);
        kavlo::test::settle();
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
    }

    void state_of_a_widget() {
        QWidget widget;
        widget.setGeometry(120, 80, 500, 300);
        kavlo::test::show_and_settle(widget);
        // Read back after the show, as the window system may have changed the geometry asked for.
        const QRect normal = widget.geometry();
        Json record = kavlo::app::kit::state(&widget);
        const QSize screen = widget.screen()->availableGeometry().size();
        QCOMPARE(text(record), QStringLiteral(R"({"x":%1,"y":%2,"width":%3,"height":%4,"maximized":false,)"
                                              R"("screen_width":%5,"screen_height":%6})")
                                   .arg(normal.x())
                                   .arg(normal.y())
                                   .arg(normal.width())
                                   .arg(normal.height())
                                   .arg(screen.width())
                                   .arg(screen.height()));

        widget.showMaximized();
        kavlo::test::settle();
        record = kavlo::app::kit::state(&widget);
        QCOMPARE(text(record["maximized"]), QStringLiteral("true"));
        // A maximized window still records its normal rectangle, so that un-maximizing after a
        // restart has a size to return to.
        QCOMPARE(QRect(record["x"].get<int>(), record["y"].get<int>(), record["width"].get<int>(),
                       record["height"].get<int>()),
                 normal);

        // Minimized from a normal state the owner remembers whether it was maximized before.
        widget.setWindowState(Qt::WindowMinimized);
        kavlo::test::settle();
        // Setting the state to minimized alone cleared the maximized flag, so the widget can no
        // longer tell. The second argument answers for it, and the record repeats whichever value
        // is passed.
        QCOMPARE(text(kavlo::app::kit::state(&widget, false)["maximized"]), QStringLiteral("false"));
        QCOMPARE(text(kavlo::app::kit::state(&widget, true)["maximized"]), QStringLiteral("true"));
    }

    void fit_widget_applies_a_saved_record() {
        QWidget widget;
        // Larger than what the fit will allow: unless `fit_widget` replaces this minimum, Qt would
        // refuse the smaller geometry.
        widget.setMinimumSize(2000, 2000);
        kavlo::test::show_and_settle(widget);
        const QRect area = first_area(widget);
        const Json saved = Json::parse(R"({"x":-300,"y":-300,"width":5000,"height":5000,"maximized":true})");
        // The rectangle returned must be the one applied; both are compared with the area below.
        const QRect rect = kavlo::app::kit::fit_widget(&widget, &saved);
        QCOMPARE(rect, area);
        QCOMPARE(widget.geometry(), area);
        // The minimum is bounded by the area too, in case the test runs on a screen smaller than
        // 640x420.
        QCOMPARE(widget.minimumSize(), QSize(640, 420).boundedTo(area.size()));

        // An unusable record centres the default size, capped by the area.
        const Json broken = Json::parse(R"({"x":"a"})");
        // A record without usable numbers counts as none, so the 300x200 passed here is centred.
        // It stays above the minimum of 100x100.
        const QRect centred = kavlo::app::kit::fit_widget(&widget, &broken, QSize(300, 200), QSize(100, 100));
        QCOMPARE(centred,
                 QRect(area.x() + (area.width() - 300) / 2, area.y() + (area.height() - 200) / 2, 300, 200));
        QCOMPARE(widget.geometry(), centred);
    }

    void large_dialog_fits_the_screen_and_scrolls() {
        SampleDialog dialog(QSize(2400, 1800), QSize(2500, 1900));
        kavlo::test::show_and_settle(dialog);
        const QRect area = first_area(dialog);
        // A condition of the test itself: on a larger screen the dialog would fit and there would
        // be nothing to cut or scroll.
        QVERIFY2(area.width() < 2500 && area.height() < 1900, "the screen must be smaller than the dialog");

        // The size from the constructor is remembered even though the dialog is shown smaller.
        QCOMPARE(dialog.preferred(), QSize(2500, 1900));
        QVERIFY(inside(area, dialog.geometry()));
        QCOMPARE(dialog.size(), area.size());
        // The safe minimum replaces the one the layout would demand for content of 2400x1800.
        QCOMPARE(dialog.minimumSize(), QSize(400, 280));

        // The content moved into one scroll area that fills the dialog and scrolls.
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(scroll->widget()->isAncestorOf(dialog.content_widget));
        QVERIFY(scroll->widget()->isAncestorOf(dialog.top));
        QVERIFY(scroll->widgetResizable());
        QVERIFY(dialog.content_widget->isVisible());
        QVERIFY(dialog.top->isVisible());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);

        // The user cannot make it smaller than the safe minimum.
        dialog.resize(100, 100);
        kavlo::test::settle();
        QCOMPARE(dialog.size(), QSize(400, 280));
    }

    void small_dialog_keeps_its_own_size() {
        SampleDialog dialog(QSize(100, 50), QSize(350, 200));
        kavlo::test::show_and_settle(dialog);
        QCOMPARE(dialog.size(), QSize(350, 200));
        // The safe minimum of 400x280 is capped by the dialog's own size: 350 is below 400 and 200
        // below 280, so the result is 350x200.
        QCOMPARE(dialog.minimumSize(), QSize(350, 200));
        dialog.resize(200, 100);
        kavlo::test::settle();
        QCOMPARE(dialog.size(), QSize(350, 200));
    }

    void every_show_and_screen_change_fits_again() {
        SampleDialog dialog(QSize(100, 50), QSize(500, 300));
        kavlo::test::show_and_settle(dialog);
        const QRect area = first_area(dialog);
        const QRect where_the_user_put_it(area.x() + 10, area.y() + 20, 500, 300);
        dialog.setGeometry(where_the_user_put_it);
        kavlo::test::settle();
        dialog.fit_screen();
        QCOMPARE(dialog.geometry(), where_the_user_put_it);  // a dialog that fits stays put

        dialog.hide();
        // Moved while hidden, so it is the next show that has to bring it back.
        dialog.move(area.right() + 5000, area.bottom() + 5000);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(inside(area, dialog.geometry()));
        QCOMPARE(dialog.size(), QSize(500, 300));

        // Moved off the screen while open: a change of the screen's available area brings it back.
        dialog.move(area.right() + 5000, area.y());
        kavlo::test::settle();
        // Confirms that a move alone triggers no fit; otherwise the check after the signal would
        // pass without it.
        QVERIFY(!inside(area, dialog.geometry()));
        QScreen* screen = QGuiApplication::primaryScreen();
        // The signal is emitted by hand with the unchanged area, because a test cannot resize the
        // real screen; the dialog has to react to the signal itself.
        emit screen->availableGeometryChanged(screen->availableGeometry());
        kavlo::test::settle();
        QVERIFY(inside(area, dialog.geometry()));

        // Only one scroll area however often it is shown.
        dialog.hide();
        kavlo::test::show_and_settle(dialog);
        // The search covers nested children as well, so a second wrap around the first would be
        // counted.
        QCOMPARE(dialog.findChildren<QScrollArea*>().size(), 1);
    }

    void dialog_with_its_own_scrolling_is_not_wrapped() {
        SampleDialog dialog(QSize(2400, 1800), QSize(2500, 1900), true);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(!dialog.findChild<QScrollArea*>());
        // The content keeps the dialog as its direct parent, while the size and position are still
        // fitted to the screen.
        QCOMPARE(dialog.content_widget->parentWidget(), &dialog);
        QVERIFY(inside(first_area(dialog), dialog.geometry()));
    }
};

QTEST_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
