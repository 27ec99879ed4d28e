#pragma once
// The application style sheet. The main window sets it on itself; every page and every tool dialog
// created with the main window as parent inherits it, and window tints add their rules on top.
// Object names give the roles: "primary" (main action buttons), "compactBlue" (small inline buttons),
// "path" (log path labels), "status" (status lines), "mainRoot" (page roots), "clock" and
// "menuAccent" (the frame).

class QString;

namespace kavlo::app::kit {

QString app_style_sheet();

// What the sheet puts between a field's edge and its text on each side (1 px border, 6 px padding);
// the style does not always report it for a combo box's own editor.
inline constexpr int FIELD_TEXT_INSET = 7;

}  // namespace kavlo::app::kit
