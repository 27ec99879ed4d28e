// The help dialogs: the four text topics in a read-only plain-text view, the about page, and the update
// history, read once from the data root or else from the program's own copy.

#include "app/dialogs/help_ui.h"

#include <QtGui/QPixmap>
#include <QtTest/QTest>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "app/dialogs/user_guide.h"
#include "store/refdata/bundled_sync.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::app::dialogs::HelpDialog;
using kavlo::app::dialogs::read_update_history;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// Decodes with an explicit length because a std::string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first line is plain ASCII and the bad bytes come after it: 0x82 is a continuation byte with
// no lead byte before it, and 0xff cannot occur in UTF-8 at all. A reader therefore has to check
// the whole text, not just its start, to refuse this file.
const std::string NOT_UTF8 = "Ver1.22\n\x82\xa0\xff";

}  // namespace

// QTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for its namesake. The history text that load_update_history() reads is kept for the whole
// process, so a second test loading other files would still see the first text.
class HelpDialogTest : public QObject {
    Q_OBJECT
  private slots:
    // The marker "-" has two uses: as an input it means the file is not written, and as the
    // expected value it means an empty optional. No row may use it as real file content.
    void history_comes_from_the_first_readable_copy_data() {
        QTest::addColumn<QByteArray>("root_copy");     // "-": none
        QTest::addColumn<QByteArray>("program_copy");  // "-": none
        QTest::addColumn<QString>("shown");            // "-": none
        QTest::newRow("both") << QByteArray("root") << QByteArray("program") << "root";
        // A root copy that exists but does not decode is passed over, so the search goes on to the
        // program's copy instead of stopping at the first file found.
        QTest::newRow("root copy not UTF-8")
            << QByteArray::fromStdString(NOT_UTF8) << QByteArray("program") << "program";
        // The three bytes of the byte order mark are in the file but not in the expected text, so
        // the reader has to strip them.
        QTest::newRow("program copy only, with BOM")
            << QByteArray("-") << QByteArray("\xEF\xBB\xBF履歴") << "履歴";
        QTest::newRow("neither readable")
            << QByteArray::fromStdString(NOT_UTF8) << QByteArray::fromStdString(NOT_UTF8) << "-";
        QTest::newRow("none") << QByteArray("-") << QByteArray("-") << "-";
    }
    void history_comes_from_the_first_readable_copy() {
        QFETCH(QByteArray, root_copy);
        QFETCH(QByteArray, program_copy);
        QFETCH(QString, shown);
        TempDir root;
        TempDir program;
        if (root_copy != "-") spit(root / "meta" / "UPDATE_HISTORY.txt", root_copy.toStdString());
        if (program_copy != "-") spit(program / "meta" / "UPDATE_HISTORY.txt", program_copy.toStdString());
        const std::optional<std::string> text = read_update_history(root.path(), program.path());
        // An empty optional is turned into the marker first, so one comparison covers both a
        // missing text and a wrong one.
        QCOMPARE(text ? q(*text) : QStringLiteral("-"), shown);
    }

