// The contest page's rules without widgets: the contact built from the exchanges (RMKS, RMKS2 and the
// report tolerance), the stamp of a blank date or time, and the order of the band badges.

#include "app/logic/contest_entry.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <fstream>

#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

using kavlo::app::logic::ContestFields;

namespace {

// "band:count" of every badge in the line, in order, and the total.
QString badges(const std::string& html) {
    QStringList seen;
    const QString text = QString::fromStdString(html);
    // Neither a tag nor an entity can be part of the band text, so a match cannot run from one
    // badge into the next. A badge reading "7 MHz 3" gives "7:3".
    static const QRegularExpression badge(QStringLiteral("&nbsp;([^<&]*) MHz (\\d+)&nbsp;"));
    for (const auto& match : badge.globalMatch(text)) seen << match.captured(1) + ":" + match.captured(2);
    // Tied to the end of the line: if the total is missing or followed by something else, the
    // captured sum is empty and the comparison fails.
    static const QRegularExpression total(QStringLiteral("合計 (\\d+)&nbsp;</span>$"));
    const QString sum = total.match(text).captured(1);
    if (text.startsWith(QStringLiteral("交信なし"))) seen.prepend(QStringLiteral("交信なし"));
    return seen.join(' ') + " = " + sum;
}

// A complete, valid entry from which each test changes only what it is about. The call is in lower
// case on purpose, so that its conversion shows in the contact.
ContestFields fields() {
    ContestFields f;
    f.date = "2026-09-05";
    f.time = "21:03";
    f.band = "7";
    f.mode = "CW";
    f.call = "ja1abc";
    f.sent = "599";
    f.received = "599";
    f.country = "Japan";
    f.received_exchange = "13M";
    f.own_exchange = "05M";
    return f;
}

}  // namespace

class ContestEntryTest : public QObject {
    Q_OBJECT
  private slots:
    void remarks_hold_both_exchanges_and_the_radio_frequency_data() {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("remarks");
        // The received exchange stands before the RMKS2 marker, the own exchange after it.
        QTest::newRow("both exchanges") << "13M"
                                        << "05M"
                                        << ""
                                        << "13M <<RMKS2>> 05M";
        // The radio's frequency follows the own exchange after one space, on the same side of the
        // marker.
        QTest::newRow("with the radio's frequency") << "13M"
                                                    << "05M"
                                                    << "7.012"
                                                    << "13M <<RMKS2>> 05M 7.012";
        // The marker is written as soon as either the own exchange or the frequency has text, and
        // no doubled space is left for the missing part.
        QTest::newRow("frequency alone") << "13M"
                                         << ""
                                         << "7.012"
                                         << "13M <<RMKS2>> 7.012";
        // Both parts are trimmed, and an own exchange of blanks counts as missing, so the marker
        // is left out altogether.
        QTest::newRow("no own exchange") << " 13M "
                                         << " "
                                         << ""
                                         << "13M";
        // With nothing received the remarks begin with the marker itself, without a leading space.
        QTest::newRow("no received exchange") << ""
                                              << "05M"
                                              << ""
                                              << "<<RMKS2>> 05M";
    }
    void remarks_hold_both_exchanges_and_the_radio_frequency() {
        QFETCH(QString, received);
        QFETCH(QString, own);
        QFETCH(QString, radio);
        QFETCH(QString, remarks);
        ContestFields f = fields();
        f.received_exchange = received.toStdString();
        f.own_exchange = own.toStdString();
        f.radio_rmks2 = radio.toStdString();
        const auto contact = kavlo::app::logic::build_contest_contact(f);
        QCOMPARE(QString::fromStdString(contact.remarks), remarks);
        // The typed "ja1abc" is stored in upper case, and the country goes into his_qth; the code
        // stays empty.
        QCOMPARE(contact.call, std::string("JA1ABC"));
        QCOMPARE(contact.his_qth, std::string("Japan"));
        QCOMPARE(contact.code, std::string());
    }

    // Only surrounding blanks are removed: "59" is not extended to three digits, and "5nn" is
    // neither upper-cased like the call nor turned into figures.
    void reports_are_taken_as_typed() {
        ContestFields f = fields();
        f.sent = "59";
        f.received = " 5nn ";
        const auto contact = kavlo::app::logic::build_contest_contact(f);
        QCOMPARE(contact.sent, std::string("59"));
        QCOMPARE(contact.received, std::string("5nn"));
    }

