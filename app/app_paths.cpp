/*
 * Opens a folder in the desktop's file manager, creating it first when it does not exist, and
 * turns a thrown filesystem error or a refused open into the same warning box.
 */
#include "app/app_paths.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <string>
#include <system_error>

#include "app/message_boxes.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app {

std::string open_folder_failure_text(const std::filesystem::path& folder, std::string_view reason) {
    return "場所: " + store::kit::path_utf8(folder) + "\n\n" + std::string(reason) +
           "\n\n保存先の存在とアクセス権を確認してください。";
}

bool open_folder(QWidget* parent, const std::filesystem::path& folder) {
    // Starts as the caller's path, so the warning still has a location to show when absolute()
    // itself throws.
    std::filesystem::path absolute = folder;
    std::string reason;
    try {
        absolute = std::filesystem::absolute(folder);
        std::filesystem::create_directories(absolute);
        const QString local = QString::fromStdString(store::kit::path_utf8(absolute));
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(local))) return true;
        // A refusal raises no exception.
        reason = OPEN_FOLDER_REFUSED;
    } catch (const std::system_error& error) {
        reason = error.what();
    }
    warning_box(parent, OPEN_FOLDER_TITLE, open_folder_failure_text(absolute, reason));
    return false;
}

}  // namespace kavlo::app
