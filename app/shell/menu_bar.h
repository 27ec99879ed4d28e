#pragma once
// The main window's menu bar: the nine menus with their items, and which launcher each item runs.
// Items whose tool is not part of this build are shown disabled.

#include <array>
#include <functional>
#include <string_view>
#include <vector>

class QMenuBar;
class QObject;

namespace kavlo::app::shell {

// One item of a menu: a plain item, a separator (empty text) or a submenu (non-empty `items`).
struct MenuItem {
    std::string_view text;
    std::vector<std::string_view> items = {};
};

struct Menu {
    std::string_view title;
    std::vector<MenuItem> items;
};

inline constexpr std::array<std::string_view, 7> FILE_MENU_ITEMS = {"本体の場所を開く",
                                                                    "ログを再読込",
                                                                    "ログファイルの場所を開く",
                                                                    "出力ファイルの場所を開く",
                                                                    "レポートの場所を開く",
                                                                    "Kavlo再起動",
                                                                    "Kavlo終了"};

// The menus left to right.
const std::vector<Menu>& menu_table();

// What an item runs, by the item's text; empty for the tools that are not part of this build yet.
using Launchers = std::function<std::function<void()>(std::string_view item)>;

// Fills the bar with the menus of menu_table; each item runs its launcher (as a slot of `receiver`)
// or is shown disabled when it has none.
void build_menus(QMenuBar* bar, QObject* receiver, const Launchers& launchers);

}  // namespace kavlo::app::shell
