#pragma once
// The HIS QTH completer: offers the places of the location master by Japanese name, romanised form and
// code, writes the chosen place into the QTH field and fills the JCC/JCG code field when that is safe
// (empty, or still holding the code the suggestor itself wrote). A code the operator typed is never
// overwritten.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace kavlo::app::dialogs {

class LocationSuggestor : public QObject {
    Q_OBJECT
  public:
    // Loads the master of the data root at once (its StorageError passes) and attaches the completer.
    LocationSuggestor(const std::filesystem::path& root, QLineEdit* qth_edit, QLineEdit* code_edit);

    // Attaches the completer to the QTH field, or removes it. While the master has no rows the QTH
    // field's tooltip says why no place is offered and where the list goes.
    void set_enabled(bool on);
    bool enabled() const { return enabled_; }

    // Writes the row's name or romanised form into the QTH field and offers its code (what choosing
    // an item of the popup does).
    void choose(std::size_t row);
    // Offers the code of the one place the QTH text names exactly (what finishing the field does,
    // whether or not the completer is attached).
    void finish();

    QCompleter* completer() const { return completer_; }
    QStandardItemModel* model() const { return model_; }
    bool prefer_japanese() const { return prefer_japanese_; }
    // Empty when the master has rows.
    const QString& missing_list() const { return missing_list_; }

  private:
    void edited(const QString& text);
    void offer_code(const nlohmann::ordered_json& row);

    std::filesystem::path root_;
    QLineEdit* qth_;
    QLineEdit* code_;
    nlohmann::ordered_json data_;
    std::vector<nlohmann::ordered_json> rows_;
    QStandardItemModel* model_ = nullptr;
    QCompleter* completer_ = nullptr;
    bool enabled_ = false;
    bool prefer_japanese_ = false;
    QString last_auto_code_;
    QString missing_list_;
    QString own_tooltip_;
};

// The completer's text of a master row: "name / romanised  [KIND code]" (no romanised part when the
// row has none).
QString suggestion_text(const nlohmann::ordered_json& row);

// Whether the text holds kana (U+3040..U+30FF) or kanji (U+3400..U+9FFF).
bool has_japanese(const QString& text);

}  // namespace kavlo::app::dialogs
