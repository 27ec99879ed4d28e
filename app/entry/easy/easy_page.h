#pragma once
// The EASY entry page: an amateur contact in two screens with large type. Screen 1 takes band, mode,
// the other callsign and the reports; screen 2 the locations, the remarks and the time, and records
// after a confirmation (or the three-choice time question when the time is 5 minutes or more off) into
// the station's standard log without suffix, through the entry context's one save policy.
//
// Fields carry their keys as object names ("own", "band", "mode", "sub_mode", "call", "sent",
// "received", "code", "his_qth", "my_qth", "remarks", "time"); the other widgets "subCheck", "screens",
// "firstSummary", "dateLabel", "back", "qthFromCode", "path", "entryGroup", "limited", "summary",
// "history", "overflow", "status", "compactBlue" for "全件表示", "primary" for SET, 次へ and 登録.

#include <string>
#include <string_view>

#include "app/entry/amateur_page.h"
#include "store/settings/session_state.h"

class QStackedWidget;

namespace kavlo::app::entry {

class EasyPage : public AmateurPage {
    Q_OBJECT
  public:
    explicit EasyPage(EntryContext& context, QWidget* parent = nullptr);

    store::settings::TabKind kind() const override { return store::settings::TabKind::easy; }
    // The SET station's callsign, else the tab's saved callsign.
    std::string search_own() const override;
    std::string entry_date() const override { return qso_date_; }
    // The date of the contact being prepared, or empty.
    const std::string& qso_date() const { return qso_date_; }
    // Mode with its sub-mode when "Sub" is ticked.
    QString mode_value() const;
    void set_mode(const QString& value);

    // ---- operations -------------------------------------------------------------------------------
    void set_station() override;
    void next_page();
    void back_page();
    void apply_qth_from_code();
    void record();
    void search() override;
    void reload_logs() override;

    // ---- the tab ----------------------------------------------------------------------------------
    void load_workspace(const store::settings::Workspace& tab, bool initial) override;
    void store_workspace(store::settings::Workspace& tab) const override;

  private:
    enum class TimeChoice { normal, cancel, current, keep };

    void build();
    bool activate_station(bool save_now);
    void update_path() override;
    void mode_changed();
    void toggle_sub_mode(bool on);
    TimeChoice time_choice(store::logfile::QSO& contact);
    bool confirm_record(const store::logfile::QSO& contact);
    void reset_contact();

    std::string qso_date_;
    std::string prepared_call_;
    std::string radio_rmks2_;

    QStackedWidget* screens = nullptr;
    QComboBox* band = nullptr;
    QComboBox* mode = nullptr;
    QCheckBox* sub_check = nullptr;
    QComboBox* sub_mode = nullptr;
    QLineEdit* sent = nullptr;
    QLineEdit* received = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* back_button = nullptr;
    QLabel* first_summary = nullptr;
    QLineEdit* code = nullptr;
    QPushButton* qth_button = nullptr;
    QLineEdit* his_qth = nullptr;
    QLineEdit* my_qth = nullptr;
    QLineEdit* remarks = nullptr;
    QLabel* date_label = nullptr;
    QLineEdit* time = nullptr;
    QPushButton* record_button = nullptr;
};

}  // namespace kavlo::app::entry
