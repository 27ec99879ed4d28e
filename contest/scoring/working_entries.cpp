#include "contest/scoring/working_entries.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "contest/scoring/base_call.h"
#include "contest/scoring/text_hash.h"
#include "interchange/exporting.h"
#include "store/kit/paths.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/logfile/own_remarks.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;
namespace sota_export = interchange::sota_export;
using store::kit::Regex;

// A run of ASCII letters, digits and letters standing free: no letter or digit of any script, "_",
// ".", "/", ":", "+" or "-" on either side (so 12-34, 1/2 and 東京10 hold no candidate).
const Regex& candidate_regex() {
    static const Regex regex(R"((?<![\w./:+\-])[A-Za-z]*[0-9]+[A-Za-z]*(?![\w./:+\-]))");
    return regex;
}

// Each code point's case folding, so that a literal filter is found without regard to case.
std::vector<std::pair<std::size_t, std::string>> folded_code_points(std::string_view s) {
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (cp < 0x80) {
            out.emplace_back(start, std::string(1, static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp)));
        } else {
            out.emplace_back(start, text::casefold(s.substr(start, pos - start)));
        }
    }
    return out;
}

// Every occurrence of `needle`, compared case-folded, replaced by one space. The filter is text the
// operator typed: it is matched literally, never read as a pattern.
std::string blank_literal(std::string_view haystack, std::string_view needle) {
    const std::string folded_needle = text::casefold(needle);
    if (folded_needle.empty()) return std::string(haystack);
    const auto points = folded_code_points(haystack);
    std::string out;
    std::size_t i = 0;
    while (i < points.size()) {
        std::string joined;
        std::size_t j = i;
        while (j < points.size() && joined.size() < folded_needle.size()) {
            joined += points[j].second;
            if (folded_needle.compare(0, joined.size(), joined) != 0) break;
            ++j;
        }
        if (joined == folded_needle) {
            out += ' ';
            i = j;
            continue;
        }
        const std::size_t end = i + 1 < points.size() ? points[i + 1].first : haystack.size();
        out.append(haystack.substr(points[i].first, end - points[i].first));
        ++i;
    }
    return out;
}

// The ids of a selection's bands and modes, and of the draft's short values: a few short texts, looked
// up by their bytes packed into one word (texts of up to seven bytes), so that no row hashes or
// compares them as strings. Past half its slots it takes no more texts; those are numbered as any
// other.
template <std::size_t SLOTS = 64>
class ShortTextIds {
  public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // The text's key, or 0 for a text too long for one.
    static std::uint64_t key(std::string_view text) {
        if (text.size() > 7) return 0;
        std::uint64_t k = 0;
        for (const char c : text) k = (k << 8) | static_cast<unsigned char>(c);
        return (k << 8) | (text.size() + 1);
    }
    std::uint32_t find(std::uint64_t key) const {
        for (std::size_t at = hash_mix(key) % SLOTS;; at = (at + 1) % SLOTS) {
            if (slots_[at].first == key) return slots_[at].second;
            if (slots_[at].first == 0) return NONE;
        }
    }
    void add(std::uint64_t key, std::uint32_t id) {
        if (key == 0 || used_ >= SLOTS / 2) return;
        std::size_t at = hash_mix(key) % SLOTS;
        while (slots_[at].first != 0) at = (at + 1) % SLOTS;
        slots_[at] = {key, id};
        ++used_;
    }

  private:
    std::array<std::pair<std::uint64_t, std::uint32_t>, SLOTS> slots_{};
    std::size_t used_ = 0;
};

