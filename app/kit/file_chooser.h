#pragma once
// The file and folder dialogs of the tool dialogs go through these functions, so that the widget tests
// can answer them as the scripted prompter answers questions. Qt's own dialog shows the sizes and dates
// of its detail view as the program writes them elsewhere, through a delegate of the view: its model
// stays as it is, as a proxy over it would cost the file-name field its completion list.
//
// The choosers of some kinds of file start in the folder the user last took such a file from or saved
// it to: the folders are remembered per kind for the run and kept in the settings (`last_folders`, an
// object of kind → folder) by the main window, which reads them at its start and writes them with the
// settings.

#include <QtCore/QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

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

// The kinds of file whose choosers reopen in the folder last used for them, by the key each is kept under.
inline constexpr std::string_view IMPORT_FILES = "import";             // logs to import
inline constexpr std::string_view FULL_BACKUPS = "full_backup";        // full-backup ZIPs, saved and restored
inline constexpr std::string_view UPDATE_PACKAGES = "update_package";  // update ZIPs
inline constexpr std::string_view AWARD_UNIT_LISTS = "award_units";    // number lists of an award
inline constexpr std::string_view AJA_WORKBOOKS = "aja_workbook";      // filled-in AJA workbooks
inline constexpr std::string_view QSL_RECEIPT_LISTS = "qsl_receipts";  // QSL receipt lists

// The settings key of the remembered folders.
inline constexpr std::string_view LAST_FOLDERS_KEY = "last_folders";

// The folder last used for files of `kind`, or `fallback` when none is remembered or it is no longer a
// folder.
QString last_folder(std::string_view kind, const QString& fallback);

// Remembers the folder of the chosen file `chosen` for files of `kind`; an empty choice changes nothing.
void remember_folder(std::string_view kind, const QString& chosen);

// The remembered folders in the form the settings keep them: an object of kind → folder text.
nlohmann::ordered_json last_folders();

// Replaces the remembered folders by those of `kept` (the form of last_folders); members that are not
// texts, and anything but an object, are left out.
void set_last_folders(const nlohmann::ordered_json& kept);

}  // namespace kavlo::app::kit
