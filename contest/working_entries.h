#pragma once
// Contest working entries: the selected log rows joined with the operator's per-contact draft into the
// copies that scoring and every submission writer consume. A stored contact is only ever read. Also
// the log selection of a contest (with the joint selection of a base callsign and its /8 logs), the
// exchange candidates proposed from the remarks, and the list of submission formats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "interchange/sota_export.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::contest {

using Selection = interchange::sota_export::Selection;

// The submission formats, in the order the wizard offers them.
inline constexpr std::array<std::string_view, 5> FORMATS = {"JARL R1.0", "JARL R2.1", "Cabrillo",
                                                            "zLog令和版CSV", "所定様式PDF"};

// The keys of a working entry, in their order.
enum class Key : std::uint8_t {
    own_location,
    island,
    other_station,
    communication,
    qso_power,
    cq_entity,
    remote_mode,
    own,
    rst_sent,
    rst_received,
    operator_name,
    operator_birthdate,
    operator_yl,
    contest_band,
    checklog,
    date,
    time,
    sent,
    my_grid,
    his_grid,
    tx,
    call,
    band,
    mode,
    exchange,
    area,
    prefix,
    country,
    continent,
};
inline constexpr std::size_t KEY_COUNT = 29;
inline constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "own_location", "island",       "other_station", "communication",
    "qso_power",    "cq_entity",    "remote_mode",   "own",
    "rst_sent",     "rst_received", "operator_name", "operator_birthdate",
    "operator_yl",  "contest_band", "checklog",      "date",
    "time",         "sent",         "my_grid",       "his_grid",
    "tx",           "call",         "band",          "mode",
    "exchange",     "area",         "prefix",        "country",
    "continent"};
// The key of a name; nullopt for a name that is no entry key.
std::optional<Key> key_of(std::string_view name);

// One value of a draft or an entry: text or a flag (absent values are simply missing).
using Value = std::variant<std::string, bool>;

// The operator's per-contact values, under (the log's absolute path text, line number).
using DraftKey = std::pair<std::string, int>;
using DraftValues = std::map<std::string, Value, std::less<>>;
using Draft = std::map<DraftKey, DraftValues>;

// The draft values of log rows, looked up without building a key per row: each log's lines in one
// table. The draft must outlive the index.
class DraftIndex {
  public:
    explicit DraftIndex(const Draft& draft);
    // The row's values, or nullptr when the draft holds none for it.
    const DraftValues* find(const store::search::LogRow& row);

  private:
    struct Lines {
        std::vector<const DraftValues*> dense;     // by line, for the lines a log can have
        std::map<int, const DraftValues*> sparse;  // any other line a draft may name
    };
    std::unordered_map<std::string, Lines> by_path_;
    // The table of the last row's file (rows come in runs of one file far more often than not).
    bool last_known_ = false;
    std::string last_path_;
    const Lines* last_lines_ = nullptr;
};

// One working entry spelled out: each key's value, nullopt where the key is absent.
using Entry = std::array<std::optional<Value>, KEY_COUNT>;

// A value read from Entries without a copy; the view lives as long as the Entries.
struct ValueView {
    enum class Kind : std::uint8_t { absent, flag, text };
    Kind kind = Kind::absent;
    bool flag = false;
    std::string_view text;
    bool present() const { return kind != Kind::absent; }
};

// A value as the text a condition, an extraction or a working row reads: a flag as "True" or
// "False", nullopt for an absent value.
std::optional<std::string> value_text(const ValueView& v);

// The working entries of a selection, compactly: an entry without draft values is one 32-bit word
// (its date, time, call, band, mode, reports and own callsign are read from the selection's row, never
// copied); an entry with draft values has a block of 32-bit references, to the row or into one table
// of the distinct texts of the draft. No map per contact. Entries built by entries() read the
// selection's rows: the selection must outlive them (the wizard keeps both for the same time).
class Entries {
  public:
    Entries();
    // A copy has its own text table (the index points into the table it belongs to).
    Entries(const Entries& other);
    Entries& operator=(const Entries& other);
    Entries(Entries&&) noexcept = default;
    Entries& operator=(Entries&&) noexcept = default;
    std::size_t size() const { return blocks_.size(); }
    bool empty() const { return blocks_.empty(); }

    void push_back(const Entry& entry);
    ValueView get(std::size_t index, Key key) const;
    Entry at(std::size_t index) const;

  private:
    friend Entries entries(const Selection& selection, const Draft& draft);
    static constexpr std::uint32_t ABSENT = 0, FALSE = 1, TRUE = 2, EMPTY = 3, ROW = 4;
    static constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFF;  // an entry of the row's values alone
    std::uint32_t intern(std::string_view text);
    void open_block();
    void push_text(std::string_view text) { values_.push_back(text.empty() ? EMPTY : intern(text)); }
    void push_flag(bool flag) { values_.push_back(flag ? TRUE : FALSE); }
    void push_value(const Value& value);
    void push_value(const std::optional<Value>& value);
    void push_row() { values_.push_back(ROW); }

    const std::vector<store::search::LogRow>* rows_ = nullptr;  // the selection's rows, for ROW values
    std::vector<std::uint32_t> blocks_;                         // per entry: its block, or NO_BLOCK
    std::vector<std::uint32_t> values_;                         // KEY_COUNT per block
    std::deque<std::string> texts_;  // stable addresses: the index below points into them
    std::unordered_map<std::string_view, std::uint32_t> index_;
};

// The exchange candidates in the remarks' first section: NFKC, the filter text removed literally and
// without regard to case, the QSL marker words removed, then every free-standing run of ASCII letters,
// digits and letters, upper-cased, each once, in order of appearance.
std::vector<std::string> candidates(std::string_view remarks, std::string_view filter = {});

// One working entry per row of the selection, in its order, with the draft's values.
Entries entries(const Selection& selection, const Draft& draft);

// The contacts of the contest: the own callsign's rows of the given logs between the JST prefixes
// `start` and `end` (empty: unbounded), with `remarks` only those whose remarks contain it (any case).
// With `joint`, the logs of the own callsign's strict base callsign and of that base with "/8" are
// selected together, and the own callsign must be one of the two. Value and storage errors carry the
// message to show; nothing is written.
Selection select_logs(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                      std::string_view own, std::string_view start = {}, std::string_view end = {},
                      std::string_view remarks = {}, bool joint = false);

}  // namespace kavlo::contest
