#pragma once
// The file and folder dialogs of the tool dialogs go through these functions, so that the widget tests
// can answer them as the scripted prompter answers questions.

#include <QtCore/QString>
#include <functional>

class QLineEdit;
class QWidget;

namespace kavlo::app::kit {

// Answers an open-file dialog: the chosen file's path, or an empty text when cancelled.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                                              const QString& filter)>;

// The open-file dialog titled `title` over `parent`, starting in `folder`, showing the files of `filter`
// ("Name (*.ext)"). An empty result means cancelled.
QString choose_open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter);

// Puts a chosen path into `field` showing its beginning (a field shows the end of a text set while it has
// no focus, and of a long path that is a few folder names with no sense), the whole path as its tool tip.
void show_chosen_path(QLineEdit* field, const QString& path);

// Puts `chooser` in place of the system's dialog and returns the one it replaces; an empty chooser puts
// the system's dialog back (tests).
OpenFileChooser set_open_file_chooser(OpenFileChooser chooser);

// Answers a save-file dialog: the chosen path (typed names as the user typed them), or an empty text
// when cancelled.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& proposed,
                                              const QString& filter)>;

// The save-file dialog titled `title` over `parent`, proposing the path `proposed`, showing the files of
// `filter`; the dialog itself asks before an existing file is chosen. An empty result means cancelled.
QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter);

// As set_open_file_chooser, for the save-file dialog.
SaveFileChooser set_save_file_chooser(SaveFileChooser chooser);

// Answers a folder dialog: the chosen folder's path, or an empty text when cancelled.
using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& folder)>;

// The folder dialog titled `title` over `parent`, starting in `folder`. An empty result means cancelled.
QString choose_folder(QWidget* parent, const QString& title, const QString& folder);

// As set_open_file_chooser, for the folder dialog.
FolderChooser set_folder_chooser(FolderChooser chooser);

}  // namespace kavlo::app::kit
