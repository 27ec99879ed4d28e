#pragma once
// The application style sheet. The main window sets it on itself; every page and every tool dialog
// created with the main window as parent inherits it, and window tints add their rules on top.
// Object names give the roles: "primary" (main action buttons), "compactBlue" (small inline buttons),
// "path" (log path labels), "status" (status lines), "mainRoot" (page roots), "clock" and
// "menuAccent" (the frame).

class QString;

namespace kavlo::app::kit {

QString app_style_sheet();

}  // namespace kavlo::app::kit
