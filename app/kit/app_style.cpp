/*
 * Supplies the look of the whole application as one Qt style sheet, returned as a constant string.
 * General rules for widget types come first, and rules for single object names refine them, so a
 * widget takes on a role through setObjectName() alone.
 */
#include "app/kit/app_style.h"

#include <QtCore/QString>

namespace kavlo::app::kit {

// Between selectors of equal weight the later rule wins, so the order of the state rules matters:
// QPushButton:disabled stands after :hover, :pressed, :focus and :checked so that its grey colours
// override theirs. Selectors with an object name outweigh plain type selectors wherever they
// stand.
QString app_style_sheet() {
    // Some sizes depend on each other. The focused "primary" button has a 2 px border with 4px
    // 11px padding against 1 px with 5px 12px otherwise, so both add 6 px vertically and 13 px
    // horizontally and the button does not jump on focus. The 1 px border and 6 px side padding of
    // QLineEdit and QComboBox make up FIELD_TEXT_INSET, which must change with them.
    return QStringLiteral(R"(QMainWindow, QDialog { background: #eef2f5; }
QWidget { color: #20262b; font-size: 14px; }
QWidget:disabled { color: #9aa2a8; }
QWidget#mainRoot { background: #eef2f5; }
QScrollArea { background: #eef2f5; border: none; }
QLineEdit, QComboBox { background: white; border: 1px solid #9ba6af; padding: 4px 6px; min-height: 20px; }
QLineEdit:focus, QComboBox:focus { border: 1px solid #2563a8; }
QLineEdit:disabled, QComboBox:disabled { background: #eef0f2; color: #9aa2a8; border-color: #c8cdd1; }
QMenuBar { background: #e8edf1; color: #20262b; }
QMenuBar::item { background: transparent; padding: 4px 8px; }
QMenuBar::item:selected { background: #dceaf4; border-radius: 3px; }
QMenuBar::item:pressed { background: #cfe1ee; border-radius: 3px; }
QMenu { background: #f7f9fa; border: 1px solid #b8c3cb; }
QMenu::item { padding: 5px 24px 5px 9px; }
QMenu::item:selected { background: #dceaf4; }
QMenu::item:disabled, QMenuBar::item:disabled { color: #9aa2a8; }
QMenu::item:disabled:selected { background: transparent; }
QMenu::separator { height: 1px; background: #d2dbe1; margin: 4px 8px; }
QPushButton { padding: 5px 12px; border: 1px solid #9ba6af; background: #e8ecf0; min-height: 20px; }
QPushButton:hover { background: #dbe3ea; border-color: #7f8d98; }
QPushButton:pressed { background: #c8d2db; border-color: #65737f; }
QPushButton:focus { border: 1px solid #2563a8; }
QPushButton:checked { background: #cfe0f1; border: 1px solid #2563a8; color: #123f6c; font-weight: bold; }
QPushButton:checked:hover { background: #bfd5ec; }
QPushButton:disabled { background: #eef0f2; color: #9aa2a8; border-color: #c8cdd1; }
QPushButton#primary { background: #2469b0; color: white; border: 1px solid #1d5998; }
QPushButton#primary:hover { background: #2e79c2; border-color: #1b5f9f; }
QPushButton#primary:pressed { background: #174f86; border-color: #123f6c; }
QPushButton#primary:disabled { background: #aebdcc; color: #eef2f5; border-color: #9eabb7; }
QPushButton#primary:focus { border: 2px solid #0b2c52; padding: 4px 11px; }
QPushButton#compactBlue { background: #2f6fa7; color: white; border: 1px solid #255f91; padding: 0 8px; min-height: 0px; max-height: 21px; }
QPushButton#compactBlue:hover { background: #3d7fb8; border-color: #245d8c; }
QPushButton#compactBlue:pressed { background: #245b8a; border-color: #1d4b73; }
QPushButton#compactBlue:disabled { background: #d8dde2; color: #8b949b; border-color: #c2c8cd; }
QPushButton#compactBlue:focus { border: 2px solid #0b2c52; padding: 0 7px; }
QGroupBox { border: 1px solid #bdc8cf; margin-top: 8px; padding-top: 6px; background: transparent; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QTableWidget { background: #f7faf6; gridline-color: #d6dfd0; border: 1px solid #bdcbb4; }
QHeaderView::section { background: #e1e9dc; padding: 5px; border: none; border-bottom: 1px solid #bac9b1; }
QLabel#path { color: #245d98; }
QLabel#clock { padding: 0 8px; background: transparent; }
QLabel#status { background: #fff2cf; padding: 8px; color: #4c4226; }
QWidget#menuAccent { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #6fa37d, stop: 0.48 #93bca0, stop: 1 #dceadf); }
)");
}

}  // namespace kavlo::app::kit
