// The program's start loads Qt's own Japanese texts: the standard buttons of its message boxes speak
// Japanese, while buttons with texts of their own keep them; the detail view of the file chooser gives
// its column titles and the names of file types in Japanese, whatever the system's language (here "C").

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QTreeView>

#include "app/entry/entry_questions.h"
#include "app/kit/box_prompter.h"
#include "app/kit/file_chooser.h"
#include "app/shell/launch.h"
#include "tests/app/support/box_driver.h"
#include "tests/app/support/widget_support.h"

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

    void the_file_chooser_details_speak_japanese_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }
    void the_file_chooser_details_speak_japanese() {
        QFETCH(bool, save);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("2026年")));
        QFile file(folder.filePath(QStringLiteral("memo.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1777, 'a'));
        QVERIFY(file.flush());
        QVERIFY(
            file.setFileTime(QDateTime(QDate(2026, 5, 3), QTime(9, 41)), QFileDevice::FileModificationTime));
        file.close();

        QStringList header, memo;
        kavlo::test::when_open<QFileDialog>([&](QFileDialog& dialog) {
            // Whatever fails here, the dialog is closed, so that the test reports it instead of waiting.
            const auto closing = qScopeGuard([&dialog] { dialog.reject(); });
            auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(view != nullptr);
            QAbstractItemModel* shown = view->model();
            const QModelIndex root = view->rootIndex();
            const auto row_of = [&](const QString& name) {
                for (int row = 0; row < shown->rowCount(root); ++row)
                    if (shown->index(row, 0, root).data().toString() == name) return row;
                return -1;
            };
            // The model reads the folder on a thread of its own and reports to this one.
            while (row_of(QStringLiteral("memo.txt")) < 0 || row_of(QStringLiteral("2026年")) < 0 ||
                   shown->index(row_of(QStringLiteral("memo.txt")), 1, root).data().toString().isEmpty())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            for (int column = 0; column < 4; ++column) {
                header << shown->headerData(column, Qt::Horizontal).toString();
                memo << shown->index(row_of(QStringLiteral("memo.txt")), column, root).data().toString();
            }
        });
        const QString chosen =
            save ? kavlo::app::kit::choose_save_file(nullptr, QStringLiteral("保存"),
                                                     folder.filePath(QStringLiteral("new.txt")), QString())
                 : kavlo::app::kit::choose_open_file(nullptr, QStringLiteral("開く"), folder.path(),
                                                     QString());
        QVERIFY(chosen.isEmpty());
        QCOMPARE(header, (QStringList{"名前", "サイズ", "タイプ", "更新日"}));
        QCOMPARE(memo.value(2), QStringLiteral("平文テキストドキュメント"));
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