    // The marker divides the two exchanges within the remarks, so one typed inside an exchange
    // would make the dividing point ambiguous.
    void a_marker_in_an_exchange_names_its_field() {
        for (const auto& [field, own] :
             {std::pair{"received_exchange", false}, std::pair{"own_exchange", true}}) {
            // Fresh fields in each round, so that only one exchange is bad and the error can name
            // only that one.
            ContestFields f = fields();
            (own ? f.own_exchange : f.received_exchange) = "1<<RMKS2>>3";
            // Caught by hand because the test reads the field and text of the exception, not just
            // its type.
            try {
                kavlo::app::logic::build_contest_contact(f);
                QFAIL("a reserved marker was accepted");
            } catch (const kavlo::store::kit::InputError& error) {
                // The field is the name of the ContestFields member, while the message has the
                // Japanese label that the user reads.
                QCOMPARE(error.field, std::string(field));
                QVERIFY(std::string(error.what())
                            .find(own ? "自分のコンテストナンバー" : "相手のコンテストナンバー") !=
                        std::string::npos);
            }
        }
    }

    void only_the_blank_stamp_takes_the_present_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("filled_date");
        QTest::addColumn<QString>("filled_time");
        QTest::newRow("both blank") << ""
                                    << " "
                                    << "2026-09-05"
                                    << "21:03";
        // Date and time are filled independently: the typed date of the day before stays, and only
        // the time becomes 21:03.
        QTest::newRow("time blank keeps the typed date") << "2026-09-04"
                                                         << ""
                                                         << "2026-09-04"
                                                         << "21:03";
        QTest::newRow("date blank keeps the typed time") << ""
                                                         << "20:00"
                                                         << "2026-09-05"
                                                         << "20:00";
        QTest::newRow("both typed") << "2026-09-04"
                                    << "20:00"
                                    << "2026-09-04"
                                    << "20:00";
    }
    void only_the_blank_stamp_takes_the_present() {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, filled_date);
        QFETCH(QString, filled_time);
        std::string day = date.toStdString();
        std::string minute = time.toStdString();
        // Both strings are changed in place. The present is handed in as a fixed pair, so the
        // result does not depend on the clock.
        kavlo::app::logic::fill_blank_date_time(day, minute, {"2026-09-05", "21:03"});
        QCOMPARE(QString::fromStdString(day), filled_date);
        QCOMPARE(QString::fromStdString(minute), filled_time);
    }

    void band_badges_data() {
        QTest::addColumn<QStringList>("counted");  // "band:count"
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing") << QStringList{} << ""
                                 << "交信なし = 0";
        // The current band gets a badge even at zero, and the text for no contacts is then not
        // shown.
        QTest::newRow("current band at 0") << QStringList{"7:0"} << "7"
                                           << "7:0 = 0";
        // As text the keys would sort 1.9, 10000, 14, 7. The total is 2 + 3 + 1 + 1 = 7.
        QTest::newRow("fixed order, not text order") << QStringList{"14:1", "7:3", "1.9:2", "10000:1"} << "7"
                                                     << "1.9:2 7:3 14:1 10000:1 = 7";
        // 77000 comes first although it is the largest, so it belongs to the fixed list. The rest
        // follow by value, 0.05, 2.5, 135, where text order would put 135 before 2.5; SAT is no
        // number and comes last.
        QTest::newRow("other numbers after the list by value, then text")
            << QStringList{"SAT:1", "2.5:1", "135:1", "77000:1", "0.05:1"} << ""
            << "77000:1 0.05:1 2.5:1 135:1 SAT:1 = 5";
        // A band at zero is dropped unless it is the current one; here 21 disappears and the total
        // stays 2.
        QTest::newRow("an empty band other than the current is hidden") << QStringList{"21:0", "14:2"} << "14"
                                                                        << "14:2 = 2";
    }
    void band_badges() {
        QFETCH(QStringList, counted);
        QFETCH(QString, current);
        QFETCH(QString, shown);
        // The map sorts its keys as text, so the order of the badges has to come from the function
        // under test and not from the order of the rows.
        std::map<std::string, long long> counts;
        // Splits at the first colon: "1.9:2" becomes the key "1.9" with the count 2.
        for (const QString& entry : counted)
            counts[entry.section(':', 0, 0).toStdString()] = entry.section(':', 1).toLongLong();
        QCOMPARE(badges(kavlo::app::logic::contest_band_counts_html(counts, current.toStdString())), shown);
    }
    // The rename asks only when the old log holds bytes; a missing, empty or unreadable one asks nothing.
    void only_a_started_log_makes_a_rename_ask() {
        const kavlo::test::TempDir root;
        using kavlo::app::logic::contest_log_started;
        QVERIFY(!contest_log_started(root / "missing.txt"));
        // Opening the stream creates the file, and closing it without writing leaves it at zero
        // bytes.
        std::ofstream(root / "empty.txt").close();
        QVERIFY(!contest_log_started(root / "empty.txt"));
        // The unnamed stream is destroyed at the end of the statement, which flushes the single
        // byte to disk before the next line looks at the file.
        std::ofstream(root / "started.txt") << "x";
        QVERIFY(contest_log_started(root / "started.txt"));
        QVERIFY(!contest_log_started(root.path()));  // a folder is no log
    }
};

// No application object is created; strings and files are all these tests need.
QTEST_APPLESS_MAIN(ContestEntryTest)
#include "contest_entry_test.moc"
