#pragma once
// The entry-condition dialog's tab "担当交信数・家族運用": the declared operators with their ages,
// contact counts and family roles, and the family category's child callsign, with a running total
// of the typed lines. The comparison with the logs happens at scoring time.

#include <QtWidgets/QWidget>

#include "contest/rules/rule_document.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kavlo::contest {

class ParticipationPane : public QWidget {
  public:
    explicit ParticipationPane(const Document& context, QWidget* parent = nullptr);

    // The chosen category (null: none); run on every refresh of the dialog.
    void set_category(const Document* category);
    void summarize();
    // Empty without a participation rule; else `qso_operators` and `child_call`; a value failure
    // when the operator lines cannot be read.
    Document values() const;

    // The dialog watches these: an edit withdraws the participation confirmation.
    QPlainTextEdit* operator_lines() const { return lines_; }
    QLineEdit* child_call() const { return child_; }
    QLabel* note() const { return note_; }
    QLabel* summary() const { return summary_; }

  private:
    Document category_ = Document::object();
    QLabel* note_;
    QPlainTextEdit* lines_;
    QLabel* child_label_;
    QLineEdit* child_;
    QLabel* summary_;
};

}  // namespace kavlo::contest
