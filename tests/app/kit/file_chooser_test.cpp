// Qt's own file chooser as the program opens it: its detail view shows a file's size and date, and a
// folder's type, as the program writes them (whatever the system's language, here "C"), while the
// file-name field still offers the folder's files for a partly typed name.

#include "app/kit/file_chooser.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>

#include "tests/app/support/widget_support.h"

namespace {

// Reaches the protected step of a styled delegate that gives a cell the text it paints.
struct PaintedText : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};

// The text the view paints in the cell `index`.
QString painted(QAbstractItemView& view, const QModelIndex& index) {
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view.itemDelegateForIndex(index));
    if (delegate == nullptr) return QStringLiteral("(no styled delegate)");
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    (delegate->*(&PaintedText::initStyleOption))(&option, index);
    return option.text;
}

}  // namespace

class FileChooserTest : public QObject {
    Q_OBJECT
  private slots:
    void details_in_program_language_and_names_completed_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("open") << 0;
        QTest::newRow("save") << 1;
        QTest::newRow("folder") << 2;
    }
    void details_in_program_language_and_names_completed() {
        QFETCH(int, kind);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("2026年")));
        QFile file(folder.filePath(QStringLiteral("memo.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1777, 'a'));
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 17), QTime(9, 41)),
                                 QFileDevice::FileModificationTime));
        file.close();

        QStringList memo, sub_folder, offered;
        kavlo::test::when_open<QFileDialog>([&](QFileDialog& dialog) {
            // Whatever fails here, the dialog is closed, so that the test reports it instead of waiting.
            const auto closing = qScopeGuard([&dialog] { dialog.reject(); });
            auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(view != nullptr && field != nullptr && field->completer() != nullptr);
            QAbstractItemModel* shown = view->model();
            const QModelIndex root = view->rootIndex();
            const auto row_of = [&](const QString& name) {
                for (int row = 0; row < shown->rowCount(root); ++row)
                    if (shown->index(row, 0, root).data().toString() == name) return row;
                return -1;
            };
            // The model reads the folder on a thread of its own and reports to this one.
            const bool files = kind != 2;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return row_of(QStringLiteral("2026年")) >= 0 &&
                           (!files || (row_of(QStringLiteral("memo.txt")) >= 0 &&
                                       !shown->index(row_of(QStringLiteral("memo.txt")), 1, root)
                                            .data()
                                            .toString()
                                            .isEmpty()));
                },
                60000));
            for (int column : {1, 2})
                sub_folder << painted(*view, shown->index(row_of(QStringLiteral("2026年")), column, root));
            if (!files) return;
            for (int column : {1, 3})
                memo << painted(*view, shown->index(row_of(QStringLiteral("memo.txt")), column, root));

            // A partly typed name, alone or after its folder: the list offers the file.
            for (const QString& typed :
                 {QStringLiteral("me"), QDir(folder.path()).filePath(QStringLiteral("me"))}) {
                field->clear();
                QTest::keyClicks(field, typed);
                QAbstractItemView* popup = field->completer()->popup();
                const bool listed = QTest::qWaitFor(
                    [&] { return popup->isVisible() && popup->model()->rowCount() > 0; }, 60000);
                offered << (listed ? popup->model()->index(0, 0).data().toString() : QString());
                popup->hide();
            }
        });
        const QString chosen =
            kind == 0
                ? kavlo::app::kit::choose_open_file(nullptr, QStringLiteral("開く"), folder.path(), QString())
            : kind == 1
                ? kavlo::app::kit::choose_save_file(nullptr, QStringLiteral("保存"),
                                                    folder.filePath(QStringLiteral("new.txt")), QString())
                : kavlo::app::kit::choose_folder(nullptr, QStringLiteral("フォルダー"), folder.path());
        QVERIFY(chosen.isEmpty());
        QCOMPARE(sub_folder, (QStringList{QString(), QStringLiteral("フォルダー")}));
        if (kind == 2) return;
        QCOMPARE(memo, (QStringList{QStringLiteral("1.74 KB"), QStringLiteral("2026/12/17 09:41")}));
        QCOMPARE(offered, (QStringList{QStringLiteral("memo.txt"), QStringLiteral("memo.txt")}));
    }
};

QTEST_MAIN(FileChooserTest)
#include "file_chooser_test.moc"
