#pragma once
// What the POTA and SOTA dialogs share: the own-station choice with its logs, the frame of two halves
// with the status line and the write button, the output folder row, the note shown for search hits and
// the status texts after a write.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/exporting.h"

class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::interchange {

class LogChecklist;

// "自局コールで検索" (object name "search", starting with the given callsign), "出力元の自局" (object
// name "calls": the normalised station callsigns of the log file names that contain the normalised
// search text, sorted) and the checklist of the chosen station's logs. A callsign that breaks the
// station rule (from a name such as 2026_JE7QWX-_.txt) can be chosen but lists no logs.
class StationLogs : public QObject {
    Q_OBJECT
  public:
    StationLogs(store::storage::Repository& repo, const std::string& own, QObject* parent = nullptr);

    // Adds the two labelled fields and the checklist to `form`, with `between`, when given, between
    // the callsign list and the checklist.
    void add_rows(QFormLayout& form, QWidget* between = nullptr);

    // Rebuilds the callsign list from the search text and empties the logs, then emits listed().
    void fill_calls();
    // Chooses the list's callsign equal to normalised `call`, when there is one.
    void choose(const std::string& call);
    // The chosen callsign; empty when none.
    std::string chosen() const;
    std::vector<std::filesystem::path> ticked() const;

    // Shows the contacts of search hits: their distinct files, in order of first occurrence, as fixed
    // items; with exactly one own callsign the search field and the list show it (without signals).
    // The search field, the list and the logs are disabled. Returns the distinct own callsigns in order
    // of first occurrence.
    std::vector<std::string> show_rows(const std::vector<exporting::LogRow>& rows);

    LogChecklist* logs() const { return logs_; }

  signals:
    // The callsign list was rebuilt.
    void listed();
    // A callsign was chosen and its logs listed.
    void call_chosen();

  private:
    void list_logs();

    store::storage::Repository& repo_;
    QLineEdit* search_;
    QListWidget* calls_;
    LogChecklist* logs_;
};

// The source half both dialogs start from: a panel (object name "sourcePanel") with the rows of
// `station` (`between`, when given, between its callsign list and its checklist) and below them the
// form of "開始" and "終了" (period fields "start" and "end"). The dialog adds its own rows to the
// form and its own widgets below it.
struct SourcePanel {
    QWidget* panel;
    QVBoxLayout* layout;
    QFormLayout* period;
    QLineEdit* start;
    QLineEdit* end;
};
SourcePanel source_panel(StationLogs& station, QWidget* between = nullptr);

// The dialog's layout: the source note (object name "sourceNote", hidden) at the top, the two halves
// side by side in a splitter of `sizes`, the status line (object name "status", plain and wrapped) and,
// after a stretch, `write` and "閉じる".
struct Halves {
    QLabel* source_note;
    QLabel* status;
};
Halves lay_out_halves(QDialog& dialog, QWidget* source, QWidget* output, const QList<int>& sizes,
                      QPushButton* write);

// The row "保存先": the folder field (object name "folder") and "変更…", which opens a folder chooser
// titled `chooser_title` at the field's text. The field always shows its text as tooltip and starts
// with `folder`, created now when missing (a failure is only logged, as `what`).
QLineEdit* add_folder_row(QFormLayout& form, const std::filesystem::path& folder,
                          const QString& chooser_title, const char* what);

// Shows the note of contacts handed over from the search window: with one own callsign how many
// contacts are used as they are, with several the advice to narrow the search to one (`tool`: "POTA"
// or "SOTA").
void show_hits_note(QLabel& note, std::size_t contacts, std::size_t owns, std::string_view tool);

// The file names of the first `most` of `files`, joined by ", ".
std::string first_names(const std::vector<std::filesystem::path>& files, std::size_t most = 3);

// The status after a successful write: `head`, a line break, "保存先: " and the folder made absolute,
// a line break, the first file's name (with " ほか" when there are more), then the notes one per line.
std::string written_status(const std::string& head, const std::string& folder,
                           const std::vector<std::filesystem::path>& written,
                           const std::vector<std::string>& notes);

}  // namespace kavlo::interchange
