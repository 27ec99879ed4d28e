#include "contest/working_entries.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "contest/base_call.h"
#include "contest/text_hash.h"
#include "interchange/exporting.h"
#include "interchange/ordered_tasks.h"
#include "store/kit/paths.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/logfile/qsl_marks.h"
#include "store/logfile/remarks_sections.h"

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

// The ids of a selection's bands and modes: a handful of short texts, looked up by their bytes packed
// into one word (texts of up to seven bytes), so that no row hashes or compares them as strings. Past
// its size it takes no more texts; those are numbered as any other.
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
    static constexpr std::size_t SLOTS = 64;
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

Entries::Entries() {
    // Ids 1 and 2 are the flags, 3 the empty text, 4 the row's own value; 0 no value.
    texts_ = {std::string_view(), "False", "True", std::string_view(), std::string_view()};
    plain_.assign(texts_.size(), 0);
    index_.resize(hash_table_size(1));
    const std::uint64_t h = text_hash({});
    std::size_t at = h & (index_.size() - 1);
    index_[at] = {static_cast<std::uint32_t>(h >> 32), EMPTY_ID};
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
      index_(other.index_) {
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
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = h & mask; index_[at].id != ABSENT_ID; at = (at + 1) & mask) {
        if (index_[at].tag == tag && texts_[index_[at].id] == text) return index_[at].id;
    }
    return std::nullopt;
}

