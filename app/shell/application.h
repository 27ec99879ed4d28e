#pragma once
// The program's application object. Every event is delivered through notify: an exception that still
// escapes an event handler or an unguarded slot is caught there and reported (written to the
// diagnostic log and shown, see kit/unexpected_failure.h) instead of ending the program without a
// word.

#include <QtWidgets/QApplication>

namespace kavlo::app::shell {

class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kavlo::app::shell
