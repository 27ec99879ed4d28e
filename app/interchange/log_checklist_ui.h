#pragma once
// The source panel's list of log files with check boxes and its two tick buttons, shared by the export
// dialogs, the period fields that go with it and the dialogs' notes.

#include <QtWidgets/QWidget>
#include <filesystem>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kavlo::interchange {

inline constexpr std::string_view PERIOD_PLACEHOLDER = "YYYYMMDDhhmmss・先頭だけでも可（空欄は制限なし）";
inline constexpr std::string_view PERIOD_NOTE =
    "空欄は制限なし。開始は指定期間の先頭、終了は指定期間の末尾として扱います。例：終了 20260917 → "
    "2026/09/17 23:59:59";

// A start or end field of a period (a leading part of YYYYMMDDhhmmss).
QLineEdit* period_field(const char* object_name);

// A wrapped label showing `text` as plain text: the notes of the export dialogs.
QLabel* note_label(std::string_view text);

class LogChecklist : public QWidget {
  public:
    // `untick_text`: the caption of the button that unticks every file.
    explicit LogChecklist(QWidget* parent = nullptr, std::string_view untick_text = "選択解除");

    // Unticked items, one per file: the file name shown, the full path as tooltip and item data.
    // Emits no change.
    void set_files(const std::vector<std::filesystem::path>& files);
    // The files of given contacts, shown only: items that cannot be ticked or selected, the list and
    // both buttons disabled. Emits no change.
    void show_fixed(const std::vector<std::filesystem::path>& files);
    // The ticked files, in list order.
    std::vector<std::filesystem::path> ticked() const;
    // The list (object name "logs"); its itemChanged tells of every tick.
    QListWidget* list() const { return list_; }

  private:
    void add_files(const std::vector<std::filesystem::path>& files, bool checkable);

    QListWidget* list_;
    QPushButton* tick_all_;
    QPushButton* untick_all_;
};

}  // namespace kavlo::interchange