// Where a draft value goes, by its name's number: "received" is the exchange; area, prefix, country
// and continent stay absent when empty. A draft's other names (the frequency, ...) are the submission
// writers' own. The own callsign, date, time, call, band and mode are always the row's.
struct DraftSlot {
    bool used = false;
    Key key = Key::own;
    bool unless_empty = false;
};
constexpr std::array<DraftSlot, draft_names::KNOWN_COUNT> draft_slots() {
    namespace n = draft_names;
    std::array<DraftSlot, n::KNOWN_COUNT> slots{};
    const auto put = [&](n::Known name, Key key, bool unless_empty = false) {
        slots[name] = {true, key, unless_empty};
    };
    put(n::area, Key::area, true);
    put(n::checklog, Key::checklog);
    put(n::communication, Key::communication);
    put(n::contest_band, Key::contest_band);
    put(n::continent, Key::continent, true);
    put(n::country, Key::country, true);
    put(n::cq_entity, Key::cq_entity);
    put(n::his_grid, Key::his_grid);
    put(n::island, Key::island);
    put(n::my_grid, Key::my_grid);
    put(n::operator_birthdate, Key::operator_birthdate);
    put(n::operator_name, Key::operator_name);
    put(n::operator_yl, Key::operator_yl);
    put(n::other_station, Key::other_station);
    put(n::own_location, Key::own_location);
    put(n::prefix, Key::prefix, true);
    put(n::qso_power, Key::qso_power);
    put(n::received, Key::exchange);
    put(n::remote_mode, Key::remote_mode);
    put(n::rst_received, Key::rst_received);
    put(n::rst_sent, Key::rst_sent);
    put(n::sent, Key::sent);
    put(n::tx, Key::tx);
    return slots;
}
constexpr std::array<DraftSlot, draft_names::KNOWN_COUNT> DRAFT_SLOTS = draft_slots();

// ASCII, visible at both ends, no lower-case letter: trimming and upper-casing leave it as it is.
bool plain_text(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u >= 'a' && u <= 'z')) return false;
    }
    return static_cast<unsigned char>(s.front()) > 0x20 && static_cast<unsigned char>(s.back()) > 0x20;
}

bool empty_text(const Value& v) {
    return std::holds_alternative<std::string>(v) && std::get<std::string>(v).empty();
}

}  // namespace

std::optional<Key> key_of(std::string_view name) {
    const auto it = std::find(KEY_NAMES.begin(), KEY_NAMES.end(), name);
    if (it == KEY_NAMES.end()) return std::nullopt;
    return static_cast<Key>(it - KEY_NAMES.begin());
}

std::optional<std::string> value_text(const ValueView& v) {
    switch (v.kind) {
        case ValueView::Kind::absent:
            return std::nullopt;
        case ValueView::Kind::flag:
            return std::string(v.flag ? "True" : "False");
        case ValueView::Kind::text:
            break;
    }
    return std::string(v.text);
}

std::string entry_as_text(const Entries& entries, std::size_t i, Key key) {
    if (i >= entries.size()) return {};
    return value_text(entries.get(i, key)).value_or(std::string());
}

std::string entry_text_value(const Entries& entries, std::size_t i, Key key) {
    if (i >= entries.size()) return {};
    const ValueView v = entries.get(i, key);
    return v.kind == ValueView::Kind::text ? std::string(v.text) : std::string();
}

Entries::Entries() {
    // Ids 1 and 2 are the flags, 3 the empty text, 4 the row's own value; 0 no value.
    texts_ = {std::string_view(), "False", "True", std::string_view(), std::string_view()};
    plain_.assign(texts_.size(), 0);
    index_.resize(hash_table_size(1));
    const std::uint64_t h = text_hash({});
    std::size_t at = h & (index_.size() - 1);
    index_[at] = {static_cast<std::uint32_t>(h >> 32), EMPTY_ID};
    indexed_ = 1;
}

Entries::Entries(const Entries& other)
    : rows_(other.rows_),
      blocks_(other.blocks_),
      values_(other.values_),
      columns_(other.columns_),
      texts_(other.texts_),
      plain_(other.plain_),
      owned_(other.owned_),
      owned_ids_(other.owned_ids_),
      index_(other.index_),
      indexed_(other.indexed_),
      call_index_(other.call_index_),
      numbered_rows_(other.numbered_rows_) {
    // The index holds ids only; the copied texts are viewed where this copy holds them.
    for (std::size_t k = 0; k < owned_.size(); ++k) texts_[owned_ids_[k]] = owned_[k];
}

