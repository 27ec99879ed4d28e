#pragma once
// The award and QSO-party workspace without its widgets: what the dialog extracts from the logs
// (`extract`), the scope that guards every output against stale work (`scope`, `guard`), the review
// table's cells and selection (`Review`: `selected`, `unique`, `check_all`, `summary`), the output of
// each kind (`output_data`), the save-path check of submission files and the remembered input
// settings. kavlo-tool award and the tests use the same code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "awards/aja.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
class Repository;
class Session;
}  // namespace kavlo::store::storage
namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::awards::workspace {

using nlohmann::ordered_json;
using Sessions = std::vector<std::shared_ptr<store::storage::Session>>;

inline constexpr std::string_view STALE = "抽出条件が変わりました。候補を再抽出してください。";
inline constexpr std::string_view NO_OWN = "自局を選択してください。";
inline constexpr std::string_view PARTY_ONE_OWN = "パーティーは自局を1つ選択してください。";
inline constexpr std::string_view HITS_ONE_OWN = "検索結果には自局を1つだけ含めてください。";
inline constexpr std::string_view NOTHING_SELECTED = "対象を選択してください。";
inline constexpr std::string_view EMPTY_UNIT = "空欄の計数単位を確認してください。";
inline constexpr std::string_view AJA_TWO_BANDS = "AJAは2バンド以上が必要です。確認用Excelは作成できます。";
inline constexpr std::string_view LOGBOOK_REFUSED =
    "原本ログのフォルダーには提出ファイルを保存できません。別の保存先を選んでください。";
inline constexpr std::string_view MANAGED_REFUSED =
    "Kavloの管理ファイルには提出ファイルを保存できません。別の保存先を選んでください。";
inline constexpr std::string_view SETTINGS_UNREADABLE =
    "前回の入力設定を読めません。既存ファイルは保存時に上書きしません。";
inline constexpr std::string_view NONE = "指定なし";
inline constexpr std::string_view DEFAULT_PROFILE = "特記なし";

// ---- filter and scope ---------------------------------------------------------------------------

// The ticked band and mode groups of the filter pane, in table order.
struct Filter {
    std::vector<std::string> bands;
    std::vector<std::string> modes;
    // Every group ticked.
    static Filter all();
    // The contact's band group is ticked (or its band is no number and every band group is ticked),
    // and its mode group is ticked.
    bool accepts(const store::logfile::QSO& contact) const;
    bool operator==(const Filter&) const = default;
};

// The endorsement lists of the award mode; NONE when nothing is chosen.
struct Endorsements {
    std::string band = std::string(NONE);
    std::string mode = std::string(NONE);
    std::string other = std::string(NONE);
    bool operator==(const Endorsements&) const = default;
};
// The chosen endorsements joined by " / "; empty with none.
std::string endorsement_text(const Endorsements& e);
// The profile text, " / ", and the endorsement text: "特記なし / " for the defaults.
std::string profile_id(std::string_view profile, const Endorsements& e);

// What one extraction is asked for. `sent` is outside the scope.
struct Request {
    bool award = false;
    std::string kind;                 // party key or award name
    std::vector<std::string> owners;  // the ticked own callsigns in list order
    std::string start, end, marker;
    Filter filter = Filter::all();
    std::string profile = std::string(DEFAULT_PROFILE);
    Endorsements endorsements;
    bool qsl_only = true;
    bool new_units = true;
    std::string sent;
    // Logs to read instead of the logbook's logs of the owners (kavlo-tool); their stations are the
    // owners when none are given.
    std::vector<std::filesystem::path> logs;
};

// The tuple outputs are guarded by.
struct Scope {
    std::string kind;
    std::vector<std::string> owners;
    std::string start, end, marker;
    Filter filter;
    std::string profile_id;
    bool qsl_only = false;
    bool new_units = false;
    bool operator==(const Scope&) const = default;
};
Scope scope(const Request& request);

// Fails with STALE when `current` differs from `loaded` (or nothing was loaded), then ExternalChange
// when a source log changed since it was read.
void guard(const Scope& current, const std::optional<Scope>& loaded, const Sessions& sessions);

// The distinct station callsigns (portable part included) of the amateur logs of the logbook folder,
// sorted.
std::vector<std::string> own_calls(const store::storage::Repository& repo);

// The ledger's file parameters of the workspace: the owners sorted and joined by ",".
std::string ledger_owners(std::vector<std::string> owners);

// ---- extraction ---------------------------------------------------------------------------------

struct Extraction {
    std::vector<ordered_json> rows;  // party rows, or award records and problem rows
    Sessions sessions;
    std::size_t problems = 0;
    std::vector<std::string> owners;  // the ticked calls, or the one own call of handed-over hits
    // The award's missing reference list (registry::missing_list), or empty text.
    std::string missing_list;
    // "候補を N件抽出しました。..." or the zero-row text, then the missing list's sentence.
    std::string status() const;
};

// The ledger parts an award extraction leaves out with the new-units box.
struct Used {
    std::set<std::string> units;
    std::set<std::string> station_keys;
};

// The contacts of an extraction before the unit rule: the sources read (or the handed-over hits) and,
// unless they come from hits, the rows the filter, the marker and the endorsements let pass.
struct Sources {
    Sessions sessions;
    std::vector<store::search::LogRow> rows;
    std::vector<std::string> owners;
};
Sources sources(store::storage::Repository& repo, const Request& request,
                const std::vector<store::search::Hit>* hits = nullptr);

// The party rows, or the award records and problem rows (`problem` true), of the sources' rows in
// order; the QSL-only and new-units boxes applied.
void each_row(const std::filesystem::path& root, const Request& request, const Sources& from,
              const Used* used, const std::function<void(ordered_json&& row, bool problem)>& visit);

// Runs the extraction. Handed-over hits replace the logs as source and are not filtered by the filter
// or the marker. The value and storage failures of the sources, the ledger and the country table
// pass on. `used` stands in for the ledger of the workspace (read afresh when absent).
Extraction extract(store::storage::Repository& repo, const Request& request,
                   const std::vector<store::search::Hit>* hits = nullptr, const Used* used = nullptr);

// ---- review table -------------------------------------------------------------------------------

// The column keys of the table in order, and a key's header.
std::vector<std::string_view> columns(bool award, std::string_view kind);
std::string_view header(std::string_view key);

// The figures the summary adds to the selection: the ledger's used records (award mode).
struct Review {
    Review(bool award, std::string kind, std::vector<ordered_json> rows);

    bool award;
    std::string kind;
    std::vector<std::string_view> keys;  // columns
    std::vector<ordered_json> rows;

    std::size_t size() const { return rows.size(); }
    // The text of a cell (an edited text, else the row's value as text).
    std::string cell(std::size_t row, std::size_t column) const;
    void set_cell(std::size_t row, std::size_t column, std::string text);
    // The tick of `use`, and of `member`.
    bool used(std::size_t row) const { return use_[row]; }
    void set_used(std::size_t row, bool on);
    bool member(std::size_t row) const { return member_[row]; }
    void set_member(std::size_t row, bool on) { member_[row] = on; }
    bool editable(std::size_t column) const;
    bool tick_column(std::size_t column) const;
    std::size_t column_of(std::string_view key) const;  // keys.size() when absent
    std::size_t ticked() const { return ticked_; }

    // The ticked rows with the cells' texts, and the AJA and licensee re-derivation.
    std::vector<ordered_json> selected() const;
    // One row per unit (and for AJA per base call and band), or the special award's choice.
    void unique();
    void check_all(bool on);
    // The summary line of the kind. `ledger_used` is the ledger's used records (award mode).
    std::string summary(const std::vector<ordered_json>& ledger_used = {},
                        const std::filesystem::path& root = {}) const;

  private:
    // The selection with only the given keys of each row (all with nullptr).
    std::vector<ordered_json> selection(const std::vector<std::string_view>* only) const;
    // One row as the selection gives it, ticked or not.
    ordered_json selected_row(std::size_t row, const std::vector<std::string_view>* only) const;
    // The AJA count keys of a row as the selection gives them, each text as a small number (`id`):
    // worked out at the first summary and again only after an edit of that row, so that a click
    // recounts without copying a record or hashing a text.
    struct CountIds {
        bool counted = false;  // the row has a unit
        std::uint32_t unit = 0, station = 0, band = 0;
        char type = 0;  // 'c' city, 'g' county, 'w' ward, 0 none
    };
    const CountIds& count_ids(std::size_t row) const;
    CountIds ids_of(const std::optional<aja::CountKeys>& keys) const;
    std::uint32_t id(const std::string& text) const;
    mutable std::vector<CountIds> count_ids_;
    mutable std::vector<char> ids_ready_;
    mutable std::unordered_map<std::string, std::uint32_t> ids_;
    int target(const std::filesystem::path& root) const;
    mutable std::optional<std::pair<std::filesystem::path, int>> target_;
    std::vector<char> use_, member_;
    std::vector<char> edited_;  // rows with an edited cell
    std::size_t ticked_ = 0;
    // Edited cells by (row, column).
    std::unordered_map<std::size_t, std::string> edits_;
    std::size_t edit_key(std::size_t row, std::size_t column) const { return row * keys.size() + column; }
};

// The used records of the workspace's ledger for the summary line, parsed again only when the ledger
// named changes or its file's bytes do: a click in the table compares the file instead of parsing it.
class LedgerRecords {
  public:
    // The ledger's failures pass on (and the next call reads afresh).
    const std::vector<ordered_json>& used(const std::filesystem::path& root, const std::string& award,
                                          const std::string& profile, const std::string& owners);

  private:
    std::optional<std::filesystem::path> path_;
    store::storage::Snapshot snapshot_;
    std::vector<ordered_json> used_;
};

// ---- outputs ------------------------------------------------------------------------------------

struct Output {
    std::string bytes;
    std::string extension;  // "txt", "xlsx" or "tsv"
    std::string warning;    // AJA_TWO_BANDS or empty
};

// The submission output of the selection. `ledger_used` the ledger's used records (award mode),
// `root` the data root (AJA workbook), `info` the submission details. std::invalid_argument for the
// refusals (NOTHING_SELECTED, EMPTY_UNIT, the party checks).
Output output_data(bool award, std::string_view kind, const std::vector<ordered_json>& selection,
                   const std::vector<ordered_json>& ledger_used, const ordered_json& info,
                   const std::filesystem::path& root, std::string_view today = {});
// "award-list.tsv", "AJA-list.xlsx", "nyp.txt", ...
std::string default_file_name(bool award, std::string_view kind, const Output& output);
// The preview box text of an output.
std::string preview(bool award, std::string_view kind, const Output& output,
                    const std::vector<ordered_json>& selection, const ordered_json& info,
                    std::string_view today = {});
// The card list without its byte-order mark, for the clipboard.
std::string clipboard_text(const Output& output);

// Refuses a submission file's target: LOGBOOK_REFUSED inside the logbook folder; MANAGED_REFUSED inside
// config/ or bak/, one of the program's own files and folders, or an existing file in logbook_flr/.
// The path is compared with links resolved.
void check_save_path(const store::storage::Repository& repo, const std::filesystem::path& target);
// check_save_path, then replace_bytes against a snapshot of the target taken now.
void save_output(const store::storage::Repository& repo, const std::filesystem::path& target,
                 std::string_view bytes);

// The pieces of a unit list that can never equal a unit of the award: for AJA a piece without "@",
// for a region award a piece outside its units (`universe`, empty for other awards).
std::vector<std::string> unmatched_units(std::string_view award, const std::set<std::string>& pieces,
                                         const std::set<std::string>& universe);

// The values of a unit-list file: UTF-8 (a byte-order mark dropped) or else CP932; TAB-delimited when
// the text holds a TAB, else comma-delimited, with double-quote quoting; the first field of every record
// that is not blank and not a header word, as it stands. std::invalid_argument when neither decoding
// fits.
std::vector<std::string> unit_list(std::string_view bytes);

// ---- remembered settings ------------------------------------------------------------------------

struct Field {
    std::string_view key;
    std::string_view label;
};
extern const std::array<Field, 15> FIELDS;

// config/award_workspace.json or config/party_workspace.json of the data root.
std::filesystem::path settings_path(const std::filesystem::path& root, bool award);

struct Remembered {
    bool readable = true;
    store::storage::Snapshot snapshot;  // meaningful only when readable
    ordered_json info =
        ordered_json::object();  // the fields to fill (title, category, categoryname left out)
    std::string sent;
    // Logs to read instead of the logbook's logs of the owners (kavlo-tool); their stations are the
    // owners when none are given.
    std::vector<std::filesystem::path> logs;
};
// A missing or empty file gives nothing to fill; a file that does not hold the object gives
// readable false.
Remembered read_settings(const std::filesystem::path& path);
// {"info": {the fifteen fields in order}, "sent": ...}, two-space indentation, no final LF.
std::string settings_bytes(const ordered_json& info, std::string_view sent);
// Writes the bytes against the snapshot and returns the new snapshot.
store::storage::Snapshot write_settings(const std::filesystem::path& path, std::string_view bytes,
                                        const store::storage::Snapshot& snapshot);

}  // namespace kavlo::awards::workspace
