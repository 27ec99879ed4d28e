#pragma once
// The free-radio record ("フリラ": licence-free personal radio): the rules of free-form callsigns
// (hiragana and A-Z/0-9, such as "さいたまXX000") and of model names, the seven radio kinds with their
// default band and mode, the names of the log files in logbook_flr
// ("{YYYY}_{call}_{KIND}[_{model}].txt"), and FreeQSO, the free-radio form of the contact record.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/logfile/model.h"

namespace kavlo::store::logfile {

// The radio kinds, in their display order.
inline constexpr std::array<std::string_view, 7> FREE_TYPES = {"CB",   "LCR", "DCR", "UHFCB",
                                                               "特小", "BLU", "ETC"};

// The default band and mode of each kind, in the order of FREE_TYPES.
struct RadioDefaults {
    std::string_view kind;
    std::string_view band;
    std::string_view mode;
};
inline constexpr std::array<RadioDefaults, 7> TYPE_RADIO = {{
    {"CB", "27", "AM"},
    {"LCR", "142/146", "DIGITAL"},
    {"DCR", "351", "DIGITAL"},
    {"UHFCB", "422", "FM"},
    {"特小", "422", "FM"},
    {"BLU", "2400", "DIGITAL"},
    {"ETC", "N/A", "N/A"},
}};

inline constexpr std::string_view FREE_CALL_LABEL = "自局コールサイン";
inline constexpr std::string_view FREE_KIND_MESSAGE = "フリラの種類を選択してください。";
inline constexpr std::string_view MODEL_MESSAGE = "機種名にファイル名として使えない文字があります。";

// ---- callsigns, models and kinds ----------------------------------------------------------------

// NFKC, then every katakana from "ァ" to "ヶ" to its hiragana. std::invalid_argument for ill-formed
// UTF-8.
std::string katakana_to_hiragana(std::string_view value);
// katakana_to_hiragana, trimmed, a-z upper-cased; nothing else changes.
std::string normalize_free_call(std::string_view value);
// The normalised call; std::invalid_argument with `label` and "を入力してください。" when empty, with
// `label` and "は平仮名と英数字で入力してください。漢字・カナは使用しません。" when a character is not
// a hiragana "ぁ"-"ゖ", "ゝ", "ゞ", A-Z or 0-9.
std::string validate_free_call(std::string_view value, std::string_view label = FREE_CALL_LABEL);
// NFKC, trimmed; empty is valid. std::invalid_argument MODEL_MESSAGE for a character that file names
// forbid (< > : " / \ | ? * and U+0000-U+001F) or a final full stop or blank.
std::string validate_model(std::string_view value);
// (band, mode) of the kind; std::invalid_argument FREE_KIND_MESSAGE for a kind not in FREE_TYPES.
std::pair<std::string, std::string> radio_values(std::string_view kind);

// ---- file names ------------------------------------------------------------------------------------

// What a free-radio log's name tells; `model` is empty when the name has none.
struct FreeFileIdentity {
    std::string year;
    std::string call;
    std::string kind;
    std::string model;
    bool operator==(const FreeFileIdentity&) const = default;
};

// "{YYYY}_{call}_{KIND}.txt" or "{YYYY}_{call}_{KIND}_{model}.txt". The call passes validate_free_call,
// the model validate_model, the kind must be one of FREE_TYPES (FREE_KIND_MESSAGE); std::invalid_argument.
std::string free_filename(int year, std::string_view call, std::string_view kind,
                          std::string_view model = {});
// The identity of a name: four digits, "_", a call without "_", "_", one of the seven kinds,
// optionally "_" and a non-empty model (which may hold "_"), ".txt"; nullopt for any other name.
std::optional<FreeFileIdentity> free_file_identity(const std::filesystem::path& path);

// ---- the record ---------------------------------------------------------------------------------

// A free-radio contact: the eleven fields of a QSO with the free-radio rules. It adds no state, so a
// FreeQSO copied or passed as a QSO keeps its rules. The rules, in order, each failure an InputError
// naming the field: date and time as for amateur records; call through validate_free_call with the
// label "相手コールサイン"; band, sent and received through machine_text, mode upper-cased, code
// through jccjcg_code; band and mode required; no field may hold "|", a line break, TAB or NUL. There
// is no report rule; the QTHs and remarks stay as typed.
struct FreeQSO : logfile::QSO {
    FreeQSO() { rules = logfile::RecordRules::free_radio; }
    FreeQSO(std::string date, std::string time, std::string band, std::string mode, std::string call,
            std::string sent, std::string received, std::string his_qth, std::string my_qth,
            std::string remarks, std::string code = {});
    // A contact read back from a log (an amateur-tagged QSO) as a free-radio record.
    explicit FreeQSO(logfile::QSO record);

    // The free-radio rules take no report tolerance.
    void validate() { logfile::QSO::validate(); }
    std::string to_kv() { return logfile::QSO::to_kv(); }
};

}  // namespace kavlo::store::logfile
