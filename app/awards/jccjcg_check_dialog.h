#pragma once
// The JCC/JCG award checker window: one folded row per prefecture with its badges and, per band
// column, the confirmed and applied units; the unit rows with a tick per band for the applied flag are
// built only when their prefecture is opened. The scan runs in a worker object moved to its own thread
// and cannot be interrupted; the window refuses to close while it runs.

#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/kit/thread_hand_over.h"
#include "app/kit/window_geometry.h"
#include "awards/applications.h"
#include "awards/jccjcg_check.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::awards {

using JccJcgResult = std::shared_ptr<const jccjcg::AwardCheckResult>;

// The JCC/JCG checker's worker, made and destroyed in the scan's thread: `run` calls jccjcg::aggregate
// and emits `completed` with the result or `failed` with the message (in that thread; the window hands
// them over).
class AggregateWorker : public QObject {
    Q_OBJECT
  public:
    AggregateWorker(store::storage::Repository& repo, std::string own, bool portable);
    // Called in the worker's thread before the scan: a seam for tests that act while a scan surely runs.
    std::function<void()> probe;

  public slots:
    void run();

  signals:
    void completed(kavlo::awards::JccJcgResult result);
    void failed(QString message);

  private:
    store::storage::Repository& repo_;
    std::string own_;
    bool portable_;
};

class JccJcgAwardCheckDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    JccJcgAwardCheckDialog(store::storage::Repository& repo, const std::string& preferred = {},
                           QWidget* parent = nullptr, app::kit::Prompter* prompter = nullptr);
    ~JccJcgAwardCheckDialog() override;

    // "集計": starts a scan (nothing while one runs or the own-call box is disabled).
    void start();
    bool scanning() const { return thread_ != nullptr; }
    const jccjcg::AwardCheckResult* result() const { return result_.get(); }
    // Builds a prefecture row's unit rows the first time it is opened.
    void expand(QTreeWidgetItem* item);
    void set_scan_probe(std::function<void()> probe) { probe_ = std::move(probe); }

    void reject() override;

  signals:
    // The scan's thread has ended and the window is idle again.
    void scan_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void set_busy(bool busy);
    void reset_tree();
    void completed(const JccJcgResult& result);
    void failed(const QString& message);
    // The scan's last call: joins the thread and leaves the busy state.
    void scan_ended();
    void fill_counts(QTreeWidgetItem* prefecture_row);
    void toggled(QCheckBox* box, const jccjcg::LocationStatus& unit, const std::string& band, bool wanted);
    std::string column_band(int column) const;

    store::storage::Repository& repo_;
    app::kit::Prompter* prompter_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    Applications applications_;
    nlohmann::ordered_json entries_;
    JccJcgResult result_;
    QThread* thread_ = nullptr;
    std::function<void()> probe_;

    QComboBox* own_ = nullptr;
    QCheckBox* portable_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    // Last: closed first when the window goes, after the scan's thread has been joined.
    app::kit::ThreadHandOver hand_over_;
};

}  // namespace kavlo::awards
