#pragma once
// Text that comes from files or users is shown as plain text, never interpreted as rich text: a path
// or a remark that happens to contain "<b>" must appear as typed.

#include <string>
#include <string_view>

class QComboBox;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMessageBox;
class QString;
class QWidget;

namespace kavlo::app::kit {

// Text crosses between the store (UTF-8 in std::string) and the widgets (QString) only through these
// two; a view need not end with a NUL.
QString qt_text(std::string_view text);
std::string std_text(const QString& text);
// A count with thousands separators ("12,345"), as the windows show counts.
QString grouped_count(long long n);
// "Kavlo Ver{version} — {name}": the title of a tool window.
QString versioned_title(std::string_view name);
// "{name} — Kavlo Ver{version}": the title of a read-only viewer.
QString title_with_version(std::string_view name);

// A label that shows `text` as plain text.
QLabel* plain_label(const QString& text, QWidget* parent = nullptr);
// The same, its lines wrapped to the label's width.
QLabel* wrapped_label(const QString& text, QWidget* parent = nullptr);

// A tooltip that shows `text` as plain text. Tooltips guess the format; text Qt would take for rich
// text comes back escaped inside a rich-text wrapper that keeps its line breaks, other text unchanged.
QString plain_tooltip(const QString& text);

// How many pixels a field lacks to show its whole placeholder as it is drawn now (0: none).
int placeholder_shortfall(const QLineEdit& field);
// Keeps a field (or an editable combo box's editor) wide enough for its whole placeholder, under the
// style sheet and layout it ends up with.
void fit_placeholder(QLineEdit& field);
void fit_placeholder(QComboBox& box);

// Widens each column of a header (left as the user may resize it) that is narrower than its title
// needs, so that no column title is cut off; columns wide enough keep their width.
void fit_header_titles(QHeaderView& header);

// Makes a message box show its text and its informative text as plain text. Call it after setting
// the texts (Qt creates the informative label on demand).
void make_plain(QMessageBox& box);

}  // namespace kavlo::app::kit
