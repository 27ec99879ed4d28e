/*
 * Finds the country row of a callsign from the CTY table and can rename the country to what it was
 * called on a given day. Loading checks the file against the digest in its meta file, parses it
 * into a table of exact calls and a table of prefixes, and attaches the name history. A lookup
 * prepares the call, tries it as an exact entry and then tries ever shorter leading parts among
 * the prefixes. Small indexes built from the tables spare most of the failing probes; they are
 * tied to the row count and step aside when it no longer fits.
 */
#include "store/refdata/countries.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/refdata/bundled_sync.h"
#include "store/refdata/country_history.h"
#include "store/storage/digest.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::countries {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
using namespace kavlo::store::storage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 7> CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

// The program's own copy of the reference data.
fs::path resource_db_folder() { return bundled_sync::source_folder(fs::path("config") / "db"); }

// The comparison is case-sensitive, so "as" is refused both in a header and in an alias mark.
bool is_continent(std::string_view s) {
    for (std::string_view c : CONTINENTS) {
        if (s == c) return true;
    }
    return false;
}

using dates::is_digit;
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_digit(c) || is_upper(c) || (c >= 'a' && c <= 'z'); }

// A whole number: optional sign and ASCII digits.
std::optional<int> whole_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return dates::to_int(s);
}

bool decimal_number(std::string_view s) { return Decimal::parse(s).has_value(); }

// The label in `what` goes into the exception text, so that a refused file tells which zone field
// was bad and what it held.
int header_zone(std::string_view field, const char* what) {
    const auto value = whole_number(field);
    if (!value) throw std::invalid_argument(std::string("CTY ") + what + ": " + std::string(field));
    return *value;
}

// Reads one alias ("=" optional, letters, digits and "/", then override marks) into `row` (whose
// header values it overrides) and returns its key; nullopt when the alias is not of that form.
std::optional<std::string_view> parse_alias(std::string_view alias, CountryRow& row, bool& exact) {
    std::size_t i = 0;
    // For example "=JA1ABC(25)[45]" sets exact, returns the key "JA1ABC" and puts 25 into row.cq
    // and 45 into row.itu; whatever is not overridden keeps the record's header value.
    exact = !alias.empty() && alias[0] == '=';
    if (exact) ++i;
    const std::size_t start = i;
    while (i < alias.size() && (is_alnum(alias[i]) || alias[i] == '/')) ++i;
    if (i == start) return std::nullopt;
    // The key is a view into the alias text and must be copied before that buffer is reused for
    // the next record.
    const std::string_view key = alias.substr(start, i - start);
    // The text up to `close`, from just after the opening mark at i.
    auto enclosed = [&](char close) -> std::optional<std::string_view> {
        // The search starts behind the opening mark, which matters for "~", where the opening and
        // closing marks are the same character. On success i moves past the closing mark, ready
        // for the next one.
        const std::size_t end = alias.find(close, i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view inner = alias.substr(i + 1, end - i - 1);
        i = end + 1;
        return inner;
    };
    auto all_digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s) {
            if (!is_digit(c)) return false;
        }
        return true;
    };
    // Marks may follow in any order. If one kind is repeated, the later value wins.
    while (i < alias.size()) {
        const char mark = alias[i];
        std::optional<std::string_view> inner;
        switch (mark) {
            case '(':
                inner = enclosed(')');
                if (!inner || !all_digits(*inner)) return std::nullopt;
                row.cq = *whole_number(*inner);
                break;
            case '[':
                inner = enclosed(']');
                if (!inner || !all_digits(*inner)) return std::nullopt;
                row.itu = *whole_number(*inner);
                break;
            // The coordinates must be two decimal numbers around a slash, but they are only
            // checked: a row has no use for them. The "~" mark below is treated in the same way.
            case '<': {
                inner = enclosed('>');
                if (!inner) return std::nullopt;
                const std::size_t slash = inner->find('/');
                if (slash == std::string_view::npos || !decimal_number(inner->substr(0, slash)) ||
                    !decimal_number(inner->substr(slash + 1))) {
                    return std::nullopt;
                }
                break;
            }
            case '{':
                inner = enclosed('}');
                if (!inner || !is_continent(*inner)) return std::nullopt;
                row.continent = std::string(*inner);
                break;
            case '~':
                inner = enclosed('~');
                if (!inner || !decimal_number(*inner)) return std::nullopt;
                break;
            default:
                return std::nullopt;
        }
    }
    return key;
}

