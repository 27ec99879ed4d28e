#include "app/entry/entry_questions.h"

#include "app/kit/prompter.h"
#include "app/logic/save_policy.h"

namespace kavlo::app::entry {

bool ask_external_change_reload(kit::Prompter& prompter) {
    return kit::ask_yes_no(prompter, logic::EXTERNAL_CHANGE_TITLE, logic::EXTERNAL_CHANGE_TEXT, true);
}

RecordTimeAnswer ask_record_time(kit::Prompter& prompter) {
    kit::Question question;
    question.title = logic::RECORD_TIME_TITLE;
    question.text = logic::RECORD_TIME_TEXT;
    // A Return meant for the entry form must not record at a time the operator did not look at.
    question.choices = {{std::string(logic::RECORD_TIME_NO), kit::Choice::Role::action},
                        {std::string(logic::RECORD_TIME_NOW), kit::Choice::Role::action, false},
                        {std::string(logic::RECORD_TIME_YES), kit::Choice::Role::action, false}};
    question.default_choice = 0;
    question.escape_choice = 0;
    switch (prompter.ask(question)) {
        case 1:
            return RecordTimeAnswer::now;
        case 2:
            return RecordTimeAnswer::yes;
        default:
            return RecordTimeAnswer::no;
    }
}

}  // namespace kavlo::app::entry
