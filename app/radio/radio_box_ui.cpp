/*
 * Mirrors the radio manager in a few small widgets and passes the operator's clicks back to it.
 * The display is polled: a timer calls refresh, which copies one state snapshot, and
 * toggle_connection calls it directly so that a click shows at once. Ticks on the boxes go through
 * boxes_changed, which saves them through the window's links. Of those links, settings and
 * tab_kind are called unchecked and must be set, while loading and show_status may be empty.
 */
#include "app/radio/radio_box_ui.h"

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <nlohmann/json.hpp>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "radio/radio_manager.h"
#include "store/settings/preferences.h"

namespace kavlo::radio {

namespace {

using app::kit::qt_text;
namespace preferences = store::settings;

constexpr int REFRESH_MS = 350;
const char* const CONNECTED_COLOUR = "#397e59";
const char* const IDLE_COLOUR = "#a4a9ad";
const QString NO_FREQUENCY = QStringLiteral("-.--MHz");
const QString CONTEST_RMKS1_TIP =
    QStringLiteral("コンテストタブではRMKS1（コンテストナンバー）へ周波数を自動追記しません。");
const QString FREE_TIP = QStringLiteral("フリラタブではアマチュア無線機の自動セットを使用しません。");

}  // namespace

RadioBox::RadioBox(RadioManager& manager, app::kit::Prompter& prompter, RadioBoxLinks links, QWidget* parent)
    : QWidget(parent), manager_(manager), prompter_(prompter), links_(std::move(links)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 0, 0, 0);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(0);

    frequency_ = new QLabel(NO_FREQUENCY);
    frequency_->setObjectName(QStringLiteral("radioFrequency"));
    frequency_->setAlignment(Qt::AlignCenter);
    style_frequency(false);
    grid->addWidget(frequency_, 0, 0, 1, 3);

    connect_ = app::kit::button(QStringLiteral("接続"), [this] { toggle_connection(); });
    connect_->setObjectName(QStringLiteral("compactBlue"));
    connect_->setFixedSize(54, 21);
    connect_->setToolTip(QStringLiteral("保存済みの無線機設定で接続／切断します。"));
    grid->addWidget(connect_, 0, 3, Qt::AlignRight);

    grid->addWidget(app::kit::plain_label(QStringLiteral("自動セット")), 1, 0);
    // The settings link is already called during construction, so the window's settings must be
    // loaded before it creates this box.
    const store::storage::Settings& settings = links_.settings();
    rmks1_preference_ = preferences::flag(settings, preferences::Flag::radio_autoset_rmks1);
    // The saved tick is set before toggled is connected; in the other order, building the box
    // would already count as a change and save the settings.
    const auto box = [&](const QString& text, const char* name, bool checked, int column) {
        auto* check = new QCheckBox(text);
        check->setObjectName(QLatin1String(name));
        check->setChecked(checked);
        connect(check, &QCheckBox::toggled, this, app::kit::guarded([this, check] { boxes_changed(check); }));
        grid->addWidget(check, 1, column);
        return check;
    };
    rmks1_ = box(QStringLiteral("RMKS1"), "radioRmks1", rmks1_preference_, 1);
    rmks2_ = box(QStringLiteral("RMKS2"), "radioRmks2",
                 preferences::flag(settings, preferences::Flag::radio_autoset_rmks2), 2);
    band_ = box(QStringLiteral("Band"), "radioBand",
                preferences::flag(settings, preferences::Flag::radio_autoset_band), 3);

    timer_ = new QTimer(this);
    timer_->setInterval(REFRESH_MS);
    connect(timer_, &QTimer::timeout, this, app::kit::guarded([this] { refresh(); }));
    timer_->start();
}

// Colour and button follow different facts: the colour needs an established connection, the button
// only a running manager. While a link is still being set up the label is therefore grey, yet the
// button already offers to disconnect.
void RadioBox::refresh() {
    const RadioState state = manager_.state();
    const std::string mhz = frequency_text(state.frequency_hz);
    frequency_->setText(mhz.empty() ? NO_FREQUENCY : qt_text(mhz) + QStringLiteral("MHz"));
    style_frequency(state.connected);
    if (manager_.is_running()) {
        connect_->setText(QStringLiteral("切断"));
        connect_->setToolTip(QStringLiteral("無線機接続と仮想COM中継を停止します。"));
    } else {
        connect_->setText(QStringLiteral("接続"));
        connect_->setToolTip(QStringLiteral("保存済みの無線機設定で接続します。"));
    }
    // Each line is added only when it has text, so with nothing to report the joined tooltip is
    // empty and Qt shows none.
    QStringList lines;
    if (!state.virtual_port.empty()) lines << QStringLiteral("仮想COM: ") + qt_text(state.virtual_port);
    if (!state.virtual_status.empty()) lines << qt_text(state.virtual_status);
    if (!state.error.empty()) lines << qt_text(state.error);
    if (!start_warning_.empty()) lines << qt_text(start_warning_);
    frequency_->setToolTip(lines.join(QLatin1Char('\n')));
}