// A Japanese callsign prefix: J followed by A to S, or 7 or 8 followed by J to N, then a digit.
bool japanese_prefix(std::string_view call) {
    // The length is tested first because three characters are read. "JA1ABC" and "7K1ABC" pass,
    // "JT1AB" does not, since T lies beyond S.
    if (call.size() < 3 || !is_digit(call[2])) return false;
    if (call[0] == 'J') return call[1] >= 'A' && call[1] <= 'S';
    if (call[0] == '7' || call[0] == '8') return call[1] >= 'J' && call[1] <= 'N';
    return false;
}

// Letters and digits in "/"-separated parts, with at least one letter and one digit.
bool callsign_shape(std::string_view call) {
    // part_open tells whether the current part already has a character. It makes an empty part
    // fail wherever it stands: "/JA1ABC", "JA1//P" and "JA1ABC/" are all refused, and so is empty
    // text. Lower-case letters fail as well, so the call has to be prepared beforehand.
    bool letter = false, digit = false, part_open = false;
    for (char c : call) {
        if (c == '/') {
            if (!part_open) return false;
            part_open = false;
        } else if (is_upper(c)) {
            letter = part_open = true;
        } else if (is_digit(c)) {
            digit = part_open = true;
        } else {
            return false;
        }
    }
    return part_open && letter && digit;
}

// The call trimmed and upper-cased, or nullopt for text that is not UTF-8.
std::optional<std::string> prepared_call(std::string_view call) {
    bool ascii = true;
    for (char c : call) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (!ascii) {
        // Validity is settled before the Unicode trim and upper-casing, which are needed only when
        // a non-ASCII byte occurs.
        if (!text::valid_utf8(call)) return std::nullopt;
        return text::to_upper(text::trim(call));
    }
    return text::ascii_upper(text::trim(call));
}

// ASCII without lower-case letters and without white space at either end: prepared_call would give
// it back unchanged.
bool plain_call(std::string_view call) {
    for (const char c : call) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
    }
    // Empty text counts as plain; find_row then refuses it by its shape.
    return call.empty() || (text::trim(call).size() == call.size());
}

using storage::digest::sha256_hex;

// The meta file's JSON; its parse failures are told in the user's terms, not the JSON reader's.
ordered_json meta_object(const std::string& bytes) {
    try {
        return json_text::parse(bytes);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("cty_meta.json をJSONとして読めません。");
    }
}

