#pragma once
// The POTA dialog: which own callsign's logs, which period, an optional remarks filter, the parks, the
// operating and operator callsigns, an optional state and the output folder; one button prepares and
// writes every file at once. From the search window it takes the ticked contacts instead of logs.

#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "interchange/exporting.h"
#include "store/search/search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kavlo::interchange {

class StationLogs;

class PotaDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // `own`: the station offered first. With `hits` exactly those contacts are used and the source
    // half is hidden.
    PotaDialog(store::storage::Repository& repo, const std::string& own = {}, QWidget* parent = nullptr,
               std::vector<store::search::Hit> hits = {});
    ~PotaDialog() override;

    // The write button's action, also for tests.
    void write();

  private:
    QWidget* build_source_panel(const std::string& own);
    QWidget* build_output_panel(const std::string& own);
    void take_hits();
    void changed();

    store::storage::Repository& repo_;
    std::vector<store::search::Hit> hits_;
    exporting::Sessions hit_sessions_;
    std::vector<exporting::LogRow> hit_rows_;
    std::vector<std::string> hit_owns_;

    QLabel* source_note_ = nullptr;
    QWidget* source_ = nullptr;
    StationLogs* station_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QCheckBox* filter_ = nullptr;
    QLineEdit* remarks_ = nullptr;
    QLineEdit* parks_ = nullptr;
    QLineEdit* operating_ = nullptr;
    QLineEdit* operator_ = nullptr;
    QLineEdit* state_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* write_ = nullptr;
};

// Runs the dialog modally over `parent`: from the menu without hits, from the search window with the
// ticked hits.
void run_pota_dialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                     std::vector<store::search::Hit> hits = {});

}  // namespace kavlo::interchange