void RadioBox::toggle_connection() {
    if (manager_.is_running()) {
        manager_.stop();
        refresh();
        return;
    }
    const store::storage::Settings& settings = links_.settings();
    // Without the enabling switch or a recognisable model the manager is left untouched, and the
    // operator is told where to set them.
    if (!preferences::flag(settings, preferences::Flag::radio_enabled) ||
        infer_radio_model(settings).empty()) {
        prompter_.tell(app::kit::Tone::information, "無線機接続",
                       "設定 → 無線機設定で「無線機接続を使用する」と無線機を設定してください。");
        return;
    }
    manager_.configure(settings);
    refresh();
}

// Derives the boxes from the tab kind and the remembered preference, so repeated calls give the
// same result. On a contest tab RMKS1 is unticked and locked; on a free tab the three boxes keep
// their ticks but are locked.
void RadioBox::update_for_tab() {
    const std::string kind = links_.tab_kind();
    const bool contest = kind == "contest";
    const bool free = kind == "free";
    {
        // Forced off on a contest tab without counting as the operator's choice.
        const QSignalBlocker blocker(rmks1_);
        rmks1_->setChecked(contest ? false : rmks1_preference_);
    }
    rmks1_->setEnabled(!contest && !free);
    rmks2_->setEnabled(!free);
    band_->setEnabled(!free);
    rmks1_->setToolTip(contest ? CONTEST_RMKS1_TIP : free ? FREE_TIP : QString());
    rmks2_->setToolTip(free ? FREE_TIP : QString());
    band_->setToolTip(free ? FREE_TIP : QString());
}

// Reads the boxes as they stand, so on a contest tab the forced-off RMKS1 applies and not the
// remembered preference.
bool RadioBox::apply_autoset(std::string_view kind, AutoSetFields& fields) const {
    AutoSetBoxes boxes;
    boxes.rmks1 = rmks1_->isChecked();
    boxes.rmks2 = rmks2_->isChecked();
    boxes.band = band_->isChecked();
    return apply_radio_autoset(manager_.state(), kind, boxes, fields);
}

void RadioBox::showEvent(QShowEvent* event) {
    // The default font is known only once the window's style sheet reaches the label.
    if (font_rule_.isEmpty()) {
        frequency_->ensurePolished();
        const QFont base = frequency_->font();
        if (base.pointSizeF() > 0) {
            font_rule_ = QStringLiteral("font-size: %1pt;").arg(std::max(1.0, base.pointSizeF() + 2));
        } else {
            // A font set in pixels reports a point size of -1, so two points are converted by the
            // screen's resolution: at 96 dpi 2 * 96 / 72 is 2.67, rounded to 3, and a 12 px font
            // becomes 15 px.
            const int two_points = qRound(2 * frequency_->logicalDpiY() / 72.0);
            font_rule_ = QStringLiteral("font-size: %1px;").arg(std::max(1, base.pixelSize() + two_points));
        }
        style_frequency(connected_);
        frequency_->ensurePolished();
        // The width is measured on a long sample in the enlarged bold font, hence after the second
        // polish; fixing it keeps the row from shifting as the frequency changes.
        frequency_->setFixedWidth(
            frequency_->fontMetrics().horizontalAdvance(QStringLiteral("10000.000MHz")) + 10);
    }
    QWidget::showEvent(event);
}

// Before the first show font_rule_ is empty and the label keeps its default size. The connection
// flag is remembered so that showEvent can rebuild the style without asking the manager.
void RadioBox::style_frequency(bool connected) {
    connected_ = connected;
    // Scoped to the label itself: a rule without a selector would reach the tooltip too, which then
    // showed the errors grey on yellow.
    frequency_->setStyleSheet(
        QStringLiteral("#radioFrequency { color: %1; font-weight: bold; %2 }")
            .arg(QLatin1String(connected ? CONNECTED_COLOUR : IDLE_COLOUR), font_rule_));
}

bool RadioBox::rmks2_checked() const { return rmks2_->isChecked(); }
bool RadioBox::band_checked() const { return band_->isChecked(); }

void RadioBox::boxes_changed(QCheckBox* box) {
    if (links_.loading && links_.loading()) return;
    // On a contest tab the RMKS1 box does not express the operator's choice, so the preference is
    // left alone. It is updated before the save, which reads it through rmks1_preference.
    if (box == rmks1_ && links_.tab_kind() != "contest") rmks1_preference_ = rmks1_->isChecked();
    // The boxes keep their new state either way; a failed save is said, not swallowed.
    if (const auto failure = app::logic::failure_of([&] { links_.save_settings(); })) {
        if (links_.show_status) links_.show_status(std::string(AUTOSET_SAVE_FAILED) + failure->message);
    }
}

}  // namespace kavlo::radio
