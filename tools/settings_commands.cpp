// kavlo-tool settings and tabs: the settings file and the restored workspace tabs from the shell.

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/guarded_file.h"
#include "store/json_text.h"
#include "store/model.h"
#include "store/preferences.h"
#include "store/session_state.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;

// A settings value that fails validation stops its reader like an unreadable file does: exit 1.
store::Settings validated(const store::Settings& values) {
    try {
        return store::validate(values);
    } catch (const std::invalid_argument& e) {
        throw store::StorageError(e.what());
    }
}

// settings ROOT: the validated, completed settings. settings ROOT --save: the same, written back
// against the snapshot of the bytes that were loaded.
int settings_command(const Args& args) {
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--save")) {
        return usage_error("settings");
    }
    const auto root = store::utf8_path(args[0]);
    store::Snapshot snapshot;
    const store::Settings values = validated(store::load_settings(root, &snapshot));
    if (args.size() == 2) {
        store::save_settings(root, values, snapshot);
        return 0;
    }
    std::cout << store::json_text::dump(values, store::json_text::INDENTED_NEWLINE);
    return 0;
}

// tabs ROOT: the open tabs, the active index and the recent list as restore() turns them out.
int tabs_command(const Args& args) {
    if (args.size() != 1) return usage_error("tabs");
    const store::Settings settings = store::load_settings(store::utf8_path(args[0]));
    const store::RestoredWorkspaces restored = store::restore(settings, store::now_jst());
    ordered_json out = ordered_json::object();
    out["sessions"] = restored.sessions;
    out["active"] = restored.active;
    out["recent"] = restored.recent;
    std::cout << store::json_text::dump(out, store::json_text::INDENTED_NEWLINE);
    return 0;
}

const Registrar SETTINGS("settings", "settings ROOT [--save]", settings_command);
const Registrar TABS("tabs", "tabs ROOT", tabs_command);

}  // namespace
}  // namespace kavlo::tool
