/*
 * Checks the helpers that carry text between the standard library and Qt and keep widgets from
 * reading it as markup. Conversions are tested in both directions, then the tooltip, label and
 * message box helpers are given text with tags that must appear literally. Where a tooltip has to
 * be escaped, the test renders it as HTML and compares the visible result, so it doesn't depend on
 * how the escaping is written. One further test covers the widths of table header sections.
 */
#include "app/kit/plain_text.h"

#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTableWidget>
#include <string>

class PlainTextTest : public QObject {
    Q_OBJECT
  private slots:
    void text_crosses_as_utf8() {
        // A view into a longer text stops at its own end, not at the next NUL.
        const std::string line = "JA1ABC 東京都";
        // Bytes 0 to 5 are the call sign and byte 6 is the space, so the second view starts at
        // byte 7.
        QCOMPARE(kavlo::app::kit::qt_text(std::string_view(line).substr(0, 6)), QStringLiteral("JA1ABC"));
        QCOMPARE(kavlo::app::kit::qt_text(std::string_view(line).substr(7)), QStringLiteral("東京都"));
        QCOMPARE(kavlo::app::kit::std_text(QStringLiteral("ＪＡ１ＡＢＣ ﾃｽﾄ")),
                 std::string("ＪＡ１ＡＢＣ ﾃｽﾄ"));
        QCOMPARE(kavlo::app::kit::std_text(kavlo::app::kit::qt_text(line)), line);
    }

    void tooltip_shows_text_as_typed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("plain path") << QStringLiteral("C:/Kavlo/logbook/2026_JA1ABC_.txt") << true;
        QTest::newRow("lines") << QStringLiteral("一行目\n二行目") << true;
        QTest::newRow("bold tag") << QStringLiteral("<b>JA1ABC</b>") << false;
        // Plain HTML would fold the line break and the two spaces after it into one space; the
        // tooltip has to keep both.
        QTest::newRow("tag and entity on two lines")
            << QStringLiteral("<i>QSL</i> &amp;\n  2行目 <x>") << false;
        QTest::newRow("image tag") << QStringLiteral("<img src=\"file:///etc/passwd\">") << false;
    }

    void tooltip_shows_text_as_typed() {
        QFETCH(QString, text);
        QFETCH(bool, unchanged);
        const QString tooltip = kavlo::app::kit::plain_tooltip(text);
        if (unchanged) {
            QCOMPARE(tooltip, text);
            // Qt guesses the format of a tooltip from its text, so text handed back unchanged must
            // not look like markup.
            QVERIFY(!Qt::mightBeRichText(tooltip));
        } else {
            QTextDocument document;
            document.setHtml(tooltip);
            QCOMPARE(document.toPlainText(), text);
        }
    }

    // A column narrower than its title is widened to show it whole; a wide one keeps its width.
    void header_titles_are_never_cut() {
        QTableWidget table(0, 3);
        table.setHorizontalHeaderLabels(
            {QStringLiteral("BAND / MODE"), QStringLiteral("プリフィックス"), QStringLiteral("年")});
        QHeaderView& header = *table.horizontalHeader();
        table.setColumnWidth(0, 40);
        table.setColumnWidth(1, 30);
        table.setColumnWidth(2, 300);
        kavlo::app::kit::fit_header_titles(header);
        // Columns 0 and 1 start narrower than their titles and must reach at least the size hint;
        // column 2 starts at 300 and must not shrink to its short title.
        for (int i = 0; i < 2; ++i) QVERIFY(header.sectionSize(i) >= header.sectionSizeHint(i));
        QVERIFY(header.sectionSize(0) > 40);
        QCOMPARE(header.sectionSize(2), 300);
    }

    void label_and_message_box_are_plain() {
        QLabel* label = kavlo::app::kit::plain_label(QStringLiteral("<b>JA1ABC</b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>JA1ABC</b>"));
        QVERIFY(!label->wordWrap());
        // Created without a parent, so nothing else deletes it.
        delete label;
        // The wrapped label is as plain, its lines wrapped, and belongs to the parent given.
        QWidget parent;
        QLabel* wrapped = kavlo::app::kit::wrapped_label(QStringLiteral("<i>remark</i>"), &parent);
        QCOMPARE(wrapped->textFormat(), Qt::PlainText);
        QCOMPARE(wrapped->text(), QStringLiteral("<i>remark</i>"));
        QVERIFY(wrapped->wordWrap());
        QCOMPARE(wrapped->parentWidget(), &parent);

        QMessageBox box;
        box.setText(QStringLiteral("<b>file</b>"));
        box.setInformativeText(QStringLiteral("<i>line</i>"));
        // Called after both texts are set, because Qt creates the informative label only once
        // there is informative text.
        kavlo::app::kit::make_plain(box);
        // These are the object names Qt itself gives the two labels inside a message box; they are
        // not reachable through its public interface.
        auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(text && informative);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(informative->text(), QStringLiteral("<i>line</i>"));
    }
};

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
