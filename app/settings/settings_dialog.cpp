/*
 * Runs the settings window: one scrolling tab per page, with a shared error line and the buttons
 * below. The pages are built from a validated copy of the settings, and saving gathers their edits
 * into a new copy, lets each page object, then validates and hands the result to the apply
 * callback. The window closes as saved only when all of that succeeds; otherwise the reason
 * appears in the error line and the input stays.
 */
#include "app/settings/settings_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "store/kit/version.h"
#include "store/settings/preferences.h"

namespace kavlo::app::settings {

namespace {

const char* const ERROR_STYLE = "color: #b3261e;";

}  // namespace

// An empty text means no objection, so a page without rules of its own need not override this.
QString SettingsPage::refusal(const Settings&) const { return {}; }

// The values are validated before any page is built, because build reads them through the dialog.
// Pages receive the dialog half made: at that point the error line and the buttons do not exist
// yet.
SettingsDialog::SettingsDialog(const Settings& values, Apply apply, SettingsPages pages, QWidget* parent,
                               std::string_view initial_tab)
    : SafeDialog(parent),
      values_(store::settings::validate(values)),
      apply_(std::move(apply)),
      pages_(std::move(pages)) {
    setWindowTitle(
        QStringLiteral("Kavlo ") + kit::qt_text(store::kit::VERSION) + QStringLiteral(" — ") +
        (initial_tab == SETTINGS_TAB_RADIO ? kit::qt_text(SETTINGS_TAB_RADIO) : QStringLiteral("設定")));
    resize(760, 540);

    // Each tab scrolls on its own, so that the error line and the buttons below stay in view.
    own_scroll_area_ = true;
    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    for (const auto& page : pages_) {
        auto* area = new QScrollArea;
        // The scroll area takes ownership of the page's widget.
        area->setWidget(page->build(*this));
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        tabs_->addTab(area, kit::qt_text(page->title()));
    }
    column->addWidget(tabs_, 1);

    auto* bottom = new QHBoxLayout;
    error_ = kit::plain_label(QString());
    error_->setWordWrap(true);
    error_->setObjectName(QStringLiteral("errorLine"));
    error_->setStyleSheet(QLatin1String(ERROR_STYLE));
    bottom->addWidget(error_, 1);
    QPushButton* save_button = kit::button(QStringLiteral("保存"), [this] { save(); });
    save_button->setObjectName(QStringLiteral("save"));
    bottom->addWidget(save_button);
    bottom->addWidget(kit::button(QStringLiteral("キャンセル"), [this] { reject(); }));
    column->addLayout(bottom);

    // The tab is found by its title; when none matches, the first tab stays in front.
    for (int i = 0; i < tabs_->count(); ++i) {
        if (tabs_->tabText(i) == kit::qt_text(initial_tab)) tabs_->setCurrentIndex(i);
    }
}

SettingsDialog::~SettingsDialog() = default;

// Starts from the current values, so settings that no page writes survive. When connecting, pages
// that are not saved_on_connect are skipped and their pending edits stay out of the result.
Settings SettingsDialog::edited_values(bool connecting) const {
    Settings out = values_;
    for (const auto& page : pages_) {
        if (!connecting || page->saved_on_connect()) page->write_into(out);
    }
    return out;
}

// Validation and the callback share one failure guard. values_ is replaced only after both have
// succeeded, so after a failure the dialog still holds the former settings. An empty result means
// success.
std::optional<QString> SettingsDialog::apply(const Settings& edited) {
    Settings validated;
    if (const auto failure = logic::failure_of([&] {
            validated = store::settings::validate(edited);
            apply_(validated);
        })) {
        return kit::qt_text(failure->message);
    }
    values_ = std::move(validated);
    return std::nullopt;
}

// Pages are asked in tab order about the complete edited set, before it is validated, and the
// first objection ends the attempt with nothing applied.
void SettingsDialog::save() {
    const Settings edited = edited_values();
    for (const auto& page : pages_) {
        const QString refusal = page->refusal(edited);
        if (!refusal.isEmpty()) {
            error_->setText(refusal);
            return;
        }
    }
    if (const auto failure = apply(edited)) {
        error_->setText(*failure);
        return;
    }
    error_->clear();
    accept();
}

// Saving and cancelling both end here, so the pages are told in either case, before the dialog
// itself finishes.
void SettingsDialog::done(int result) {
    for (const auto& page : pages_) page->closing();
    SafeDialog::done(result);
}

}  // namespace kavlo::app::settings
