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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contest/scoring/draft.h"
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

// The working entries of a selection, compactly. Every distinct text is numbered once (equal texts,
// equal ids): a text of the logs is held as a view into the selection's parsed log, a draft's text
// once in the entries' own table. Each entry's call, band and mode are numbered when the entries are
// built (scoring compares them by id); an entry without draft values is otherwise one 32-bit word
// (its date, time, reports and own callsign are read from the selection's row, never copied); an
// entry with draft values has a block of ids. No map per contact. Entries built by entries() read the
// selection's rows and logs: the selection must outlive them (the wizard keeps both for the same time).
class Entries {
  public:
    // The ids of the values that are no text. A flag's id reads as "False" or "True" through
    // `id_text`, but no text has it; EMPTY_ID is the empty text.
    static constexpr std::uint32_t ABSENT_ID = 0, FALSE_ID = 1, TRUE_ID = 2, EMPTY_ID = 3;
    // `value_id` of own, date, time and the reports when they are the log row's own values, which are
    // not numbered: read them with `get`.
    static constexpr std::uint32_t ROW_ID = 4;

    Entries();
    // A copy has its own table of the draft's texts (the views point into the table they belong to).
    Entries(const Entries& other);
    Entries& operator=(const Entries& other);
    Entries(Entries&&) noexcept = default;
    Entries& operator=(Entries&&) noexcept = default;
    std::size_t size() const { return blocks_.size(); }
    bool empty() const { return blocks_.empty(); }

    void push_back(const Entry& entry);
    ValueView get(std::size_t index, Key key) const;
    Entry at(std::size_t index) const;

    // The id of an entry's value (ROW_ID as said above).
    std::uint32_t value_id(std::size_t index, Key key) const {
        const auto k = static_cast<std::size_t>(key);
        const int c = column_of(key);
        if (c >= 0) return columns_[index * COLUMNS + static_cast<std::size_t>(c)];
        const std::uint32_t block = blocks_[index];
        return block == NO_BLOCK ? ROW_ENTRY[k] : values_[static_cast<std::size_t>(block) * KEY_COUNT + k];
    }
    // The text of an id; ids run from 0 to id_count() - 1.
    std::string_view id_text(std::uint32_t id) const { return texts_[id]; }
    std::size_t id_count() const { return texts_.size(); }
    // The id of a text the entries hold, or nullopt.
    std::optional<std::uint32_t> text_id(std::string_view text) const;
    // Whether the id's text is as comparisons read texts already: ASCII, no blank at either end, no
    // lower-case letter (noted as the text is numbered, so that a reader need not touch its bytes).
    bool plain(std::uint32_t id) const { return plain_[id] != 0; }

