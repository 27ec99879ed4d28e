#pragma once
// The single-call licence look-up: asks the licence database about one Japanese callsign and shows the
// verdict (the master row its address maps to) above the whole answer, so that a user sees why a HIS
// QTH batch settles a station or leaves it open. Reads the location master; writes nothing. A close
// asked for while the query runs hides the window; it closes for good when the query has ended.

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/kit/task_runner.h"
#include "app/kit/window_geometry.h"
#include "batches/licence_lookup.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::batches {

using LicenceAnswer = std::shared_ptr<const nlohmann::ordered_json>;

class MicLookupDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    inline static const char* const CALL_REFUSED = "日本の移動表記なしのコールサインを入力してください。";

    explicit MicLookupDialog(store::storage::Repository& repo, QWidget* parent = nullptr,
                             LicenceService service = {});
    ~MicLookupDialog() override;

    void query();
    bool querying() const { return worker_->running(); }
    void reject() override;
    // For a dialog made with new: deletes it now, or once its query has ended.
    void dispose();

  signals:
    // The worker has ended and the dialog is idle again.
    void query_ended();

  private:
    void answered(const LicenceAnswer& answer);
    void worker_ended(const LicenceAnswer& answer, std::exception_ptr failure);
    void tick();

    store::storage::Repository& repo_;
    LicenceService service_;
    app::kit::WindowTask* worker_;
    bool closing_ = false;
    bool dispose_ = false;
    QElapsedTimer started_;
    QTimer* progress_;
    QLineEdit* callsign_;
    QPushButton* ask_;
    QLabel* status_;
    QPlainTextEdit* detail_;
};

}  // namespace kavlo::batches
