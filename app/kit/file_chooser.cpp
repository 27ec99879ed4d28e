#include "app/kit/file_chooser.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <map>
#include <string>
#include <utility>

namespace kavlo::app::kit {
namespace {

std::map<std::string, QString, std::less<>>& remembered() {
    static std::map<std::string, QString, std::less<>> folders;
    return folders;
}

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
    QFileDialog dialog(parent, title, proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
}

SaveFileChooser set_save_file_chooser(SaveFileChooser chooser) {
    return std::exchange(installed_save_chooser(), std::move(chooser));
}

QString choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                         const QString& filter) {
    if (const OpenFileChooser& chooser = installed()) return chooser(parent, title, folder, filter);
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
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
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
}

FolderChooser set_folder_chooser(FolderChooser chooser) {
    return std::exchange(installed_folder_chooser(), std::move(chooser));
}

QString last_folder(std::string_view kind, const QString& fallback) {
    const auto found = remembered().find(kind);
    if (found == remembered().end() || !QFileInfo(found->second).isDir()) return fallback;
    return found->second;
}

void remember_folder(std::string_view kind, const QString& chosen) {
    if (chosen.isEmpty()) return;
    remembered()[std::string(kind)] = QFileInfo(chosen).absolutePath();
}

nlohmann::ordered_json last_folders() {
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    for (const auto& [kind, folder] : remembered()) kept[kind] = folder.toStdString();
    return kept;
}

void set_last_folders(const nlohmann::ordered_json& kept) {
    remembered().clear();
    if (!kept.is_object()) return;
    for (const auto& [kind, folder] : kept.items()) {
        if (folder.is_string()) remembered()[kind] = QString::fromStdString(folder.get<std::string>());
    }
}

}  // namespace kavlo::app::kit
