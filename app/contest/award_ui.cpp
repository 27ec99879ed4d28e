#include "app/contest/award_ui.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <set>

#include "app/kit/plain_text.h"
#include "app/kit/task_runner.h"
#include "contest/rules/document_access.h"
#include "contest/submission/award_judging.h"

namespace kavlo::contest {

using app::kit::qt_text;

AwardPane::AwardPane(std::function<void()> changed, QWidget* parent)
    : QScrollArea(parent), changed_(std::move(changed)) {
    setObjectName("award_pane");
    setWidgetResizable(true);
    setMinimumHeight(110);
    setMaximumHeight(180);
    setVisible(false);
}

std::vector<std::string> AwardPane::requests() const {
    std::vector<std::string> out;
    for (const auto& [id, box] : checks_) {
        if (box->isChecked()) out.push_back(id);
    }
    return out;
}

void AwardPane::refresh(const Document& rule, const Selection& selection, const Draft& draft,
                        const Document& context, const std::optional<TargetScope>& scope) {
    // Ticks are kept only while the rule, year, scope, category and submission mode stay the same.
    const Document* year = detail::member(&rule, "year");
    Key key{detail::text_of(detail::member(&rule, "id")), year != nullptr ? year->dump() : std::string(),
            scope, detail::text_of(detail::member(&context, "category")),
            detail::text_of(detail::member(&context, "submission_mode"))};
    std::set<std::string> remembered;
    if (scope_ == key) {
        for (std::string& id : requests()) remembered.insert(std::move(id));
    }
    scope_ = std::move(key);
    checks_.clear();
    if (QWidget* old = takeWidget()) old->deleteLater();
    // The pane shows only where the rule offers awards inside its contest.
    const Document* awards = detail::member(detail::member(&rule, "event"), "awards");
    const bool offered = awards != nullptr && awards->is_array() && !awards->empty();
    setVisible(offered);
    if (!offered) return;
    // The judgement scores the whole target once; the busy dialog keeps every input away meanwhile, so
    // the wizard's selection and draft stay as they are and need no copy.
    const std::vector<award_requests::Candidate> results = app::kit::run_task(
        this, qt_text("大会内アワードを判定しています"),
        [&] { return award_requests::candidates(rule, entries(selection, draft), &context); });
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->addWidget(app::kit::wrapped_label(qt_text("大会内アワード（任意）")));
    layout->addWidget(app::kit::wrapped_label(
        qt_text("選択ログの全対象バンドで判定。希望した賞だけ意見欄へ申請文を追加します。")));
    // One box per award; one the target does not qualify for is shown but cannot be ticked.
    for (const award_requests::Candidate& result : results) {
        auto* box = new QCheckBox(qt_text(award_requests::pane_line(result)));
        box->setObjectName(qt_text("award_" + result.id));
        box->setEnabled(result.eligible);
        box->setChecked(result.eligible && remembered.contains(result.id));
        connect(box, &QCheckBox::toggled, this, [this] {
            if (changed_) changed_();
        });
        layout->addWidget(box);
        checks_.emplace_back(result.id, box);
    }
    // Why the awards cannot be judged, where they cannot.
    if (!results.empty() && !results.front().problems.empty())
        layout->addWidget(
            app::kit::wrapped_label(qt_text("判定できません: " + results.front().problems.front())));
    layout->addStretch(1);
    setWidget(body);
}

}  // namespace kavlo::contest
