#pragma once
// The three windows of the QSL receipt batch: the input and preview window (inputs, matching on a
// worker thread, a paged and filtered table of the decision rows), the detail window where the choices
// are settled and the commit is started after a confirmation whose default is No, and the result
// screen of a commit. The detail panes are the only rich text: every value in them is escaped.

#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "batches/qsl_batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextBrowser;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
class WindowTask;
}  // namespace kavlo::app::kit

namespace kavlo::batches {

namespace qsl_ui {

// Signed whole minutes from card to contact; none without a stamp or a contact.
std::optional<long long> _delta_minutes(const qsl::Entry& entry, const qsl::Hit* hit);
// The plain text of one contact, in lines.
std::string _hit_text(const qsl::Entry& entry, const qsl::Hit& hit);
std::string _detail_head_html(const qsl::Entry& entry, std::string_view state, std::string_view reason);
std::string _hit_block_html(const qsl::Entry& entry, const qsl::Hit& hit, std::string_view title,
                            const std::vector<std::string>& extra = {});
std::string _detail_html(const qsl::Entry& entry, std::string_view state, std::string_view reason,
                         const qsl::Hit* hit = nullptr, std::string_view after = {},
                         const std::vector<qsl::Hit>& nearby = {}, const std::vector<qsl::Hit>& around = {},
                         std::string_view skip_reason = {});

// The alert states, drawn red.
bool alert_state(std::string_view state);

}  // namespace qsl_ui

class QSLDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    QSLDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, const std::string& own = {},
              QWidget* parent = nullptr);
    ~QSLDialog() override;

    // What tests drive and read.
    void preview();
    void open_detail();
    bool matching() const;
    const std::optional<qsl::Plan>& plan() const { return plan_; }
    QString status_text() const;
    void reject() override;

  signals:
    void logs_changed();
    // Matching ended (a plan, a failure or a cancel).
    void matched();

  private:
    void invalidate();
    void render();
    void select();
    void set_busy(bool busy);
    void matching_ended(std::shared_ptr<qsl::Plan> made, std::exception_ptr failure, bool cancelled);
    std::vector<qsl::Decision> kept_rows(const std::vector<qsl::Decision>& rows) const;

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    app::kit::WindowTask* worker_;
    std::optional<qsl::Plan> plan_;
    int page_ = 0;
    std::vector<qsl::Decision> visible_rows_;
    bool busy_ = false;       // matching runs
    bool rendering_ = false;  // the table is rebuilt; selection changes are ignored

    QLineEdit* list_;
    QLineEdit* own_;
    QComboBox* zone_;
    QComboBox* method_;
    QComboBox* encoding_;
    QLineEdit* folder_;
    QPushButton* match_;
    QPushButton* cancel_;
    QComboBox* filter_;
    QLabel* summary_;
    QTableWidget* table_;
    QPushButton* previous_;
    QPushButton* next_;
    QLabel* page_label_;
    QTextBrowser* detail_;
    QLabel* status_;
    QPushButton* proceed_;
};

class QSLDetailDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    QSLDetailDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, qsl::Plan& plan,
                    QString folder, QWidget* parent = nullptr);

    bool completed() const { return completed_; }
    const QString& message() const { return message_; }
    // What tests drive and read.
    void execute();
    void tick_unique();
    void untick_all();
    void go_back();
    void close_restoring();
    QString summary_text() const;
    QString status_text() const;
    int row_count() const;
    QCheckBox* box(int row) const;

  private:
    struct Row {
        qsl::Entry* entry = nullptr;
        std::optional<qsl::Hit> hit;
        std::string state;
        std::string reason;
        std::string after;
        bool tickable = false;
        bool manual = false;
    };
    void render();
    void refresh_summary();
    void show_detail();
    void ticked(int row, bool on);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    qsl::Plan& plan_;
    QString folder_;
    bool busy_ = false;
    bool completed_ = false;
    QString message_;
    std::vector<std::pair<std::optional<std::size_t>, std::vector<qsl::Hit>>> opening_;
    std::vector<Row> rows_;
    std::vector<QCheckBox*> boxes_;

    QLabel* summary_;
    QTableWidget* table_;
    QTextBrowser* detail_;
    QLabel* status_;
    QPushButton* execute_;
};

class QSLResultDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    QSLResultDialog(const qsl::Plan& plan, const std::optional<std::filesystem::path>& result_report,
                    const std::optional<std::filesystem::path>& unprocessed_report,
                    const std::filesystem::path& csv, const std::filesystem::path& journal,
                    const QString& failure = {}, QWidget* parent = nullptr);
    QString counts_text() const;

  private:
    QLabel* counts_;
};

}  // namespace kavlo::batches
