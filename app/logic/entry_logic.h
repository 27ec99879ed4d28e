#pragma once
// The standard entry page without widgets: its texts, the normalisation of a field whose editing
// finished, the keyboard walk through the fields, the building of the contact at record, and the log
// path of the date being entered.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/logfile/model.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::app::logic {

inline constexpr std::string_view SET_STATION_PROMPT = "自局コールサインをSETしてください";
inline constexpr std::string_view BAD_DATE_PATH = "日付を正しく入力してください";
inline constexpr std::string_view HISTORY_PROMPT = "相手コールサインを入力してRETURN";
inline constexpr std::string_view HISTORY_LOADING = "実ログを読み込みます";
inline constexpr std::string_view HISTORY_ALL_SHOWN = "読み込んだTXTの交信を表示しています";
inline constexpr std::string_view STATION_TITLE = "自局設定";
inline constexpr std::string_view STATION_SAVE_TITLE = "自局設定の保存";
inline constexpr std::string_view INPUT_CHECK_TITLE = "入力確認";
inline constexpr std::string_view RECORD_CONFIRM_TITLE = "記録確認";
inline constexpr std::string_view NO_STATION_MESSAGE = "自局をSETしてください。";
inline constexpr std::string_view TIME_CANCELLED_STATUS = "現在時刻との差を確認するため記録を中止しました。";
inline constexpr std::string_view RMKS2_HIDE_TITLE = "RMKS2を非表示";
inline constexpr std::string_view RMKS2_HIDE_TEXT = "RMKS2の入力内容を消して非表示にしますか？";
inline constexpr std::string_view COUNTRY_NOTE = " 国名は参照DBによる候補です。";
inline constexpr std::string_view COUNTRY_FAILED_NOTE = " 国名補助: ";
inline constexpr std::string_view SETTINGS_NOT_SAVED_NOTE =
    " ／ 交信は保存済みですが、最新入力値の保存に失敗しました: ";
inline constexpr std::string_view LOG_CHECK_TITLE = "ログの確認";
inline constexpr std::string_view LOG_CHECK_MESSAGE =
    "解釈できない行のあるファイルは保存できません。「全件表示」で行番号と理由を確認できます。";
inline constexpr std::string_view RELOAD_FAILED_TITLE = "読み込み";

inline constexpr std::array<std::string_view, 18> STANDARD_BANDS = {
    "0.135", "0.475", "1.8", "3.5", "7",   "10",   "14",   "18",   "21",
    "24",    "28",    "50",  "144", "430", "1200", "2400", "5600", "10000"};
inline constexpr std::array<std::string_view, 10> STANDARD_MODES = {"SSB", "FM",  "AM",  "CW",   "RTTY",
                                                                    "FT8", "FT4", "FT2", "SSTV", "FreeDV"};

// The keys of the entry fields: the ten of the record form, the call field, the sub-mode and RMKS2.
// Return walks them in this order (record ends the walk):
// date, time, band, mode, [sub_mode], sent, received, his_qth, code, my_qth, remarks, [rmks2].
inline constexpr std::string_view RECORD = "record";
std::string_view next_field(std::string_view key, bool sub_mode_shown, bool rmks2_shown);

// The text a field shows once its editing finished: dates and times in their stored form (left as
// typed when they do not read), mode, code and sub-mode as upper-case machine text, band and reports
// as machine text; other fields unchanged.
std::string finished_text(std::string_view key, std::string_view text);

// What the page holds when the operator records.
struct EntryFields {
    std::string date, time, band, mode, call, sent, received, his_qth, my_qth, rmks1, rmks2, code;
};

// The contact of the fields: RMKS and RMKS2 checked for reserved section markers (InputError for
// "remarks" or "rmks2"), the remarks column composed from both, the call normalised, and the record
// validated by the standard report rules (InputError of the field at fault).
store::logfile::QSO build_contact(const EntryFields& fields);

// "{date} {time} JST　{call}\nTXTログへ記録しますか？"
std::string record_question(const store::logfile::QSO& contact);
// The status after a Return: the call, the guide and the country note.
std::string started_status(std::string_view call, std::string_view note);
// The status after a record: the call, the path and the note of a settings save that failed.
std::string saved_status(std::string_view call, const std::filesystem::path& path,
                         std::string_view settings_note);

// The log path of the station for the date text (today's JST date when blank); nothing when the date
// or the station does not make one.
std::optional<std::filesystem::path> entry_log_path(const store::storage::Repository& repo,
                                                    const std::pair<std::string, std::string>& station,
                                                    std::string_view date_text, std::string_view today);

// The year a limited history keeps: the date text's first four characters, or today's year when blank.
std::string history_year(std::string_view date_text, std::string_view today);

}  // namespace kavlo::app::logic