// The whole file; a missing file is a failure like any other.
std::string read_reference(const fs::path& path) {
    Snapshot snapshot = Snapshot::read(path);
    if (!snapshot.data) {
        throw fs::filesystem_error("cannot read", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return std::move(*snapshot.data);
}

}  // namespace

// The object keeps the order in which the keys are inserted, so the order of these lines is the
// order in the output.
ordered_json to_json(const CountryRow& row) {
    ordered_json out = ordered_json::object();
    out["country"] = row.country;
    out["continent"] = row.continent;
    out["entity_prefix"] = row.entity_prefix;
    out["cq"] = row.cq;
    out["itu"] = row.itu;
    // The table key that gave the row, with a leading "=" when it was an exact call.
    out["matched"] = row.matched;
    return out;
}

// Reads records ended by semicolons, each made of eight fields closed by colons and a
// comma-separated alias list. Any malformed part throws std::invalid_argument and no table comes
// into being. In "Japan: 25: 45: AS: 36.4: -138.4: -9.0: JA: JA,JE;" the fields are name, CQ zone,
// ITU zone, continent, latitude, longitude, time offset and entity prefix; "JA" and "JE" become
// two prefix rows.
Countries::Countries(std::string_view text) {
    // Every alias is followed by a comma or the record's semicolon: the tables are made once at about
    // their size instead of growing through their rehashes.
    const auto marks = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == ',' || c == ';'; }));
    const auto exact_marks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    exact.reserve(exact_marks);
    prefixes.reserve(marks > exact_marks ? marks - exact_marks : 0);
    std::size_t begin = 0;
    std::string aliases;
    // The "<=" lets text after the last semicolon be read as a record too; begin then lies beyond
    // the size and the loop ends. White space alone is skipped as an empty piece.
    while (begin <= text.size()) {
        std::size_t end = text.find(';', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text::trim(text.substr(begin, end - begin));
        begin = end + 1;
        if (piece.empty()) continue;

        std::array<std::string_view, 9> parts;
        std::size_t at = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t colon = piece.find(':', at);
            if (colon == std::string_view::npos) throw std::invalid_argument("CTY header");
            parts[k] = text::trim(piece.substr(at, colon - at));
            at = colon + 1;
        }
        parts[8] = text::trim(piece.substr(at));
        // Too few colons were refused in the loop above; one too many is refused here, so a
        // missing semicolon cannot merge two records unnoticed.
        if (parts[8].find(':') != std::string_view::npos) throw std::invalid_argument("CTY header");

        CountryRow record;
        record.country = std::string(parts[0]);
        if (!is_continent(parts[3])) throw std::invalid_argument("continent");
        record.continent = std::string(parts[3]);
        record.cq = header_zone(parts[1], "CQ zone");
        record.itu = header_zone(parts[2], "ITU zone");
        if (!decimal_number(parts[4])) throw std::invalid_argument("CTY latitude: " + std::string(parts[4]));
        if (!decimal_number(parts[5])) throw std::invalid_argument("CTY longitude: " + std::string(parts[5]));
        if (!decimal_number(parts[6]))
            throw std::invalid_argument("CTY time offset: " + std::string(parts[6]));
        // The skip comes after the field checks, so a malformed number refuses the file even in a
        // record that is not kept.
        if (!parts[7].empty() && parts[7].front() == '*') continue;  // not a DXCC entity
        record.entity_prefix = std::string(parts[7]);

        // Line breaks are dropped before the list is split, so an alias list may run over several
        // lines; spaces from the indentation are trimmed from each alias.
        aliases.clear();
        for (char c : parts[8]) {
            if (c != '\r' && c != '\n') aliases.push_back(c);
        }
        std::size_t from = 0;
        while (from <= aliases.size()) {
            std::size_t comma = aliases.find(',', from);
            if (comma == std::string::npos) comma = aliases.size();
            const std::string_view alias = text::trim(std::string_view(aliases).substr(from, comma - from));
            from = comma + 1;
            if (alias.empty()) continue;
            // Every alias starts from a fresh copy of the header values, so an override in one
            // alias does not reach its neighbours.
            CountryRow row = record;
            bool is_exact = false;
            const auto key = parse_alias(alias, row, is_exact);
            if (!key) throw std::invalid_argument("CTY alias: " + std::string(alias));
            row.matched.clear();
            if (is_exact) row.matched.push_back('=');
            // The key is stored without "="; the choice of table carries that meaning. try_emplace
            // leaves an existing key alone, so the first record in the file that lists a key keeps
            // it.
            row.matched.append(*key);
            (is_exact ? exact : prefixes).try_emplace(std::string(*key), std::move(row));
        }
    }
    // A text without a single prefix, an empty one included, is refused rather than giving a table
    // that finds next to nothing.
    if (prefixes.empty()) throw std::invalid_argument("empty CTY");
    // The indexes are filled once the tables are complete, since the prefix index points at the
    // table's entries. The exact table gets no slots because find_row searches it directly.
    prefix_bits_.fill(prefixes, true);
    exact_bits_.fill(exact);
}

// The prefix index holds pointers into the table it was filled from. It is therefore rebuilt over
// the copied tables; copied as it stands, it would point into the other object and dangle once
// that is gone.
Countries::Countries(const Countries& other)
    : prefixes(other.prefixes),
      exact(other.exact),
      version(other.version),
      history_(other.history_),
      name_rows_(other.name_rows_) {
    prefix_bits_.fill(prefixes, true);
    exact_bits_.fill(exact);
}

