/*
 * Turns a fixed table of titles and item texts into the actions of a QMenuBar. An item's text is
 * both what the user sees and the key handed to the launcher callback, which answers with the
 * function to run or an empty one. The callback is asked while the bar is built, so whether an
 * item is enabled is settled then and not when the menu opens.
 */
#include "app/shell/menu_bar.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <utility>

#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"

namespace kavlo::app::shell {

namespace {

using kit::qt_text;

void add_item(QMenu* menu, QObject* receiver, const Launchers& launchers, std::string_view text) {
    QAction* action = menu->addAction(qt_text(text));
    // An empty std::function tests false, which sends the item to the disabled branch. As the
    // connection's context, the receiver also ends it: once destroyed, the action no longer calls
    // the launcher.
    if (std::function<void()> run = launchers(text)) {
        QObject::connect(action, &QAction::triggered, receiver, kit::guarded(std::move(run)));
    } else {
        action->setEnabled(false);
    }
}

}  // namespace

const std::vector<Menu>& menu_table() {
    // Built on the first call and kept until the program ends, so returned references stay valid.
    static const std::vector<Menu> table = {
        {"ファイル",
         {{FILE_MENU_ITEMS[0]},
          {FILE_MENU_ITEMS[1]},
          {""},
          {FILE_MENU_ITEMS[2]},
          {FILE_MENU_ITEMS[3]},
          {FILE_MENU_ITEMS[4]},
          {""},
          {FILE_MENU_ITEMS[5]},
          {FILE_MENU_ITEMS[6]}}},
        {"ログ", {{"ログ検索・編集"}, {"ログ一括処理", {"HIS QTH作成…", "JCC/JCG…"}}, {"ログファイル統合"}}},
        {"入出力",
         {{"インポート"},
          {"エクスポート"},
          {"特殊なエクスポート", {"POTA提出用ADIFファイル", "SOTA提出用CSVファイル"}}}},
        {"提出ログファイル作成",
         {{"コンテスト",
           {"コンテスト提出ログ作成…", "コンテストルール表示…", "コンテストルール管理・編集…",
            "Cabrillo出力テンプレート管理・編集…"}},
          {"アワード",
           {"アワード申請用ログ作成…", "アワード条件表示…", "JCC/JCG交信チェック…", "DXCCチェック…"}},
          {"QSOパーティ", {"QSOパーティ提出ログ作成…", "QSOパーティルール表示…"}}}},
        {"ツール", {{"QSL受領一括処理"}, {"総務省DB参照"}, {"ターゲットアラート"}, {"バンドサイト"}}},
        {"バックアップ",
         {{"今すぐバックアップ"},
          {"全体バックアップから復元"},
          {"ログバックアップから復元"},
          {"バックアップ保存先を開く"}}},
        {"設定", {{"設定"}, {"無線機設定"}, {"ブラックリスト管理"}}},
        {"フリラ", {{"フリラタブを呼び出す…"}, {"フリラログ検索・編集"}}},
        {"ヘルプ",
         {{"使い方"},
          {"Kavloフォーマットについて"},
          {"起動コマンドフラグについて"},
          {"Kavloをバージョンアップ"},
          {"Kavloの更新履歴"},
          {"Kavloについて"}}},
    };
    return table;
}

// Appends to the bar without clearing it, so a second call would add the menus again.
void build_menus(QMenuBar* bar, QObject* receiver, const Launchers& launchers) {
    for (const Menu& entry : menu_table()) {
        QMenu* menu = bar->addMenu(qt_text(entry.title));
        for (const MenuItem& item : entry.items) {
            // Tested first, so a separator's empty text never reaches the launchers.
            if (item.text.empty()) {
                menu->addSeparator();
            } else if (!item.items.empty()) {
                // A submenu's own text is not looked up, only its entries: "ログ一括処理" opens a menu
                // of two actions.
                QMenu* submenu = menu->addMenu(qt_text(item.text));
                for (std::string_view text : item.items) add_item(submenu, receiver, launchers, text);
            } else {
                add_item(menu, receiver, launchers, item.text);
            }
        }
    }
}

}  // namespace kavlo::app::shell
