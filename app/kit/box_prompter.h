#pragma once
// The program's Prompter: modal message boxes over a parent window (run by exec_dialog, so that keys
// typed while a box opens reach it), texts shown as plain text (a path or a file's message that
// happens to look like markup appears as written).

#include "app/kit/prompter.h"

class QWidget;

namespace kavlo::app::kit {

class BoxPrompter final : public Prompter {
  public:
    // The boxes are centred on `parent`, or on the innermost dialog open over it (a question asked from
    // a dialog goes over that dialog); none: on the screen.
    explicit BoxPrompter(QWidget* parent = nullptr) : parent_(parent) {}

    void tell(Tone tone, std::string_view title, std::string_view text) override;
    std::size_t ask(const Question& question) override;
    std::optional<std::size_t> choose(std::string_view title, std::string_view label,
                                      const std::vector<std::string>& items, std::size_t current) override;

  private:
    QWidget* parent_;
};

}  // namespace kavlo::app::kit