Countries& Countries::operator=(const Countries& other) {
    // The work is done on a separate copy first, so if copying throws, this object keeps its old
    // content.
    if (this != &other) {
        Countries copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

// FNV-1a, a character at a time, so that the hashes of every leading part of a text come in one pass;
// spread at the end so that the top bits carry it all.
constexpr std::uint64_t KEY_BITS_START = 0xcbf29ce484222325u;
// The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits of the state.
std::uint64_t key_bits_step(std::uint64_t state, char c) {
    return (state ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
}
// Works on a copy of the running state, so the hash of a shorter part can be taken and the same
// pass continued with the next character.
std::uint64_t key_bits_spread(std::uint64_t state) { return state * 0x9E3779B97F4A7C15u; }

// Callsign characters by number (digits, then letters), every other character as one more.
constexpr std::size_t KEY_CHARACTERS = 37;
// Digits give 0 to 9, letters 10 to 35, all others share 36. Sharing can only raise the longest
// length noted for a pair, so it never hides a key.
std::size_t key_character(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<std::size_t>(c - 'A') + 10;
    return KEY_CHARACTERS - 1;
}

// Must give the same value as the stepwise hashing in find_row; if the two differed, keys present
// in the table would be ruled out.
std::uint64_t key_bits_hash(std::string_view key) {
    std::uint64_t state = KEY_BITS_START;
    for (const char c : key) state = key_bits_step(state, c);
    return key_bits_spread(state);
}

}  // namespace

void Countries::KeyBits::fill(const RowTable& table, bool with_rows) {
    // Sixteen bits per key and two bits per key set: a key the table lacks finds both of its bits set
    // about once in seventy.
    int bits = 6;
    while ((std::size_t{1} << bits) < table.size() * 16) ++bits;
    // With 100 keys, 1600 bits are wanted, so bits becomes 11, shift 53, and the 2048 bits fill 32
    // words. The minimum of 6 bits gives an empty table one whole word.
    shift = 64 - bits;
    words.assign((std::size_t{1} << bits) / 64, 0);
    longest.assign(KEY_CHARACTERS * KEY_CHARACTERS, 0);
    // The row count at filling time. The readers compare it with the table's size and fall back to
    // slower ways when rows have come or gone since.
    keys = table.size();
    by_hash.clear();
    std::size_t mask = 0;
    // The slots number a power of two and at least twice the keys: 100 keys get 256. At least half
    // stay empty, which ends every probe in find, and the mask can replace a modulo.
    if (with_rows) {
        int hashed_bits = 4;
        while ((std::size_t{1} << hashed_bits) < table.size() * 2) ++hashed_bits;
        hashed_shift = 64 - hashed_bits;
        by_hash.assign(std::size_t{1} << hashed_bits, Slot{});
        mask = by_hash.size() - 1;
    }
    // One walk over the table's nodes fills all three.
    for (const auto& entry : table) {
        const std::string& key = entry.first;
        const std::uint64_t h = key_bits_hash(key);
        // The two positions come from the top bits of the hash and from the equally long group
        // just below them.
        for (const std::uint64_t at : {h >> shift, (h << bits) >> shift})
            words[at / 64] |= std::uint64_t{1} << (at % 64);
        if (key.size() >= 2) {
            // Keeps the longest key length for each pair of first characters. J is 19 and A is 10,
            // so keys starting with "JA" share cell 19 * 37 + 10 = 713. Keys of one character have
            // no cell, which reach allows for.
            std::uint8_t& most = longest[key_character(key[0]) * KEY_CHARACTERS + key_character(key[1])];
            most = static_cast<std::uint8_t>(
                std::max<std::size_t>(most, std::min<std::size_t>(key.size(), 255)));
        }
        if (with_rows) {
            std::size_t at = static_cast<std::size_t>(h >> hashed_shift);
            while (by_hash[at].entry) at = (at + 1) & mask;
            // The full hash is stored with the entry so that find can pass over most foreign slots
            // without comparing text.
            by_hash[at] = {h, &entry};
        }
    }
}

const CountryRow* Countries::KeyBits::find(const RowTable& table, std::string_view key,
                                           std::uint64_t hash) const {
    // Without slots, or with a changed row count, the table itself is asked; the answer is the
    // same, only slower.
    if (by_hash.empty() || table.size() != keys) {
        const auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    }
    const std::size_t mask = by_hash.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash >> hashed_shift);; at = (at + 1) & mask) {
        const Slot& slot = by_hash[at];
        // Filling put each key into the first free slot from its starting place, so an empty slot
        // proves that the key is not there.
        if (!slot.entry) return nullptr;
        if (slot.hash == hash && slot.entry->first == key) return &slot.entry->second;
    }
}

// Returns the longest leading length worth trying. If the longest key starting with "JA" has 3
// characters, "JA1ABC" gives 3 instead of 6.
std::size_t Countries::KeyBits::reach(const RowTable& table, std::string_view text) const {
    if (text.size() < 2 || longest.empty() || table.size() != keys) return text.size();
    const std::size_t most = longest[key_character(text[0]) * KEY_CHARACTERS + key_character(text[1])];
    // A key of 255 characters or more is counted as 255: try the whole text.
    return most >= 255 ? text.size() : std::min(text.size(), std::max<std::size_t>(most, 1));
}

bool Countries::KeyBits::may_hold(const RowTable& table, std::string_view key) const {
    return may_hold_hashed(table, key_bits_hash(key));
}

