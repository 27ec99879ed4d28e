/*
 * Builds the two Japanese message bodies of the blacklist check, each ending with the assurance
 * that the operator can go on.
 */
#include "app/logic/blacklist_warning.h"

namespace kavlo::app::logic {

std::string blacklist_warning_text(std::string_view call, const std::vector<BlacklistMatch>& entries) {
    std::string text = std::string(call) + " はブラックリストに一致しました。\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The line break goes between entries only, since the closing text brings its own.
        if (i > 0) text += "\n";
        text += entries[i].call + ": " + entries[i].memo;
    }
    return text + "\n\nOKで閉じて、そのまま操作を続けられます。";
}

std::string blacklist_read_failure_text(std::string_view error) {
    return std::string(error) + "\n今回は照合できません。交信記録は継続できます。";
}

}  // namespace kavlo::app::logic
