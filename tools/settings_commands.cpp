// kavlo-tool settings and tabs: the settings file and the restored workspace tabs from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/kit/json_text.h"
#include "store/logfile/model.h"
#include "store/settings/preferences.h"
#include "store/settings/session_state.h"
#include "store/storage/guarded_file.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// A settings value that fails validation stops its reader like an unreadable file does: exit 1.
store::storage::Settings validated(const store::storage::Settings& values) {
    try {
        return store::settings::validate(values);
    } catch (const std::invalid_argument& e) {
        throw store::kit::StorageError(e.what());
    }
}

// settings ROOT: the validated, completed settings. settings ROOT --save: the same, written back
// against the snapshot of the bytes that were loaded.
int settings_command(const Args& args) {
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--save")) {
        return usage_error("settings");
    }
    const auto root = store::kit::utf8_path(args[0]);
    store::storage::Snapshot snapshot;
    const store::storage::Settings values = validated(store::storage::load_settings(root, &snapshot));
    if (args.size() == 2) {
        store::storage::save_settings(root, values, snapshot);
        return 0;
    }
    std::cout << store::kit::json_text::dump(values, store::kit::json_text::INDENTED_NEWLINE);
    return 0;
}

// tabs ROOT: the open tabs, the active index and the recent list as restore() turns them out.
int tabs_command(const Args& args) {
    if (args.size() != 1) return usage_error("tabs");
    const store::storage::Settings settings = store::storage::load_settings(store::kit::utf8_path(args[0]));
    const store::settings::RestoredWorkspaces restored =
        store::settings::restore(settings, store::logfile::now_jst());
    const auto saved = [](const store::settings::Workspaces& tabs) {
        ordered_json list = ordered_json::array();
        for (const store::settings::Workspace& tab : tabs) list.push_back(store::settings::saved_form(tab));
        return list;
    };
    ordered_json out = ordered_json::object();
    out["sessions"] = saved(restored.sessions);
    out["active"] = restored.active;
    out["recent"] = saved(restored.recent);
    std::cout << store::kit::json_text::dump(out, store::kit::json_text::INDENTED_NEWLINE);
    return 0;
}

const Registrar SETTINGS("settings", "settings ROOT [--save]", settings_command);
const Registrar TABS("tabs", "tabs ROOT", tabs_command);

}  // namespace
}  // namespace kavlo::tool
