/*
 * Makes sure a folder exists, hands it to the desktop as a file URL, and turns a failure of either
 * step into one warning through the prompter.
 */
#include "app/kit/open_folder.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <string>

#include "app/kit/prompter.h"
#include "app/logic/failures.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app::kit {

std::string open_folder_failure_text(const std::filesystem::path& folder, std::string_view reason) {
    return "場所: " + store::kit::path_utf8(folder) + "\n\n" + std::string(reason) +
           "\n\n保存先の存在とアクセス権を確認してください。";
}

bool open_folder(Prompter& prompter, const std::filesystem::path& folder) {
    // Starts as the path given, so the warning still names a folder when making it absolute fails.
    std::filesystem::path absolute = folder;
    // Stands for a refusal by openUrl, which gives no reason; a filesystem failure replaces it
    // below.
    std::string reason = std::string(OPEN_FOLDER_REFUSED);
    const auto failure = logic::failure_of([&] {
        absolute = std::filesystem::absolute(folder);
        std::filesystem::create_directories(absolute);
    });
    if (failure) {
        reason = failure->message;
    } else if (QDesktopServices::openUrl(
                   QUrl::fromLocalFile(QString::fromStdString(store::kit::path_utf8(absolute))))) {
        return true;
    }
    prompter.tell(Tone::warning, OPEN_FOLDER_TITLE, open_folder_failure_text(absolute, reason));
    return false;
}

}  // namespace kavlo::app::kit
