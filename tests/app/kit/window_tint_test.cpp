/*
 * Checks the tinting of dialogs and their native captions on real widgets: colour texts turned
 * into the platform's number, the background as rendered pixels, and the caption colours handed to
 * a painter. The pixel test shows an overlong dialog under a parent that carries the application's
 * style sheet, and grabs it before and after scrolling. The caption tests swap in a recording
 * painter; that setting outlives the single test, so the previous painter has to be put back
 * afterwards. Qt Test runs a slot once for each row of its _data partner.
 */
#include "app/kit/window_tint.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <cstdint>
#include <stdexcept>
#include <tuple>

#include "app/kit/window_geometry.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/stderr_capture.h"

using kavlo::app::kit::SafeDialog;

namespace {

// The background rules the main window's style sheet gives every dialog created under it.
const QString APPLICATION_RULES = QStringLiteral(
    "QMainWindow, QDialog { background: #eef2f5; }\n"
    "QScrollArea { background: #eef2f5; border: none; }");

// A tool dialog taller than the screen, so that its content scrolls.
class TallDialog : public SafeDialog {
  public:
    // The fixed 2000 pixels between the two labels force the overflow. No scroll area is made
    // here; the test looks one up after the dialog is shown. A null family leaves the dialog
    // untinted.
    explicit TallDialog(QWidget* parent, const char* family) : SafeDialog(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("上")));
        layout->addSpacing(2000);
        layout->addWidget(new QLabel(QStringLiteral("下")));
        resize(600, 2300);
        if (family) kavlo::app::kit::apply_window_tint(this, family);
    }
};

// Renders the dialog with its children into an image, so the colour read is the one painted last
// at that point, whichever widget painted it. The point is in the dialog's coordinates.
QColor colour_at(QWidget& dialog, QPoint point) { return dialog.grab().toImage().pixelColor(point); }

}  // namespace

class WindowTintTest : public QObject {
    Q_OBJECT
  private slots:
    void colorref_data() {
        QTest::addColumn<QString>("colour");
        // Signed and 64 bits wide, so that -1 can stand beside the full range of a 32-bit colour.
        QTest::addColumn<qint64>("expected");  // -1: refused
        // Red is the lowest byte: 6f, a3, 7d become 0x7DA36F, which is 125 * 65536 + 163 * 256 +
        // 111 = 8233839.
        QTest::newRow("main caption") << "#6fa37d" << qint64{8233839};
        QTest::newRow("upper case") << "#6FA37D" << qint64{0x7DA36F};
        QTest::newRow("black") << "#000000" << qint64{0};
        QTest::newRow("white") << "#ffffff" << qint64{0xFFFFFF};
        // Black and white read the same in either byte order; this row shows that blue lands in
        // the highest byte.
        QTest::newRow("pure blue") << "#0000ff" << qint64{0xFF0000};
        QTest::newRow("no hash") << "6fa37d" << qint64{-1};
        QTest::newRow("short") << "#6fa37" << qint64{-1};
        QTest::newRow("long") << "#6fa37d0" << qint64{-1};
        QTest::newRow("not hexadecimal") << "#6fa37g" << qint64{-1};
        QTest::newRow("empty") << "" << qint64{-1};
    }

