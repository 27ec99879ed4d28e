#pragma once
// The rules of the main window's tab row that need no widgets: the texts of its messages and menu, the
// katakana check of the free-radio dialogs, and which tab is active after a close.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/freeradio/free_radio.h"
#include "store/settings/session_state.h"

namespace kavlo::app::logic {

inline constexpr std::string_view ADD_TAB_TITLE = "タブ追加";
inline constexpr std::string_view ADD_FREE_TITLE = "フリラタブを追加";
inline constexpr std::string_view ADD_CONTEST_TITLE = "コンテストタブを追加";
inline constexpr std::string_view CONTEST_INPUT_TITLE = "入力確認";
inline constexpr std::string_view FREE_LOG_CREATE_TITLE = "フリラログ作成";
inline constexpr std::string_view RECALL_FREE_TITLE = "フリラタブを呼び出す";
inline constexpr std::string_view RECALL_FREE_PROMPT = "ログブックを選択してください";
inline constexpr std::string_view RECALL_FREE_NONE =
    "呼び出せるフリラログブックがありません。\n新規作成は「＋タブ → フリラタブを追加…」から行えます。";
inline constexpr std::string_view FIRST_START_TITLE = "初回起動";
inline constexpr std::string_view FIRST_START_LOG_FAILED = "フリラログを作成できません。\n";
inline constexpr std::string_view HIRAGANA_NOTICE = "Kavloでは平仮名を使います。OK";
inline constexpr std::string_view TAB_SAVE_FAILED = "タブ状態の保存に失敗しました: ";

// The information shown when a tab of the kind would pass its limit.
std::string_view workspace_limit_message(store::settings::TabKind kind);
// The "＋タブ" menu's item that adds a tab of the kind.
std::string_view add_tab_text(store::settings::TabKind kind);

// Whether the text holds katakana (full-width "ァ" to "ヶ" or half-width "ｦ" to "ﾟ").
bool has_katakana(std::string_view text);

// The text of a recently closed tab in the "＋タブ" menu: the title, and for a contest tab its year and
// month and its call.
std::string recent_menu_text(const store::settings::Workspace& tab);

// One free-radio logbook in the recall choice: call, kind, model and years joined by " ｜ ".
std::string free_profile_text(const store::freeradio::FreeProfile& profile);

// The active position after the tab at `closed` was removed from a row of `before` tabs: the tab
// now at the closed tab's place (the last one when it was last) when the active tab was closed,
// otherwise the position of the remembered active id, given by the caller (0 when gone).
std::size_t active_after_close(std::size_t closed, std::size_t before, bool active_closed,
                               std::optional<std::size_t> remembered);

}  // namespace kavlo::app::logic
