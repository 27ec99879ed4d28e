#pragma once
// The HIS QTH batch dialog: the station, its logs, a batch size and an optional start; one paced run of
// the licence look-up on a worker thread; a review table with one choice per contact; the save of the
// ticked rows through the guarded commit. Between runs the service gets a 30-second pause, counted
// down on the button. The dialog never closes while a run goes on: closing then asks the run to stop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/task_runner.h"
#include "app/kit/window_geometry.h"
#include "batches/his_qth_batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::batches {

using HisQthRows = std::vector<his_qth::Candidate>;

// What the dialog's batches talk to, and the clock of the pause between them (tests replace both).
struct HisQthSetup {
    LicenceService service;
    // Replaces the query of `service` when set.
    his_qth::Lookup lookup;
    std::chrono::milliseconds interval = his_qth::INTERVAL;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

class HisQthBatchDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr std::chrono::seconds COOLDOWN{30};
    inline static const char* const BUSY_CANCEL_TEXT = "中止待ちです（通信待ちは最大15秒）。";

    HisQthBatchDialog(store::storage::Repository& repo, app::kit::Prompter& prompter,
                      const std::string& own = {}, QWidget* parent = nullptr, HisQthSetup setup = {});
    ~HisQthBatchDialog() override;

    bool saved() const { return saved_; }
    bool running() const { return worker_->running(); }
    const HisQthRows& rows() const { return rows_; }

    void run();
    void cancel();
    void save();
    void reject() override;
    // Recomputes the pause left (the timer does it every 200 ms).
    void update_cooldown();

  signals:
    // The thread has ended and the finish step has run.
    void batch_finished();

  private:
    void fill_logs();
    void clear_rows();
    void set_busy(bool busy);
    void finish();
    void render(const QString& batch_status);
    void sync_checks();
    void tick_changed(int row, bool on);
    bool any_proposal() const;
    bool any_selected_proposal() const;
    void set_status(const QString& text);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    HisQthSetup setup_;
    HisQthRows rows_;
    app::kit::WindowTask* worker_;
    bool saved_ = false;
    bool busy_ = false;
    bool syncing_ = false;
    std::chrono::steady_clock::time_point cooldown_until_{};

    QComboBox* station_;
    QComboBox* batch_size_;
    QLineEdit* start_;
    QListWidget* logs_;
    QCheckBox* include_code_;
    QTableWidget* table_;
    QLabel* status_;
    QPushButton* run_;
    QPushButton* cancel_;
    QPushButton* save_;
    QPushButton* close_;
    QTimer* cooldown_timer_;
};

}  // namespace kavlo::batches
