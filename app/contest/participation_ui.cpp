/*
 * Shows the declared operators of a saved context as editable text and turns that text back into
 * values. The constructor fills the fields once; after that, set_category keeps a copy of the
 * chosen category, and that copy decides which fields show, what the note and summary say and
 * whether values() returns anything. Every edit of the operator lines recomputes the summary from
 * the same copy. Hidden fields keep their text, so a change of category loses no typing.
 */
#include "app/contest/participation_ui.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"
#include "contest/conditions/participation.h"
#include "contest/wizard/condition_panes.h"

namespace kavlo::contest {

using app::kit::qt_text;
using app::kit::std_text;

namespace {

// A JSON null counts as absent. The result points into `object`, so it must not outlive it.
const Document* participation_member(const Document& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Numbers come back as their JSON text, so an age of 20 gives "20"; an absent member gives an
// empty string.
std::string participation_text(const Document& object, const char* key) {
    const Document* value = participation_member(object, key);
    if (value == nullptr) return {};
    return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

ParticipationPane::ParticipationPane(const Document& context, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    note_ = app::kit::wrapped_label({});
    note_->setObjectName("participation_note");
    layout->addWidget(note_);

    lines_ = new QPlainTextEdit;
    lines_->setObjectName("participation_lines");
    lines_->setMaximumHeight(110);
    lines_->setPlaceholderText(
        qt_text("コール又は氏名 / 年齢 / 交信数 / 続柄\nJF9XQA / 20 / 80 / 子\nJF9XQB / 50 / 20 / 父"));
    QString text;
    if (const Document* ops = participation_member(context, "qso_operators");
        ops != nullptr && ops->is_array())
        for (const Document& op : *ops) {
            if (!text.isEmpty()) text += '\n';
            std::string line = participation_text(op, "name") + " / " + participation_text(op, "age") +
                               " / " + participation_text(op, "qsos");
            // The role part is left out when empty: name JF9XQA, age 20 and 80 contacts give
            // "JF9XQA / 20 / 80", and with role 子 " / 子" follows.
            if (const std::string role = participation_text(op, "role"); !role.empty()) line += " / " + role;
            text += qt_text(line);
        }
    lines_->setPlainText(text);
    layout->addWidget(lines_);

    child_label_ = new QLabel(qt_text("子のコールサイン（PMMK）"));
    layout->addWidget(child_label_);
    child_ = new QLineEdit(qt_text(participation_text(context, "child_call")));
    child_->setObjectName("participation_child");
    layout->addWidget(child_);
    summary_ = app::kit::wrapped_label({});
    summary_->setObjectName("participation_summary");
    layout->addWidget(summary_);
    layout->addStretch(1);

    connect(lines_, &QPlainTextEdit::textChanged, this, [this] { summarize(); });
    set_category(nullptr);
}

void ParticipationPane::set_category(const Document* category) {
    // Copied because summarize() and values() need the category long after this call; null becomes
    // an empty object, which has no rule.
    category_ = category != nullptr ? *category : Document::object();
    const Document* rule = participation_member(category_, "participation");
    const Document* pair = rule != nullptr ? participation_member(*rule, "family_pair") : nullptr;
    // Only a JSON true counts; the type test comes first because get<bool>() throws on other
    // types.
    const bool family = pair != nullptr && pair->is_boolean() && pair->get<bool>();
    lines_->setVisible(rule != nullptr);
    child_label_->setVisible(family);
    child_->setVisible(family);
    note_->setText(qt_text(condition_panes::participation_note(&category_)));
    summarize();
}

void ParticipationPane::summarize() {
    summary_->setText(
        qt_text(condition_panes::participation_summary(&category_, std_text(lines_->toPlainText()))));
}

// Depends on the category set last: without a participation rule the typed lines are ignored, even
// if present. With one, child_call is written even while its field is hidden, so " jf9xqb " is
// stored as "JF9XQB".
Document ParticipationPane::values() const {
    if (participation_member(category_, "participation") == nullptr) return Document::object();
    Document out = Document::object();
    out["qso_operators"] = participation::parse(std_text(lines_->toPlainText()));
    out["child_call"] = std_text(child_->text().trimmed().toUpper());
    return out;
}

}  // namespace kavlo::contest
