// The tool launchers of the main window: the menus and the dialogs and windows they open (search and
// edit, import, export and submissions, log merge, blacklist, settings, help, spot windows). Each runs on
// the window's repository and prompter; a change to the logs reloads the active page.

#include <QtWidgets/QMenuBar>

#include "app/awards/activity_dialog.h"
#include "app/awards/dxcc_check_dialog.h"
#include "app/awards/info_viewer.h"
#include "app/awards/jccjcg_check_dialog.h"
#include "app/backup/restore_dialog.h"
#include "app/batches/his_qth_batch_ui.h"
#include "app/batches/internet_tools_ui.h"
#include "app/batches/jccjcg_batch_ui.h"
#include "app/batches/qsl_ui.h"
#include "app/contest/contest_dialog.h"
#include "app/contest/rules_dialog.h"
#include "app/contest/template_dialogs.h"
#include "app/dialogs/blacklist_ui.h"
#include "app/dialogs/help_ui.h"
#include "app/entry/entry_context.h"
#include "app/entry/entry_page.h"
#include "app/interchange/export_ui.h"
#include "app/interchange/import_ui.h"
#include "app/interchange/log_merge_ui.h"
#include "app/interchange/pota_ui.h"
#include "app/interchange/sota_ui.h"
#include "app/kit/input_guard.h"
#include "app/kit/open_folder.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_geometry.h"
#include "app/logic/failures.h"
#include "app/logic/main_window_settings.h"
#include "app/radio/band_site_ui.h"
#include "app/radio/cluster_monitor_ui.h"
#include "app/radio/radio_settings_pages.h"
#include "app/records/free_search_ui.h"
#include "app/records/search_ui.h"
#include "app/settings/general_pages.h"
#include "app/settings/settings_dialog.h"
#include "app/shell/main_window.h"
#include "app/shell/menu_bar.h"
#include "platform/process.h"
#include "radio/radio_manager.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

using kit::qt_text;

std::string Window::station_call() const {
    return entry_context->station() ? entry_context->station()->first : std::string();
}

std::string Window::station_or_typed_call() const {
    std::string own = station_call();
    if (own.empty()) own = active_page().own_text().toStdString();
    return own;
}

std::string Window::station_or_amateur_call() const {
    if (station_call().empty() && _active_kind() == store::settings::TabKind::free) return {};
    return station_or_typed_call();
}

void Window::build_menus() {
    // The update history is read once, with the menus, and shown unchanged for the whole run.
    dialogs::load_update_history(data_root);
    const auto folder = [this](fs::path path) -> std::function<void()> {
        return [this, path = std::move(path)] { kit::open_folder(*prompter, path); };
    };
    // A spot window that cannot read its settings file's snapshot is not opened; the reason is shown.
    const auto spot_tool = [this](SpotKind kind, std::string_view title) -> std::function<void()> {
        return [this, kind, title = std::string(title)] {
            if (const auto failure = logic::failure_of([&] {
                    show_spot_window(kind, [&]() -> kit::SpotWindow* {
                        radio::SpotWindowOptions options;
                        options.feed = &_spot_feed();
                        if (kind == SpotKind::target_alerts)
                            return new radio::ClusterMonitorDialog(*repo, this, std::move(options));
                        return new radio::BandSiteDialog(*repo, this, std::move(options));
                    });
                })) {
                prompter->tell(kit::Tone::warning, title, failure->message);
            }
        };
    };
    shell::build_menus(menuBar(), this, [&](std::string_view item) -> std::function<void()> {
        if (item == "本体の場所を開く") return folder(data_root);
        if (item == "ログを再読込") return [this] { reload_logs(); };
        if (item == "ログファイルの場所を開く") return folder(repo->book);
        if (item == "出力ファイルの場所を開く") return folder(repo->output);
        if (item == "レポートの場所を開く") return folder(data_root / "reports");
        if (item == "Kavlo再起動") return [this] { restart_kavlo(); };
        if (item == "Kavlo終了") return [this] { close(); };
        if (item == "バックアップ保存先を開く") return folder(repo->bak);
        if (item == "エクスポート") {
            return
                [this] { interchange::run_export_dialog(*repo, station_call(), *prompter, this, {}, now); };
        }
        if (item == "POTA提出用ADIFファイル")
            return [this] { interchange::run_pota_dialog(*repo, station_or_typed_call(), this); };
        if (item == "SOTA提出用CSVファイル")
            return [this] { interchange::run_sota_dialog(*repo, station_or_typed_call(), this); };
        if (item == "ブラックリスト管理") return [this] { open_blacklist(); };
        if (item == "Kavloをバージョンアップ") return [this] { open_update(); };
        if (item == "設定") return [this] { open_settings(); };
        if (item == "無線機設定") return [this] { open_settings(settings::SETTINGS_TAB_RADIO); };
        for (const std::string_view topic :
             {dialogs::GUIDE_TOPIC, dialogs::FORMAT_TOPIC, dialogs::FLAGS_TOPIC, dialogs::HISTORY_TOPIC,
              dialogs::ABOUT_TOPIC}) {
            if (item == topic) {
                return [this, topic] {
                    dialogs::HelpDialog dialog(qt_text(topic), this);
                    kit::exec_dialog(dialog);
                };
            }
        }
        if (item == "ログ検索・編集") return [this] { open_search(); };
        if (item == "ログファイル統合") return [this] { open_log_merge(); };
        if (item == "インポート") return [this] { open_import(); };
        if (item == "JCC/JCG…") return [this] { open_jccjcg_batch(); };
        if (item == "アワード申請用ログ作成…") return [this] { open_activity(true); };
        if (item == "QSOパーティ提出ログ作成…") return [this] { open_activity(false); };
        if (item == "コンテスト提出ログ作成…") return [this] { open_contest(); };
        if (item == "DXCCチェック…") return [this] { open_dxcc_check(); };
        if (item == "JCC/JCG交信チェック…") return [this] { open_jccjcg_check(); };
        if (item == "コンテストルール表示…") {
            return [this] {
                awards::ContestRuleViewDialog dialog(data_root, this, prompter);
                kit::exec_dialog(dialog);
            };
        }
        if (item == "コンテストルール管理・編集…") return [this] { open_rules_manager(); };
        if (item == "QSOパーティルール表示…") {
            return [this] {
                awards::PartyRuleViewDialog dialog(this, prompter);
                kit::exec_dialog(dialog);
            };
        }
        if (item == "アワード条件表示…") {
            return [this] {
                awards::AwardConditionViewDialog dialog(data_root, this, prompter);
                kit::exec_dialog(dialog);
            };
        }
        if (item == "Cabrillo出力テンプレート管理・編集…")
            return [this] { contest::run_templates_dialog(data_root, *prompter, this); };
        if (item == "HIS QTH作成…") return [this] { open_his_qth_batch(); };
        if (item == "総務省DB参照") return [this] { open_mic_lookup(); };
        if (item == "QSL受領一括処理") return [this] { open_qsl_batch(); };
        if (item == "ログバックアップから復元") return [this] { open_log_restore(); };
        if (item == "今すぐバックアップ") return [this] { full_backup(); };
        if (item == "全体バックアップから復元") return [this] { open_full_restore(); };
        if (item == "ターゲットアラート") return spot_tool(SpotKind::target_alerts, item);
        if (item == "バンドサイト") return spot_tool(SpotKind::band_site, item);
        if (item == "フリラタブを呼び出す…") return [this] { recall_free_workspace(); };
        if (item == "フリラログ検索・編集") return [this] { open_free_search(); };
        return {};
    });
}