void Entries::reserve_texts(std::size_t count) {
    texts_.reserve(texts_.size() + count);
    plain_.reserve(plain_.size() + count);
    const std::size_t slots = hash_table_size(texts_.size() + count);
    if (slots > index_.size()) rehash(slots);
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

void Entries::prefetch_slot(std::uint64_t hash) const { prefetch(&index_[hash & (index_.size() - 1)]); }

std::uint32_t Entries::intern_hashed(std::string_view text, std::uint64_t h, bool lasting) {
    std::size_t at = 0;
    if (const std::uint32_t held = find_slot(text, h, at); held != ABSENT_ID) return held;
    return add_text(text, h, at, lasting, plain_text(text));
}

std::uint32_t Entries::intern_log_text(std::string_view text, std::uint64_t h, bool plain) {
    std::size_t at = 0;
    if (const std::uint32_t held = find_slot(text, h, at); held != ABSENT_ID) return held;
    return add_text(text, h, at, true, plain);
}

std::uint32_t Entries::find_slot(std::string_view text, std::uint64_t h, std::size_t& at) {
    if (texts_.size() + 1 > index_.size() / 4 * 3) rehash(index_.size() * 2);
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
        // Pointer and size put in place one by one: copied whole, the view is stored in two halves and
        // read back as one, which waits on every store before it (the index's, anywhere in its table).
        texts_.emplace_back(text.data(), text.size());
    } else {
        owned_.emplace_back(text);
        owned_ids_.push_back(id);
        texts_.push_back(owned_.back());
    }
    index_[at] = {static_cast<std::uint32_t>(h >> 32), id};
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
    std::string work = text::nfkc(store::logfile::remarks_sections::primary(remarks));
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

namespace {

// What the entries take from one row's log fields, read on a helper thread: the call as a view with
// its hash and whether it is plain, and the band's and mode's short-text keys (0: read the text from
// the row again).
struct GatheredRow {
    const char* call = nullptr;
    std::uint32_t call_size = 0;
    bool call_plain = false;
    std::uint64_t call_hash = 0;
    std::uint64_t band_key = 0;
    std::uint64_t mode_key = 0;
};

// Rows a helper reads at a time: few enough that the blocks in flight stay in the caches between the
// helper that reads one and the thread that numbers it, many enough that handing them over costs
// little beside the reading.
constexpr std::size_t GATHER_ROWS = 8192;
// Two helpers read well ahead of the numbering; more only take cores from it and from the log reads.
constexpr std::size_t GATHER_THREADS = 2;

std::vector<GatheredRow> gather_rows(const std::vector<store::search::LogRow>& rows, std::size_t from,
                                     std::size_t to) {
    using store::logfile::QsoField;
    std::vector<GatheredRow> out(to - from);
    // The rows follow the contacts' times, which a log may hold a little out of order: the rows a
    // while ahead ask for their line entries, those a little ahead for their fields.
    constexpr std::size_t LINE_AHEAD = 32, FIELDS_AHEAD = 16;
    for (std::size_t i = from; i < to; ++i) {
        if (i + LINE_AHEAD < to) {
            const store::search::LogRow& ahead = rows[i + LINE_AHEAD];
            ahead.source().log.prefetch_line(static_cast<std::size_t>(ahead.line() - 1));
        }
        if (i + FIELDS_AHEAD < to) {
            const store::search::LogRow& ahead = rows[i + FIELDS_AHEAD];
            ahead.source().log.prefetch_fields(static_cast<std::size_t>(ahead.line() - 1));
        }
        const store::search::LogRow& row = rows[i];
        const std::string_view call = row.field(QsoField::call);
        GatheredRow& g = out[i - from];
        g.call = call.data();
        g.call_size = static_cast<std::uint32_t>(call.size());
        g.call_plain = plain_text(call);
        g.call_hash = text_hash(call);
        g.band_key = ShortTextIds::key(row.field(QsoField::band));
        g.mode_key = ShortTextIds::key(row.field(QsoField::mode));
    }
    return out;
}

}  // namespace

Entries entries_from(const Selection& selection, const RowDrafts& drafts) {
    using store::logfile::QsoField;
    Entries out;
    out.rows_ = &selection.rows;
    const std::size_t count = selection.rows.size();
    out.blocks_.reserve(count);
    out.columns_.reserve(count * Entries::COLUMNS);
    // Nearly every contact has a call of its own; bands and modes are few.
    out.reserve_texts(count);
    // One block per row with draft values: reserved once, so that growing never holds two copies.
    const auto with_values = static_cast<std::size_t>(
        std::count_if(drafts.begin(), drafts.end(), [](const DraftValues* v) { return v != nullptr; }));
    out.values_.reserve(with_values * KEY_COUNT);
    ShortTextIds short_ids;
    const auto short_id = [&](std::uint64_t key, std::size_t row, QsoField field) {
        std::uint32_t id = key == 0 ? ShortTextIds::NONE : short_ids.find(key);
        if (id == ShortTextIds::NONE) {
            id = out.intern(selection.rows[row].field(field), true);
            short_ids.add(key, id);
        }
        return id;
    };
    // Helpers read the rows' fields and hash their calls a block at a time, ahead of this thread, which
    // numbers them in row order (the ids follow the rows as they always have).
    const std::size_t blocks = (count + GATHER_ROWS - 1) / GATHER_ROWS;
    interchange::ordered_tasks::run_in_order<char>(
        blocks,
        [&](char&, std::size_t block) {
            const std::size_t from = block * GATHER_ROWS;
            return gather_rows(selection.rows, from, std::min(count, from + GATHER_ROWS));
        },
        [&](std::size_t block, const std::vector<GatheredRow>& gathered) {
            const std::size_t from = block * GATHER_ROWS;
            // The calls' slots are asked for a little ahead: nearly every call is new, and its slot is
            // anywhere in a table as large as the selection.
            constexpr std::size_t SLOT_AHEAD = 16;
            for (std::size_t k = 0; k < std::min(SLOT_AHEAD, gathered.size()); ++k)
                out.prefetch_slot(gathered[k].call_hash);
            for (std::size_t k = 0; k < gathered.size(); ++k) {
                if (k + SLOT_AHEAD < gathered.size()) out.prefetch_slot(gathered[k + SLOT_AHEAD].call_hash);
                const GatheredRow& g = gathered[k];
                const std::size_t i = from + k;
                // The log's texts live as long as the selection's rows: numbered as views into them.
                out.columns_.push_back(
                    out.intern_log_text(std::string_view(g.call, g.call_size), g.call_hash, g.call_plain));
                out.columns_.push_back(short_id(g.band_key, i, QsoField::band));
                out.columns_.push_back(short_id(g.mode_key, i, QsoField::mode));
                const DraftValues* values = drafts[i];
                if (values == nullptr) {
                    out.blocks_.push_back(Entries::NO_BLOCK);
                    continue;
                }
                out.add_draft_block(*values);
            }
        },
        GATHER_THREADS);
    return out;
}

void Entries::add_draft_block(const DraftValues& values) {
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
            id = intern(std::get<std::string>(value));
        }
    }
}

Selection select_logs(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                      std::string_view own, std::string_view start, std::string_view end,
                      std::string_view remarks, bool joint) {
    if (!joint) return sota_export::select(repo, paths, own, start, end, remarks);

    const std::string station = store::logfile::validate_station(sota_export::norm(own), "");
    std::string base;
    try {
        base = base_call(station);
    } catch (const std::invalid_argument&) {
        // No single base: the own callsign cannot be the base or its /8 either.
    }
    const std::string portable = base + "/8";
    if (base.empty() || (station != base && station != portable)) {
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
