#pragma once
// The blacklist manager: lists, filters, adds, edits and deletes the entries of config/blacklist.json
// through the blacklist store. It never touches a log, and it never rewrites or repairs a file the
// store refuses to read.
//
// Object names: "filter", "reload", "table", "status", "add", "edit", "delete", "close" in the list;
// "call", "memo", "portable", "error", "save", "cancel" in the editor.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "store/refdata/blacklist.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::dialogs {

inline constexpr std::string_view BLACKLIST_NOTE =
    "一致した場合は警告を表示します。OKで閉じた後は、交信入力・記録を続けられます。";
inline constexpr std::string_view BLACKLIST_SAVED = "登録を保存しました。交信ログは変更していません。";
inline constexpr std::string_view BLACKLIST_DELETED = "ブラックリストの登録を削除しました。";
inline constexpr std::string_view BLACKLIST_DELETE_TITLE = "登録の削除";
inline constexpr std::string_view BLACKLIST_EDITOR_TITLE = "ブラックリスト登録・編集";

// The editor of one entry: a new one when `entry` is empty. "保存" hands the entry to the store (with
// the edited entry's call as the original); a refusal is shown in the error line and the editor stays.
class EntryDialog : public kit::SafeDialog {
    Q_OBJECT
  public:
    EntryDialog(store::refdata::blacklist::Blacklist& store,
                std::optional<store::refdata::blacklist::Entry> entry, QWidget* parent = nullptr);

    void save();

    bool saved = false;

  private:
    store::refdata::blacklist::Blacklist& store_;
    std::optional<store::refdata::blacklist::Entry> entry_;
    QLineEdit* call_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QCheckBox* portable_ = nullptr;
    QLabel* error_ = nullptr;
};

class BlacklistDialog : public kit::SafeDialog {
    Q_OBJECT
  public:
    // Reads the list of the data root at once; questions go through `prompter`.
    BlacklistDialog(const std::filesystem::path& root, kit::Prompter& prompter, QWidget* parent = nullptr);

    // Reads the file afresh; a file that cannot be read leaves no store and says why.
    void reload();
    void apply_filter();
    void add_entry();
    void edit_entry();
    void delete_entry();

    // Runs the editor for the store and an entry (none: a new one) and tells whether it saved. A modal
    // EntryDialog unless a test puts its own.
    std::function<bool(store::refdata::blacklist::Blacklist&,
                       const std::optional<store::refdata::blacklist::Entry>&)>
        run_editor;

    // The entries shown, in store order; the store, none when the file could not be read.
    const std::vector<store::refdata::blacklist::Entry>& shown() const { return shown_; }
    bool has_store() const { return store_.has_value(); }

  private:
    void fill_table();
    void update_buttons();
    std::optional<store::refdata::blacklist::Entry> selected() const;

    std::filesystem::path root_;
    kit::Prompter& prompter_;
    std::optional<store::refdata::blacklist::Blacklist> store_;
    std::vector<store::refdata::blacklist::Entry> shown_;

    QLineEdit* filter_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace kavlo::app::dialogs
