#include "app/kit/file_chooser.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtGui/QFileSystemModel>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>
#include <map>
#include <string>
#include <utility>

namespace kavlo::app::kit {
namespace {

// The detail view of Qt's own file dialog: its file system model writes sizes and dates in English
// ("1.73 KiB", "17 Dec 2026"), Qt's Japanese texts having none for them. This delegate of the view
// writes them as the program does elsewhere ("1.73 KB", "2026/12/17 09:41"); Qt's Japanese texts lack
// the type name of a folder, given here too. Names and the rest stay the model's.
class DetailTexts : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
        if (files == nullptr) return;
        // The model's columns: name, size, type, date modified.
        switch (index.column()) {
            case 1:
                if (!files->isDir(index))
                    option->text =
                        QLocale(QLocale::Japanese, QLocale::Japan)
                            .formattedDataSize(files->size(index), 2, QLocale::DataSizeTraditionalFormat);
                break;
            case 2:
                if (files->isDir(index)) option->text = QStringLiteral("フォルダー");
                break;
            case 3:
                option->text = files->lastModified(index).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
                break;
            default:
                break;
        }
    }
};

// The detail texts above in a dialog of Qt's own; the model stays as it is, so that the file-name
// field keeps its completion list. A native dialog of the system has no such view and speaks the
// system's language itself.
void show_details_in_program_language(QFileDialog& dialog) {
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        view->setItemDelegate(new DetailTexts(view));
}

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
    show_details_in_program_language(dialog);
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
    show_details_in_program_language(dialog);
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
    show_details_in_program_language(dialog);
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