// False means the key is certainly not in the table; true means only that it may be, and a real
// search has to follow. An unfilled or outdated index answers true, so that it rules out nothing.
bool Countries::KeyBits::may_hold_hashed(const RowTable& table, std::uint64_t h) const {
    if (words.empty() || table.size() != keys) return true;
    const int bits = 64 - shift;
    for (const std::uint64_t at : {h >> shift, (h << bits) >> shift}) {
        if (!((words[at / 64] >> (at % 64)) & 1u)) return false;
    }
    return true;
}

// Prepares, for each country name in the tables, the numbers of the history rows that concern it,
// so that lookup need not search the whole history. Null or a history without a "names" array
// leaves the index empty. It has to be called after the tables are filled to cover their rows.
void Countries::set_history(std::shared_ptr<const ordered_json> history) {
    history_ = std::move(history);
    name_rows_.clear();
    if (!history_ || !history_->is_object()) return;
    const auto names = history_->find("names");
    if (names == history_->end() || !names->is_array()) return;
    // Keys of every canonical name and alias -> the rows carrying them, in row order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const ordered_json& row = (*names)[i];
        if (!row.is_object()) continue;
        std::vector<std::string> keys;
        if (const auto canonical = row.find("canonical"); canonical != row.end() && canonical->is_string()) {
            keys.push_back(country_history::key(canonical->get_ref<const std::string&>()));
        }
        if (const auto aliases = row.find("aliases"); aliases != row.end() && aliases->is_array()) {
            for (const auto& alias : *aliases) {
                if (alias.is_string())
                    keys.push_back(country_history::key(alias.get_ref<const std::string&>()));
            }
        }
        for (const std::string& k : keys) {
            auto& rows = by_key[k];
            // A row whose canonical name and alias give the same key would otherwise be listed
            // twice; comparing with the last number is enough, as rows are visited in rising
            // order.
            if (rows.empty() || rows.back() != i) rows.push_back(i);
        }
    }
    auto index = [&](const RowTable& table) {
        for (const auto& [prefix, row] : table) {
            // Many prefixes share one country, so each name is looked up once. A name unknown to
            // the history still gets an entry with an empty list, which lookup tells apart from a
            // missing one.
            if (name_rows_.find(row.country) != name_rows_.end()) continue;
            const auto found = by_key.find(country_history::key(row.country));
            name_rows_.emplace(row.country,
                               found == by_key.end() ? std::vector<std::size_t>{} : found->second);
        }
    };
    index(prefixes);
    index(exact);
}

// Returns a pointer into the tables, or null when the call gives no sure country; the pointer is
// good only as long as that row stays in place. The order matters: an exact entry can answer for
// calls that the rules further down would refuse.
const CountryRow* Countries::find_row(std::string_view raw) const {
    // A call already trimmed and upper-cased ASCII (as the scans pass it) is read where it stands.
    std::optional<std::string> prepared;
    // `call` may come to view the text held in `prepared`, which is why that is declared outside
    // the branch.
    std::string_view call = raw;
    if (!plain_call(raw)) {
        prepared = prepared_call(raw);
        if (!prepared) return nullptr;
        call = *prepared;
    }
    if (!callsign_shape(call)) return nullptr;
    // Calls from ships at sea and aircraft say nothing about a country by their prefix, so they
    // are refused even before the exact table is asked.
    if (call.ends_with("/MM") || call.ends_with("/AM")) return nullptr;
    if (exact_bits_.may_hold(exact, call)) {
        if (const auto it = exact.find(call); it != exact.end()) return &it->second;
    }
    // JD1 is shared by more than one entity, so the prefix cannot decide; such a call is answered
    // by the exact table above or not at all.
    if (call.starts_with("JD1") || call.find("/JD1") != std::string_view::npos) return nullptr;

    std::string_view base = call;
    if (const std::size_t slash = call.rfind('/'); slash != std::string_view::npos) {
        base = call.substr(0, slash);
        const std::string_view suffix = call.substr(slash + 1);
        // A call with two or more slashes can only be found as an exact entry.
        if (base.find('/') != std::string_view::npos) return nullptr;
        bool accepted = suffix == "P" || suffix == "QRP";
        // A suffix of digits alone is accepted after a Japanese call, where the country stays the
        // same: "JA1ABC/3" is looked up as "JA1ABC". "W1AW/3" is refused, while "W1AW/P" is looked
        // up as "W1AW".
        if (!accepted && japanese_prefix(base)) {
            accepted = true;
            for (char c : suffix) {
                if (!is_digit(c)) accepted = false;
            }
        }
        if (!accepted) return nullptr;
    }
    // The longest leading part of the base that is a prefix of the table.
    const std::size_t reach = prefix_bits_.reach(prefixes, base);
    std::array<std::uint64_t, 24> hashes;  // hashes[n - 1]: the hash of the first n characters
    // One pass hashes up to 24 leading parts on the stack; longer parts are hashed on their own in
    // the loop below.
    const std::size_t hashed = std::min(reach, hashes.size());
    std::uint64_t state = KEY_BITS_START;
    for (std::size_t n = 0; n < hashed; ++n) {
        state = key_bits_step(state, base[n]);
        hashes[n] = key_bits_spread(state);
    }
    // Going from long to short makes the most specific prefix win: with "JA" and "J" both in the
    // table, "JA1ABC" gets the row of "JA".
    for (std::size_t n = reach; n > 0; --n) {
        const std::string_view prefix = base.substr(0, n);
        const std::uint64_t hash = n <= hashed ? hashes[n - 1] : key_bits_hash(prefix);
        if (!prefix_bits_.may_hold_hashed(prefixes, hash)) continue;
        if (const CountryRow* row = prefix_bits_.find(prefixes, prefix, hash)) return row;
    }
    return nullptr;
}

