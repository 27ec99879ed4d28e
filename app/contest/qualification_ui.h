#pragma once
// The entry-condition dialog's tab "参加資格・バンド別電力": the age, licence date, operator list, YL or
// young basis and per-band power the chosen category asks for. It judges nothing; scoring does.

#include <QtWidgets/QWidget>

#include "contest/rules/rule_document.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace kavlo::contest {

class QualificationPane : public QWidget {
  public:
    explicit QualificationPane(const Document& context, QWidget* parent = nullptr);

    // The chosen category (null: none); run on every refresh of the dialog.
    void set_category(const Document* category);
    // The declared values the category needs, and the remembered per-band powers; a value failure
    // when the operator list cannot be read.
    Document values();

    // What tests reach.
    QLabel* note() const { return note_; }
    QSpinBox* age() const { return age_; }
    QLineEdit* license_date() const { return license_; }
    QPlainTextEdit* operators() const { return operators_; }
    QTableWidget* powers() const { return powers_; }

  private:
    void remember_powers();

    Document category_ = Document::object();    // a copy: the dialog's event outlives no refresh
    Document remembered_ = Document::object();  // band -> watts, in first-entry order
    QLabel* note_;
    QFormLayout* form_;
    QSpinBox* age_;
    QLineEdit* license_;
    QPlainTextEdit* operators_;
    QComboBox* basis_;
    QLineEdit* birthdate_;
    QTableWidget* powers_;
    QLabel* powers_note_;
};

}  // namespace kavlo::contest
