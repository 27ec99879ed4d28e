/*
 * Checks a label that cuts the middle out of a path too long for its width but still hands out the
 * whole path. Each widget test puts the label into a real window through `Holder`, because the
 * shortened text depends on the width the layout gives it. The tests then compare two readings of
 * the same label: its own `text()`, which stays whole, and the text the base `QLabel` draws. The
 * last test needs no window and checks the conversion from a filesystem path.
 */
#include "app/kit/path_label.h"

#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include "tests/app/support/widget_support.h"

using kavlo::app::kit::PathLabel;

namespace {

// Long enough to be cut at 260 and 520 pixels, yet it fits whole at 2000; the resizing test relies
// on all three.
const QString LONG_PATH = QStringLiteral(
    "/home/operator/Kavlo/logbook/移動運用/2026年/東北ツアー/2026_JA1ABC-P_とても長いフォルダー名の例/"
    "2026_JA1ABC-P_.txt");

// A label in a window of the given width, as the entry pages hold it.
struct Holder {
    // The layout makes `window` the label's parent, so the label dies with the holder and must not
    // be deleted by hand.
    explicit Holder(const QString& text, int width) {
        label = new PathLabel(text);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(label);
        window.resize(width, 60);
        kavlo::test::show_and_settle(window);
    }
    QWidget window;
    PathLabel* label = nullptr;
};

// The qualified call bypasses the label's own `text()`, which would return the whole path even
// when the drawn text is cut.
QString shown(const PathLabel& label) { return label.QLabel::text(); }

}  // namespace

class PathLabelTest : public QObject {
    Q_OBJECT
  private slots:
    void narrow_label_elides_in_the_middle() {
        Holder holder(LONG_PATH, 260);
        const QString display = shown(*holder.label);
        QVERIFY(display.size() < LONG_PATH.size());
        const qsizetype ellipsis = display.indexOf(QChar(0x2026));
        // Position 0 or the last one would mean a cut at an end; at least one character must
        // remain on both sides.
        QVERIFY2(ellipsis > 0 && ellipsis < display.size() - 1, qPrintable(display));
        QVERIFY(LONG_PATH.startsWith(display.left(ellipsis)));
        QVERIFY(LONG_PATH.endsWith(display.mid(ellipsis + 1)));
        QVERIFY(display.endsWith(QStringLiteral(".txt")));
        QCOMPARE(holder.label->text(), LONG_PATH);
        QCOMPARE(holder.label->toolTip(), LONG_PATH);

        // Wider shows more; wide enough shows it all.
        holder.window.resize(520, 60);
        kavlo::test::settle();
        const QString wider = shown(*holder.label);
        QVERIFY2(wider.size() > display.size(), qPrintable(wider));
        holder.window.resize(2000, 60);
        kavlo::test::settle();
        QCOMPARE(shown(*holder.label), LONG_PATH);
        QCOMPARE(holder.label->text(), LONG_PATH);
    }

    void layout_may_make_it_as_narrow_as_it_wants() {
        Holder holder(LONG_PATH, 260);
        // A zero minimum width and the ignored policy keep a long path from forcing its window
        // wider.
        QCOMPARE(holder.label->minimumSizeHint().width(), 0);
        QCOMPARE(holder.label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QVERIFY(holder.label->minimumSizeHint().height() > 0);
    }

    void new_text_replaces_the_whole_path() {
        Holder holder(LONG_PATH, 260);
        holder.label->setText(QStringLiteral("/tmp/短い.txt"));
        QCOMPARE(holder.label->text(), QStringLiteral("/tmp/短い.txt"));
        QCOMPARE(shown(*holder.label), QStringLiteral("/tmp/短い.txt"));
        QCOMPARE(holder.label->toolTip(), QStringLiteral("/tmp/短い.txt"));
    }

    void markup_in_a_path_stays_text() {
        const QString path = QStringLiteral("/home/op/<b>logs</b>/a&amp;b.txt");
        Holder holder(path, 2000);
        QCOMPARE(holder.label->textFormat(), Qt::PlainText);
        QCOMPARE(shown(*holder.label), path);
        QTextDocument tooltip;
        tooltip.setHtml(holder.label->toolTip());
        QCOMPARE(tooltip.toPlainText(), path);
    }

    void copy_gives_the_whole_path() {
        Holder holder(LONG_PATH, 200);
        // A known value in the clipboard first, so that the final comparison can succeed only if
        // the action wrote the path.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                holder.label->mapToGlobal(QPoint(5, 5)));
        // The event is delivered before this call returns, and the menu must already be open then
        // without blocking, or the test could not reach its action.
        QCoreApplication::sendEvent(holder.label, &event);
        auto* menu = holder.label->findChild<QMenu*>();
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 1);
        QAction* copy = menu->actions().front();
        QCOMPARE(copy->text(), QStringLiteral("全文をコピー"));
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), LONG_PATH);
        menu->close();
        kavlo::test::settle();
    }

    void path_text_keeps_non_ascii() {
        // The `u8` prefix has the path read as UTF-8 whatever the system's narrow encoding is.
        const std::filesystem::path path = std::filesystem::path(u8"/data/ログ/2026_JA1ABC_.txt");
        QCOMPARE(kavlo::app::kit::path_text(path), QStringLiteral("/data/ログ/2026_JA1ABC_.txt"));
    }
};

QTEST_MAIN(PathLabelTest)
#include "path_label_test.moc"
