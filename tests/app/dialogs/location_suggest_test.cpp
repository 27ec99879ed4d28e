// The HIS QTH completer on a small location master: what it offers, what a choice writes, and when it
// may fill the code field.

#include "app/dialogs/location_suggest.h"

#include <QtGui/QInputMethodEvent>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::app::dialogs::LocationSuggestor;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

const fs::path MASTER = fs::path(KAVLO_TEST_DATA) / "app" / "dialogs" / "data" / "locations.json";

// A form with the two fields and the suggestor on a data root holding the test master.
struct Form {
    TempDir root;
    QWidget window;
    QLineEdit* qth = new QLineEdit;
    QLineEdit* code = new QLineEdit;
    LocationSuggestor* suggestor = nullptr;

    Form() {
        spit(root / "config" / "db" / "locations.json", *slurp(MASTER));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(qth);
        layout->addWidget(code);
        suggestor = new LocationSuggestor(root.path(), qth, code);
    }
    // Typed as a person does: Latin letters as keys, Japanese as the input method's commit.
    void type(const QString& text) {
        qth->clear();
        if (text.toLatin1() == text.toUtf8()) {
            QTest::keyClicks(qth, text);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(qth, &commit);
        }
    }
    // The rows the popup offers now, by their texts.
    QStringList offered() const {
        QStringList texts;
        QAbstractItemModel* model = suggestor->completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
        return texts;
    }
};

}  // namespace

class LocationSuggestTest : public QObject {
    Q_OBJECT
  private slots:
    void items_name_the_place_its_form_and_code() {
        Form form;
        QStringList items;
        for (int row = 0; row < form.suggestor->model()->rowCount(); ++row)
            items << form.suggestor->model()->item(row)->text();
        QCOMPARE(items, (QStringList{"東京都千代田区 / Chiyoda-ku, Tokyo  [JCC 100101]",
                                     "東京都中央区 / Chuo-ku, Tokyo  [JCC 100102]",
                                     "北海道石狩郡当別町  [JCG 01001]", "府中市 / Fuchu-shi  [JCC 1302]",
                                     "府中市 / Fuchu-shi  [JCC 2003]"}));
        QCOMPARE(form.suggestor->completer()->maxVisibleItems(), 12);
    }

    void typing_offers_and_choosing_writes_the_place() {
        Form form;
        kavlo::test::show_and_settle(form.window);
        form.qth->setFocus();
        form.type(QStringLiteral("CHIYO"));
        QCOMPARE(form.offered(), QStringList{"東京都千代田区 / Chiyoda-ku, Tokyo  [JCC 100101]"});
        QAbstractItemView* popup = form.suggestor->completer()->popup();
        QVERIFY(popup->isVisible());
        // Chosen in the popup as a person does: the romanised form, and the code into the empty field.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(form.qth->text(), QStringLiteral("Chiyoda-ku, Tokyo"));
        QCOMPARE(form.code->text(), QStringLiteral("100101"));

        // Typed in kanji: the Japanese name; a code by number too.
        form.type(QStringLiteral("中央"));
        QVERIFY(form.suggestor->prefer_japanese());
        QCOMPARE(form.offered(), QStringList{"東京都中央区 / Chuo-ku, Tokyo  [JCC 100102]"});
        form.suggestor->choose(1);
        QCOMPARE(form.qth->text(), QStringLiteral("東京都中央区"));
        // The code the suggestor wrote before gives way to the new one.
        QCOMPARE(form.code->text(), QStringLiteral("100102"));
        form.type(QStringLiteral("01001"));
        QVERIFY(!form.suggestor->prefer_japanese());
        QCOMPARE(form.offered(), QStringList{"北海道石狩郡当別町  [JCG 01001]"});
        // A place without a romanised form is written by its name.
        form.suggestor->choose(2);
        QCOMPARE(form.qth->text(), QStringLiteral("北海道石狩郡当別町"));
        QCOMPARE(form.code->text(), QStringLiteral("01001"));

        // A code the operator typed is never overwritten.
        form.code->setText(QStringLiteral("1302"));
        form.suggestor->choose(0);
        QCOMPARE(form.qth->text(), QStringLiteral("Chiyoda-ku, Tokyo"));
        QCOMPARE(form.code->text(), QStringLiteral("1302"));
    }

    void switched_off_offers_nothing_but_finishing_still_fills_the_code_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("romanised, other case and comma") << "chiyoda-ku，tokyo"
                                                         << "100101";
        QTest::newRow("Japanese name") << "東京都中央区"
                                       << "100102";
        QTest::newRow("reference form") << "Chuo-ku, Tokyo"
                                        << "100102";
        QTest::newRow("two places of one name") << "府中市"
                                                << "";
        QTest::newRow("two places of one form") << "Fuchu-shi"
                                                << "";
        QTest::newRow("a part only") << "Chiyoda"
                                     << "";
    }
    void switched_off_offers_nothing_but_finishing_still_fills_the_code() {
        QFETCH(QString, text);
        QFETCH(QString, code);
        Form form;
        kavlo::test::show_and_settle(form.window);
        form.qth->setFocus();
        form.suggestor->set_enabled(false);
        QCOMPARE(form.suggestor->completer()->widget(), nullptr);
        form.type(QStringLiteral("chiyo"));
        QVERIFY(!form.suggestor->completer()->popup()->isVisible());

        form.qth->setText(text);
        emit form.qth->editingFinished();
        QCOMPARE(form.code->text(), code);
    }

    // The shipped master has no rows: the field the operator types in says why nothing is offered and
    // where the list goes; with the assistance off the field keeps its own tooltip.
    void an_empty_master_is_said_at_the_qth_field() {
        TempDir root;
        spit(root / "config" / "db" / "locations.json", R"({"version": 1, "rows": [], "spellings": {}})");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* qth = new QLineEdit;
        auto* code = new QLineEdit;
        qth->setToolTip(QStringLiteral("相手局の運用地"));
        layout->addWidget(qth);
        layout->addWidget(code);
        auto* suggestor = new LocationSuggestor(root.path(), qth, code);
        window.show();
        const QString folder = QString::fromStdString(
            kavlo::store::kit::path_utf8((fs::absolute(root.path()) / "config" / "db").lexically_normal()));
        const QString expected =
            QStringLiteral(
                "JCC/JCG所在地リストがありません（Kavloには同梱していません）。HIS QTHの所在地候補"
                "は出ません。locations.json を ") +
            folder + QStringLiteral(" に置いてください。");
        QVERIFY2(qth->toolTip().contains(expected), qPrintable(qth->toolTip()));
        QTest::keyClicks(qth, QStringLiteral("Sap"));
        QVERIFY(!suggestor->completer()->popup()->isVisible());
        suggestor->set_enabled(false);
        QCOMPARE(qth->toolTip(), QStringLiteral("相手局の運用地"));
    }

    void unreadable_master_stops_the_build() {
        TempDir root;
        spit(root / "config" / "db" / "locations.json", R"({"version": 2, "rows": []})");
        QLineEdit qth;
        QLineEdit code;
        try {
            new LocationSuggestor(root.path(), &qth, &code);
            QFAIL("built on a master it cannot use");
        } catch (const kavlo::store::kit::StorageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("所在地DBを読めません: 未対応の所在地DBです。"));
        }
    }
};

QTEST_MAIN(LocationSuggestTest)
#include "location_suggest_test.moc"
