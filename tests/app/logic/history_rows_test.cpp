// The matching rule of the history lists, on the cases where a quick comparison could go wrong:
// portable forms, look-alikes, white space and letters outside ASCII; and the summary label's text.

#include "app/logic/history_rows.h"

#include <QtTest/QTest>

using kavlo::app::logic::callsign_base;
using kavlo::app::logic::history_call_matches;
using kavlo::app::logic::history_summary_html;

class HistoryRowsTest : public QObject {
    Q_OBJECT
  private slots:
    void base_of_the_entry_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("base");
        // The entry is trimmed, cut at its first slash and upper-cased, so that " ja1abc/p " gives
        // JA1ABC.
        QTest::newRow("portable") << " ja1abc/p "
                                  << "JA1ABC";
        QTest::newRow("plain") << "JA1ABC"
                               << "JA1ABC";
        QTest::newRow("empty") << ""
                               << "";
        // Nothing stands before the slash, so the base is empty, and an empty base matches no
        // contact in the test below.
        QTest::newRow("slash first") << "/P"
                                     << "";
        // The first slash decides even when the longer part comes after it, so the base here is
        // the prefix.
        QTest::newRow("prefix form") << "W1/JA1ABC"
                                     << "W1";
    }
    void base_of_the_entry() {
        QFETCH(QString, entry);
        QFETCH(QString, base);
        QCOMPARE(QString::fromStdString(callsign_base(entry.toStdString())), base);
    }

    void contact_matches_the_base_data() {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "JA1ABC"
                              << "JA1ABC" << true;
        QTest::newRow("lower case") << "ja1abc"
                                    << "JA1ABC" << true;
        // After the base a contact may either end or go on with a slash; what follows the slash
        // plays no part.
        QTest::newRow("portable form") << "JA1ABC/P"
                                       << "JA1ABC" << true;
        QTest::newRow("portable with full-width suffix") << "JA1ABC/Ｐ"
                                                         << "JA1ABC" << true;
        // Equal beginnings are not enough: the next character is a D, neither the end nor a slash.
        QTest::newRow("longer call") << "JA1ABCD"
                                     << "JA1ABC" << false;
        QTest::newRow("prefix form") << "W1/JA1ABC"
                                     << "JA1ABC" << false;
        QTest::newRow("shorter call") << "JA1AB"
                                      << "JA1ABC" << false;
        QTest::newRow("empty contact") << ""
                                       << "JA1ABC" << false;
        // Every text begins with the empty one, so without this rule an empty entry would list the
        // whole log.
        QTest::newRow("empty base") << "JA1ABC"
                                    << "" << false;
        QTest::newRow("blanks around") << " JA1ABC "
                                       << "JA1ABC" << true;
        QTest::newRow("ideographic space after") << "JA1ABC\u3000"
                                                 << "JA1ABC" << true;
        QTest::newRow("ideographic space before") << "\u3000JA1ABC/1"
                                                  << "JA1ABC" << true;
        // The accented letter is more than one byte in UTF-8; those bytes must count as part of
        // the call, not as blanks or its end.
        QTest::newRow("accented letter after") << "JA1ABCé"
                                               << "JA1ABC" << false;
        QTest::newRow("full-width call is not NFKC'd") << "ＪＡ１ＡＢＣ"
                                                       << "JA1ABC" << false;
        // The long s takes two bytes and its upper-case S only one, so the contact is 7 bytes long
        // against 6 in the base. Comparing lengths before the conversion would wrongly reject it.
        QTest::newRow("long s upper-cases to S") << "ja1abſ"
                                                 << "JA1ABS" << true;
    }
    void contact_matches_the_base() {
        QFETCH(QString, contact);
        QFETCH(QString, base);
        QFETCH(bool, matches);
        QCOMPARE(history_call_matches(contact.toStdString(), base.toStdString()), matches);
    }

    // The summary label: the base on its green badge, escaped as HTML, and the count of every match.
    void summary_shows_the_base_and_the_count_data() {
        QTest::addColumn<QString>("base");
        // The rows must supply exactly this type, hence the ull suffix on each count.
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<QString>("html");
        QTest::newRow("none") << "JA1ABC" << 0ull
                              << "<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">"
                                 "&nbsp;JA1ABC&nbsp;</span> *\u3000過去交信 0件";
        // The number is written in plain digits, without the separators a locale might add.
        QTest::newRow("many, no grouping")
            << "W1" << 12345ull
            << "<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">"
               "&nbsp;W1&nbsp;</span> *\u3000過去交信 12345件";
        // Angle brackets, ampersand and both kinds of quotes become entities, the apostrophe in
        // its numeric form. An ampersand escaped after the others would spoil the entities already
        // written.
        QTest::newRow("markup in the base stays text")
            << "<b>A&\"B'" << 1ull
            << "<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">"
               "&nbsp;&lt;b&gt;A&amp;&quot;B&#x27;&nbsp;</span> *\u3000過去交信 1件";
    }
    void summary_shows_the_base_and_the_count() {
        QFETCH(QString, base);
        QFETCH(qulonglong, total);
        QFETCH(QString, html);
        // Compares the complete markup, so a change to the badge's colours or spacing also has to
        // be made in these rows.
        QCOMPARE(QString::fromStdString(history_summary_html(base.toStdString(), total)), html);
    }
};

QTEST_APPLESS_MAIN(HistoryRowsTest)
#include "history_rows_test.moc"
