#pragma once
// "Cabrillo出力テンプレート管理・編集": the manager of the Cabrillo templates of a data root
// (config/templates/cabrillo) and the editor of one template. The manager builds one TemplateStore
// and hands that same store to every editor it opens; the editor writes only through the store's save,
// over the file it came from or as a new file, with a history copy of what it overwrites.

#include <QtCore/QString>
#include <array>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "store/storage/guarded_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::contest {

class TemplateStore;

// The labels of the column sources, parallel to cabrillo_template::SOURCES.
inline constexpr std::array<std::string_view, 14> SOURCE_LABELS = {
    "周波数",     "MODE",    "UTC日付",  "UTC時刻", "自局コール", "送信RST",    "送信番号",
    "相手コール", "受信RST", "受信番号", "自局GL",  "相手GL",     "送信機番号", "固定文字"};

class TemplateEditor : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    enum class Table { headers, columns, modes };

    // `tmpl` none: a new template from default_template(). `path` and `snapshot` none: a new file.
    // The store and the prompter must outlive the editor.
    TemplateEditor(TemplateStore& store, app::kit::Prompter& prompter, std::optional<Document> tmpl = {},
                   std::optional<std::filesystem::path> path = {},
                   std::optional<store::storage::Snapshot> snapshot = {}, QWidget* parent = nullptr);
    ~TemplateEditor() override;

    // The file written by the latest save; none until the first.
    std::optional<std::filesystem::path> saved_path;

    // Appends a row to a table: the row's entry, or the table's empty row when none.
    void add_row(Table table, const Document* row = nullptr);
    // The entries of a table's rows as the document holds them.
    Document rows(Table table) const;
    void remove(Table table);
    void move(Table table, int step);
    void populate();
    // The template built from the screen and validated; a value failure otherwise.
    Document collect() const;
    void change_version_headers();
    void to_json();
    void from_json();
    void save(bool as_new);
    // Closing ("閉じる", Escape, the window's close button) asks first when something is unsaved.
    void reject() override;

    const Document& value() const { return value_; }
    QString status_text() const;
    QTableWidget* table(Table which) const;
    QPlainTextEdit* json_edit() const { return json_; }

  private:
    QWidget* build_basic_tab();
    QWidget* build_table_tab(Table which, QTableWidget* table, QWidget* note);
    bool dirty() const;
    void show_status(const std::string& text);

    TemplateStore& store_;
    app::kit::Prompter& prompter_;
    Document value_;
    Document baseline_;
    std::optional<std::filesystem::path> path_;
    std::optional<store::storage::Snapshot> snapshot_;

    QLineEdit* id_;
    QLineEdit* name_;
    QLineEdit* url_;
    QLineEdit* contest_;
    QLineEdit* rule_id_;
    QSpinBox* year_;
    QComboBox* version_;
    QComboBox* encoding_;
    QComboBox* frequency_;
    QTableWidget* headers_;
    QTableWidget* columns_;
    QTableWidget* modes_;
    QPlainTextEdit* json_;
    QLabel* status_;
};

class TemplatesDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // Builds the store (which seeds the shipped templates; its failures pass on) and lists the folder.
    TemplatesDialog(const std::filesystem::path& data_root, app::kit::Prompter& prompter,
                    QWidget* parent = nullptr);
    ~TemplatesDialog() override;

    void refresh();
    void new_template();
    void edit() { open(false); }
    void copy() { open(true); }
    void open(bool copy);

    TemplateStore& store() { return *store_; }
    QListWidget* list() const { return list_; }
    QLineEdit* search_field() const { return search_; }
    QString status_text() const;

  private:
    std::unique_ptr<TemplateStore> store_;
    app::kit::Prompter& prompter_;
    QLineEdit* search_;
    QListWidget* list_;
    QLabel* status_;
};

// The opener of the main window's menu and the submission page: runs the manager modally, or tells
// through the prompter why it could not be built (the store's seeding failed). True when it ran.
bool run_templates_dialog(const std::filesystem::path& data_root, app::kit::Prompter& prompter,
                          QWidget* parent = nullptr);

}  // namespace kavlo::contest
