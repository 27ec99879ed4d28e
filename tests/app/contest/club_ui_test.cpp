// The club picker offscreen over a master read from real files: the count line and the paging of
// 1,234 clubs, the search on every change of the field, the choice by button or double click, and
// nothing chosen without a current row. Names that look like markup are shown as typed.

#include "app/contest/club_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <memory>

#include "store/storage/batch_recovery.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::contest::ClubDialog;
using kavlo::test::qt;
using kavlo::test::spit;

namespace {

// A master of `count` clubs 13-1-1, 13-1-2, ... named "クラブ{n}"; the first is named in markup.
struct Master {
    explicit Master(int count) {
        std::string csv = "number,name\r\n";
        for (int i = 1; i <= count; ++i)
            csv += "13-1-" + std::to_string(i) + "," +
                   (i == 1 ? "<b>太字</b>" : "クラブ" + std::to_string(i)) + "\r\n";
        const fs::path db = dir.path() / "config" / "db";
        spit(db / "club_db.csv", csv);
        spit(db / "club_db_meta.json",
             "{\"schema\": 1, \"valid_from\": \"2026-01-01\", \"valid_to\": \"2026-12-31\", \"checked_at\": "
             "\"2026-02-03\", \"sha256\": \"" +
                 *kavlo::store::storage::batch_recovery::digest(std::string_view(csv)) +
                 "\", \"count\": " + std::to_string(count) + "}");
        master = kavlo::contest::clubs::load(dir.path());
    }
    kavlo::test::TempDir dir;
    kavlo::contest::clubs::ClubMaster master;
};

}  // namespace

class ClubDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void pages_of_a_hundred_with_their_count() {
        Master m(1234);
        ClubDialog dialog(m.master);
        QCOMPARE(dialog.windowTitle(), qt("登録クラブを検索"));
        QCOMPARE(dialog.search_field()->placeholderText(), qt("クラブ番号・名称で検索"));
        QCOMPARE(dialog.count_text(), qt("1,234件・1/13ページ（100件ずつ）"));
        QCOMPARE(dialog.table()->rowCount(), 100);
        QCOMPARE(dialog.table()->columnWidth(0), 160);
        QVERIFY(!dialog.previous_button()->isEnabled());
        QVERIFY(dialog.next_button()->isEnabled());
        QVERIFY(!dialog.choose_button()->isEnabled());
        // The name is text, never markup; the master's label below the table too.
        QCOMPARE(dialog.table()->item(0, 1)->text(), qt("<b>太字</b>"));
        auto* label = dialog.findChild<QLabel*>("club_master_label");
        QCOMPARE(label->text(), qt("参照期間: 2026-01-01～2026-12-31 ／ 取得確認: 2026-02-03"));
        QCOMPARE(label->textFormat(), Qt::PlainText);

        for (int i = 0; i < 12; ++i) dialog.next_button()->click();
        QCOMPARE(dialog.count_text(), qt("1,234件・13/13ページ（100件ずつ）"));
        QCOMPARE(dialog.table()->rowCount(), 34);
        QCOMPARE(dialog.table()->item(33, 0)->text(), qt("13-1-1234"));
        QVERIFY(dialog.previous_button()->isEnabled());
        QVERIFY(!dialog.next_button()->isEnabled());
        dialog.previous_button()->click();
        QCOMPARE(dialog.table()->item(0, 0)->text(), qt("13-1-1101"));
    }

    void searches_on_every_change_and_starts_at_the_first_page() {
        Master m(250);
        ClubDialog dialog(m.master, qt("13-1-24"));
        // 13-1-24 and 13-1-240 to 13-1-249.
        QCOMPARE(dialog.count_text(), qt("11件・1/1ページ（100件ずつ）"));
        dialog.search_field()->setText(qt("クラブ 99"));
        QCOMPARE(dialog.count_text(), qt("2件・1/1ページ（100件ずつ）"));
        QCOMPARE(dialog.table()->item(1, 1)->text(), qt("クラブ199"));
        dialog.search_field()->setText(qt("該当なし"));
        QCOMPARE(dialog.count_text(), qt("0件・1/1ページ（100件ずつ）"));
        QVERIFY(!dialog.previous_button()->isEnabled());
        QVERIFY(!dialog.next_button()->isEnabled());
    }

    void a_double_click_or_the_button_chooses_the_current_row() {
        Master m(250);
        {
            ClubDialog dialog(m.master);
            dialog.next_button()->click();
            dialog.table()->setCurrentCell(4, 1);
            QVERIFY(dialog.choose_button()->isEnabled());
            // The view's double-click signal, as a double click on the row gives it.
            emit dialog.table()->doubleClicked(dialog.table()->model()->index(4, 1));
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(dialog.result_value.has_value());
            QCOMPARE(dialog.result_value->number, std::string("13-1-105"));
            QCOMPARE(dialog.result_value->name, std::string("クラブ105"));
        }
        {
            ClubDialog dialog(m.master);
            dialog.table()->setCurrentCell(2, 0);
            dialog.choose_button()->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.result_value->number, std::string("13-1-3"));
        }
        {
            // A page change leaves no row current: nothing can be chosen.
            ClubDialog dialog(m.master);
            dialog.table()->setCurrentCell(2, 0);
            dialog.next_button()->click();
            QVERIFY(!dialog.choose_button()->isEnabled());
            dialog.choose_current();
            QVERIFY(!dialog.result_value.has_value());
            QCOMPARE(dialog.result(), 0);
        }
    }
};

QTEST_MAIN(ClubDialogTest)
#include "club_ui_test.moc"
