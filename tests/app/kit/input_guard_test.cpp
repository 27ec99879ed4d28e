// The input guard of the dialog kit on dialogs of its own, driven through the window system as a user
// does: the wheel over unfocused boxes scrolls the dialog, values the program set into editable combo
// boxes survive the keyboard, and a dialog run by exec_dialog answers the Return typed while it opens
// and keeps the window beneath it still, while the file choosers and pop-ups opened over it take the
// keyboard.

#include "app/kit/input_guard.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QFileSystemModel>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <string_view>

#include "app/kit/file_chooser.h"
#include "app/kit/window_geometry.h"
#include "tests/app/support/widget_support.h"

using kavlo::test::press_key;
using kavlo::test::press_key_as_system;
using kavlo::test::settle;
using kavlo::test::type_keys;
using kavlo::test::type_keys_as_system;

namespace {

constexpr std::array<std::string_view, 4> BANDS{"0.135", "1.8", "7", "430"};

// A tool dialog taller than it is allowed to be, so that it scrolls: a line edit, then boxes of every
// kind, then more lines. The plain combo box is made without the kit's factory.
class ToolDialog : public kavlo::app::kit::SafeDialog {
  public:
    ToolDialog() {
        auto* form = new QFormLayout(this);
        first = new QLineEdit;
        form->addRow(QStringLiteral("先頭"), first);
        for (int i = 0; i < 6; ++i) form->addRow(QStringLiteral("欄%1").arg(i), new QLineEdit);
        spin = new QSpinBox;
        spin->setRange(0, 100);
        spin->setValue(50);
        form->addRow(QStringLiteral("数"), spin);
        kit_combo = kavlo::app::kit::editable_combo(BANDS);
        form->addRow(QStringLiteral("BAND"), kit_combo);
        plain_combo = new QComboBox;
        plain_combo->setEditable(true);
        plain_combo->addItems({QStringLiteral("SSB"), QStringLiteral("FM"), QStringLiteral("CW")});
        form->addRow(QStringLiteral("MODE"), plain_combo);
        for (int i = 6; i < 30; ++i) form->addRow(QStringLiteral("欄%1").arg(i), new QLineEdit);
        // Taller than the screen: SafeDialog fits it in and scrolls its content.
        resize(500, 1400);
    }
    QScrollArea* area() const { return findChild<QScrollArea*>(); }

    QLineEdit* first = nullptr;
    QSpinBox* spin = nullptr;
    QComboBox* kit_combo = nullptr;
    QComboBox* plain_combo = nullptr;
};

// The three file dialogs of the kit, as the tool dialogs open them.
enum class Chooser { open_file, save_file, folder };

QString run_chooser(Chooser kind, QWidget* parent, const QString& folder) {
    switch (kind) {
        case Chooser::open_file:
            return kavlo::app::kit::choose_open_file(parent, QStringLiteral("選択"), folder,
                                                     QStringLiteral("ZIP (*.zip)"));
        case Chooser::save_file:
            return kavlo::app::kit::choose_save_file(parent, QStringLiteral("保存"), folder,
                                                     QStringLiteral("ZIP (*.zip)"));
        case Chooser::folder:
            return kavlo::app::kit::choose_folder(parent, QStringLiteral("フォルダー"), folder);
    }
    return {};
}

// Waits until `done` holds; only a chooser that never shows what it should ends the wait (the test then
// fails on what it finds).
bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

}  // namespace

Q_DECLARE_METATYPE(Chooser)

