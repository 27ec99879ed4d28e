#pragma once
// The standard entry page: the own station with its log file, the contact form walked with Return, the
// record into the annual KV log, and the history of the other station beside the form. The rules live
// in logic (entry_logic, save_policy, history_rows); what the amateur pages share comes with the entry
// context.
//
// The entry fields carry their keys as object names ("own", "suffix", "call", "date", "time", "band",
// "mode", "sub_mode", "sent", "received", "his_qth", "code", "my_qth", "remarks", "rmks2"); the other
// widgets carry names of their own ("entryGroup", "subCheck", "rmks2Check", "locationAssist",
// "keepBand", "keepMode", "autoRst", "limited", "summary", "history", "overflow", "hisLocation",
// "myLocation") or their style role ("path", "status", "compactBlue" for "全件表示", "primary" for SET,
// RETURN and record).

#include <string>
#include <string_view>

#include "app/entry/amateur_page.h"
#include "store/settings/preferences.h"
#include "store/settings/session_state.h"

namespace kavlo::app::dialogs {
class LocationSuggestor;
}

namespace kavlo::app::logic {
struct PageSettings;
}

namespace kavlo::app::entry {

class StandardPage : public AmateurPage {
    Q_OBJECT
  public:
    // Builds the page on the context; `status_text` starts the status line.
    StandardPage(EntryContext& context, const QString& status_text, QWidget* parent = nullptr);

    // ---- the page's values ------------------------------------------------------------------------
    // The text of a field by key ("date", ..., "call", "sub_mode", "rmks2"); "mode" is the mode value
    // with its sub-mode when "Sub" is checked.
    QString text(std::string_view key) const;
    // Sets a field; "mode" splits the value into mode and sub-mode and shows the sub-mode as needed.
    void set_text(std::string_view key, const QString& value);

    store::settings::TabKind kind() const override { return store::settings::TabKind::standard; }

    // ---- operations -------------------------------------------------------------------------------
    void set_station() override;
    void start_qso();
    void record();
    void search() override;
    void reload_logs() override;
    void show_standard_history_detail(int row = -1) { show_history_detail(row); }
    // Opens the location search for HIS QTH (with the code as query; the code is filled too) or MY QTH
    // (remembering preset) and writes the chosen place, keeping a leading grid locator.
    void location(bool his);
    // The HIS QTH completer, built with the page.
    dialogs::LocationSuggestor* location_suggestor() const { return suggestor; }

    // ---- the tab ----------------------------------------------------------------------------------
    // Puts a standard tab into the page and activates its station (without saving) when it has one.
    void load_workspace(const store::settings::Workspace& tab, bool initial) override;
    void store_workspace(store::settings::Workspace& tab) const override;
    std::string entry_date() const override;
    // The own callsign field, its text selected.
    // The switches the settings keep.
    void page_settings(logic::PageSettings& values) const override;
    void apply_preferences(const store::storage::Settings& settings) override;

  private:
    void build();
    // Validates and takes the station, reloads the page; saves the settings when asked.
    bool activate_station(bool save);
    void update_path() override;
    void mode_changed();
    void toggle_sub_mode(bool checked);
    void rmks2_visibility_changed(bool checked);
    QWidget* field_widget(std::string_view key) const;
    void wire_field(std::string_view key);
    void field_finished(std::string_view key);
    void advance(std::string_view key);

    QLineEdit* suffix = nullptr;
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
    dialogs::LocationSuggestor* suggestor = nullptr;
    QCheckBox* keep_band = nullptr;
    QCheckBox* keep_mode = nullptr;
    QCheckBox* auto_rst = nullptr;
    QPushButton* record_button = nullptr;
};

}  // namespace kavlo::app::entry
