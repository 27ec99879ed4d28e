#pragma once
// The contest entry page without widgets: its texts, the contact built at record (received exchange
// as RMKS, own exchange and the radio's frequencies as RMKS2, the report tolerance of contest logs),
// the stamp of a blank date or time, and the contacts per band of the contest's logs.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "store/logfile/model.h"

namespace kavlo::app::logic {

class HistoryRows;

inline constexpr std::string_view CONTEST_SET_PROMPT = "自局コールサインとコンテスト英名をSETしてください";
inline constexpr std::string_view CONTEST_STATUS_TEXT =
    "Call → コンテストナンバー → RETURN で高速記録できます。";
inline constexpr std::string_view CONTEST_OVERFLOW_TEXT = "このコンテストタブのTXTを表示します";
inline constexpr std::string_view CONTEST_ALL_SHOWN = "選択中のコンテストログを表示しています";
inline constexpr std::string_view CONTEST_BAD_PATH = "日付・自局設定・コンテスト英名を確認してください";
inline constexpr std::string_view CONTEST_STATION_TITLE = "自局・コンテスト設定";
inline constexpr std::string_view CONTEST_RENAME_TITLE = "コンテスト英名の変更";
inline constexpr std::string_view CONTEST_RENAME_TEXT =
    "コンテスト英名を変更すると新しいログファイルへ切り替わります。既存ログは移動しません。続けますか？";
inline constexpr std::string_view CONTEST_LOG_CHECK_MESSAGE =
    "解釈できない行のあるファイルは保存できません。auditで行番号と理由を確認できます。";
inline constexpr std::string_view CONTEST_COUNTRY_NOTE = " 国名は参照DBから記録します。";
inline constexpr std::string_view CONTEST_NO_EXCHANGE_TITLE = "コンテストナンバー未入力";
inline constexpr std::string_view CONTEST_NO_EXCHANGE_TEXT =
    "<span style=\"color:#b00020; "
    "font-weight:600;\">コンテストナンバーが未入力ですが、このまま記録しますか？</span>";
inline constexpr std::string_view CONTEST_NO_EXCHANGE_STATUS =
    "コンテストナンバーが未入力のため記録を中止しました。";
inline constexpr std::string_view CONTEST_TAB_NOT_SAVED_NOTE =
    " ／ 交信は保存済みですが、タブ状態の保存に失敗しました: ";
inline constexpr std::string_view NO_CONTACTS = "交信なし";

// What the contest page holds when the operator records. `country` is the entry country found at
// the start of the contact; `radio_rmks2` the frequencies the radio appended for it.
struct ContestFields {
    std::string date, time, band, mode, call, sent, received, country, my_qth;
    std::string received_exchange, own_exchange, radio_rmks2;
};

// The exchange as stored: machine text, upper-cased.
std::string exchange_text(std::string_view text);

// The contact of the fields: both exchanges checked for reserved section markers (InputError of
// "received_exchange" or "own_exchange"), the remarks column composed of the received exchange and
// the RMKS2 of own exchange and radio frequencies, the call normalised, and the record validated with
// the contest report tolerance (reports normalised only, as typed).
store::logfile::QSO build_contest_contact(const ContestFields& fields);

// A blank date or time takes the current JST date or minute; a typed one stays, so that the
// record-time check still judges it.
void fill_blank_date_time(std::string& date, std::string& time,
                          const std::pair<std::string, std::string>& now);

// Whether renaming the contest leaves a log behind: the old log exists and holds bytes. An unreadable
// one counts as none (the rename asks nothing).
bool contest_log_started(const std::filesystem::path& log);

// "{call} をセットしました。コンテストナンバーを入力してRETURN。{note}"
std::string contest_started_status(std::string_view call, std::string_view note);

// Contacts per band of the logs whose suffix is `suffix` (every year), empty bands skipped, with the
// current band (trimmed, when not blank) at 0 when it has none.
std::map<std::string, long long> contest_band_counts(const HistoryRows& rows, std::string_view suffix,
                                                     std::string_view current_band);

// The badge line: the bands in their fixed order, then other numbers by value, then the rest by text;
// a badge for every band with contacts and for the current band even at 0 ("交信なし" when there is
// none), then "｜" and the total badge.
std::string contest_band_counts_html(const std::map<std::string, long long>& counts,
                                     std::string_view current_band);

}  // namespace kavlo::app::logic
