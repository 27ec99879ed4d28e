#pragma once
// The program's application object. Every event, and with it every slot a signal runs in the GUI
// thread, is delivered through notify: an exception that would leave a slot or an event handler is
// caught there, written to the diagnostic log and shown, instead of ending the program without a word.

#include <QtWidgets/QApplication>
#include <exception>

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::shell {

class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Where the failure is shown; message boxes over the active window when none is set.
    void set_failure_prompter(kit::Prompter* prompter) { failure_prompter_ = prompter; }

  private:
    void report(const std::exception_ptr& error) noexcept;

    kit::Prompter* failure_prompter_ = nullptr;
};

}  // namespace kavlo::app::shell
