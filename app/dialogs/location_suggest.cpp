/*
 * Offers places from the location master while the operator types a QTH, then fills the code field
 * from the place chosen or named. The constructor copies the master's rows and gives the completer
 * one model item per row, so a row number identifies a place throughout. Typing goes through
 * edited() to the popup, a choice goes through choose(), and leaving the field goes through
 * finish(); the last two meet in offer_code(), which guards the code field with last_auto_code_.
 */
#include "app/dialogs/location_suggest.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolTip>

#include "app/dialogs/location_ui.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/refdata/locations.h"
#include "store/refdata/reference_lists.h"

namespace kavlo::app::dialogs {

namespace locations = store::refdata::locations;

namespace {

constexpr int ROW_ROLE = Qt::UserRole + 1;

using kit::qt_text;

QString qt_member_text(const nlohmann::ordered_json& row, const char* key) {
    return qt_text(store::kit::json_text::member_text(row, key));
}

}  // namespace

// The completer searches this same text, so a part left out here can no longer be found by typing
// it.
QString suggestion_text(const nlohmann::ordered_json& row) {
    QString text = qt_member_text(row, "name");
    const std::string qth = locations::qth_for_row(row);
    if (!qth.empty()) text += QStringLiteral(" / ") + qt_text(qth);
    return text + QStringLiteral("  [") + qt_member_text(row, "kind") + QStringLiteral(" ") +
           qt_member_text(row, "code") + QStringLiteral("]");
}

bool has_japanese(const QString& text) {
    for (const char32_t cp : text.toUcs4()) {
        // Works on whole code points: 東 (U+6771) falls in the second range, while half-width
        // katakana such as U+FF71 falls in neither.
        if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF)) return true;
    }
    return false;
}

LocationSuggestor::LocationSuggestor(const std::filesystem::path& root, QLineEdit* qth_edit,
                                     QLineEdit* code_edit)
    : QObject(qth_edit), root_(root), qth_(qth_edit), code_(code_edit), data_(locations::load(root)) {
    for (const auto& row : data_.at("rows")) rows_.push_back(row);
    own_tooltip_ = qth_->toolTip();
    if (rows_.empty())
        missing_list_ = qt_text(store::refdata::reference_lists::missing_message(
            store::refdata::reference_lists::List::locations, root, LOCATION_COMPLETER_NEEDS_LIST));
    model_ = new QStandardItemModel(this);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* item = new QStandardItem(suggestion_text(rows_[i]));
        // The popup shows a filtered list whose positions differ from the master's: if rows 4 and
        // 9 match, the second entry is at position 1 but still carries 9 here.
        item->setData(static_cast<qulonglong>(i), ROW_ROLE);
        item->setEditable(false);
        model_->appendRow(item);
    }
    completer_ = new QCompleter(model_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setMaxVisibleItems(12);
    // The completer is driven by hand instead of through QLineEdit::setCompleter, which would write the
    // item's whole text into the field after every choice.
    connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            kit::guarded([this](const QModelIndex& index) {
                const QVariant row = index.data(ROW_ROLE);
                if (row.isValid()) choose(row.toULongLong());
            }));
    connect(qth_, &QLineEdit::textEdited, this, kit::guarded([this](const QString& text) { edited(text); }));
    connect(qth_, &QLineEdit::editingFinished, this, kit::guarded([this] { finish(); }));
    // Comes last because it uses the completer, the missing-list message and the saved tooltip.
    set_enabled(true);
}

void LocationSuggestor::set_enabled(bool on) {
    enabled_ = on;
    if (!on && completer_->popup() != nullptr) completer_->popup()->hide();
    completer_->setWidget(on ? qth_ : nullptr);
    if (!missing_list_.isEmpty()) qth_->setToolTip(on ? kit::plain_tooltip(missing_list_) : own_tooltip_);
}

void LocationSuggestor::edited(const QString& text) {
    prefer_japanese_ = has_japanese(text);
    if (!enabled_) return;
    // A blank prefix must not reach the completer: a lone space would match every item, as each
    // has spaces before its bracket.
    if (text.trimmed().isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    // Nothing to offer: said at the field the operator types in, instead of a popup that never comes.
    if (!missing_list_.isEmpty()) {
        QToolTip::showText(qth_->mapToGlobal(QPoint(0, qth_->height())), kit::plain_tooltip(missing_list_),
                           qth_);
        return;
    }
    completer_->setCompletionPrefix(text);
    completer_->complete();
}

void LocationSuggestor::choose(std::size_t row) {
    if (row >= rows_.size()) return;
    const nlohmann::ordered_json& place = rows_[row];
    const std::string qth = locations::qth_for_row(place);
    // setText() does not emit textEdited, so this write neither reopens the popup nor changes
    // prefer_japanese_.
    qth_->setText(prefer_japanese_ || qth.empty() ? qt_member_text(place, "name") : qt_text(qth));
    offer_code(place);
}

void LocationSuggestor::finish() {
    const std::vector<nlohmann::ordered_json> matches =
        locations::exact_matches(data_, qth_->text().toStdString());
    // Two places with the same name give two matches, and the code field is then left as it is.
    if (matches.size() == 1) offer_code(matches.front());
}

void LocationSuggestor::offer_code(const nlohmann::ordered_json& row) {
    const QString code = qt_text(store::kit::text::trim(qt_member_text(row, "code").toStdString()));
    const QString current = code_->text();
    // If the suggestor wrote 1001 and the field still reads 1001, the next place replaces it; once
    // edited to 1002 it is kept. A place without a code empties an automatic one.
    if (!current.isEmpty() && current != last_auto_code_) return;
    code_->setText(code);
    last_auto_code_ = code;
}

}  // namespace kavlo::app::dialogs