void Window::open_blacklist() {
    {
        dialogs::BlacklistDialog dialog(data_root, *prompter, this);
        kit::exec_dialog(dialog);
    }
    // The list may have changed: the next entry of a listed call warns again.
    entry_context->forget_blacklist_ack();
}

void Window::open_rules_manager() {
    // Building the manager builds its rule store, which seeds the shipped rules under the folder's lock
    // and can fail (a busy folder, a file error): the reason is shown and nothing opens.
    std::unique_ptr<contest::RulesDialog> dialog;
    if (const auto failure = logic::failure_of(
            [&] { dialog = std::make_unique<contest::RulesDialog>(data_root, *prompter, this); })) {
        prompter->tell(kit::Tone::warning, "コンテストルール管理・編集", failure->message);
        return;
    }
    kit::exec_dialog(*dialog);
}

void Window::open_settings(std::string_view tab) {
    // A settings file another program rewrote since this window last read or wrote it is never
    // overwritten unseen: the user takes it in (the dialog then shows it) or keeps this window's
    // values and so chooses to overwrite it. A change made while the dialog is open is refused at its
    // save, with the message that sends the user here again.
    if (const auto failure = logic::failure_of([&] {
            const store::storage::Snapshot now = store::storage::Snapshot::read(config_path);
            if (now.data == config_snapshot.data) return;
            if (kit::ask_yes_no(*prompter, logic::SETTINGS_CHANGED_TITLE, logic::SETTINGS_CHANGED_QUESTION,
                                true)) {
                read_settings();
            } else {
                config_snapshot = now;
            }
        })) {
        prompter->tell(kit::Tone::warning, "設定", failure->message);
        return;
    }
    settings::SettingsDialog::Apply apply = [this](const store::storage::Settings& values) {
        apply_preferences(values);
    };
    radio::RadioSettingsLinks links;
    links.radio = radio_manager.get();
    links.saved_settings = [this] { return settings; };
    links.data_root = repo->root;
    links.serial = radio_serial;
    radio::RadioSettingsPages radio_pages = radio::radio_settings_pages(std::move(links));
    settings::SettingsPages pages;
    pages.push_back(std::make_unique<settings::InputPage>());
    pages.push_back(std::move(radio_pages.radio));
    pages.push_back(std::move(radio_pages.relay));
    pages.push_back(std::make_unique<settings::BackupPage>(repo->bak));
    pages.push_back(std::move(radio_pages.sound));
    // The window's own settings: what a failed reading of them says is shown, and nothing opens.
    std::unique_ptr<settings::SettingsDialog> dialog;
    if (const auto failure = logic::failure_of([&] {
            dialog = std::make_unique<settings::SettingsDialog>(current_settings(), std::move(apply),
                                                                std::move(pages), this, tab);
        })) {
        prompter->tell(kit::Tone::warning, "設定", failure->message);
        return;
    }
    kit::exec_dialog(*dialog);
}