    void colorref() {
        QFETCH(QString, colour);
        QFETCH(qint64, expected);
        const std::string text = colour.toStdString();
        if (expected < 0) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kavlo::app::kit::colorref(text));
        } else {
            QCOMPARE(qint64{kavlo::app::kit::colorref(text)}, expected);
        }
    }

    void tinted_background_behind_scrolled_content_data() {
        QTest::addColumn<QByteArray>("family");
        QTest::addColumn<bool>("application_rules");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("edit under the main window") << QByteArray("edit") << true << QColor("#FFF7D9");
        QTest::newRow("import under the main window") << QByteArray("import") << true << QColor("#E6F4F7");
        QTest::newRow("edit without a style") << QByteArray("edit") << false << QColor("#FFF7D9");
        // The empty family is passed on as null, so the colour expected is the one from
        // APPLICATION_RULES.
        QTest::newRow("untinted keeps the application background")
            << QByteArray() << true << QColor("#eef2f5");
    }

    void tinted_background_behind_scrolled_content() {
        QFETCH(QByteArray, family);
        QFETCH(bool, application_rules);
        QFETCH(QColor, expected);
        QWidget main_window;
        if (application_rules) main_window.setStyleSheet(APPLICATION_RULES);
        // Declared after its parent, so it is destroyed first and leaves the parent's child list;
        // in the other order the parent would delete an object on the stack.
        TallDialog dialog(&main_window, family.isEmpty() ? nullptr : family.constData());
        kavlo::test::show_and_settle(dialog);

        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Without a real scroll range the second check below would only repeat the first.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // The middle of the viewport falls in the long spacing, away from both labels, so only
        // background is sampled.
        const QPoint empty_spot(scroll->viewport()->width() / 2, scroll->viewport()->height() / 2);
        const QPoint in_dialog = scroll->viewport()->mapTo(&dialog, empty_spot);
        QCOMPARE(colour_at(dialog, in_dialog), expected);

        // At the other end of the range the same point shows a different part of the content,
        // which must have the same background.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        kavlo::test::settle();
        QCOMPARE(colour_at(dialog, in_dialog), expected);
    }

    void tint_keeps_earlier_rules_and_replaces_the_object_name() {
        QWidget main_window;
        SafeDialog dialog(&main_window);
        dialog.setObjectName(QStringLiteral("searchDialog"));
        dialog.setStyleSheet(QStringLiteral("QLabel { color: #123456; }"));
        kavlo::app::kit::apply_window_tint(&dialog, "award");
        QCOMPARE(dialog.objectName(), QStringLiteral("kavloTintWindow"));
        // The line break after the earlier rule shows that the tint's own rules are appended, not
        // put in place of it.
        QVERIFY(dialog.styleSheet().startsWith(QStringLiteral("QLabel { color: #123456; }\n")));
        QCOMPARE(dialog.palette().color(QPalette::Window), QColor("#FCEDE8"));
        QVERIFY(dialog.autoFillBackground());
    }

    void unknown_family_is_refused() {
        SafeDialog dialog;
        // Family names are case-sensitive: "edit" is accepted elsewhere in these tests, "Edit" is
        // not.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kavlo::app::kit::apply_window_tint(&dialog, "Edit"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kavlo::app::kit::apply_window_tint(&dialog, ""));
        // A refused family must leave no trace, so the name has to be checked before the dialog is
        // changed.
        QVERIFY(dialog.styleSheet().isEmpty());
        QVERIFY(dialog.objectName().isEmpty());
    }

    void caption_colours_reach_the_platform_data() {
        QTest::addColumn<QByteArray>("family");  // empty: the main window's own colours
        QTest::addColumn<quint32>("caption");
        QTest::addColumn<quint32>("text");
        // The numbers have red in the lowest byte, as in the colorref test: 0xF7E7D6 stands for
        // the colour #D6E7F7.
        QTest::newRow("contest") << QByteArray("contest") << quint32{0xF7E7D6} << quint32{0x202020};
        QTest::newRow("award") << QByteArray("award") << quint32{0xD5DDF4} << quint32{0x202020};
        QTest::newRow("edit") << QByteArray("edit") << quint32{0xB9E8F2} << quint32{0x202020};
        QTest::newRow("main window") << QByteArray() << quint32{0x7DA36F} << quint32{0x242A1F};
    }
    void caption_colours_reach_the_platform() {
        QFETCH(QByteArray, family);
        QFETCH(quint32, caption);
        QFETCH(quint32, text);
        QList<std::tuple<QWidget*, quint32, quint32>> painted;
        // The recorder holds a reference to a local list, so it must not stay installed after this
        // function.
        const auto previous = kavlo::app::kit::set_caption_painter(
            [&painted](QWidget* window, std::uint32_t c, std::uint32_t t) {
                painted.append({window, c, t});
            });
        SafeDialog dialog;
        if (family.isEmpty()) {
            kavlo::test::show_and_settle(dialog);
            // No settling follows, so on a window already shown the painter has to be called
            // before this returns.
            kavlo::app::kit::apply_native_titlebar(&dialog);
        } else {
            kavlo::app::kit::apply_window_tint(&dialog, family.constData());
            QVERIFY2(painted.isEmpty(), "the caption waits for the native window");
            kavlo::test::show_and_settle(dialog);  // runs the queued caption call
        }
        // Put back before the comparisons below, because a failing QCOMPARE returns from the
        // function at once.
        kavlo::app::kit::set_caption_painter(previous);
        QCOMPARE(painted.size(), 1);
        QCOMPARE(std::get<0>(painted[0]), static_cast<QWidget*>(&dialog));
        QCOMPARE(std::get<1>(painted[0]), caption);
        QCOMPARE(std::get<2>(painted[0]), text);
    }

    void no_caption_for_bad_colours_or_child_widgets() {
        int painted = 0;
        const auto previous = kavlo::app::kit::set_caption_painter(
            [&painted](QWidget*, std::uint32_t, std::uint32_t) { ++painted; });
        SafeDialog dialog;
        auto* child = new QLabel(&dialog);
        // Shown first, so that a missing native window cannot be the reason why nothing is
        // painted.
        kavlo::test::show_and_settle(dialog);
        {
            kavlo::test::StderrCapture log;
            kavlo::app::kit::native_caption(&dialog, "not a colour");
            // One bad colour is enough to hold back the whole call, even when the caption colour
            // is valid.
            kavlo::app::kit::native_caption(&dialog, "#6fa37d", "#12345");
            QVERIFY(log.text().find("not a #RRGGBB colour: not a colour") != std::string::npos);
        }
        // A label inside the dialog is not a window and has no caption of its own; a null widget
        // is likewise passed over.
        kavlo::app::kit::native_caption(child, "#6fa37d");
        kavlo::app::kit::native_caption(nullptr, "#6fa37d");
        kavlo::app::kit::set_caption_painter(previous);
        QCOMPARE(painted, 0);
        // Back on the platform's painter, which has nothing to do here and never fails.
        kavlo::app::kit::native_caption(&dialog, "#6fa37d");
        QVERIFY(dialog.isVisible());
    }
};

// Creates the application object before the tests run, which Qt requires before the first widget
// is built.
QTEST_MAIN(WindowTintTest)
#include "window_tint_test.moc"
