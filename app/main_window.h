#pragma once
// The application's one main window: the owner of everything that lives for the whole run (the
// repository of the data root, the validated settings with the snapshot of the settings file, the
// workspace tabs and the entry pages, the clock, the menu bar, the spot windows) and the place where
// the run ends.

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/blacklist_warning.h"
#include "app/current_log.h"
#include "app/save_policy.h"
#include "app/spot_windows.h"
#include "store/storage/guarded_file.h"
#include "store/settings/preferences.h"
#include "store/storage/repository.h"
#include "store/search/search.h"
#include "store/settings/session_state.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;

namespace kavlo::store::refdata::countries {
class Countries;
struct CountryRow;
}  // namespace kavlo::store::refdata::countries

namespace kavlo::app {

class StandardPage;
class WindowPlacement;

inline constexpr std::string_view LOG_CHECK_TITLE = "ログの確認";
inline constexpr std::string_view LOG_CHECK_MESSAGE =
    "解釈できない行のあるファイルは保存できません。「全件表示」で行番号と理由を確認できます。";
inline constexpr std::string_view RELOAD_FAILED_TITLE = "読み込み";
inline constexpr std::string_view STANDARD_STATUS_TEXT =
    "記録はTXTへ保存します。所在地の未確認表記は候補を確認して選択してください。";

class Window : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window on the data root (the program's folder when absent). Storage, file and
    // validation failures pass to the caller; nothing is reset or rewritten.
    explicit Window(const std::optional<std::filesystem::path>& data_root = std::nullopt, bool reset_window = false,
                    QWidget* parent = nullptr);
    ~Window() override;

    // ---- what the window owns ---------------------------------------------------------------------
    std::filesystem::path data_root;
    std::unique_ptr<store::storage::Repository> repo;
    // The writers of the amateur entry pages, by log path.
    store::search::SessionMap sessions;
    std::filesystem::path config_path;
    // The settings file as last read or written by this window.
    store::storage::Snapshot config_snapshot;
    store::storage::Settings settings;
    // Seeding and retention problems, shown in the standard page's status line.
    std::string asset_sync_warning;
    std::string radio_start_warning;

    store::settings::Workspaces workspace_sessions;
    std::size_t active_workspace_index = 0;
    store::settings::Workspaces recent_workspace_sessions;
    // (own callsign, suffix) of the active amateur tab once SET.
    std::optional<std::pair<std::string, std::string>> station;
    struct FreeStation {
        std::string call;
        std::string kind;
        std::string model;
    };
    std::optional<FreeStation> free_station;
    // The history rows of the amateur pages, rebuilt from disk for every history search.
    HistoryRows rows;
    std::optional<BlacklistAck> blacklist_ack;
    // Reads the blacklist of the data root afresh for warn_blacklist (tests put their own).
    BlacklistReader blacklist_reader;

    QLabel* clock = nullptr;
    QTimer* timer = nullptr;
    QTabBar* session_tabs = nullptr;
    QPushButton* add_session_button = nullptr;
    QStackedWidget* page_stack = nullptr;
    QLabel* status = nullptr;    // standard page
    QLabel* e_status = nullptr;  // EASY page
    QLabel* f_status = nullptr;  // free-radio page
    QLabel* c_status = nullptr;  // contest page
    StandardPage* standard_page = nullptr;
    // The "全件表示" buttons of the pages; the flag marks the contest page's.
    QList<QPair<QPointer<QPushButton>, bool>> current_log_buttons;

    SpotWindowSlot _target_alert_dialog;
    SpotWindowSlot _band_site_dialog;

    bool _reset_window_on_start = false;
    bool _restart_requested = false;
    bool _update_exit = false;
    bool _full_restore_exit = false;

    // The clock's source of the current instant (tests fix it): the clock label, the stamps of new
    // contacts and the record-time check.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // The country-prefix table, loaded on first use and kept for the life of the window.
    std::unique_ptr<store::refdata::countries::Countries> country_table;
    // Opens the detail dialog of a history contact and returns true when it saved a change. Empty until
    // the detail dialog is part of the program: the history rows' detail action is then off.
    std::function<bool(const store::search::Hit&)> history_detail;

    // ---- frame ------------------------------------------------------------------------------------
    // Sets the clock to the current JST time.
    void tick();
    // The status line of the active tab's page.
    QLabel* _visible_status() const;
    // Reloads the logs of the active tab.
    void reload_logs();
    // Closes the spot windows; with `save` false they close without saving their own settings.
    void _close_spot_tools(bool save);
    const store::settings::Workspace& _active_workspace() const;
    // The active tab for changing; none only while there are no tabs.
    store::settings::Workspace* active_tab();
    std::string _active_type() const;

    // ---- settings and the services of the menus ---------------------------------------------------
    store::storage::Settings current_settings();
    // Saves current_settings with `values` on top. Value errors, StorageError (including a settings
    // file changed by another program) and file-system errors pass to the caller; the window's settings
    // and snapshot then stay as they were.
    void persist_settings(const store::storage::Settings& values = store::storage::Settings::object());
    // Persists the values and applies them to the running window; persistence failures pass through.
    void apply_preferences(const store::storage::Settings& values);
    // Ends the run with a request for a fresh copy; a refused close clears the request.
    void restart_kavlo();
    void warn_blacklist(const std::string& call);
    std::optional<CurrentLog> _current_log_target(bool contest) const;
    void _update_current_log_buttons();
    void open_current_log_search(bool contest);

    // ---- what the entry pages share -----------------------------------------------------------------
    // The one save policy: true when the contact was written, false when the operator must act first
    // (the visible status says why). Storage and file errors it does not handle pass to the caller.
    bool _append_record_safely(const std::filesystem::path& path, store::logfile::QSO& contact);
    // Rebuilds `rows` from disk; false after a failure, reported in the visible status.
    bool _refresh_amateur_history();
    // Opens the detail of one visible history row; `reload` runs after a saved change.
    void _show_embedded_history_detail(int row, const std::vector<store::search::HistoryRow>& visible,
                                       const std::function<void()>& reload);
    // The country of a callsign as of today, or nothing; StorageError when the table cannot be read
    // (tried again at the next call).
    std::optional<store::refdata::countries::CountryRow> _country_hint(const std::string& call);
    // The live filter of the amateur call fields, for their text-edited signal.
    void _filter_amateur_callsign_editor(QLineEdit* editor, const QString& text);
    // Asks when the contact's time is 3 minutes or more from now; may set the contact's date and time.
    RecordTimeResult _confirm_record_time(store::logfile::QSO& contact);
    // A push button whose click calls `callback`; a primary one is drawn white on blue.
    QPushButton* button(const QString& label, std::function<void()> callback, bool primary = false);
    // Takes the active page's fields into the active tab.
    void _save_active_workspace_state();
    // Saves the settings; a failure only says so in the visible status.
    void _persist_workspace_quiet();
    // Today's date in JST by the window's clock.
    std::string _today_jst() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void read_settings();
    void build_frame();
    void load_active_tab();
    QWidget* build_page(const QString& placeholder, QLabel*& page_status, const QString& status_text);
    void show_active_page();
    bool ask_close_without_settings(const std::string& message);

    WindowPlacement* placement_ = nullptr;
};

}  // namespace kavlo::app
