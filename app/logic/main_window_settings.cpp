#include "app/logic/main_window_settings.h"

#include <string>

#include "store/kit/version.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app::logic {

namespace {

std::string text_of(const store::settings::Workspace& tab, const char* key) {
    const auto it = tab.find(key);
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const store::settings::Workspace* primary_tab(const store::settings::Workspaces& tabs) {
    for (const char* type : {"standard", "easy"}) {
        for (const store::settings::Workspace& tab : tabs) {
            if (text_of(tab, "type") == type) return &tab;
        }
    }
    return nullptr;
}

void set_if(store::storage::Settings& settings, const char* key, const std::optional<bool>& value) {
    if (value) settings[key] = *value;
}

}  // namespace

store::storage::Settings window_settings(const store::storage::Settings& stored,
                                         const store::settings::Workspaces& tabs, std::size_t active,
                                         const store::settings::Workspaces& recent, const PageSettings& page,
                                         const std::optional<nlohmann::ordered_json>& geometry) {
    store::storage::Settings settings = stored;
    settings["version"] = std::string(store::kit::VERSION);
    if (const store::settings::Workspace* primary = primary_tab(tabs)) {
        settings["own"] = text_of(*primary, "call");
        for (const char* key : {"suffix", "band", "mode", "my_qth"}) settings[key] = text_of(*primary, key);
    } else if (active < tabs.size() && tabs[active].contains("my_qth")) {
        settings["my_qth"] = text_of(tabs[active], "my_qth");
    }
    set_if(settings, "radio_autoset_rmks1", page.radio_autoset_rmks1);
    set_if(settings, "radio_autoset_rmks2", page.radio_autoset_rmks2);
    set_if(settings, "radio_autoset_band", page.radio_autoset_band);
    set_if(settings, "keep_band", page.keep_band);
    set_if(settings, "keep_mode", page.keep_mode);
    set_if(settings, "auto_rst", page.auto_rst);
    set_if(settings, "location_assist", page.location_assist);

    nlohmann::ordered_json saved = nlohmann::ordered_json::array();
    for (const store::settings::Workspace& tab : tabs) saved.push_back(store::settings::serializable(tab));
    settings["workspace_sessions"] = std::move(saved);
    if (active < tabs.size() && tabs[active].contains("id"))
        settings["active_workspace_id"] = tabs[active]["id"];
    nlohmann::ordered_json closed = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < recent.size() && i < store::settings::RECENT_LIMIT; ++i) {
        closed.push_back(store::settings::serializable(recent[i]));
    }
    settings["recent_workspace_sessions"] = std::move(closed);
    if (geometry) settings["window_geometry"] = *geometry;
    return settings;
}

}  // namespace kavlo::app::logic
