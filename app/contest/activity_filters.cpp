/*
 * Lays out one grid of tick boxes per label table and keeps every label paired with its box, so
 * the two lists in the pane are the one record of what is ticked. A box that flips emits
 * changed(). state() reads the boxes into plain label lists, and filter_accepts judges a contact
 * on such lists alone, without the widgets.
 */
#include "app/contest/activity_filters.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/kit/dialog_buttons.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/model.h"

namespace kavlo::contest {

namespace activity_values = store::logfile::activity_values;

namespace {

// The two buttons keep a reference to `boxes`, so it must be a vector that lives as long as they
// do, here a member of the pane. `labels` must not be empty, because the last row is worked out
// from size() - 1.
template <class Labels>
QGridLayout* grid(QWidget* owner, const Labels& labels,
                  std::vector<std::pair<std::string, QCheckBox*>>& boxes, bool warc) {
    auto* layout = new QGridLayout;
    std::size_t i = 0;
    for (std::string_view label : labels) {
        auto* box =
            new QCheckBox(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), owner);
        // `warc` set to true ticks every box; the mode grid passes true for that reason.
        box->setChecked(warc || (label != "10" && label != "18" && label != "24"));
        layout->addWidget(box, static_cast<int>(i / 6), static_cast<int>(i % 6));
        boxes.emplace_back(std::string(label), box);
        ++i;
    }
    // Twelve labels give 11 / 6 = 1, so the buttons stand in row 1, in columns 6 and 7 beyond the
    // six box columns.
    const int last = static_cast<int>((labels.size() - 1) / 6);
    const auto set_all = [&boxes](bool on) {
        for (auto& [label, box] : boxes) box->setChecked(on);
    };
    layout->addWidget(app::kit::button(QStringLiteral("全選択"), [set_all] { set_all(true); }), last, 6);
    layout->addWidget(app::kit::button(QStringLiteral("全解除"), [set_all] { set_all(false); }), last, 7);
    return layout;
}

}  // namespace

FilterPane::FilterPane(bool warc, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid(this, activity_values::BANDS, bands, warc));
    layout->addLayout(grid(this, activity_values::MODES, modes, true));
    // Connected after grid() has set the first ticks, so building the pane emits no changed().
    // Later, "全解除" on twelve ticked boxes emits it twelve times, once per box that flips.
    for (auto* list : {&bands, &modes}) {
        for (auto& [label, box] : *list) connect(box, &QCheckBox::toggled, this, &FilterPane::changed);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QCheckBox* FilterPane::band(const std::string& label) const {
    for (const auto& [l, box] : bands)
        if (l == label) return box;
    return nullptr;
}

QCheckBox* FilterPane::mode(const std::string& label) const {
    for (const auto& [l, box] : modes)
        if (l == label) return box;
    return nullptr;
}

FilterState FilterPane::state() const {
    FilterState out;
    for (const auto& [label, box] : bands)
        if (box->isChecked()) out.first.push_back(label);
    for (const auto& [label, box] : modes)
        if (box->isChecked()) out.second.push_back(label);
    return out;
}

bool filter_accepts(const FilterState& state, std::string_view band, std::string_view mode) {
    const auto has = [](const std::vector<std::string>& list, std::string_view v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // Comparing sizes is enough for a band without a group, since state() lists each ticked label
    // once.
    const std::optional<std::string> group = activity_values::band_group(band);
    const bool band_ok =
        group ? has(state.first, *group) : state.first.size() == activity_values::BANDS.size();
    return band_ok && has(state.second, activity_values::mode_group(mode));
}

bool FilterPane::accepts(const store::logfile::QSO& contact) const {
    return filter_accepts(state(), contact.band, contact.mode);
}

}  // namespace kavlo::contest
