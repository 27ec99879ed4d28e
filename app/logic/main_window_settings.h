#pragma once
// How the main window turns its state into the settings dictionary it saves: the stored settings with
// the primary tab's station values, the switches of the pages and the radio box, the tab lists and the
// window geometry set on top. Every other key passes through unchanged and in its place.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "store/settings/preferences.h"
#include "store/settings/session_state.h"

namespace kavlo::app::logic {

// Asked when the settings dialog opens over a settings file another program rewrote since the window
// last read or wrote it: "はい" takes the file in, "いいえ" keeps the window's values for the next save.
inline constexpr std::string_view SETTINGS_CHANGED_TITLE = "設定ファイルが外部で変更されています";
inline constexpr std::string_view SETTINGS_CHANGED_QUESTION =
    "設定ファイル（config/conf.cfg）がKavloの外で変更されています。\n\n"
    "はい：変更後の内容を読み込んで設定画面を開きます。\n"
    "いいえ：この画面の設定を表示し、保存するときに外部の変更を上書きします。";

// What the pages and the radio box contribute; an absent value keeps the stored one.
struct PageSettings {
    std::optional<bool> radio_autoset_rmks1;  // the remembered RMKS1 preference, not the check box
    std::optional<bool> radio_autoset_rmks2;
    std::optional<bool> radio_autoset_band;
    std::optional<bool> keep_band;
    std::optional<bool> keep_mode;
    std::optional<bool> auto_rst;
    std::optional<bool> location_assist;
};

// A copy of `stored` with: `version`; `own`, `suffix`, `band`, `mode`, `my_qth` of the primary tab (the
// first standard tab, else the first EASY tab; empty text for a value the tab lacks), or without one
// only `my_qth`, from the active tab (the stored value when that tab has none); the page values; every
// tab and the first RECENT_LIMIT recent tabs in their saved form with the active tab's id; and
// `window_geometry` when `geometry` is given (the window is visible).
store::storage::Settings window_settings(const store::storage::Settings& stored,
                                         const store::settings::Workspaces& tabs, std::size_t active,
                                         const store::settings::Workspaces& recent, const PageSettings& page,
                                         const std::optional<nlohmann::ordered_json>& geometry);

}  // namespace kavlo::app::logic