  private:
    friend Entries entries_from(const Selection& selection, const std::vector<const DraftValues*>& drafts);
    // Builds into a fresh `out`, the rows in order.
    static void build(const Selection& selection, const std::vector<const DraftValues*>& drafts,
                      Entries& out);
    static constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFF;  // an entry without draft values
    // The numbered values of every entry, side by side: call, band, mode.
    static constexpr std::size_t COLUMNS = 3;
    static constexpr int column_of(Key key) {
        return key == Key::call ? 0 : key == Key::band ? 1 : key == Key::mode ? 2 : -1;
    }
    // The ids of an entry without draft values, in key order (ROW_ID: read from the row).
    static constexpr std::uint32_t ROW_ENTRY[KEY_COUNT] = {
        EMPTY_ID,  EMPTY_ID,  EMPTY_ID,  EMPTY_ID,  EMPTY_ID,
        EMPTY_ID,  EMPTY_ID,                                   // own_location .. remote_mode
        ROW_ID,    ROW_ID,    ROW_ID,                          // own, rst_sent, rst_received
        EMPTY_ID,  EMPTY_ID,  FALSE_ID,  EMPTY_ID,  FALSE_ID,  // operator_name .. checklog
        ROW_ID,    ROW_ID,                                     // date, time
        EMPTY_ID,                                              // sent
        ABSENT_ID, ABSENT_ID, ABSENT_ID,                       // my_grid, his_grid, tx
        ROW_ID,    ROW_ID,    ROW_ID,                          // call, band, mode (columns)
        EMPTY_ID,                                              // exchange
        ABSENT_ID, ABSENT_ID, ABSENT_ID, ABSENT_ID,            // area, prefix, country, continent
    };
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = ABSENT_ID;  // ABSENT_ID: a free slot (no text has it)
    };
    // The id of a text, numbered when new: `lasting` texts (the selection's logs) are held as views,
    // any other is copied into the entries' own table.
    std::uint32_t intern(std::string_view text, bool lasting = false);
    // The same with the text's hash already made.
    std::uint32_t intern_hashed(std::string_view text, std::uint64_t hash, bool lasting);
    // The id of a text in the index, or ABSENT_ID.
    std::uint32_t indexed_id(std::string_view text, std::uint64_t hash) const;
    // The same, or ABSENT_ID with `at` the free slot where it goes.
    std::uint32_t find_slot(std::string_view text, std::uint64_t hash, std::size_t& at);
    std::uint32_t add_text(std::string_view text, std::uint64_t hash, std::size_t at, bool lasting,
                           bool plain);
    // The id of a call of the selection's rows already numbered, or nullopt.
    std::optional<std::uint32_t> numbered_call(std::string_view text, std::uint64_t hash) const;
    void rehash(std::size_t slots);
    void open_block();
    // A block of ids for an entry with draft values, its call, band and mode already in the columns;
    // `text_id(text)` gives a text's id, numbered when new.
    template <class TextId>
    void add_draft_block(const DraftValues& values, TextId&& text_id);
    void push_value(const Value& value);
    void push_value(const std::optional<Value>& value);

    const std::vector<store::search::LogRow>* rows_ = nullptr;  // the selection's rows, for ROW_ID values
    std::vector<std::uint32_t> blocks_;                         // per entry: its block, or NO_BLOCK
    std::vector<std::uint32_t> values_;                         // KEY_COUNT ids per block
    std::vector<std::uint32_t> columns_;                        // COLUMNS ids per entry
    std::vector<std::string_view> texts_;                       // by id
    std::vector<std::uint8_t> plain_;                           // by id: plain()
    std::deque<std::string> owned_;         // the copied texts (stable addresses: texts_ points into them)
    std::vector<std::uint32_t> owned_ids_;  // their ids, in the same order
    // Open addressing: (hash tag, id) of every text but the flags' and the selection's calls.
    std::vector<Slot> index_;
    std::size_t indexed_ = 0;  // the texts in index_
    // The selection's calls, numbered apart: open addressing, each slot (hash tag << 32 | row + 1, 0 when
    // free) naming the first row with that call (its id is that row's call id).
    std::vector<std::uint64_t> call_index_;
    std::size_t numbered_rows_ = 0;  // the rows whose call has its id
};

// An entry's value as text: its text, a flag as "True" or "False"; empty when the value is absent or
// `i` is past the last entry.
std::string entry_as_text(const Entries& entries, std::size_t i, Key key);
// An entry's text value; empty when the value is absent or a flag, or `i` is past the last entry.
std::string entry_text_value(const Entries& entries, std::size_t i, Key key);

// The exchange candidates in the remarks' first section: NFKC, the filter text removed literally and
// without regard to case, the QSL marker words removed, then every free-standing run of ASCII letters,
// digits and letters, upper-cased, each once, in order of appearance.
std::vector<std::string> candidates(std::string_view remarks, std::string_view filter = {});

// One working entry per row of the selection, in its order, with the draft's values.
Entries entries(const Selection& selection, const Draft& draft);

// The draft values of each row of a selection, in row order (nullptr where the draft holds none),
// looked up once for a caller that reads them several times; the draft must outlive them.
using RowDrafts = std::vector<const DraftValues*>;
RowDrafts row_drafts(const Selection& selection, DraftIndex& index);
// The working entries from each row's draft values looked up beforehand.
Entries entries_from(const Selection& selection, const RowDrafts& drafts);

// The contacts of the contest: the own callsign's rows of the given logs between the JST prefixes
// `start` and `end` (empty: unbounded), with `remarks` only those whose remarks contain it (any case).
// With `joint`, the logs of the own callsign's strict base callsign and of that base with "/8" are
// selected together, and the own callsign must be one of the two. Value and storage errors carry the
// message to show; nothing is written.
Selection select_logs(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                      std::string_view own, std::string_view start = {}, std::string_view end = {},
                      std::string_view remarks = {}, bool joint = false);

}  // namespace kavlo::contest