Entries& Entries::operator=(const Entries& other) {
    if (this != &other) {
        Entries copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::optional<std::uint32_t> Entries::text_id(std::string_view text) const {
    const std::uint64_t h = text_hash(text);
    if (const std::uint32_t id = indexed_id(text, h); id != ABSENT_ID) return id;
    return numbered_call(text, h);
}

std::optional<std::uint32_t> Entries::numbered_call(std::string_view text, std::uint64_t h) const {
    if (call_index_.empty()) return std::nullopt;
    const std::vector<std::uint64_t>& table = call_index_;
    const std::uint64_t tag = h >> 32;
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = table[at];
        if (slot == 0) return std::nullopt;
        if ((slot >> 32) != tag) continue;
        const std::size_t row = static_cast<std::uint32_t>(slot) - 1;
        // A call first seen on a row not numbered yet has no id yet either.
        if (row >= numbered_rows_) continue;
        if ((*rows_)[row].field(store::logfile::QsoField::call) != text) continue;
        return columns_[row * COLUMNS];
    }
}

void Entries::rehash(std::size_t slots) {
    std::vector<Slot> old(slots);
    old.swap(index_);
    const std::size_t mask = index_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.id == ABSENT_ID) continue;
        std::size_t at = text_hash(texts_[slot.id]) & mask;
        while (index_[at].id != ABSENT_ID) at = (at + 1) & mask;
        index_[at] = slot;
    }
}

std::uint32_t Entries::intern(std::string_view text, bool lasting) {
    return intern_hashed(text, text_hash(text), lasting);
}

std::uint32_t Entries::intern_hashed(std::string_view text, std::uint64_t h, bool lasting) {
    std::size_t at = 0;
    if (const std::uint32_t held = find_slot(text, h, at); held != ABSENT_ID) return held;
    if (const std::optional<std::uint32_t> call = numbered_call(text, h)) return *call;
    return add_text(text, h, at, lasting, plain_text(text));
}

std::uint32_t Entries::indexed_id(std::string_view text, std::uint64_t h) const {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = h & mask; index_[at].id != ABSENT_ID; at = (at + 1) & mask) {
        if (index_[at].tag == tag && texts_[index_[at].id] == text) return index_[at].id;
    }
    return ABSENT_ID;
}

std::uint32_t Entries::find_slot(std::string_view text, std::uint64_t h, std::size_t& at) {
    if (indexed_ + 1 > index_.size() / 4 * 3) rehash(index_.size() * 2);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = index_.size() - 1;
    for (at = h & mask; index_[at].id != ABSENT_ID; at = (at + 1) & mask) {
        if (index_[at].tag == tag && texts_[index_[at].id] == text) return index_[at].id;
    }
    return ABSENT_ID;
}

std::uint32_t Entries::add_text(std::string_view text, std::uint64_t h, std::size_t at, bool lasting,
                                bool plain) {
    const auto id = static_cast<std::uint32_t>(texts_.size());
    plain_.push_back(plain ? 1 : 0);
    if (lasting) {
        texts_.push_back(text);
    } else {
        owned_.emplace_back(text);
        owned_ids_.push_back(id);
        texts_.push_back(owned_.back());
    }
    index_[at] = {static_cast<std::uint32_t>(h >> 32), id};
    ++indexed_;
    return id;
}

void Entries::push_value(const Value& value) {
    if (const bool* flag = std::get_if<bool>(&value)) {
        values_.push_back(*flag ? TRUE_ID : FALSE_ID);
    } else {
        values_.push_back(intern(std::get<std::string>(value)));
    }
}

void Entries::push_value(const std::optional<Value>& value) {
    if (value) {
        push_value(*value);
    } else {
        values_.push_back(ABSENT_ID);
    }
}

void Entries::open_block() { blocks_.push_back(static_cast<std::uint32_t>(values_.size() / KEY_COUNT)); }

void Entries::push_back(const Entry& entry) {
    open_block();
    for (const auto& value : entry) push_value(value);
    const std::size_t block = values_.size() - KEY_COUNT;
    for (const Key key : {Key::call, Key::band, Key::mode})
        columns_.push_back(values_[block + static_cast<std::size_t>(key)]);
}

