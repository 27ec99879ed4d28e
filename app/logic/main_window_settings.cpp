/*
 * Builds the dictionary the main window saves by copying the stored settings and setting single
 * keys over the copy. Station values come from the tab that primary_tab picks, the page switches
 * go through set_if, and the open and recent tabs are rewritten as whole arrays. The inputs are
 * only read, and writing the result out is left to the caller.
 */
#include "app/logic/main_window_settings.h"

#include <string>

#include "store/kit/version.h"
#include "store/storage/guarded_file.h"

namespace kavlo::app::logic {

namespace {

using store::settings::text_or;

// The first tab of the first primary kind in the table that has one.
const store::settings::Workspace* primary_tab(const store::settings::Workspaces& tabs) {
    // The outer loop runs over the kinds, so the order of TAB_KINDS outranks the order of the
    // tabs: a tab of an earlier primary kind wins even when it stands last. The result points into
    // `tabs` and must not outlive it.
    for (const store::settings::TabKindRow& row : store::settings::TAB_KINDS) {
        if (!row.primary) continue;
        for (const store::settings::Workspace& tab : tabs) {
            if (tab.kind == row.kind) return &tab;
        }
    }
    return nullptr;
}

void set_if(store::storage::Settings& settings, store::settings::Flag key, const std::optional<bool>& value) {
    // Tests whether a value is present, not whether it is true, so a switch turned off is stored
    // as false.
    if (value) settings[std::string(store::settings::key_of(key))] = *value;
}

}  // namespace

store::storage::Settings window_settings(const store::storage::Settings& stored,
                                         const store::settings::Workspaces& tabs, std::size_t active,
                                         const store::settings::Workspaces& recent, const PageSettings& page,
                                         const std::optional<nlohmann::ordered_json>& geometry) {
    store::storage::Settings settings = stored;
    settings["version"] = std::string(store::kit::VERSION);
    if (const store::settings::Workspace* primary = primary_tab(tabs)) {
        using store::settings::Latest;
        const auto set = [&](Latest key, const std::optional<std::string>& value) {
            settings[std::string(store::settings::key_of(key))] = text_or(value);
        };
        set(Latest::own, primary->call);
        set(Latest::suffix, primary->suffix);
        set(Latest::band, primary->band);
        set(Latest::mode, primary->mode);
        set(Latest::my_qth, primary->my_qth);
    } else if (active < tabs.size() && tabs[active].my_qth) {
        // An active index past the end, as with no tabs at all, reaches neither branch and leaves
        // the stored value.
        settings[std::string(store::settings::key_of(store::settings::Latest::my_qth))] =
            *tabs[active].my_qth;
    }
    set_if(settings, store::settings::Flag::radio_autoset_rmks1, page.radio_autoset_rmks1);
    set_if(settings, store::settings::Flag::radio_autoset_rmks2, page.radio_autoset_rmks2);
    set_if(settings, store::settings::Flag::radio_autoset_band, page.radio_autoset_band);
    set_if(settings, store::settings::Flag::keep_band, page.keep_band);
    set_if(settings, store::settings::Flag::keep_mode, page.keep_mode);
    set_if(settings, store::settings::Flag::auto_rst, page.auto_rst);
    set_if(settings, store::settings::Flag::location_assist, page.location_assist);

    // Made an array explicitly, because a default-constructed JSON value is null and would be
    // saved as null when no tab is open.
    nlohmann::ordered_json saved = nlohmann::ordered_json::array();
    for (const store::settings::Workspace& tab : tabs) saved.push_back(store::settings::saved_form(tab));
    settings["workspace_sessions"] = std::move(saved);
    // An active tab without an id leaves the stored id in place.
    if (active < tabs.size() && tabs[active].id) settings["active_workspace_id"] = *tabs[active].id;
    nlohmann::ordered_json closed = nlohmann::ordered_json::array();
    // Keeps the front of the list and drops whatever lies beyond the limit.
    for (std::size_t i = 0; i < recent.size() && i < store::settings::RECENT_LIMIT; ++i) {
        closed.push_back(store::settings::saved_form(recent[i]));
    }
    settings["recent_workspace_sessions"] = std::move(closed);
    if (geometry) settings["window_geometry"] = *geometry;
    return settings;
}

}  // namespace kavlo::app::logic