class InputGuardTest : public QObject {
    Q_OBJECT
  private slots:
    void the_wheel_leaves_unfocused_boxes_alone() {
        ToolDialog dialog;
        kavlo::app::kit::set_combo_text(dialog.kit_combo, QStringLiteral("7"));
        dialog.plain_combo->setCurrentIndex(1);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.first->setFocus(Qt::MouseFocusReason);
        QScrollBar* bar = dialog.area()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        for (QWidget* box :
             std::initializer_list<QWidget*>{dialog.spin, dialog.kit_combo, dialog.plain_combo}) {
            bar->setValue(bar->maximum() / 2);
            dialog.area()->ensureWidgetVisible(box, 0, 0);
            settle();
            const int before = bar->value();
            kavlo::test::wheel_over(*box, -1);
            QVERIFY2(bar->value() > before, box->metaObject()->className());
            QVERIFY(dialog.first->hasFocus());
        }
        QCOMPARE(dialog.spin->value(), 50);
        QCOMPARE(dialog.kit_combo->currentText(), QStringLiteral("7"));
        QCOMPARE(dialog.plain_combo->currentText(), QStringLiteral("FM"));

        // Clicked into, a box takes the wheel, one step from the value shown.
        QTest::mouseClick(dialog.kit_combo, Qt::LeftButton, {}, QPoint(5, 5));
        kavlo::test::wheel_over(*dialog.kit_combo, 1);
        QCOMPARE(dialog.kit_combo->currentText(), QStringLiteral("1.8"));
        QTest::mouseClick(dialog.spin->findChild<QLineEdit*>(), Qt::LeftButton);
        QVERIFY(dialog.spin->hasFocus());
        kavlo::test::wheel_over(*dialog.spin, 1);
        QCOMPARE(dialog.spin->value(), 51);
    }

