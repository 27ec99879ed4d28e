/*
 * Gives list choices a default answer of "cancelled" and builds the Yes/No question on
 * Prompter::ask.
 */
#include "app/kit/prompter.h"

namespace kavlo::app::kit {

std::optional<std::size_t> Prompter::choose(std::string_view, std::string_view,
                                            const std::vector<std::string>&, std::size_t) {
    return std::nullopt;
}

bool ask_yes_no(Prompter& prompter, std::string_view title, std::string_view text, bool default_yes) {
    Question question;
    question.title = title;
    question.text = text;
    question.choices = {{"Yes", Choice::Role::yes}, {"No", Choice::Role::no}};
    // Indexes into choices: 0 is Yes, 1 is No, so Escape gives 1 and the result is false.
    question.default_choice = default_yes ? 0 : 1;
    question.escape_choice = 1;
    return prompter.ask(question) == 0;
}

}  // namespace kavlo::app::kit
