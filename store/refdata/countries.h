#pragma once
// The country-prefix table: a CTY.DAT country file checked against its meta file, and the callsign
// look-up with the portable-suffix rules of Japanese practice. The results are hints for the operator.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavlo::store::refdata::countries {

inline constexpr std::string_view LOAD_FAILURE = "国名参照DBを読み込めません: ";
inline constexpr std::string_view DIGEST_MISMATCH = "DBと更新情報が一致しません。";

// One alias of the file with its record: the entity's name, the alias's overrides applied.
struct CountryRow {
    std::string country;        // the record's country name (renamed by the history in look-ups)
    std::string continent;      // the alias's "{XX}", else the record's continent
    std::string entity_prefix;  // the record's primary prefix: identifies the entity
    int cq = 0;                 // the alias's "(n)", else the record's CQ zone
    int itu = 0;                // the alias's "[n]", else the record's ITU zone
    std::string matched;        // the alias as written, "=" included, without override marks

    bool operator==(const CountryRow&) const = default;
};

// The row as the JSON object {country, continent, entity_prefix, cq, itu, matched}.
nlohmann::ordered_json to_json(const CountryRow& row);

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using RowTable = std::unordered_map<std::string, CountryRow, KeyHash, std::equal_to<>>;

class Countries {
  public:
    // Parses CTY.DAT text. std::invalid_argument: "CTY header" (a record without its nine parts),
    // "continent", a zone or coordinate that is no number, "CTY alias: " + the alias, "empty CTY".
    explicit Countries(std::string_view text);
    // A copy looks up in its own tables (the look-up indexes are made anew for them).
    Countries(const Countries& other);
    Countries& operator=(const Countries& other);
    Countries(Countries&&) noexcept = default;
    Countries& operator=(Countries&&) noexcept = default;

    // A copy of the row of the callsign, or nullopt. `when` is a date "YYYY-MM-DD" or a longer text
    // beginning with one; with a history the country is renamed to its name valid on that day (today
    // in JST when absent).
    std::optional<CountryRow> lookup(std::string_view call,
                                     std::optional<std::string_view> when = std::nullopt) const;
    // The row lookup() starts from, as the tables hold it (the record's own country name), or nullptr:
    // for callers that need only the entity and look up many calls.
    const CountryRow* find_row(std::string_view call) const;

    // Rows may be added to the tables after construction (look-ups then read the tables alone); none may
    // be removed, as the look-up indexes point at them.
    RowTable prefixes;    // prefix -> row (the first record listing a prefix wins)
    RowTable exact;       // exact callsign -> row
    std::string version;  // the meta file's version (set by load)

    // The country-history object, or null. Setting it prepares the renaming of the table's names.
    const nlohmann::ordered_json* history() const { return history_.get(); }
    void set_history(std::shared_ptr<const nlohmann::ordered_json> history);

  private:
    // One bit per hash of every key of a table (filled by the constructor), so that a look-up of a key
    // the table lacks (the longer prefixes tried for nearly every call) mostly stops in a few cached
    // words instead of the table's scattered nodes. Used only while the table keeps the size it had.
    // Also the length of the longest key by its first two characters, which bounds the leading parts
    // of a call worth trying (two for nearly every prefix of Japan).
    // With `by_hash`, the table's rows by the same hash in a flat open-addressed array (at most half
    // full), so that a key the filter lets through is found without the table's division and nodes.
    struct KeyBits {
        std::vector<std::uint64_t> words;
        int shift = 64;
        std::size_t keys = 0;
        std::vector<std::uint8_t> longest;
        struct Slot {
            std::uint64_t hash = 0;
            const RowTable::value_type* entry = nullptr;  // none: a free slot
        };
        std::vector<Slot> by_hash;
        int hashed_shift = 64;
        void fill(const RowTable& table, bool with_rows = false);
        // The row of `key`, whose hash is `hash` (key_bits_hash), or nullptr.
        const CountryRow* find(const RowTable& table, std::string_view key, std::uint64_t hash) const;
        bool may_hold(const RowTable& table, std::string_view key) const;
        // The same for the key's hash (key_bits_hash, or one step of it per character).
        bool may_hold_hashed(const RowTable& table, std::uint64_t hash) const;
        // The length of the longest key that can be a leading part of `text`.
        std::size_t reach(const RowTable& table, std::string_view text) const;
    };
    KeyBits prefix_bits_;
    KeyBits exact_bits_;
    std::shared_ptr<const nlohmann::ordered_json> history_;
    // For every country name of the tables: indices of the history's `names` rows that carry its key.
    std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>> name_rows_;
};

// The primary prefix of Japan, the entity whose calls are domestic.
inline constexpr std::string_view JAPAN = "JA";

// Whether the table places the callsign in Japan (a foreign prefix, a portable suffix abroad, the
// islands with an entity of their own and a call the table cannot read are not domestic).
bool domestic_call(const Countries& table, std::string_view call);

// The table of the data root: config/db/cty.dat with cty_meta.json of the same folder (the program's
// resource copy when the data root has no cty.dat), the meta's version and the country history.
// StorageError LOAD_FAILURE + the reason for every failure, DIGEST_MISMATCH when the file's SHA-256
// is not the meta's.
Countries load(const std::filesystem::path& root);

}  // namespace kavlo::store::refdata::countries
