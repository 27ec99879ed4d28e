#include "app/kit/file_chooser.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <utility>

namespace kavlo::app::kit {
namespace {

OpenFileChooser& installed() {
    static OpenFileChooser chooser;
    return chooser;
}

FolderChooser& installed_folder_chooser() {
    static FolderChooser chooser;
    return chooser;
}

SaveFileChooser& installed_save_chooser() {
    static SaveFileChooser chooser;
    return chooser;
}

}  // namespace

QString choose_save_file(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter) {
    if (const SaveFileChooser& chooser = installed_save_chooser())
        return chooser(parent, title, proposed, filter);
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

SaveFileChooser set_save_file_chooser(SaveFileChooser chooser) {
    return std::exchange(installed_save_chooser(), std::move(chooser));
}

QString choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                         const QString& filter) {
    if (const OpenFileChooser& chooser = installed()) return chooser(parent, title, folder, filter);
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

void show_chosen_path(QLineEdit* field, const QString& path) {
    field->setText(path);
    field->setCursorPosition(0);
    field->setToolTip(path);
}

OpenFileChooser set_open_file_chooser(OpenFileChooser chooser) {
    return std::exchange(installed(), std::move(chooser));
}

QString choose_folder(QWidget* parent, const QString& title, const QString& folder) {
    if (const FolderChooser& chooser = installed_folder_chooser()) return chooser(parent, title, folder);
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

FolderChooser set_folder_chooser(FolderChooser chooser) {
    return std::exchange(installed_folder_chooser(), std::move(chooser));
}

}  // namespace kavlo::app::kit