    void history_topic_shows_the_text_read_at_start() {
        TempDir root;
        TempDir program;
        // load_update_history() is given only the data root, so the program's directory reaches it
        // through this object. It is declared after the directory and so is destroyed before it.
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(program.path());
        spit(root / "meta" / "UPDATE_HISTORY.txt", NOT_UTF8);
        spit(program / "meta" / "UPDATE_HISTORY.txt", "Ver1.22\n<b>最初の版</b>");
        kavlo::app::dialogs::load_update_history(root.path());
        // Replaced during the run: the text read at start stays.
        spit(root / "meta" / "UPDATE_HISTORY.txt", "Ver9.99");
        // By now the root copy is valid and would win a fresh read, giving Ver9.99. The Ver1.22
        // expected below shows that a second call keeps the first result.
        kavlo::app::dialogs::load_update_history(root.path());

        HelpDialog dialog(QStringLiteral("Kavloの更新履歴"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavloの更新履歴 — Kavlo 1.22"));
        // The tags come back as typed, which shows that the text was set as plain text. Had it
        // been taken as HTML, toPlainText() would have lost them.
        QCOMPARE(dialog.findChild<QPlainTextEdit*>(QStringLiteral("text"))->toPlainText(),
                 QStringLiteral("Ver1.22\n<b>最初の版</b>"));
    }

    void text_topics_are_plain_and_read_only_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("first_line");
        QTest::newRow("guide") << "使い方"
                               << "Kavlo 1.22 操作案内";
        QTest::newRow("format") << "Kavloフォーマットについて"
                                << "Kavloフォーマットについて";
        QTest::newRow("flags") << "起動コマンドフラグについて"
                               << "起動コマンドフラグについて";
    }
    void text_topics_are_plain_and_read_only() {
        QFETCH(QString, topic);
        QFETCH(QString, first_line);
        HelpDialog dialog(topic);
        QCOMPARE(dialog.windowTitle(), topic + QStringLiteral(" — Kavlo 1.22"));
        QCOMPARE(dialog.size(), QSize(780, 600));
        auto* view = dialog.findChild<QPlainTextEdit*>(QStringLiteral("text"));
        QVERIFY(view != nullptr && view->isReadOnly());
        // Takes the part before the first line break. For the guide this is a title that differs
        // from the topic name; for the other two topics it is the name itself.
        QCOMPARE(view->toPlainText().section(QLatin1Char('\n'), 0, 0), first_line);
        QCOMPARE(view->toPlainText(), q(kavlo::app::dialogs::topic_text(topic.toStdString())));
        QVERIFY(dialog.findChild<QScrollArea*>(QStringLiteral("about")) == nullptr);
        // A dialog's result starts as Rejected, so Accepted can only come from the button's
        // handler having run.
        dialog.findChild<QPushButton*>(QStringLiteral("close"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void guide_has_its_sections_in_order() {
        const QString guide = q(kavlo::app::dialogs::GUIDE);
        QVERIFY(guide.startsWith(QStringLiteral("Kavlo 1.22 操作案内\n\n【検索結果からコンテスト提出】\n")));
        QStringList headings;
        for (const QString& line : guide.split(QLatin1Char('\n'))) {
            // A heading is any line that begins with this bracket, so body text must not start a
            // line with it or the count and the indexes below shift.
            if (line.startsWith(QStringLiteral("【"))) headings << line;
        }
        // Checked before the indexing, since a failed QCOMPARE leaves the function and keeps
        // headings[16] in range. Indexes count from zero: four unnumbered headings come first, so
        // chapter 1 is at index 4.
        QCOMPARE(headings.size(), 22);
        QCOMPARE(headings[4], QStringLiteral("【1 初回起動と交信記録】"));
        QCOMPARE(headings[16], QStringLiteral("【9-A Kavloのバージョンアップ】"));
        QCOMPARE(headings.last(), QStringLiteral("【FIX7 HIS QTH作成：候補選択】"));
        // The format topic carries the fixed header line of the eleven columns.
        QVERIFY(
            q(kavlo::app::dialogs::FORMAT_TEXT)
                .contains(QStringLiteral("Kavlo TXT — 11項目固定\nDATE | TIME | BAND | MODE | HIS CALLSIGN | "
                                         "RSTs | RSTr | HIS QTH | MY QTH | RMKS | JCCJCG\n")));
        // The line breaks on both sides require the flag to stand on a line of its own.
        QVERIFY(q(kavlo::app::dialogs::FLAGS_TEXT).contains(QStringLiteral("\n--reset-window\n")));
    }

    void about_is_a_page_of_its_own() {
        TempDir program;  // no icon shipped: its place stays empty
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(program.path());
        HelpDialog dialog(QStringLiteral("Kavloについて"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavloについて — Kavlo 1.22"));
        QCOMPARE(dialog.size(), QSize(760, 720));
        QVERIFY(dialog.findChild<QPlainTextEdit*>() == nullptr);
        auto* page = dialog.findChild<QScrollArea*>(QStringLiteral("about"));
        QVERIFY(page != nullptr);
        QCOMPARE(page->frameShape(), QFrame::NoFrame);
        // The label must exist even without an icon; only its pixmap is null.
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("icon"))->pixmap().isNull());
        QStringList labels;
        // findChildren() searches all levels, so labels inside the group boxes are collected too.
        // The checks below want an exact match of a label's whole text but allow other labels
        // beside it.
        for (QLabel* label : page->widget()->findChildren<QLabel*>()) labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("Kavlo 1.22")));
        QVERIFY(labels.contains(QStringLiteral("アマチュア無線交信ログソフト")));
        QStringList boxes;
        for (QGroupBox* box : page->widget()->findChildren<QGroupBox*>()) boxes << box->title();
        // Unlike the labels, the whole list is compared, so adding, dropping or reordering a box
        // fails here.
        QCOMPARE(boxes,
                 (QStringList{"Kavlo / KVログフォーマット", "主な機能", "参照データ", "作者からの案内"}));
    }

    // The program ships its own icon (drawn in assets/kavlo_icon.svg): the about page shows it.
    void about_shows_the_shipped_icon() {
        // parent_path() drops the last component, which makes assets a sibling of the test data
        // directory. With a trailing slash in the macro it would drop only the slash.
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(
            std::filesystem::path(KAVLO_TEST_DATA).parent_path() / "assets");
        HelpDialog dialog(QStringLiteral("Kavloについて"));
        const QPixmap icon = dialog.findChild<QLabel*>(QStringLiteral("icon"))->pixmap();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.size(), QSize(96, 96));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(HelpDialogTest)
#include "help_ui_test.moc"
