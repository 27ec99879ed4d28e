/*
 * Supplies the column headers and row cells of two history layouts, and builds and fills the table
 * and labels that show them. Headers and cells are paired only by position, so a table made from
 * one layout's headers must be filled with that layout's cells. The table fixes its column count
 * when made; each fill replaces the rows and leaves the headers alone.
 */
#include "app/entry/history_list.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableWidget>

#include "app/kit/plain_text.h"
#include "app/logic/history_rows.h"

namespace kavlo::app::entry {

namespace {

using kit::qt_text;

}  // namespace

QStringList standard_history_headers() {
    return {QStringLiteral("相手コール"), QStringLiteral("日時 JST"), QStringLiteral("Band"),
            QStringLiteral("Mode"),       QStringLiteral("送 / 受"),  QStringLiteral("QTH"),
            QStringLiteral("JCC/JCG"),    QStringLiteral("QSL")};
}

std::vector<std::string> standard_history_cells(const store::logfile::QSO& contact) {
    return {contact.call, contact.date + " " + contact.time,       contact.band,
            contact.mode, contact.sent + " / " + contact.received, contact.his_qth,
            contact.code, contact.confirmed() ? "QSLR" : "\u2014"};
}

QStringList contest_history_headers() {
    return {QStringLiteral("相手コール"), QStringLiteral("日時 JST"), QStringLiteral("Band"),
            QStringLiteral("Mode"),       QStringLiteral("送 / 受"),  QStringLiteral("コンテストナンバー")};
}

// Six cells for six headers: remarks goes under the contest number heading, and QTH, code and
// confirmation are left out.
std::vector<std::string> contest_history_cells(const store::logfile::QSO& contact) {
    return {contact.call, contact.date + " " + contact.time,       contact.band,
            contact.mode, contact.sent + " / " + contact.received, contact.remarks};
}

QTableWidget* make_history_table(const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The stretched last section overrides ResizeToContents for that column, so the table fills
    // its width.
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

void fill_history_table(QTableWidget* table, const std::vector<std::vector<std::string>>& rows) {
    // clearContents deletes the old items but keeps the header labels, which clear() would remove
    // too.
    table->clearContents();
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const std::vector<std::string>& cells = rows[static_cast<std::size_t>(r)];
        // Cells beyond the column count are dropped, and a shorter row leaves its remaining
        // columns without an item, so item(r, c) is null there.
        for (int c = 0; c < static_cast<int>(cells.size()) && c < table->columnCount(); ++c) {
            // The table takes ownership of each item.
            table->setItem(r, c, new QTableWidgetItem(qt_text(cells[static_cast<std::size_t>(c)])));
        }
    }
}

void show_history_summary(QLabel* label, std::string_view base, std::size_t total, std::string_view prompt) {
    if (base.empty()) {
        // The format is set on both branches because one label may alternate between prompt and
        // HTML summary.
        label->setTextFormat(Qt::PlainText);
        label->setText(qt_text(prompt));
    } else {
        label->setTextFormat(Qt::RichText);
        label->setText(qt_text(logic::history_summary_html(base, total)));
    }
}

void show_history_overflow(QLabel* label, std::size_t total, std::size_t shown, std::string_view all_shown) {
    const std::optional<std::string> more = logic::history_overflow_text(total, shown);
    label->setText(qt_text(more ? *more : std::string(all_shown)));
}

}  // namespace kavlo::app::entry
