#pragma once
// Every message and question a window puts to the user goes through a Prompter: the program's own
// shows message boxes (BoxPrompter), tests answer from a script. Texts are UTF-8 and shown as plain
// text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::app::kit {

enum class Tone { information, warning, critical, question };

// One answer of a question.
struct Choice {
    // yes, no and ok are the toolkit's own buttons in the user's language; `text` is then only the
    // name a script answers by ("Yes", "No", "OK"). The others show `text`.
    enum class Role { yes, no, ok, action, reject, destructive };
    std::string text;
    Role role = Role::action;
    // Off: Return while this button has the focus presses the default button instead.
    bool auto_default = true;
};

struct Question {
    Tone tone = Tone::question;
    std::string title;
    std::string text;
    std::string informative;  // a second paragraph below the text; none when empty
    // The text is the program's own markup (never text from files or users); otherwise it is plain.
    bool rich_text = false;
    std::vector<Choice> choices;
    std::size_t default_choice = 0;
    // Escape, and closing the box, answer this one.
    std::size_t escape_choice = 0;
};

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A message with one OK button.
    virtual void tell(Tone tone, std::string_view title, std::string_view text) = 0;
    // The index of the choice the user took.
    virtual std::size_t ask(const Question& question) = 0;
    // A non-editable choice of one item, `current` preselected; none when cancelled. A prompter that
    // offers no such choice answers as cancelled.
    virtual std::optional<std::size_t> choose(std::string_view title, std::string_view label,
                                              const std::vector<std::string>& items, std::size_t current);
};

// A Yes/No question; true only for Yes (closing the box counts as No).
bool ask_yes_no(Prompter& prompter, std::string_view title, std::string_view text, bool default_yes);

}  // namespace kavlo::app::kit
