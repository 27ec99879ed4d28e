#pragma once
// The standard entry page: the own station with its log file, the contact form walked with Return, the
// record into the annual KV log, and the history of the other station beside the form. The rules live
// in entry_logic and save_policy; the shared services (save policy, history refresh, country hint,
// callsign filter, record-time check, blacklist warning) are the main window's.

#include <QtWidgets/QScrollArea>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings/preferences.h"
#include "store/search/search.h"
#include "store/settings/session_state.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::app {

class PathLabel;
class Window;
struct PageSettings;

class StandardPage : public QScrollArea {
    Q_OBJECT
  public:
    // Builds the page for the window; `status_text` starts the status line.
    StandardPage(Window& window, const QString& status_text);

    // ---- widgets (tests and the window reach them by these names) --------------------------------
    QLineEdit* own = nullptr;
    QLineEdit* suffix = nullptr;
    QPushButton* set_button = nullptr;
    PathLabel* path = nullptr;
    QPushButton* show_all = nullptr;
    QGroupBox* entry_group = nullptr;
    QLineEdit* call = nullptr;
    QPushButton* return_button = nullptr;
    QLineEdit* date = nullptr;
    QLineEdit* time = nullptr;
    QComboBox* band = nullptr;
    QComboBox* mode = nullptr;
    QCheckBox* sub_check = nullptr;
    QComboBox* sub_mode = nullptr;
    QLineEdit* sent = nullptr;
    QLineEdit* received = nullptr;
    QLineEdit* his_qth = nullptr;
    QLineEdit* code = nullptr;
    QLineEdit* my_qth = nullptr;
    QLineEdit* remarks = nullptr;
    QCheckBox* rmks2_check = nullptr;
    QLabel* rmks2_label = nullptr;
    QLineEdit* rmks2 = nullptr;
    QCheckBox* location_assist = nullptr;
    QPushButton* his_location = nullptr;
    QPushButton* my_location = nullptr;
    QCheckBox* keep_band = nullptr;
    QCheckBox* keep_mode = nullptr;
    QCheckBox* auto_rst = nullptr;
    QPushButton* record_button = nullptr;
    QCheckBox* limited = nullptr;
    QLabel* summary = nullptr;
    QTableWidget* history = nullptr;
    QLabel* overflow = nullptr;
    QLabel* status = nullptr;

    // The history rows shown, in table order, for the detail of a row.
    std::vector<store::search::HistoryRow> visible_rows;

    // ---- the page's values ------------------------------------------------------------------------
    // The text of a field by key ("date", ..., "call", "sub_mode", "rmks2"); "mode" is the mode value
    // with its sub-mode when "Sub" is checked.
    QString text(std::string_view key) const;
    // Sets a field; "mode" splits the value into mode and sub-mode and shows the sub-mode as needed.
    void set_text(std::string_view key, const QString& value);

    // ---- operations -------------------------------------------------------------------------------
    void set_station();
    // Validates and takes the station, reloads the page; saves the settings when asked.
    bool _activate_station(bool save);
    void start_qso();
    void record();
    void search();
    void update_path();
    void mode_changed();
    void toggle_sub_mode(bool checked);
    void rmks2_visibility_changed(bool checked);
    void show_standard_history_detail(int row = -1);

    // ---- the tab ----------------------------------------------------------------------------------
    // Puts a standard tab into the page and activates its station (without saving) when it has one.
    void load_workspace(const store::settings::Workspace& tab, bool initial);
    // Takes the page's fields into the tab (nothing while a tab is being loaded).
    void store_workspace(store::settings::Workspace& tab) const;
    // The switches the settings keep.
    PageSettings page_settings() const;
    void apply_preferences(const store::storage::Settings& settings);

  private:
    void build();
    QWidget* field_widget(std::string_view key) const;
    void wire_field(std::string_view key);
    void field_finished(std::string_view key);
    void advance(std::string_view key);
    void clear_history();

    Window& window_;
    bool loading_ = false;
};

}  // namespace kavlo::app
