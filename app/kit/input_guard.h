#pragma once
// What the keyboard and the wheel may do in every window of the program, so that a value on screen
// changes only when the operator means it to:
// - a value the program put into an editable combo box survives Return, Tab and focus changes (the
//   combo's inline completer would otherwise swap a fully selected text for a stale completion);
// - the wheel over a combo box or spin box that does not have the keyboard focus scrolls the page or
//   dialog around it and leaves the value alone (and no longer gives the box the focus);
// - a Return or Escape typed while a dialog run by exec_dialog is opening, and which the window system
//   still sends to the window beneath it, reaches the dialog;
// - Return and Enter on a focused push button of a dialog press it, as Space does;
// - a field that receives the keyboard focus by keyboard or program is scrolled into view inside every
//   scroll area around it.
// While exec_dialog runs, the windows beneath the dialog take no input; windows opened over it are never
// held: pop-ups, tooltips, modal windows (file choosers, message boxes) and what opens from them. Return
// and Escape reach the dialog only while nothing is open over it.
// The guard is one application-wide event filter; the main window, every SafeDialog and the start of
// the program install it.

#include <span>
#include <string_view>

class QComboBox;
class QDialog;
class QString;

namespace kavlo::app::kit {

// Installs the guard on the application object once; later calls do nothing.
void install_input_guard();

// Runs the dialog modally and returns its result, like QDialog::exec, but the windows beneath it are
// held by the guard instead of blocked by Qt: Qt drops every key the system addresses to a blocked
// window, and on X11 the keys typed before the window manager has focused the new dialog are addressed
// to the window beneath. Held windows take no keys, clicks, shortcuts or closing while the dialog is
// open; Return, Enter and Escape typed there go to the dialog.
int exec_dialog(QDialog& dialog);

// The innermost dialog exec_dialog runs that is still shown; none.
QDialog* innermost_dialog();

// An editable combo box with these items whose Return never adds the typed text to the list; it
// starts with an empty text.
QComboBox* editable_combo(std::span<const std::string_view> items = {});

// Puts `text` into an editable combo box: the list's current item follows the text when the list has
// it, so the wheel and the drop-down go on from the value shown.
void set_combo_text(QComboBox* combo, const QString& text);

}  // namespace kavlo::app::kit
