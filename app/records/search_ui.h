#pragma once
// The search-and-edit window: a criteria form for one station, the contacts found newest first in a
// table of check boxes bounded by a display limit, the selected contact's text, and the operations on
// the selected or checked contacts. The record dialogs and the hand-off targets are given to the
// window as callbacks (the export dialog is the export's own); an operation without one stays disabled.

#include <QtCore/QAbstractTableModel>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/window_geometry.h"
#include "app/logic/jst_clock.h"
#include "app/records/record_dialog_set.h"
#include "store/search/search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTextEdit;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::interchange {

using store::search::Hit;

// Which window's table the rows feed: the amateur search window's (a check box column, BAND, MODE and
// the log file) or the free-radio one's (no check boxes, the reports, the code and the radio kind).
enum class ResultLayout { amateur, free_radio };

// The rows of a result table: the hits shown and the keys of the checked ones.
class ResultModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // (file path as text, line): one line of one file.
    using Key = std::pair<std::string, int>;

    explicit ResultModel(QObject* parent = nullptr, ResultLayout layout = ResultLayout::amateur);

    // The ten column captions of the model's layout.
    const QStringList& columns() const;
    static Key key(const Hit& hit);

    const std::vector<Hit>& hits() const { return hits_; }
    const std::set<Key>& checked() const { return checked_; }

    // Replaces the rows and checks every one of them (rows of the free-radio layout have no checks).
    void reset(std::vector<Hit> hits);
    void set_all(bool on);
    // The checked hits in table order.
    std::vector<Hit> checked_hits() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  private:
    ResultLayout layout_;
    std::vector<Hit> hits_;
    std::set<Key> checked_;
};

// The tools the checked contacts are handed to. Each receives the own callsign and the hits that are
// both shown and checked, and only reads the logs.
enum class HandOff { pota, sota, party, contest, exporting };
using HandOffTarget =
    std::function<void(QWidget* parent, const std::string& own, const std::vector<Hit>& hits)>;

struct SearchOptions {
    // Written into the file filter at opening.
    std::string filename;
    // The first search runs as soon as the event loop is idle.
    bool autorun = false;
    // Every search asks for an exact callsign match, and for an exact file name while the file filter
    // still holds `filename`.
    bool exact_target = false;
    // Questions and messages; message boxes over the window when null.
    app::kit::Prompter* prompter = nullptr;
    RecordDialogs dialogs;
    // The export dialog opens with the checked rows unless another target is given here.
    std::map<HandOff, HandOffTarget> hand_offs;
    // Names the output files of the tools the rows are handed to (the computer's clock when empty).
    app::logic::Clock clock;
};

class SearchDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    SearchDialog(store::storage::Repository& repo, const std::string& own = {}, QWidget* parent = nullptr,
                 SearchOptions options = {});
    ~SearchDialog() override;

    // The criteria fields by key: own (a combo box), filename, call, band, mode, remarks, his_qth,
    // jccjcg, my_qth, start, end. Callers may fill them before run_search.
    QLineEdit* filter(const std::string& key) const;
    QComboBox* station_box() const { return own_; }
    ResultModel* model() const { return model_; }
    const std::vector<Hit>& result_hits() const { return result_hits_; }

    // Makes a hand-off available (or, with an empty target, unavailable again).
    void set_hand_off(HandOff kind, HandOffTarget target);

    void run_search();

  signals:
    // After each write made from this window, before it searches again.
    void logs_changed();

  private:
    void build();
    void browse_log_file();
    void invalidate();
    std::optional<Hit> selected() const;
    void selection_changed();
    void _update_search_status();
    void finish_operation(const std::function<bool()>& dialog);
    void show_detail();
    void qsl_selected();
    void edit_selected();
    void delete_checked();
    std::vector<Hit> _checked_export_hits() const;
    std::optional<std::pair<std::string, std::vector<Hit>>> _export_hits(const std::string& kind);
    void open_hand_off(HandOff kind);
    void open_export();
    void refill_station_box(const std::string& preferred);
    void set_status(const std::string& text);
    app::kit::Prompter& prompter();

    store::storage::Repository& repo_;
    SearchOptions options_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    std::map<std::string, QLineEdit*> filters_;
    QComboBox* own_ = nullptr;
    QCheckBox* portable_ = nullptr;
    QLineEdit* max_results_ = nullptr;
    ResultModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QPlainTextEdit* problems_ = nullptr;
    QPushButton* qsl_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* check_all_ = nullptr;
    QPushButton* uncheck_all_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    std::map<HandOff, QPushButton*> hand_off_buttons_;
    std::vector<Hit> result_hits_;
    std::string search_status_base_;
    std::string target_filename_;
};

}  // namespace kavlo::interchange
