#pragma once
// The DXCC checker window: one own station's entities, worked and confirmed, in all bands or one,
// with a tick per entity for the applied flag; lists of an entity's contacts and of the contacts that
// need checking, each contact handing off to the log search window. The scan runs on the window's own
// kit::WindowTask and can be interrupted; the window refuses to close while it runs.

#include <QtCore/QAbstractTableModel>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/kit/task_runner.h"
#include "app/kit/window_geometry.h"
#include "awards/applications.h"
#include "awards/dxcc.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::awards {

using DxccResult = std::shared_ptr<const dxcc::Result>;

// The contact lists' table: nine columns over the hits of a result, no item per cell.
class DxccContactModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    struct Row {
        const dxcc::Hit* hit;
        std::string state;  // "QSL済", "未QSL" or the reason it is not placed
    };
    DxccContactModel(DxccResult result, std::vector<Row> rows, QObject* parent = nullptr);
    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    DxccResult result_;  // keeps the hits alive
    std::vector<Row> rows_;
};

class DxccCheckDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    DxccCheckDialog(store::storage::Repository& repo, QWidget* parent = nullptr,
                    app::kit::Prompter* prompter = nullptr);
    ~DxccCheckDialog() override;

    // "表示": starts a scan of the chosen station (nothing while one runs or none is chosen).
    void start();
    bool scanning() const { return scan_.running(); }
    const dxcc::Result* result() const { return result_.get(); }
    // The band filter's key: "*" for all bands.
    std::string band() const;
    // Opens the list of an entity's contacts in the chosen band (by the table's row), or of the
    // contacts that need checking (row -1).
    void open_list(int entity_row);
    // The hand-off of one contact to the log search window.
    void open_search(const dxcc::Hit& hit);
    // Called in the scan's worker at every cancellation test, before the stop request is looked at, in
    // every scan started from now on: a seam for tests that must act while a scan surely runs.
    void set_scan_probe(std::function<void()> probe) { probe_ = std::move(probe); }

    void reject() override;

  signals:
    // A scan's worker has ended and the window is idle again (after its result or failure).
    void scan_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void clear_result();
    // The end of a scan, in this thread: its result (null when it failed) or what it threw.
    void scan_ended(const DxccResult& result, std::exception_ptr failure);
    void show_result(const DxccResult& result);
    void draw();
    void toggled(QTableWidgetItem* item);
    void set_status(const QString& text);

    store::storage::Repository& repo_;
    app::kit::Prompter* prompter_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    Applications applications_;
    nlohmann::ordered_json entries_;
    DxccResult result_;
    std::string scanned_own_;
    std::function<void()> probe_;
    // The entities of the table's rows, in row order.
    std::vector<const dxcc::Entity*> shown_;

    QComboBox* own_ = nullptr;
    QPushButton* show_ = nullptr;
    QComboBox* band_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* unresolved_ = nullptr;
    // Last: a window torn down while scanning stops and waits for the scan before its widgets go.
    app::kit::WindowTask scan_{QStringLiteral("KavloDxccScan")};
};

}  // namespace kavlo::awards
