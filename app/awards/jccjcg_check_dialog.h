#pragma once
// The JCC/JCG award checker window: one folded row per prefecture with its badges and, per band
// column, the confirmed and applied units; the unit rows with a tick per band for the applied flag are
// built only when their prefecture is opened. The scan runs on the window's own kit::WindowTask and
// cannot be interrupted; the window refuses to close while it runs.

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/kit/task_runner.h"
#include "app/kit/window_geometry.h"
#include "awards/applications.h"
#include "awards/jccjcg_check.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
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

class JccJcgAwardCheckDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    JccJcgAwardCheckDialog(store::storage::Repository& repo, const std::string& preferred = {},
                           QWidget* parent = nullptr, app::kit::Prompter* prompter = nullptr);
    ~JccJcgAwardCheckDialog() override;

    // "集計": starts a scan (nothing while one runs or the own-call box is disabled).
    void start();
    bool scanning() const { return scan_.running(); }
    const jccjcg::AwardCheckResult* result() const { return result_.get(); }
    // Builds a prefecture row's unit rows the first time it is opened.
    void expand(QTreeWidgetItem* item);
    // Called in the scan's worker before the scan, in every scan started from now on: a seam for tests
    // that act while a scan surely runs.
    void set_scan_probe(std::function<void()> probe) { probe_ = std::move(probe); }

    void reject() override;

  signals:
    // The scan's worker has ended and the window is idle again.
    void scan_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void set_busy(bool busy);
    void reset_tree();
    void completed(const JccJcgResult& result);
    void failed(const QString& message);
    // The scan's end, once its worker has been joined: shows the result (null when it failed) or what
    // it threw, and leaves the busy state.
    void scan_ended(const JccJcgResult& result, std::exception_ptr failure);
    void fill_counts(QTreeWidgetItem* prefecture_row);
    void toggled(QCheckBox* box, const jccjcg::LocationStatus& unit, const std::string& band, bool wanted);
    std::string column_band(int column) const;

    store::storage::Repository& repo_;
    app::kit::Prompter* prompter_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    Applications applications_;
    nlohmann::ordered_json entries_;
    JccJcgResult result_;
    std::function<void()> probe_;

    QComboBox* own_ = nullptr;
    QCheckBox* portable_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    // Last: a window torn down while scanning waits for the scan (which cannot be interrupted) before
    // its widgets go.
    app::kit::WindowTask scan_{QStringLiteral("KavloJccJcgScan")};
};

}  // namespace kavlo::awards
