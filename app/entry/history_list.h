#pragma once
// The embedded history list of the amateur entry pages: a read-only table of whole rows with the
// page's columns, its summary label and its overflow label.

#include <QtCore/QStringList>
#include <string>
#include <string_view>
#include <vector>

#include "store/logfile/model.h"

class QLabel;
class QTableWidget;
class QWidget;

namespace kavlo::app::entry {

// The standard page's columns.
QStringList standard_history_headers();

// The standard page's cells of one contact: call; date and time; band; mode; "sent / received"; HIS
// QTH; JCC/JCG; "QSLR" when confirmed, else "—".
std::vector<std::string> standard_history_cells(const store::logfile::QSO& contact);

// The contest page's columns.
QStringList contest_history_headers();

// The contest page's cells of one contact: call; date and time; band; mode; "sent / received"; the
// whole remarks column (received exchange with any RMKS2 section).
std::vector<std::string> contest_history_cells(const store::logfile::QSO& contact);

// A read-only table: whole-row selection, no row header, columns sized to their contents and the last
// one stretched.
QTableWidget* make_history_table(const QStringList& headers, QWidget* parent = nullptr);

// Replaces the table's rows by `rows` (plain text cells).
void fill_history_table(QTableWidget* table, const std::vector<std::vector<std::string>>& rows);

// The summary label: the page's prompt for an empty base, else the base with the count of every match.
void show_history_summary(QLabel* label, std::string_view base, std::size_t total, std::string_view prompt);

// The overflow label: "他 {n}件" when matches were left out, else the page's own text.
void show_history_overflow(QLabel* label, std::size_t total, std::size_t shown, std::string_view all_shown);

}  // namespace kavlo::app::entry
