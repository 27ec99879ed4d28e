// The entry rules without widgets where a page would hide a fault: the year a limited history keeps,
// taken from the date as typed.

#include "app/logic/entry_logic.h"

#include <QtTest/QTest>

class EntryLogicTest : public QObject {
    Q_OBJECT
  private slots:
    void history_year_of_the_date_field_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("year");
        QTest::newRow("date") << "2025-12-31"
                              << "2025";
        QTest::newRow("blank before the date") << " 2025-12-31"
                                               << "2025";
        // The ideographic space takes three bytes in UTF-8, so a test of single bytes for ASCII
        // blanks would not remove it.
        QTest::newRow("ideographic space before") << "\u30002024-01-01 "
                                                  << "2024";
        QTest::newRow("year only") << "2023"
                                   << "2023";
        QTest::newRow("empty: today's year") << ""
                                             << "2026";
        // A field holding only blanks is treated like an empty one and falls back to the year of
        // today's date.
        QTest::newRow("blank: today's year") << " \t "
                                             << "2026";
    }
    void history_year_of_the_date_field() {
        QFETCH(QString, date);
        QFETCH(QString, year);
        // Today is passed in as a fixed date, so the two rows that expect 2026 hold in whatever
        // year the test is run.
        QCOMPARE(QString::fromStdString(kavlo::app::logic::history_year(date.toStdString(), "2026-05-03")),
                 year);
    }
};

QTEST_APPLESS_MAIN(EntryLogicTest)
#include "entry_logic_test.moc"