ValueView Entries::get(std::size_t index, Key key) const {
    const std::uint32_t id = value_id(index, key);
    if (id == ROW_ID) {
        const store::search::LogRow& row = (*rows_)[index];
        using store::logfile::QsoField;
        const auto text = [](std::string_view v) { return ValueView{ValueView::Kind::text, false, v}; };
        switch (key) {
            case Key::own:
                return text(row.own());
            case Key::rst_sent:
                return text(row.field(QsoField::sent));
            case Key::rst_received:
                return text(row.field(QsoField::received));
            case Key::date:
                return text(row.field(QsoField::date));
            case Key::time:
                return text(row.field(QsoField::time));
            default:
                break;
        }
        return {};
    }
    if (id == ABSENT_ID) return {};
    if (id == FALSE_ID || id == TRUE_ID) return {ValueView::Kind::flag, id == TRUE_ID, {}};
    return {ValueView::Kind::text, false, texts_[id]};
}

Entry Entries::at(std::size_t index) const {
    Entry entry;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const ValueView v = get(index, static_cast<Key>(k));
        if (v.kind == ValueView::Kind::flag) entry[k] = v.flag;
        if (v.kind == ValueView::Kind::text) entry[k] = std::string(v.text);
    }
    return entry;
}

std::vector<std::string> candidates(std::string_view remarks, std::string_view filter) {
    std::string work = text::nfkc(store::logfile::own_remarks(remarks));
    if (!filter.empty()) work = blank_literal(work, text::nfkc(filter));
    work = store::logfile::qsl_marks::blank_markers(work);
    std::vector<std::string> found;
    for (const auto& match : candidate_regex().find_all(work)) {
        std::string run = text::ascii_upper(match[0]);
        if (std::find(found.begin(), found.end(), run) == found.end()) found.push_back(std::move(run));
    }
    return found;
}

