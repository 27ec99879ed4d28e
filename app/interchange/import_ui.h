#pragma once
// The import dialog: the source file and the import conditions, a read-only preview of the plan, the
// reasons that still block the import, and the commit after an explicit confirmation. Every change of
// the file or a condition drops the preview, so what is committed is always the plan last shown. The
// tick that the conversions were looked at stays until the file changes: another path, or bytes that
// differ from those of the last read.

#include <memory>
#include <string>

#include "app/kit/window_geometry.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::interchange::importing {
struct ImportPlan;
}

namespace kavlo::interchange {

class ImportDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    ImportDialog(store::storage::Repository& repo, app::kit::Prompter& prompter, const QString& own = {},
                 QWidget* parent = nullptr);
    ~ImportDialog() override;

    // The kind of a path text by its extension: "KV", "ADIF", "CSV" or empty.
    static std::string kind_of(const QString& path);

  signals:
    // After every commit that wrote or began writing.
    void logs_changed();

  private:
    void choose_file();
    void path_changed();
    void invalidate();
    void clear_conversions();
    void preview();
    void evaluate();
    void run_commit();
    void set_status(const QString& text, const QString& style);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    std::unique_ptr<importing::ImportPlan> plan_;
    bool exclude_for_plan_ = false;
    std::string read_source_;  // resolved path and SHA-256 of the last file read; empty before one

    QLineEdit* path_ = nullptr;
    QLabel* format_ = nullptr;
    QLineEdit* own_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    QComboBox* duplicates_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    QCheckBox* sections_ = nullptr;
    QCheckBox* override_ = nullptr;
    QLabel* encoding_label_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QLabel* timezone_label_ = nullptr;
    QComboBox* timezone_ = nullptr;
    QLabel* century_label_ = nullptr;
    QComboBox* century_ = nullptr;
    QCheckBox* conversions_ = nullptr;
    QLabel* note_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* commit_ = nullptr;
};

}  // namespace kavlo::interchange
