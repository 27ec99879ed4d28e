#pragma once
// Answers the real modal message boxes a test provokes, the way a person would: while a BoxDriver
// lives, every message box that appears is recorded and answered by clicking the button with the next
// scripted text, or with its escape (else default) button when nothing is scripted. Only for the tests
// whose subject is the boxes themselves (their looks, their buttons, the keys that reach them); every
// other test answers through ScriptedPrompter.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QQueue>
#include <QtCore/QStringList>
#include <functional>

class QMessageBox;
class QTimer;

namespace kavlo::test {

struct SeenBox {
    QString title;
    QString text;
    QString informative;
    QStringList buttons;
};

class BoxDriver : public QObject {
    Q_OBJECT
  public:
    BoxDriver();
    ~BoxDriver() override;

    // The text of the button to click on the next box (answers are used in order).
    void answer(const QString& button_text);

    // Called with each box after it was recorded and before it is answered.
    std::function<void(QMessageBox&)> on_box;

    QList<SeenBox> seen;

  private:
    void poll();
    QTimer* timer_;
    QQueue<QString> answers_;
    QList<QPointer<QMessageBox>> handled_;
};

}  // namespace kavlo::test
