/*
 * Plays the user's part in prompts: each call appends a Prompt to seen, and ask and choose also
 * turn a scripted text into the index of the button that carries it. Both draw on one answers
 * queue, so texts must be queued in the order the prompts come. A message from tell leaves the
 * queue alone.
 */
#include "tests/app/support/scripted_prompter.h"

#include <QtCore/QtDebug>

#include "app/kit/plain_text.h"

namespace kavlo::test {

QString qt(std::string_view text) { return app::kit::qt_text(text); }

void ScriptedPrompter::tell(kavlo::app::kit::Tone tone, std::string_view title, std::string_view text) {
    seen.append({tone, qt(title), qt(text), {}, {QStringLiteral("OK")}, QStringLiteral("OK")});
}

std::size_t ScriptedPrompter::ask(const kavlo::app::kit::Question& question) {
    Prompt box{question.tone, qt(question.title), qt(question.text), qt(question.informative), {}, {}};
    for (const auto& choice : question.choices) box.buttons.append(qt(choice.text));
    // An out-of-range default leaves default_button empty instead of indexing past the buttons.
    if (question.default_choice < question.choices.size())
        box.default_button = box.buttons[static_cast<qsizetype>(question.default_choice)];
    seen.append(box);
    if (!answers_.isEmpty()) {
        const QString wanted = answers_.dequeue();
        // With choices Save and Discard, a scripted Discard gives index 1; an unmatched text is
        // spent too and falls through to the escape choice.
        const qsizetype index = box.buttons.indexOf(wanted);
        if (index >= 0) return static_cast<std::size_t>(index);
        qWarning("ScriptedPrompter: no choice %s in \"%s\"", qPrintable(wanted), qPrintable(box.title));
    }
    return question.escape_choice;
}

std::optional<std::size_t> ScriptedPrompter::choose(std::string_view title, std::string_view label,
                                                    const std::vector<std::string>& items,
                                                    std::size_t current) {
    Prompt box{kavlo::app::kit::Tone::question, qt(title), qt(label), {}, {}, {}};
    for (const std::string& item : items) box.buttons.append(qt(item));
    if (current < items.size()) box.default_button = box.buttons[static_cast<qsizetype>(current)];
    seen.append(box);
    if (answers_.isEmpty()) return std::nullopt;
    const QString wanted = answers_.dequeue();
    const qsizetype index = box.buttons.indexOf(wanted);
    if (index >= 0) return static_cast<std::size_t>(index);
    // When no item has this text, Cancel is a valid answer, so it cancels without the warning.
    if (wanted != QStringLiteral("Cancel"))
        qWarning("ScriptedPrompter: no item %s in \"%s\"", qPrintable(wanted), qPrintable(box.title));
    return std::nullopt;
}

}  // namespace kavlo::test
