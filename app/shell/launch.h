#pragma once
// The start of the application after the command line was read: the GUI application object, the wait
// for an update in progress, the single-instance guard, the main window, the acknowledgement of a start
// the updater ordered, and the event loop.

#include <filesystem>
#include <string>
#include <vector>

class QApplication;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::shell {

// Style "Fusion", font "Yu Gothic UI" 10 pt, the shipped icon when it is there, Japanese as the default
// locale, Qt's own Japanese texts and the input guard.
void configure_application(QApplication& app);

// Loads Qt's Japanese translation (qtbase_ja), so that the standard buttons and dialogs of Qt speak
// Japanese; buttons given texts of their own keep them. Returns false, after a line in the diagnostic
// log, when the translation is not installed: Qt's English texts then remain.
bool install_qt_translations(QApplication& app);

// Creates and configures the application object, then run_application on the program's folder.
int launch(int argc, char** argv);

// Everything after the application object exists, on `data_root`: returns 0 when the start gave way (an
// update in progress, another copy running), 1 when the guard or the main window could not be made,
// RESTART_EXIT_CODE when the window asked for a restart, else the event loop's code. The messages of the
// start and the window's questions go to `prompter`; message boxes when it is null.
int run_application(const std::vector<std::string>& args, const std::filesystem::path& data_root,
                    kit::Prompter* prompter = nullptr);

}  // namespace kavlo::app::shell
