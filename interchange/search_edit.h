#pragma once
// What the search-and-edit window and the later record dialogs share without widgets: the field
// captions, the short and the full text of one contact, finding an edited contact again after its
// write, and the texts of the window's display limit, counts and hand-off checks.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/logfile/model.h"
#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::interchange::search_edit {

using store::search::Hit;

// The caption of each contact field, in log order.
struct Label {
    std::string_view field;
    std::string_view caption;
};
inline constexpr std::array<Label, store::logfile::QSO_FIELD_COUNT> LABELS{{
    {"date", "DATE"},
    {"time", "TIME（JST）"},
    {"band", "BAND"},
    {"mode", "MODE"},
    {"call", "相手コールサイン"},
    {"sent", "RSTs（送信）"},
    {"received", "RSTr（受信）"},
    {"his_qth", "HIS QTH"},
    {"my_qth", "MY QTH"},
    {"remarks", "RMKS"},
    {"code", "JCC / JCG"},
}};

inline constexpr std::string_view NOT_EDITABLE_NOTE =
    "このファイルに要確認行があるため編集・削除できません。";
inline constexpr std::string_view FRESH_HIT_MESSAGE =
    "編集後の交信を再表示できません。ログ検索を再読み込みしてください。";
inline constexpr std::string_view LIMIT_MESSAGE = "最大表示件数は1以上の数字で入力してください。";
inline constexpr std::string_view CHECKED_ISSUES_MESSAGE =
    "チェック済みの検索結果に要確認行を含むログがあります。\n原本を確認・修正してから再検索してください。";

// The short text of a contact: own station, log path and line, then one "caption: value" line per
// field of LABELS with the value as stored.
std::string detail(const Hit& hit);

// The full text of a contact for detail views and tooltips: own station, log file and line, the
// fields with MODE split into main mode and qualifier, whether a QSL was received, the QSL markers of
// RMKS1 and the raw line.
std::string detail_text(const Hit& hit);

// The contact after `record` was written in place of `old`: in the old file at the old line when that
// line now reads back as the record, else the matching record nearest the end of the file, which is
// the other year's file when the year changed (a year move appends there). The record is compared as
// it reads back from its log line, since the reader trims fields the writer keeps as typed.
// StorageError FRESH_HIT_MESSAGE when no record matches.
Hit _fresh_hit(store::storage::Repository& repo, const Hit& old, const store::logfile::QSO& record);

// The display limit typed by the user, NFKC-normalised and trimmed: digits only and at least 1.
// std::invalid_argument LIMIT_MESSAGE otherwise.
std::size_t read_limit(std::string_view text);

// "{total}件中 {shown}件表示（最大表示件数 {limit}）" when the limit cut the list, else "{total}件",
// followed by " / 対象{files}ファイル　要確認{problems}件。一覧内をスクロールできます。".
std::string search_status_base(std::size_t total, std::size_t limit, std::size_t files, std::size_t problems);

// The free-radio search's counts: "{total}件 / 対象{files}ファイル　要確認{problems}件。", the total with
// a comma every three digits.
std::string free_search_status(std::size_t total, std::size_t files, std::size_t problems);

// A start or end typed in the free-radio search without its "-", ":" and blanks, so that 2026-09-17
// reads as the prefix 20260917.
std::string free_time_prefix(std::string_view typed);

// The status line: the base, and while rows are shown, the note on the checked rows that the
// operations at the bottom take.
std::string search_status(std::string_view base, std::size_t rows, std::size_t checked);

// Why the checked hits cannot go to a hand-off that takes one own callsign (kind names the receiver in
// the text), or nothing: a hit from a log with issues, or more than one own callsign. The own callsign
// of a hit is its file's station, so "JE7QWX" and "JE7QWX/P" are two. `hits` is not empty.
std::optional<std::string> single_owner_refusal(const std::vector<Hit>& hits, std::string_view kind);

inline constexpr std::string_view LOG_FILE_CHOICE_MESSAGE =
    "Kavloの logbook フォルダー内のログファイルを選択してください。";

// The name of a file the user chose as the log file filter, when it lies directly in `book` (both
// compared with links resolved); nothing otherwise. Errors of the file system while resolving pass.
std::optional<std::string> log_file_choice(const std::filesystem::path& book,
                                           const std::filesystem::path& chosen);

}  // namespace kavlo::interchange::search_edit