    void values_set_by_the_program_survive_the_keyboard_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("an item") << "430";
        QTest::newRow("the start of an item") << "1";
        QTest::newRow("not in the list") << "2400";
    }
    void values_set_by_the_program_survive_the_keyboard() {
        QFETCH(QString, value);
        ToolDialog dialog;
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The kit's helper and Qt's own setter: both values must hold.
        kavlo::app::kit::set_combo_text(dialog.kit_combo, value);
        dialog.plain_combo->setEditText(value);
        for (QComboBox* combo : {dialog.kit_combo, dialog.plain_combo}) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backtab}) {
                // Reached by the keyboard, so that its whole text is selected.
                dialog.first->setFocus(Qt::MouseFocusReason);
                combo->setFocus(Qt::TabFocusReason);
                QCOMPARE(combo->lineEdit()->selectedText(), value);
                press_key(dialog, key);
                QCOMPARE(combo->currentText(), value);
            }
            dialog.first->setFocus(Qt::MouseFocusReason);
            settle();
            QCOMPARE(combo->currentText(), value);
        }

        // What the operator types still completes inline and is taken by Return.
        dialog.kit_combo->setFocus(Qt::TabFocusReason);
        type_keys(dialog, QStringLiteral("1"));
        QCOMPARE(dialog.kit_combo->currentText(), QStringLiteral("1.8"));
        press_key(dialog, Qt::Key_Return);
        QCOMPARE(dialog.kit_combo->currentText(), QStringLiteral("1.8"));
    }

    void a_dialog_answers_the_return_typed_while_it_opens() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit;
        int clicked = 0;
        auto* button = new QPushButton(QStringLiteral("押す"));
        connect(button, &QPushButton::clicked, &window, [&clicked] { ++clicked; });
        layout->addWidget(field);
        layout->addWidget(button);
        kavlo::test::show_and_settle(window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();

        QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), QStringLiteral("よろしいですか？"),
                        QMessageBox::Yes | QMessageBox::No, &window);
        box.setDefaultButton(QMessageBox::Yes);
        bool closed = true;
        // While the box opens the system still addresses the window beneath: letters, a click, the close
        // button of its frame and then Return.
        QTimer::singleShot(0, &window, [&] {
            type_keys(window, QStringLiteral("ja1"));
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                              button->mapTo(&window, button->rect().center()));
            closed = window.windowHandle()->close();
            press_key(window, Qt::Key_Return);
        });
        QTimer::singleShot(3000, &box, [&box] { box.reject(); });
        kavlo::app::kit::exec_dialog(box);
        QCOMPARE(box.clickedButton(), box.button(QMessageBox::Yes));
        QCOMPARE(field->text(), QString());
        QCOMPARE(clicked, 0);
        QVERIFY(!closed);
        QVERIFY(window.isVisible());
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(field));

        // Once the box is gone the window takes input again.
        type_keys(window, QStringLiteral("ja1"));
        QCOMPARE(field->text(), QStringLiteral("ja1"));
    }

    // A chooser opened by a dialog that exec_dialog runs over the main window: the first letter typed
    // into its name field opens the completer's list, which the system then gives the keyboard; the rest
    // of the name must reach the field through it. Escape closes the list, then the chooser, never the
    // dialog beneath; Return takes the typed name.
    void a_chooser_over_a_held_dialog_takes_the_keyboard_data() {
        QTest::addColumn<Chooser>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("open a file") << Chooser::open_file << "logs_b.zip";
        QTest::newRow("save a file") << Chooser::save_file << "logs_new.zip";
        QTest::newRow("a folder") << Chooser::folder << "logs_c";
    }
    void a_chooser_over_a_held_dialog_takes_the_keyboard() {
        QFETCH(Chooser, kind);
        QFETCH(QString, name);
        QTemporaryDir root;
        for (const char* file : {"logs_a.zip", "logs_b.zip"}) {
            QFile zip(root.filePath(QString::fromLatin1(file)));
            QVERIFY(zip.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("logs_c")));
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("logs_d")));

        QWidget main_window;
        kavlo::test::show_and_settle(main_window);
        kavlo::app::kit::SafeDialog held(&main_window);
        auto* layout = new QVBoxLayout(&held);
        auto* memo = new QLineEdit;
        layout->addWidget(memo);
        QString chosen = QStringLiteral("(none)");
        auto* choose = new QPushButton(QStringLiteral("選ぶ…"));
        connect(choose, &QPushButton::clicked, &held,
                [&] { chosen = run_chooser(kind, &held, root.path()); });
        layout->addWidget(choose);

        struct Seen {
            bool listed = false;
            QString field;
            bool chooser_after_first_escape = false;
            bool held_after_escapes = false;
            bool chooser_after_escapes = true;
        };
        const auto drive = [&](bool finish_with_return, Seen& seen) {
            kavlo::test::when_open<QFileDialog>([&, finish_with_return](QFileDialog& chooser) {
                auto* model = chooser.findChild<QFileSystemModel*>();
                auto* field = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (model == nullptr || field == nullptr) return chooser.reject();
                // The list completes from what the chooser has read of the folder.
                wait_for([&] { return model->rowCount(model->index(root.path())) >= 2; });
                // Keys typed before the system gives it the keyboard go to the window beneath.
                wait_for([&] { return QGuiApplication::focusWindow() == chooser.windowHandle(); });
                type_keys_as_system(name.left(1));
                seen.listed = wait_for([] { return QApplication::activePopupWidget() != nullptr; });
                type_keys_as_system(name.mid(1));
                seen.field = field->text();
                if (finish_with_return) {
                    for (int i = 0; i < 3 && chooser.isVisible(); ++i) press_key_as_system(Qt::Key_Return);
                } else {
                    if (QApplication::activePopupWidget() != nullptr) press_key_as_system(Qt::Key_Escape);
                    seen.chooser_after_first_escape = chooser.isVisible();
                    press_key_as_system(Qt::Key_Escape);
                    seen.chooser_after_escapes = chooser.isVisible();
                    seen.held_after_escapes = held.isVisible();
                }
                // A chooser the keys could not reach is closed here, so that the test goes on.
                if (chooser.isVisible()) chooser.reject();
            });
        };

        Seen escaped;
        Seen returned;
        QString chosen_after_escape;
        bool held_after_escape = false;
        QTimer::singleShot(0, &held, [&] {
            drive(false, escaped);
            choose->click();
            chosen_after_escape = chosen;
            held_after_escape = held.isVisible();
            drive(true, returned);
            choose->click();
            held.accept();
        });
        kavlo::app::kit::exec_dialog(held);

        QVERIFY(escaped.listed);
        QCOMPARE(escaped.field, name);
        QVERIFY(escaped.chooser_after_first_escape);
        QVERIFY(!escaped.chooser_after_escapes);
        QVERIFY(escaped.held_after_escapes);
        QVERIFY(held_after_escape);
        QCOMPARE(chosen_after_escape, QString());
        QCOMPARE(returned.field, name);
        QCOMPARE(QDir::cleanPath(chosen), QDir::cleanPath(root.filePath(name)));
        QVERIFY(main_window.isVisible());
    }
};

QTEST_MAIN(InputGuardTest)
#include "input_guard_test.moc"
