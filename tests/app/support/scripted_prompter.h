#pragma once
// The prompter of the widget tests: it records every message and question the code under test puts
// to the user and answers each question with the next scripted choice, or with its escape choice
// (what closing the box answers) when nothing is scripted.

#include <QtCore/QQueue>
#include <QtCore/QStringList>

#include "app/kit/prompter.h"

namespace kavlo::test {

struct Prompt {
    kavlo::app::kit::Tone tone;
    QString title;
    QString text;
    QString informative;
    QStringList buttons;  // the choices' texts in order; {"OK"} for a message
    QString default_button;
};

class ScriptedPrompter final : public kavlo::app::kit::Prompter {
  public:
    // The text of the choice to take at the next question (answers are used in order).
    void answer(const QString& choice) { answers_.enqueue(choice); }

    void tell(kavlo::app::kit::Tone tone, std::string_view title, std::string_view text) override;
    std::size_t ask(const kavlo::app::kit::Question& question) override;
    // Recorded as a prompt whose buttons are the items; answered with the scripted item text, or
    // cancelled when nothing is scripted (or the text is "Cancel").
    std::optional<std::size_t> choose(std::string_view title, std::string_view label,
                                      const std::vector<std::string>& items, std::size_t current) override;

    QList<Prompt> seen;

  private:
    QQueue<QString> answers_;
};

// A UTF-8 text as a QString.
QString qt(std::string_view text);

}  // namespace kavlo::test
