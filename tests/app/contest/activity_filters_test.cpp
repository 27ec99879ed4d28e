// The band and mode filter pane (WARC bands off unless asked for, the grids' "全選択" and "全解除",
// contacts by band and mode group) and the organizer line, whose text shows as typed.

#include "app/contest/activity_filters.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <nlohmann/json.hpp>

#include "app/contest/rule_source_ui.h"
#include "store/logfile/model.h"
#include "tests/app/support/scripted_prompter.h"

using kavlo::contest::FilterPane;
using kavlo::test::qt;

namespace {

kavlo::store::logfile::QSO contact(const char* band, const char* mode) {
    kavlo::store::logfile::QSO qso;
    qso.band = band;
    qso.mode = mode;
    return qso;
}

// The grid buttons of the pane: the first pair is the bands', the second the modes'.
QList<QPushButton*> grid_buttons(const FilterPane& pane, const QString& text) {
    QList<QPushButton*> out;
    for (QPushButton* b : pane.findChildren<QPushButton*>())
        if (b->text() == text) out << b;
    return out;
}

}  // namespace

class ActivityFiltersTest : public QObject {
    Q_OBJECT
  private slots:
    void fresh_panes() {
        FilterPane plain;
        FilterPane warc(true);
        QCOMPARE(int(plain.bands.size()), 12);
        QCOMPARE(int(plain.modes.size()), 4);
        for (const auto& [label, box] : plain.bands)
            QCOMPARE(box->isChecked(), label != "10" && label != "18" && label != "24");
        for (const auto& [label, box] : warc.bands) QVERIFY(box->isChecked());
        QCOMPARE(plain.state().first.size(), std::size_t(9));
        QCOMPARE(plain.state().second.size(), std::size_t(4));
    }

    void contacts_by_group() {
        FilterPane pane;
        const struct {
            const char* band;
            const char* mode;
            bool fresh;     // a fresh pane (no WARC)
            bool all;       // after "全選択" of the bands
            bool no_other;  // all bands, "その他" unticked
        } cases[] = {
            {"10", "CW", false, true, true},  {"18.068", "CW", false, true, true},
            {"24", "CW", false, true, true},  {"5", "CW", false, false, false},
            {"2400", "CW", true, true, true}, {"3.8", "CW", true, true, true},
            {"29", "FM", true, true, true},   {"433", "SSB", true, true, true},
            {"7", "USB", true, true, true},   {"7", "FT4", true, true, true},
            {"7", "RTTY", true, true, false}, {"abc", "CW", false, true, true},
        };
        for (const auto& c : cases) QCOMPARE(pane.accepts(contact(c.band, c.mode)), c.fresh);
        grid_buttons(pane, qt("全選択")).first()->click();
        for (const auto& c : cases) QCOMPARE(pane.accepts(contact(c.band, c.mode)), c.all);
        pane.mode("その他")->setChecked(false);
        for (const auto& c : cases) QCOMPARE(pane.accepts(contact(c.band, c.mode)), c.no_other);
        // An unreadable band needs every band box.
        pane.band("1200以上")->setChecked(false);
        QVERIFY(!pane.accepts(contact("abc", "CW")));
        QVERIFY(pane.accepts(contact("7", "CW")));
        grid_buttons(pane, qt("全解除")).last()->click();
        QVERIFY(!pane.accepts(contact("7", "CW")));
    }

    void organizer_line() {
        QLabel* line = kavlo::contest::source_label();
        const nlohmann::ordered_json rule = {{"organizer", "<b>JARL</b> &amp; <a href=\"x\">club</a>"}};
        line->setText(kavlo::contest::source_text(&rule));
        QCOMPARE(line->text(), qt("主催：<b>JARL</b> &amp; <a href=\"x\">club</a>"));
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QVERIFY(line->wordWrap());
        const nlohmann::ordered_json none = {{"organizer", ""}};
        QCOMPARE(kavlo::contest::source_text(&none), qt("主催：未登録"));
        QCOMPARE(kavlo::contest::source_text(nullptr), qt("主催：未登録"));
        delete line;
    }
};

QTEST_MAIN(ActivityFiltersTest)
#include "activity_filters_test.moc"