void Window::open_log_merge() {
    interchange::LogMergeDialog dialog(*repo, *prompter, this);
    connect(&dialog, &interchange::LogMergeDialog::logs_changed, this,
            kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_import() {
    // The callsign set on the standard page, as the export takes it.
    interchange::ImportDialog dialog(*repo, *prompter, QString::fromStdString(station_call()), this);
    connect(&dialog, &interchange::ImportDialog::logs_changed, this, [this] { reload_logs(); });
    kit::exec_dialog(dialog);
}

kit::SpotWindow* Window::show_spot_window(SpotKind kind, const std::function<kit::SpotWindow*()>& make) {
    return (kind == SpotKind::target_alerts ? _target_alert_dialog : _band_site_dialog).show(make);
}

void Window::open_activity(bool award) {
    awards::ActivityDialog dialog(*repo, station_or_typed_call(), this, award, {}, prompter);
    kit::exec_dialog(dialog);
}

void Window::open_contest() {
    {
        contest::ContestDialog dialog(*repo, station_or_amateur_call(), this, "コンテスト", {}, prompter);
        kit::exec_dialog(dialog);
    }
    // The memory kept for the wizard's repeated scoring goes back once it is closed.
    platform::release_free_memory();
}

void Window::open_dxcc_check() {
    {
        awards::DxccCheckDialog dialog(*repo, this, prompter);
        kit::exec_dialog(dialog);
    }
    // A log may have been edited through the search window the checker opened.
    reload_logs();
}

void Window::open_jccjcg_check() {
    awards::JccJcgAwardCheckDialog dialog(*repo, station_or_typed_call(), this, prompter);
    kit::exec_dialog(dialog);
}

void Window::run_search_dialog(const std::string& own, interchange::SearchOptions options) {
    options.prompter = prompter;
    if (!options.hand_offs.contains(interchange::HandOff::party)) {
        options.hand_offs[interchange::HandOff::party] = [this](QWidget* parent, const std::string& call,
                                                                const std::vector<store::search::Hit>& hits) {
            awards::ActivityDialog dialog(*repo, call, parent, false, hits, prompter);
            kit::exec_dialog(dialog);
        };
    }
    if (!options.hand_offs.contains(interchange::HandOff::contest)) {
        options.hand_offs[interchange::HandOff::contest] =
            [this](QWidget* parent, const std::string& call, const std::vector<store::search::Hit>& hits) {
                {
                    contest::ContestDialog dialog(*repo, call, parent, "コンテスト", hits, prompter);
                    kit::exec_dialog(dialog);
                }
                platform::release_free_memory();
            };
    }
    options.clock = now;
    interchange::SearchDialog dialog(*repo, own, this, std::move(options));
    connect(&dialog, &interchange::SearchDialog::logs_changed, this, kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_search() { run_search_dialog(active_page().search_own(), {}); }

void Window::open_free_search() {
    const bool free_tab = _active_kind() == store::settings::TabKind::free;
    {
        interchange::FreeSearchDialog dialog(*repo, *prompter,
                                             free_tab ? active_page().own_text().toStdString() : "", this);
        kit::exec_dialog(dialog);
    }
    // Without a SET station the free page reloads nothing.
    if (free_tab) active_page().reload_logs();
}

void Window::open_current_log_search(bool contest) {
    const std::optional<logic::CurrentLog> target = _current_log_target(contest);
    if (!target) return;
    interchange::SearchOptions options;
    options.filename = store::kit::path_utf8(target->path.filename());
    options.autorun = true;
    run_search_dialog(target->call, std::move(options));
}

void Window::open_his_qth_batch() {
    bool saved = false;
    {
        batches::HisQthBatchDialog dialog(*repo, *prompter, station_call(), this);
        kit::exec_dialog(dialog);
        saved = dialog.saved();
    }
    if (saved) reload_logs();
}

void Window::open_mic_lookup() {
    // On the heap: closing during a query only hides it, and it must outlive its query.
    auto* dialog = new batches::MicLookupDialog(*repo, this);
    kit::exec_dialog(*dialog);
    dialog->dispose();
}

void Window::open_qsl_batch() {
    batches::QSLDialog dialog(*repo, *prompter, station_or_typed_call(), this);
    // Every commit, completed or stopped, reloads the logs; the reload's lock also rolls a stopped run
    // forward.
    connect(&dialog, &batches::QSLDialog::logs_changed, this, kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_log_restore() {
    backup::RestoreDialog dialog(*repo, *prompter, this);
    connect(&dialog, &backup::RestoreDialog::logs_changed, this, kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_jccjcg_batch() {
    bool saved = false;
    {
        batches::JccJcgBatchDialog dialog(*repo, *prompter, station_call(), this);
        kit::exec_dialog(dialog);
        saved = dialog.saved();
    }
    if (saved) reload_logs();
}

}  // namespace kavlo::app::shell