std::optional<CountryRow> Countries::lookup(std::string_view call,
                                            std::optional<std::string_view> when) const {
    const CountryRow* found = find_row(call);
    if (!found) return std::nullopt;
    // The name may be replaced below, so the work is done on a copy and the table row keeps its
    // own name.
    CountryRow row = *found;
    if (history_) {
        const auto names = history_->find("names");
        const auto rows = name_rows_.find(row.country);
        // No entry also occurs when the history has no usable "names" array. An entry with an
        // empty list means that the history knows nothing of this country, and the table's name
        // stands.
        if (rows == name_rows_.end()) {
            // A row added to the tables after the history was set: no prepared index.
            row.country = country_history::historic_name(row.country, when, *history_);
        } else if (!rows->second.empty()) {
            // Only the first ten characters, the date as in "2024-03-05", are compared; a time
            // behind them is ignored. Without `when`, today's date in Japan counts.
            const std::string day = when ? std::string(when->substr(0, 10)) : country_history::today_jst();
            // The first row in history order that yields a name for the day wins; if none does,
            // the name from the table stays.
            for (std::size_t i : rows->second) {
                if (auto name = country_history::period_name((*names)[i], day)) {
                    row.country = std::move(*name);
                    break;
                }
            }
        }
    }
    return row;
}

// Uses the row as it stands in the table, without the name history. A call that cannot be placed
// counts as not domestic.
bool domestic_call(const Countries& table, std::string_view call) {
    const CountryRow* row = table.find_row(call);
    return row && row->entity_prefix == JAPAN;
}

Countries load(const fs::path& root) {
    try {
        fs::path folder = root / "config" / "db";
        // The presence of cty.dat alone decides, and both files then come from the same folder, so
        // a local table is never paired with the shipped meta file.
        if (!fs::exists(folder / "cty.dat")) folder = resource_db_folder();
        const std::string bytes = read_reference(folder / "cty.dat");
        const ordered_json meta = meta_object(read_reference(folder / "cty_meta.json"));
        if (!meta.is_object())
            throw std::invalid_argument("cty_meta.json がJSONオブジェクトではありません。");
        const auto digest = meta.find("sha256");
        if (digest == meta.end() || !digest->is_string()) {
            throw std::invalid_argument("cty_meta.json に sha256 がありません。");
        }
        const auto version = meta.find("version");
        if (version == meta.end() || !version->is_string()) {
            throw std::invalid_argument("cty_meta.json に version がありません。");
        }
        // The digest is taken over the raw bytes before parsing and ties the version in the meta
        // file to exactly this table.
        if (sha256_hex(bytes) != digest->get_ref<const std::string&>()) {
            throw std::invalid_argument(std::string(DIGEST_MISMATCH));
        }
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                throw std::invalid_argument("cty.dat にASCII以外の文字があります。");
        }
        Countries table(bytes);
        table.version = version->get<std::string>();
        // The history is loaded by the data root, independently of which folder supplied the
        // table; an exception from it fails the whole load.
        table.set_history(std::make_shared<const ordered_json>(country_history::load_history(root)));
        return table;
    } catch (const std::exception& e) {
        // Whatever standard exception arises above, from file access to parsing, reaches the
        // caller as one StorageError with the cause appended.
        throw StorageError(std::string(LOAD_FAILURE) + e.what());
    }
}

}  // namespace kavlo::store::refdata::countries
