#pragma once
// The application's one main window: the owner of everything that lives for the whole run (the
// repository of the data root, the validated settings with the snapshot of the settings file, the
// workspace tabs and the entry pages with their context, the clock, the menu bar, the spot windows)
// and the place where the run ends. Its state is its own; pages reach what they need through the
// entry context, tests through the window's widgets and the seams of WindowOptions.

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/spot_windows.h"
#include "app/logic/current_log.h"
#include "app/logic/jst_clock.h"
#include "backup/update_signature.h"
#include "radio/serial_port.h"
#include "store/search/search.h"
#include "store/settings/preferences.h"
#include "store/settings/session_state.h"
#include "store/storage/guarded_file.h"

class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::kit {
class Prompter;
class WindowPlacement;
}  // namespace kavlo::app::kit

namespace kavlo::radio {
class RadioBox;
class RadioManager;
class SpotFeed;
}  // namespace kavlo::radio

namespace kavlo::app::entry {
class EntryContext;
class EntryPage;
}  // namespace kavlo::app::entry

namespace kavlo::interchange {
struct SearchOptions;
}

namespace kavlo::app::shell {

class SessionTabBar;
class FirstStartDialog;

inline constexpr std::string_view STANDARD_STATUS_TEXT =
    "記録はTXTへ保存します。所在地の未確認表記は候補を確認して選択してください。";

// What a window is built with besides its data root.
struct WindowOptions {
    // "--reset-window": the saved geometry is ignored for this run.
    bool reset_window = false;
    // Asks the window's questions and shows its messages; message boxes over the window when null.
    kit::Prompter* prompter = nullptr;
    // The source of the current instant (the clock label, the stamps of new contacts, the record-time
    // check); the computer's clock when empty.
    logic::Clock clock;
    // Opens the detail dialog of a history contact and returns true when it saved a change; the
    // window's own DetailDialog when empty.
    std::function<bool(const store::search::Hit&)> history_detail;
    // The serial library of the radio link; Qt SerialPort when absent.
    std::optional<radio::SerialBackend> radio_serial;
    // The source of spots of the spot windows the menu opens; the data root's shared feed when null.
    radio::SpotFeed* spot_feed = nullptr;
    // Asks for the operator's callsign when the window opens on a standard or EASY tab without one.
    // Tests of other things turn it off.
    bool first_start = true;
    // The public keys an update package must be signed with; the program's release keys when absent.
    std::optional<backup::TrustedKeys> update_keys;
    // Makes the full backup an update requires: (archive path, number of files), or nothing when none
    // was made. The window's own full_backup (the user's choice of destination) when empty.
    std::function<std::optional<std::pair<std::filesystem::path, std::size_t>>()> full_backup;
};

// The two kinds of spot window the window keeps one of each.
enum class SpotKind { target_alerts, band_site };

class Window : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window on the data root (the program's folder when absent). Storage, file and
    // validation failures pass to the caller; nothing is reset or rewritten.
    explicit Window(const std::optional<std::filesystem::path>& data_root = std::nullopt,
                    WindowOptions options = {}, QWidget* parent = nullptr);
    ~Window() override;

    // Sets the clock label to the current JST time (the window's timer does it every second).
    void tick();
    // Reloads the logs of the active tab.
    void reload_logs();
    // Adds to the active page's status line the backups that roll-forwards kept of outside changes
    // they displaced and that no page has shown yet.
    void show_recovery_note();
    // Persists the values and applies them to the running window; persistence failures pass through.
    void apply_preferences(const store::storage::Settings& values);
    // Ends the run with a request for a fresh copy; a refused close clears the request.
    void restart_kavlo();
    bool restart_requested() const { return _restart_requested; }
    // Closes after a full restore or an update took the data over: no exit backups, no settings, and
    // the spot windows close without saving their own settings. The restore and update hand-offs end
    // the run through these.
    bool close_after_full_restore();
    bool close_for_update();
    // Opens the log merge dialog (modal); a completed merge reloads the logs.
    void open_log_merge();
    // "Kavloをバージョンアップ": checks the chosen update ZIP, requires a full backup, hands the update
    // to the updater and closes (window_update.cpp). Every stop leaves the window running unchanged.
    void open_update();
    // "今すぐバックアップ": asks for the destination, saves the settings and writes the full backup;
    // (archive path, number of files), or nothing when cancelled or failed (the failure shown).
    std::optional<std::pair<std::filesystem::path, std::size_t>> full_backup();
    // The monthly full-backup reminder, run once after the first show (window_backup.cpp): at most once
    // per JST month, only while the window is visible and the setting monthly_backup is on.
    void monthly_backup_notice();
    // "全体バックアップから復元": checks the chosen full-backup ZIP, confirms, saves the settings,
    // restores and closes without exit saves. Every stop before the restore leaves the window running.
    void open_full_restore();
    // Shows the kept spot window of the kind, made by `make` when none is kept (see SpotWindowSlot).
    kit::SpotWindow* show_spot_window(SpotKind kind, const std::function<kit::SpotWindow*()>& make);
    // "フリラタブを呼び出す…": opens a free-radio logbook found in the data root as a tab.
    void recall_free_workspace();
    // "＋タブ": a new tab of the kind, when the kind's limit allows one (the free-radio and contest tabs
    // after their dialog), changed to and saved.
    void add_tab(store::settings::TabKind kind);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void read_settings();
    void build_frame();
    // The page of each kind, in the stack in the order of the kind table.
    entry::EntryPage* make_page(store::settings::TabKind kind);
    entry::EntryPage& page(store::settings::TabKind kind) const;
    entry::EntryPage& active_page() const;
    bool ask_close_without_settings(const std::string& message);

    // ---- the tool launchers (window_tools.cpp) -----------------------------------------------------
    void build_menus();
    // Runs the blacklist manager; afterwards the next blacklist check warns again.
    void open_blacklist();
    // The settings dialog (modal) on the tab titled `tab`, or on its first tab.
    void open_settings(std::string_view tab = {});
    // "コンテストルール管理・編集…": the rule manager over the data root.
    void open_rules_manager();
    // The import dialog, modal; a commit reloads the logs.
    void open_import();
    // The own callsign of the SET station, for the export, import and batch dialogs; empty without one.
    std::string station_call() const;
    // The SET station's callsign, else the active tab's own-callsign field as typed (any tab kind), for
    // the submission, award and QSL tools.
    std::string station_or_typed_call() const;
    // The same for the contest wizard, which submits amateur logs only: a free-radio tab's callsign is
    // no station of those, so with one active and no SET station the text is empty.
    std::string station_or_amateur_call() const;
    void open_current_log_search(bool contest);
    void open_search();
    void run_search_dialog(const std::string& own, interchange::SearchOptions options);
    // The free-radio search, on the active free-radio tab's own-callsign text; the free page reloads
    // afterwards.
    void open_free_search();
    // The JCC/JCG batch, modal; the logs are reloaded when it saved.
    void open_qsl_batch();
    void open_log_restore();
    void open_jccjcg_batch();
    // The award (true) or QSO-party workspace of the current station.
    void open_activity(bool award);
    void open_contest();
    void open_dxcc_check();
    void open_jccjcg_check();
    // The HIS QTH batch, modal; the logs are reloaded when it saved.
    void open_his_qth_batch();
    // The single-call licence look-up; a window hidden while its query runs goes when the query ends.
    void open_mic_lookup();

    // ---- the tab row ----------------------------------------------------------------------------
    void _rebuild_session_tabs();
    void _update_session_tab_appearance();
    // Puts the tab into its page (the active one from then on).
    void _load_workspace(std::size_t index, bool initial = false);
    // Saves the settings; a failure only shows in the visible status line.
    void _persist_workspace_quiet();
    void _show_workspace_limit_message(store::settings::TabKind kind);
    std::optional<std::size_t> _find_open_free_workspace(std::string_view call, std::string_view type,
                                                         std::string_view model) const;
    // An ordinary tab change: the page into the active tab, the new tab loaded, the settings saved.
    void _change_tab(std::size_t index);
    void _tab_changed(int index);
    void _tab_moved(int from, int to);
    void _close_workspace(int index);
    // Takes the page into the active tab, appends `tab` and changes to it.
    void _open_workspace(store::settings::Workspace tab);
    void _show_add_menu();
    // A new standard or EASY tab with the active tab's values; none when every slot is taken.
    std::optional<store::settings::Workspace> _new_amateur_tab(store::settings::TabKind kind);
    // A new free-radio tab from its dialog, its logbook made; none when the dialog was cancelled, the
    // logbook is open already (its tab is then changed to) or cannot be made.
    std::optional<store::settings::Workspace> _new_free_tab();
    // A new contest tab from its dialog; none when cancelled.
    std::optional<store::settings::Workspace> _new_contest_tab();
    void _reopen_recent_workspace(std::size_t position);
    void first_start();
    void _apply_first_start(const FirstStartDialog& dialog);

    // Closes the spot windows; with `save` false they close without saving their own settings.
    void _close_spot_tools(bool save);
    // The feed of the spot windows, made on first use when the options gave none.
    radio::SpotFeed& _spot_feed();
    // Waits for the spot feed's workers (the windows have left it, so they were asked to stop) and
    // lets the shared feed go.
    void _join_spot_feed();
    const store::settings::Workspace& _active_workspace() const;
    // The active tab for changing; none only while there are no tabs.
    store::settings::Workspace* active_tab();
    store::settings::TabKind _active_kind() const;

    store::storage::Settings current_settings();
    // Saves current_settings with `values` on top. Value errors, StorageError (including a settings
    // file changed by another program) and file-system errors pass to the caller; the window's settings
    // and snapshot then stay as they were.
    void persist_settings(const store::storage::Settings& values = store::storage::Settings::object());
    // Takes the active page's fields into the active tab.
    void _save_active_workspace_state();
    std::optional<logic::CurrentLog> _current_log_target(bool contest) const;
    void _update_current_log_buttons();

    std::filesystem::path data_root;
    std::unique_ptr<store::storage::Repository> repo;
    std::filesystem::path config_path;
    // The settings file as last read or written by this window.
    store::storage::Snapshot config_snapshot;
    store::storage::Settings settings;
    // Seeding and retention problems, shown in the standard page's status line.
    std::string asset_sync_warning;

    store::settings::Workspaces workspace_sessions;
    std::size_t active_workspace_index = 0;
    store::settings::Workspaces recent_workspace_sessions;

    logic::Clock now;
    std::unique_ptr<kit::Prompter> own_prompter;
    kit::Prompter* prompter = nullptr;
    // What the entry pages share of the window: the repository with the writers, the station and the
    // history rows of the active tab, the settings, the clock and the prompter.
    std::unique_ptr<entry::EntryContext> entry_context;

    QLabel* clock = nullptr;
    QTimer* timer = nullptr;
    SessionTabBar* session_tabs = nullptr;
    QPushButton* add_session_button = nullptr;
    QMenu* add_session_menu = nullptr;
    // A tab is being put into its page: nothing is taken from the page meanwhile.
    bool _loading = false;
    // The tab row is being rebuilt: its signals are ignored.
    bool _switching = false;
    QPointer<QDialog> first_start_dialog;
    QStackedWidget* page_stack = nullptr;
    std::array<entry::EntryPage*, store::settings::TAB_KINDS.size()> pages_{};
    // The "全件表示" buttons of the pages; the flag marks the contest page's.
    QList<QPair<QPointer<QPushButton>, bool>> current_log_buttons;

    // The radio link: the manager with its worker, the box in the tab row, the stale virtual-COM text.
    std::unique_ptr<radio::RadioManager> radio_manager;
    // The serial library the manager was given; the settings dialog lists ports and tests with it.
    radio::SerialBackend radio_serial;
    radio::RadioBox* radio_box = nullptr;
    // Declared after the manager, so destroyed before it: deletes the box, whose timer reads the
    // manager, also when the constructor fails and ~Window never runs.
    struct RadioBoxFirst {
        Window* window;
        ~RadioBoxFirst();
    } radio_box_first{this};
    std::string radio_start_warning;

    // The feed the options gave, or the shared one once a spot window was opened (then also owned).
    radio::SpotFeed* _feed = nullptr;
    bool _shared_feed = false;
    kit::SpotWindowSlot _target_alert_dialog;
    kit::SpotWindowSlot _band_site_dialog;

    bool _reset_window_on_start = false;
    bool _restart_requested = false;
    bool _update_exit = false;
    bool _full_restore_exit = false;
    backup::TrustedKeys update_keys_;
    std::function<std::optional<std::pair<std::filesystem::path, std::size_t>>()> full_backup_;

    kit::WindowPlacement* placement_ = nullptr;
};

}  // namespace kavlo::app::shell
