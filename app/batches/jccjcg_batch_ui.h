#pragma once
// The JCC/JCG batch dialog: page 1 chooses the logs, the period and one of the five modes; page 2
// reviews the candidates in a table (targets ticked, in mode E the side adopted); page 3 shows the plan
// and runs the commit once "実行内容を確認しました" is ticked. Every failure goes to the status line.
// The collection runs in a worker (a whole-range run over many logs takes seconds); it can be cancelled,
// and a cancelled result is discarded.

#include <QtCore/QAbstractTableModel>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/task_runner.h"
#include "app/kit/window_geometry.h"
#include "batches/jccjcg_batch.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::interchange {
class LogChecklist;
}

namespace kavlo::batches {

inline constexpr const char* STATUS_STYLE = "color: #ad2424;";
inline constexpr int SUMMARY_LINES = 200;

// Page 2's rows: one candidate each, with its target tick and, in mode E, the side adopted.
class CandidateModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Side { none, his_qth, jccjcg };

    explicit CandidateModel(QObject* parent = nullptr);
    void reset(std::vector<Candidate> candidates, bool mismatch);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::vector<Candidate>& candidates() const { return candidates_; }
    bool mismatch() const { return mismatch_; }
    bool ticked(int row) const { return ticked_[static_cast<std::size_t>(row)]; }
    Side side(int row) const { return sides_[static_cast<std::size_t>(row)]; }
    void tick_all(bool on);
    // Column of the target tick, and in mode E of the two sides; -1 when the mode has none.
    int side_column(Side side) const;

  private:
    std::vector<Candidate> candidates_;
    std::vector<bool> ticked_;
    std::vector<Side> sides_;
    bool mismatch_ = false;
};

class JccJcgBatchDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    JccJcgBatchDialog(store::storage::Repository& repo, app::kit::Prompter& prompter,
                      const std::string& own = {}, QWidget* parent = nullptr);
    ~JccJcgBatchDialog() override;

    bool saved() const { return saved_; }
    int page() const;
    // The page index clamped to 0..2, with the navigation buttons it shows.
    void show_page(int index);
    void back();
    void next();
    void run();
    // Stops a running collection; its result is discarded.
    void cancel_collect();
    bool collecting() const;

    void reject() override;

    // What tests and the summary read.
    const std::vector<Selection>& selections() const { return selections_; }
    QString summary_text() const;

  signals:
    // A collection ended (found, failed or cancelled).
    void collect_ended();

  private:
    QWidget* first_page();
    QWidget* second_page();
    QWidget* third_page();
    void fill_logs();
    std::string chosen_mode() const;
    void mode_changed();
    void start_collect();
    void collect_finished(std::vector<Candidate> found, std::exception_ptr failure, bool cancelled);
    void gather();
    void set_status(const QString& text);
    void set_busy(bool busy);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    bool saved_ = false;
    std::vector<Selection> selections_;
    app::kit::WindowTask* worker_;
    // The period and mode the candidates were collected with, for the summary.
    std::string mode_, start_, end_;
    bool force_ = false;

    QStackedWidget* pages_;
    QLabel* status_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* run_;
    QPushButton* close_;
    QPushButton* cancel_;
    QComboBox* station_;
    interchange::LogChecklist* logs_;
    QLineEdit* start_field_;
    QLineEdit* end_field_;
    QCheckBox* force_box_;
    QButtonGroup* modes_;
    QLabel* table_note_;
    QTableView* table_;
    CandidateModel* model_;
    QPlainTextEdit* summary_;
    QCheckBox* confirmed_;
};

}  // namespace kavlo::batches
