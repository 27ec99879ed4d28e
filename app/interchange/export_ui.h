#pragma once
// The normal export dialog: in three pages the user picks the logs (or takes the contacts ticked in the
// search window), the format and the period, decides where RMKS1 and RMKS2 go, reads what will be
// written with its warnings, and writes one new file. It only collects input and shows results; the
// selection, the formats and the writing are the exporting module's.

#include <memory>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "app/logic/jst_clock.h"
#include "interchange/exporting.h"
#include "store/search/search.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::interchange {

class LogChecklist;

class ExportDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // `own`: the station whose logs are offered first. With `hits` (the contacts ticked in the search
    // window, any number of own stations) exactly those contacts are exported and the source fields are
    // disabled. `clock` names the output file (the computer's clock when empty).
    ExportDialog(store::storage::Repository& repo, const std::string& own, app::kit::Prompter& prompter,
                 QWidget* parent = nullptr, std::vector<store::search::Hit> hits = {},
                 app::logic::Clock clock = {});
    ~ExportDialog() override;

    // The current page, 0 to 2.
    int page() const;

    // The buttons' actions, also for tests.
    void next();
    void back();
    void write();

  private:
    QWidget* build_source_page();
    QWidget* build_mapping_page();
    QWidget* build_summary_page();
    void fill_logs();
    void show_page(int index);
    void refresh_mapping();
    void invalidate();
    // The refusal of the source fields, or empty text.
    std::string source_problem() const;
    void preview();
    std::string format() const;
    exporting::RemarkMapping mapping() const;
    void set_status(const std::string& text);
    // The first page's status: how many logs or checked contacts it offers, counted now.
    void show_source_status();

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    std::vector<store::search::Hit> hits_;
    app::logic::Clock clock_;
    std::unique_ptr<exporting::ExportPlan> plan_;

    QLabel* step_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* write_ = nullptr;

    QLabel* source_note_ = nullptr;
    QComboBox* own_ = nullptr;
    LogChecklist* logs_ = nullptr;
    QComboBox* format_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QCheckBox* latest_check_ = nullptr;
    QSpinBox* latest_ = nullptr;
    QLineEdit* folder_ = nullptr;

    QPlainTextEdit* fixed_ = nullptr;
    QFormLayout* targets_ = nullptr;
    QComboBox* rmks1_ = nullptr;
    QComboBox* rmks2_ = nullptr;
    QCheckBox* identity_ = nullptr;
    QLabel* mapping_note_ = nullptr;

    QPlainTextEdit* summary_ = nullptr;
};

// Runs the dialog modally over `parent`: from the menu without hits, from the search window with the
// ticked hits.
void run_export_dialog(store::storage::Repository& repo, const std::string& own, app::kit::Prompter& prompter,
                       QWidget* parent, std::vector<store::search::Hit> hits = {},
                       app::logic::Clock clock = {});

}  // namespace kavlo::interchange
