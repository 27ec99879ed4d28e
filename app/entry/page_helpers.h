#pragma once
// Small helpers the entry pages share: text conversion, the tab's optional texts, the named fields of
// their forms, their focus order, the scrolling part of their entry forms and their LogSearch box.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "app/kit/plain_text.h"
#include "store/settings/session_state.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace kavlo::app::entry {

using kit::qt_text;
using kit::std_text;

using store::settings::text_or;

// An editable combo box of a form, found by its field key.
QComboBox* combo_box(const char* name, std::span<const std::string_view> items = {});
// A line edit of a form, found by its field key.
QLineEdit* line_edit(const char* name, const char* placeholder = nullptr);

// Tab goes from each widget to the next one of the list.
void chain_tab_order(std::initializer_list<QWidget*> widgets);

// The column that lays out an entry page's root widget. The page (a scroll area) gives its root the
// height of its view, and scrolls it as a whole only where the view is lower than the root's least
// height; a wrapped line in the page (the status line) never makes the root as tall as its preferred
// height instead, which would push the buttons under the form out of view rather than scroll the form.
QVBoxLayout* page_column(QWidget* root);

// The fields of an entry form, scrolling on their own when the page is too low to show them all, so
// that the buttons below them (record, next) stay in view on a small screen. Where there is room the
// area is as tall as the fields, and what follows it stands right under them; it is never narrower
// than the fields. A field reached by Return or Tab is scrolled into view by the input guard.
QScrollArea* field_scroller(QWidget* fields);

// The "LogSearch" box of an entry page, top to bottom: the page's scope switch when it has one, the
// summary, the history table with the page's columns, its overflow line and the page's status line.
struct HistoryBox {
    QGroupBox* group = nullptr;
    QLabel* summary = nullptr;
    QTableWidget* table = nullptr;
    QLabel* overflow = nullptr;
    QLabel* status = nullptr;
};
// Adds `note` as a line of its own under the status line's text; nothing for an empty note.
void add_status_note(QLabel& status, const std::string& note);

HistoryBox history_box(QCheckBox* scope, const QStringList& headers, std::string_view prompt,
                       std::string_view overflow_text, std::string_view status_text);

}  // namespace kavlo::app::entry
