/*
 * Builds the menu bar from a static table of titles, items and sub-items, and ties item texts to
 * actions on the window. build_menus() walks the table and passes each leaf text to add_item(),
 * which asks launcher() for the matching action. An item's text is thus both its label and its
 * key: reworded in the table but not in launcher(), it has no launcher and is shown disabled.
 */
#include "app/menu_bar.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <functional>

#include "app/app_paths.h"
#include "app/main_window.h"

namespace kavlo::app {

namespace {

QString qt_text(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The launcher of an item; empty for the tools that are not part of this build yet.
std::function<void()> launcher(Window& window, std::string_view item) {
    // The path is copied into the returned function when the menu is built, so a later change of
    // the window's folders does not reach the item. The window itself is held by reference.
    const auto folder = [&window](std::filesystem::path path) {
        return [&window, path = std::move(path)] { open_folder(&window, path); };
    };
    if (item == "本体の場所を開く") return folder(window.data_root);
    if (item == "ログを再読込") return [&window] { window.reload_logs(); };
    if (item == "ログファイルの場所を開く") return folder(window.repo->book);
    if (item == "出力ファイルの場所を開く") return folder(window.repo->output);
    if (item == "レポートの場所を開く") return folder(window.data_root / "reports");
    if (item == "Kavlo再起動") return [&window] { window.restart_kavlo(); };
    if (item == "Kavlo終了") return [&window] { window.close(); };
    if (item == "バックアップ保存先を開く") return folder(window.repo->bak);
    return {};
}

void add_item(Window& window, QMenu* menu, std::string_view text) {
    QAction* action = menu->addAction(qt_text(text));
    if (const std::function<void()> run = launcher(window, text)) {
        // The window is the connection's context object: Qt drops the connection when the window
        // is destroyed, so the reference held in run is not used after it.
        QObject::connect(action, &QAction::triggered, &window, [run] { run(); });
    } else {
        action->setEnabled(false);
    }
}

}  // namespace

const std::vector<Menu>& menu_table() {
    // An empty text stands for a separator, and an item with a second list becomes a submenu whose
    // entries are that list.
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
          {"アワード", {"アワード申請用ログ作成…", "アワード条件表示…", "JCC/JCG交信チェック…", "DXCCチェック…"}},
          {"QSOパーティ", {"QSOパーティ提出ログ作成…", "QSOパーティルール表示…"}}}},
        {"ツール", {{"QSL受領一括処理"}, {"総務省DB参照"}, {"ターゲットアラート"}, {"バンドサイト"}}},
        {"バックアップ",
         {{"今すぐバックアップ"}, {"全体バックアップから復元"}, {"ログバックアップから復元"}, {"バックアップ保存先を開く"}}},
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

void build_menus(Window& window) {
    QMenuBar* bar = window.menuBar();
    for (const Menu& entry : menu_table()) {
        QMenu* menu = bar->addMenu(qt_text(entry.title));
        for (const MenuItem& item : entry.items) {
            // Tested first, so an entry without text becomes a separator and does not reach
            // launcher().
            if (item.text.empty()) {
                menu->addSeparator();
            } else if (!item.items.empty()) {
                QMenu* submenu = menu->addMenu(qt_text(item.text));
                for (std::string_view text : item.items) add_item(window, submenu, text);
            } else {
                add_item(window, menu, item.text);
            }
        }
    }
}

}  // namespace kavlo::app
