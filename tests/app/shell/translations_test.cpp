// The program's start loads Qt's own Japanese texts: the standard buttons of its message boxes speak
// Japanese, while buttons with texts of their own keep them.

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "app/entry/entry_questions.h"
#include "app/kit/box_prompter.h"
#include "app/shell/launch.h"
#include "tests/app/support/box_driver.h"

using kavlo::test::BoxDriver;

class TranslationsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // As the program's start does.
        kavlo::app::shell::configure_application(*qApp);
    }

    void standard_buttons_speak_japanese() {
        BoxDriver driver;
        driver.answer(QStringLiteral("はい(Y)"));
        kavlo::app::kit::BoxPrompter boxes;
        QVERIFY(kavlo::app::kit::ask_yes_no(boxes, "RMKS2を非表示",
                                            "RMKS2の入力内容を消して非表示にしますか？", false));
        boxes.tell(kavlo::app::kit::Tone::warning, "入力確認", "BANDを入力してください。");
        QCOMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[0].buttons, (QStringList{"はい(Y)", "いいえ(N)"}));
        QCOMPARE(driver.seen[1].buttons, QStringList{"OK"});
    }

    void own_button_texts_stay() {
        BoxDriver driver;
        driver.answer(QStringLiteral("現時刻で記録"));
        kavlo::app::kit::BoxPrompter boxes;
        QCOMPARE(kavlo::app::entry::ask_record_time(boxes), kavlo::app::entry::RecordTimeAnswer::now);
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].buttons, (QStringList{"いいえ", "現時刻で記録", "はい"}));
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