RowDrafts row_drafts(const Selection& selection, DraftIndex& index) {
    RowDrafts out(selection.rows.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = index.find(selection.rows[i]);
    return out;
}

Entries entries(const Selection& selection, const Draft& draft) {
    DraftIndex index(draft);
    return entries_from(selection, row_drafts(selection, index));
}

Entries entries_from(const Selection& selection, const RowDrafts& drafts) {
    Entries out;
    Entries::build(selection, drafts, out);
    return out;
}

template <class TextId>
void Entries::add_draft_block(const DraftValues& values, TextId&& text_id) {
    // The values of an entry without a draft, then each draft value in its key's place.
    open_block();
    const std::size_t block = values_.size();
    values_.insert(values_.end(), std::begin(ROW_ENTRY), std::end(ROW_ENTRY));
    const std::size_t column = columns_.size() - COLUMNS;
    for (const Key key : {Key::call, Key::band, Key::mode})
        values_[block + static_cast<std::size_t>(key)] =
            columns_[column + static_cast<std::size_t>(column_of(key))];
    for (const auto& [name, value] : values) {
        if (!name.known()) continue;
        const DraftSlot* slot = &DRAFT_SLOTS[name.id()];
        if (!slot->used) continue;
        std::uint32_t& id = values_[block + static_cast<std::size_t>(slot->key)];
        if (slot->unless_empty && empty_text(value)) {
            id = ABSENT_ID;
        } else if (const bool* flag = std::get_if<bool>(&value)) {
            id = *flag ? TRUE_ID : FALSE_ID;
        } else {
            id = text_id(std::string_view(std::get<std::string>(value)));
        }
    }
}

void Entries::build(const Selection& selection, const RowDrafts& drafts, Entries& out) {
    using store::logfile::QsoField;
    out.rows_ = &selection.rows;
    const std::size_t count = selection.rows.size();
    out.blocks_.reserve(count);
    out.columns_.reserve(count * Entries::COLUMNS);
    // Nearly every contact has a call of its own; bands and modes are few.
    out.texts_.reserve(count + 64);
    out.plain_.reserve(count + 64);
    // One block per row with draft values: reserved once, so that growing never holds two copies.
    const auto with_values = static_cast<std::size_t>(
        std::count_if(drafts.begin(), drafts.end(), [](const DraftValues* v) { return v != nullptr; }));
    out.values_.reserve(with_values * KEY_COUNT);
    if (count == 0) return;
    // The calls have a table of their own, sized once for every row (see `numbered_call`).
    out.call_index_.assign(hash_table_size(count), 0);
    const std::size_t mask = out.call_index_.size() - 1;

    ShortTextIds<> short_ids;
    const auto short_id = [&](std::string_view text) {
        const std::uint64_t key = ShortTextIds<>::key(text);
        std::uint32_t id = key == 0 ? ShortTextIds<>::NONE : short_ids.find(key);
        if (id == ShortTextIds<>::NONE) {
            id = out.intern(text, true);
            short_ids.add(key, id);
        }
        return id;
    };
    // The draft's values are mostly a few short texts (reports, numbers), each met on many rows.
    ShortTextIds<1024> short_draft_ids;
    const auto draft_text_id = [&](std::string_view text) {
        const std::uint64_t key = ShortTextIds<>::key(text);
        std::uint32_t id = key == 0 ? ShortTextIds<>::NONE : short_draft_ids.find(key);
        if (id == ShortTextIds<>::NONE) {
            id = out.intern(text);
            short_draft_ids.add(key, id);
        }
        return id;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const store::search::LogRow& row = selection.rows[i];
        const std::string_view call_text = row.field(QsoField::call);
        const std::uint64_t hash = text_hash(call_text);
        const std::uint64_t tag = hash >> 32;
        // A call seen on an earlier row takes that row's id; the first row with a call notes itself.
        std::uint32_t call = Entries::ABSENT_ID;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = out.call_index_[at];
            if (slot == 0) {
                out.call_index_[at] = (tag << 32) | (i + 1);
                break;
            }
            const auto held = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && selection.rows[held].field(QsoField::call) == call_text) {
                call = out.columns_[std::size_t{held} * Entries::COLUMNS];
                break;
            }
        }
        if (call == Entries::ABSENT_ID) {
            // The first row with this call: the text may have come before as a band, a mode or a draft
            // value, which the index holds; else it is new. The log's texts live as long as the
            // selection's rows: numbered as views into them.
            call = out.indexed_id(call_text, hash);
            if (call == Entries::ABSENT_ID) {
                call = static_cast<std::uint32_t>(out.texts_.size());
                out.texts_.push_back(call_text);
                out.plain_.push_back(plain_text(call_text) ? 1 : 0);
            }
        }
        out.columns_.push_back(call);
        out.numbered_rows_ = i + 1;
        out.columns_.push_back(short_id(row.field(QsoField::band)));
        out.columns_.push_back(short_id(row.field(QsoField::mode)));
        const DraftValues* values = drafts[i];
        if (values == nullptr) {
            out.blocks_.push_back(Entries::NO_BLOCK);
            continue;
        }
        out.add_draft_block(*values, draft_text_id);
    }
}

Selection select_logs(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                      std::string_view own, std::string_view start, std::string_view end,
                      std::string_view remarks, bool joint) {
    if (!joint) return sota_export::select(repo, paths, own, start, end, remarks);

    const std::string station = store::logfile::validate_station(sota_export::norm(own), "");
    // No single base is its own refusal, before the base-or-/8 check.
    const std::string base = base_call(station);
    const std::string portable = base + "/8";
    if (station != base && station != portable) {
        throw std::invalid_argument("胆振日高の統合元は基本コール又は/8です。");
    }
    auto [sessions, rows] = interchange::exporting::select_rows(
        repo, paths, sota_export::minute_boundary(start, false), sota_export::minute_boundary(end, true));
    // The rows of one log share its own callsign: each log's is compared once.
    const std::string* checked = nullptr;
    for (const auto& row : rows) {
        if (&row.own() == checked) continue;
        if (row.own() != base && row.own() != portable) {
            throw std::invalid_argument("異なる基本コール又は/8以外のログを統合できません。");
        }
        checked = &row.own();
    }
    if (!remarks.empty()) {
        const std::string needle = text::casefold(remarks);
        std::erase_if(rows, [&](const auto& row) {
            return text::casefold(row.field(store::logfile::QsoField::remarks)).find(needle) ==
                   std::string::npos;
        });
    }
    if (rows.empty()) throw std::invalid_argument("条件に一致する交信がありません。");
    return Selection{std::move(sessions), std::move(rows)};
}

}  // namespace kavlo::contest
