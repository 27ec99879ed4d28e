#include "contest/scoring/scoring.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/compiled_condition.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/multiplier_sets.h"
#include "contest/scoring/text_hash.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace {

namespace text = store::kit::text;

using detail::fail;
using detail::upper_family;

std::string upper(std::string_view s) { return text::to_upper(s); }

using detail::trimmed_upper;

ScoreRow failed_row(std::string reason) {
    ScoreRow row;
    row.reason = std::move(reason);
    return row;
}

using compiled::digit_run;
using compiled::is_group;

bool evaluate(const Document& node, const FieldValues& values, int depth) {
    if (depth > MAX_CONDITION_DEPTH) fail("条件の入れ子は12段までです。");
    if (is_group(node)) {
        const bool all = node.contains("all");
        const Document& items = node.begin().value();
        if (!items.is_array()) fail("AND/ORの条件は配列です。");
        for (const Document& item : items) {
            if (evaluate(item, values, depth + 1) != all) return !all;
        }
        return all;
    }
    keys(node, {"field", "op", "value"}, "条件");
    const Document& field_node = node["field"];
    const Document& op_node = node["op"];
    if (!field_node.is_string() || !op_node.is_string() ||
        std::find(FIELDS.begin(), FIELDS.end(), field_node.get_ref<const std::string&>()) == FIELDS.end()) {
        fail("未対応の条件項目・比較方法です。");
    }
    const std::string& field = field_node.get_ref<const std::string&>();
    const std::string& op = op_node.get_ref<const std::string&>();
    const Document& wanted = node["value"];
    if (field == "length" || field == "digits_length") {
        const std::optional<std::string> exchange = values("exchange");
        if (!exchange) fail("判定情報が未設定です: " + field);
        const auto count =
            static_cast<std::int64_t>(text::length(field == "length" ? *exchange : digits(*exchange)));
        if (!wanted.is_number_integer()) fail("桁数条件は0以上の整数と数値比較で指定してください。");
        if (wanted.is_number_unsigned() &&
            wanted.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return op == "ne" || op == "le";
        }
        const auto n = wanted.get<std::int64_t>();
        if (op == "eq") return count == n;
        if (op == "ne") return count != n;
        if (op == "ge") return count >= n;
        if (op == "le") return count <= n;
        fail("桁数条件は0以上の整数と数値比較で指定してください。");
    }
    const std::optional<std::string> value = values(field);
    if (!value) fail("判定情報が未設定です: " + field);
    if (!wanted.is_string()) fail("文字条件は文字列と文字比較で指定してください。");
    const std::string have = upper(*value);
    const std::string want = upper(wanted.get_ref<const std::string&>());
    if (op == "eq") return have == want;
    if (op == "ne") return have != want;
    if (op == "starts") return have.starts_with(want);
    if (op == "in") {
        std::string_view rest = want;
        while (true) {
            const std::size_t comma = rest.find(',');
            if (text::trim(rest.substr(0, comma)) == have) return true;
            if (comma == std::string_view::npos) return false;
            rest.remove_prefix(comma + 1);
        }
    }
    fail("文字条件は文字列と文字比較で指定してください。");
}

}  // namespace

std::string digits(std::string_view s) { return std::string(digit_run(s)); }

bool matches(const Document& condition, const FieldValues& values) { return evaluate(condition, values, 0); }

// ---- the schema-1 engine -------------------------------------------------------------------------

// The engine's parts are the types of ScoreSteps::Engine's members, which the header declares: a
// member's type may not be local to one file, so they have a namespace of their own.
namespace schema1 {

using compiled::Condition;
using compiled::work_field;
using compiled::WorkField;

using detail::trimmed_upper_view;
using detail::upper_view;

// The entries' texts trimmed and upper-cased, as ids: the id of the entries' own text when it has
// that form already or the entries hold it, else an id past theirs for a text held here. Equal folded
// texts have equal ids. A flag folds as "TRUE" or "FALSE"; each id is folded once per run.

class FoldedTexts {
  public:
    static constexpr std::uint32_t UNSET = 0xFFFFFFFF;

    void reset(const Entries& entries) {
        entries_ = &entries;
        base_ = static_cast<std::uint32_t>(entries.id_count());
        memo_.assign(base_, UNSET);
        local_.clear();
        local_ids_.clear();
    }
    // The folded id of an entry's value id (not ABSENT_ID or ROW_ID).
    std::uint32_t operator()(std::uint32_t id) {
        if (entries_->plain(id)) return id;
        std::uint32_t& memo = memo_[id];
        if (memo == UNSET) memo = fold(id);
        return memo;
    }
    std::string_view text(std::uint32_t folded) const {
        return folded < base_ ? entries_->id_text(folded) : std::string_view(local_[folded - base_]);
    }
    // Every folded id is below this.
    std::size_t id_bound() const { return base_ + local_.size(); }

  private:
    const Entries* entries_ = nullptr;
    std::uint32_t base_ = 0;
    std::vector<std::uint32_t> memo_;  // by the entries' id
    std::deque<std::string> local_;    // the folded texts the entries do not hold
    std::unordered_map<std::string_view, std::uint32_t> local_ids_;
    std::string storage_;

    std::uint32_t fold(std::uint32_t id) {
        const std::string_view raw = entries_->id_text(id);
        const std::string_view folded = trimmed_upper_view(storage_, raw);
        const bool text_id = id >= Entries::EMPTY_ID;
        if (text_id && folded.size() == raw.size() && folded.data() == raw.data()) return id;
        if (const std::optional<std::uint32_t> held = entries_->text_id(folded)) return *held;
        const auto found = local_ids_.find(folded);
        if (found != local_ids_.end()) return found->second;
        const auto made = static_cast<std::uint32_t>(base_ + local_.size());
        local_.emplace_back(folded);
        local_ids_.emplace(local_.back(), made);
        return made;
    }
};

// One entry's values with their ids: call, band, mode, exchange and continent folded, area, prefix and
// country as they stand (read when a condition or an extraction asks for them). A value's text is
// looked up only when something reads it: most runs compare ids alone.
struct Work {
    static constexpr std::uint8_t UNREAD = 0, ABSENT = 1, NUMBERED = 2, PRESENT = 3;
    const Entries* entries = nullptr;
    const FoldedTexts* folded = nullptr;
    std::size_t index = 0;
    std::array<std::string_view, 8> values;
    std::array<std::uint32_t, 8> ids{};
    std::array<std::uint8_t, 8> state{};
    std::string scratch;  // a value upper-cased for a comparison

    // The id of a value (read from the entry when not yet read); false when the entry has none.
    bool numbered(WorkField f, std::uint32_t& id) {
        const auto i = static_cast<std::size_t>(f);
        if (state[i] == UNREAD) {
            // Area, prefix or country: the value as it stands.
            const Key key = f == WorkField::area     ? Key::area
                            : f == WorkField::prefix ? Key::prefix
                                                     : Key::country;
            const std::uint32_t raw = entries->value_id(index, key);
            if (raw == Entries::ABSENT_ID) {
                state[i] = ABSENT;
            } else {
                state[i] = PRESENT;
                values[i] = entries->id_text(raw);
                ids[i] = raw;
            }
        }
        id = ids[i];
        return state[i] != ABSENT;
    }
    const std::string_view* get(WorkField f) {
        if (f == WorkField::none) return nullptr;
        const auto i = static_cast<std::size_t>(f);
        std::uint32_t id = 0;
        if (!numbered(f, id)) return nullptr;
        if (state[i] == NUMBERED) {
            values[i] = folded->text(id);
            state[i] = PRESENT;
        }
        return &values[i];
    }
    // The text of a value that was filled.
    std::string_view text(WorkField f) const { return folded->text(id(f)); }
    std::uint32_t id(WorkField f) const { return ids[static_cast<std::size_t>(f)]; }

    // Reads entry i: a missing call, band or mode, or a continent of none of the seven, fails.
    void fill(const Entries& all, std::size_t i, FoldedTexts& folding) {
        entries = &all;
        folded = &folding;
        index = i;
        state.fill(UNREAD);
        const auto put = [&](WorkField f, std::uint32_t id) {
            const auto n = static_cast<std::size_t>(f);
            ids[n] = id;
            state[n] = NUMBERED;
        };
        const std::uint32_t exchange = all.value_id(i, Key::exchange);
        put(WorkField::exchange, exchange == Entries::ABSENT_ID ? Entries::EMPTY_ID : folding(exchange));
        // A required value: a text that is not blank.
        const auto required = [&](WorkField f, Key key, std::string_view name) {
            const std::uint32_t id = all.value_id(i, key);
            const std::uint32_t f_id = id < Entries::EMPTY_ID ? Entries::EMPTY_ID : folding(id);
            if (f_id == Entries::EMPTY_ID) fail(std::string(name) + "が未設定です。");
            put(f, f_id);
        };
        required(WorkField::call, Key::call, "call");
        required(WorkField::band, Key::band, "band");
        required(WorkField::mode, Key::mode, "mode");
        const std::uint32_t continent = all.value_id(i, Key::continent);
        if (continent == Entries::ABSENT_ID) {
            state[static_cast<std::size_t>(WorkField::continent)] = ABSENT;
            return;
        }
        const std::uint32_t id = folding(continent);
        static constexpr std::string_view CONTINENTS[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
        if (std::find(std::begin(CONTINENTS), std::end(CONTINENTS), folding.text(id)) ==
            std::end(CONTINENTS)) {
            fail("大陸はAF/AN/AS/EU/NA/OC/SAで指定してください。");
        }
        put(WorkField::continent, id);
    }

    // The value upper-cased: the value itself when it has nothing to change.
    std::string_view upper(std::string_view value) {
        if (text::is_ascii(value) &&
            std::none_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            return value;
        }
        scratch = text::to_upper(value);
        return scratch;
    }
};

// A condition judged once per distinct value when every leaf of it reads the same value: its outcome,
// or its failure, then depends on that value alone, which the value's id stands for.
class MemoCondition {
  public:
    MemoCondition() = default;
    explicit MemoCondition(Condition condition) : condition_(std::move(condition)) {
        bool mixed = false;
        read_field(condition_, field_, mixed);
        if (mixed) field_ = WorkField::none;
    }

    bool operator()(Work& w) {
        std::uint32_t id = 0;
        if (field_ == WorkField::none) return condition_(w);
        // Slot 0: no value; a value's id one past.
        const std::size_t slot = w.numbered(field_, id) ? std::size_t{id} + 1 : 0;
        if (slot >= outcomes_.size())
            outcomes_.resize(std::max<std::size_t>(slot + 1, w.folded->id_bound() + 1), UNKNOWN);
        std::uint32_t& outcome = outcomes_[slot];
        if (outcome == UNKNOWN) {
            try {
                outcome = condition_(w) ? MET : UNMET;
            } catch (const std::invalid_argument& failure) {
                outcome = FAILED | static_cast<std::uint32_t>(failures_.size());
                failures_.emplace_back(failure.what());
            }
        }
        if ((outcome & FAILED) != 0) fail(failures_[outcome & ~FAILED]);
        return outcome == MET;
    }

  private:
    static constexpr std::uint32_t UNKNOWN = 0xFFFFFFFF, FAILED = 0x80000000, UNMET = 0, MET = 1;
    Condition condition_;
    WorkField field_ = WorkField::none;  // none: reads several values, or none at all
    std::vector<std::uint32_t> outcomes_;
    std::vector<std::string> failures_;

    static void read_field(const Condition& c, WorkField& field, bool& mixed) {
        if (c.kind == Condition::Kind::leaf && c.field != WorkField::none) {
            if (field != WorkField::none && field != c.field) mixed = true;
            field = c.field;
        }
        for (const Condition& item : c.items) read_field(item, field, mixed);
    }
};

// Distinct texts numbered in order of first sight, each held once (the rows that carry it get a copy);
// an open-addressing table of (hash tag, id).
class TextIds {
  public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    // The id of `text`, numbered when new.
    std::uint32_t id(std::string_view text) {
        if (texts_.size() + 1 > slots_.size() / 4 * 3) grow();
        const std::uint64_t h = text_hash(text);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.id == NONE) {
                slot = {tag, static_cast<std::uint32_t>(texts_.size())};
                texts_.emplace_back(text);
                return slot.id;
            }
            if (slot.tag == tag && texts_[slot.id] == text) return slot.id;
        }
    }
    const std::string& text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = NONE;
    };
    std::vector<Slot> slots_;
    std::vector<std::string> texts_;

    void grow() {
        std::vector<Slot> old(hash_table_size(texts_.size() * 2 + 1));
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < texts_.size(); ++id) {
            const std::uint64_t h = text_hash(texts_[id]);
            std::size_t at = h & mask;
            while (slots_[at].id != NONE) at = (at + 1) & mask;
            slots_[at] = {static_cast<std::uint32_t>(h >> 32), id};
        }
    }
};

}  // namespace schema1

namespace {
// The texts every run shares.
const std::string& fixed_text(int which) {
    static const std::string TEXTS[] = {std::string("通常点"), std::string("重複"), std::string("新規"),
                                        std::string("既出"), std::string("手動モード")};
    return TEXTS[which];
}
enum FixedText { ORDINARY, DUPLICATE, FRESH, SEEN, MANUAL };
}  // namespace

struct ScoreSteps::Engine {
    using Condition = schema1::Condition;
    using TextIds = schema1::TextIds;
    using Work = schema1::Work;
    using WorkField = schema1::WorkField;
    enum class Kind : std::uint8_t { off, whole, digits, slice, registered };
    static Kind kind_of(const std::string& name) {
        return name == "off"          ? Kind::off
               : name == "digits"     ? Kind::digits
               : name == "slice"      ? Kind::slice
               : name == "registered" ? Kind::registered
                                      : Kind::whole;
    }
    enum Family : std::uint8_t { PHONE, CW, DIGITAL, NO_FAMILY, UNKNOWN };
    static constexpr std::uint32_t NONE = TextIds::NONE;

    struct Extraction {
        std::optional<schema1::MemoCondition> when;  // registered rules only
        std::string source;
        WorkField field = WorkField::none;
        Kind kind = Kind::whole;
        std::size_t start = 0;
        std::size_t length = 0;
        // The outcome by the source value's id (Work::id): unknown, a token id, or FAILED | the index
        // of the failure's message.
        std::vector<std::uint32_t> outcomes;
    };
    static constexpr std::uint32_t UNKNOWN_OUTCOME = 0xFFFFFFFF, FAILED = 0x80000000;
    // Points are summed in millionths as whole numbers while the sum stays within the decimals' digits
    // (then no decimal sum on the way could have overflowed), and as decimals from the first contact
    // that would leave them; the totals are the same exact values either way.
    static constexpr std::int64_t UNIT_SCALE = 6;
    static constexpr std::int64_t MAX_UNITS = 999'999'999'999'999'999;
    struct Points {
        Decimal value;
        std::int64_t units = -1;  // the value in millionths, or -1 for a value that has none
        Points() : units(0) {}
        explicit Points(Decimal v) : value(v) {
            const std::optional<std::int64_t> whole =
                v.sign() >= 0 ? v.scaled(UNIT_SCALE).to_int64() : std::nullopt;
            units = whole && *whole <= MAX_UNITS ? *whole : -1;
        }
    };
    struct Band {
        Decimal points;          // the sum, once it is no longer held in units
        std::int64_t units = 0;  // the sum in millionths, while `in_units`
        bool in_units = true;
        std::int64_t tokens = 0;       // distinct tokens of the band
        std::vector<bool> token_seen;  // by token id
        Decimal sum() const {
            return in_units ? Decimal(units).scaled(-static_cast<int>(UNIT_SCALE)) : points;
        }
    };

    Document rule;  // the engine's own copy
    Points phone, cw, digital;
    std::vector<std::pair<schema1::MemoCondition, Points>> conditions;
    bool duplicates = false, by_mode = false;
    Kind multi1_kind = Kind::off;
    bool per_band = false;
    Extraction plain;
    std::vector<Extraction> registered;
    std::string multi2_kind;
    Decimal multi2_value;
    schema1::MemoCondition multi2_condition;
    bool qualifier = false;  // multi2 counts bands or contacts
    bool band_sum = false;

    // Call, band and mode by their folded ids (FoldedTexts), tokens by their own; the per-band state
    // in order of the bands' first scored contact.
    schema1::FoldedTexts folded;
    TextIds token_ids;
    std::vector<std::string> token_failures;  // the messages of the extractions that failed
    std::vector<std::uint8_t> families;       // by mode id
    std::vector<std::uint32_t> band_place;    // by band id: index into bands, or NONE
    std::vector<Band> bands;
    std::vector<bool> band_qualifies;  // by band id
    std::size_t qualifying_bands = 0;
    std::int64_t qualifying = 0;
    // The contacts seen, for duplicates: by call id the last one seen (band NONE: none yet), linked to
    // the call's earlier ones, which are held apart (few calls come again).
    struct Seen {
        std::uint32_t band = NONE;
        std::uint32_t mode = NONE;
        std::uint32_t previous = NONE;  // index into earlier_seen, or NONE
    };
    std::vector<Seen> last_seen;  // by call id
    std::vector<Seen> earlier_seen;
    std::size_t band_tokens = 0;      // distinct (band, token) pairs
    std::vector<bool> token_counted;  // by token id, when the multiplier is not per band
    std::size_t counted_tokens = 0;
    // The reasons "条件 n" by condition, and those with " / マルチ抽出 m" as they occur.
    std::vector<std::string> condition_reasons;
    std::unordered_map<std::uint64_t, std::string> extraction_reasons;
    Score score;
    std::size_t next = 0;
    // Storage reused from entry to entry.
    Work work;
    std::string token_text;

    explicit Engine(Document validated) : rule(std::move(validated)) {
        const Document& points = rule["points"];
        phone = Points(decimal(points["phone"]));
        cw = Points(decimal(points["cw"]));
        digital = Points(decimal(points["digital"]));
        for (const Document& entry : rule["conditions"]) {
            conditions.emplace_back(schema1::MemoCondition(Condition::compile(entry["when"], 0)),
                                    Points(decimal(entry["points"])));
            condition_reasons.emplace_back("条件 " + std::to_string(conditions.size()));
        }
        duplicates = rule["duplicate"]["enabled"].get<bool>();
        by_mode = rule["duplicate"]["by_mode"].get<bool>();
        const Document& m1 = rule["multi1"];
        multi1_kind = kind_of(m1["kind"].get<std::string>());
        per_band = m1["per_band"].get<bool>();
        plain = {std::nullopt,
                 "exchange",
                 WorkField::exchange,
                 multi1_kind,
                 m1["start"].get<std::size_t>(),
                 m1["length"].get<std::size_t>(),
                 {}};
        if (multi1_kind == Kind::registered) {
            for (const Document& r : m1["rules"]) {
                const std::string source = r["source"].get<std::string>();
                registered.push_back({schema1::MemoCondition(Condition::compile(r["when"], 0)),
                                      source,
                                      schema1::work_field(source),
                                      kind_of(r["kind"].get<std::string>()),
                                      r["start"].get<std::size_t>(),
                                      r["length"].get<std::size_t>(),
                                      {}});
            }
        }
        const Document& m2 = rule["multi2"];
        multi2_kind = m2["kind"].get<std::string>();
        multi2_value = decimal(m2["value"]);
        multi2_condition = schema1::MemoCondition(Condition::compile(m2["condition"], 0));
        qualifier = multi2_kind == "bands" || multi2_kind == "qsos";
        band_sum = rule["formula"] == "band_sum";
    }

    // Ready for the entries: their texts folded afresh, the contacts seen sized for every entry (nearly
    // every one adds one).
    void prepare(const Entries& entries) { folded.reset(entries); }

    std::uint8_t family_of(std::uint32_t mode) {
        if (mode >= families.size())
            families.resize(std::max<std::size_t>(mode + 1, folded.id_bound()), UNKNOWN);
        if (families[mode] == UNKNOWN) {
            const std::optional<std::string_view> f = upper_family(folded.text(mode));
            families[mode] = !f ? NO_FAMILY : *f == "phone" ? PHONE : *f == "cw" ? CW : DIGITAL;
        }
        return families[mode];
    }

    // The token of an extraction, as a view into the entry or into token_text.
    std::string_view token(const Extraction& x, std::string_view source) {
        if (text::trim(source).empty()) fail("マルチ抽出元が空欄です: " + x.source);
        const std::string_view value = schema1::trimmed_upper_view(token_text, source);
        if (x.kind == Kind::digits) return digit_run(value);
        if (x.kind == Kind::slice) {
            if (text::is_ascii(value)) {
                if (value.size() < x.start + x.length) fail("抽出位置がナンバーの範囲を超えます。");
                return value.substr(x.start, x.length);
            }
            const std::u32string chars = text::to_u32(value);
            if (chars.size() < x.start + x.length) fail("抽出位置がナンバーの範囲を超えます。");
            token_text = text::from_u32(std::u32string_view(chars).substr(x.start, x.length));
            return token_text;
        }
        return value;
    }

    // The token id of an extraction from this entry; a failure as the extraction gives it. Each
    // distinct source value is extracted once per run.
    std::uint32_t token_id(Extraction& x) {
        const std::string_view* source = work.get(x.field);
        if (source == nullptr) fail("マルチ抽出元が空欄です: " + x.source);
        const std::uint32_t id = work.id(x.field);
        if (id >= x.outcomes.size())
            x.outcomes.resize(std::max<std::size_t>(id + 1, folded.id_bound()), UNKNOWN_OUTCOME);
        std::uint32_t& outcome = x.outcomes[id];
        if (outcome == UNKNOWN_OUTCOME) {
            try {
                outcome = token_ids.id(token(x, *source));
            } catch (const std::invalid_argument& failure) {
                outcome = FAILED | static_cast<std::uint32_t>(token_failures.size());
                token_failures.emplace_back(failure.what());
            }
        }
        if ((outcome & FAILED) != 0) fail(token_failures[outcome & ~FAILED]);
        return outcome;
    }

    void entry(const Entries& entries, std::size_t i) {
        Work& w = work;
        w.fill(entries, i, folded);
        const std::uint32_t mode = w.id(WorkField::mode);
        const std::uint8_t fam = family_of(mode);
        if (fam == NO_FAMILY) fail("未分類のモード: " + std::string(w.text(WorkField::mode)));
        const std::uint32_t band = w.id(WorkField::band);
        const std::uint32_t call = w.id(WorkField::call);

        // Only a run that looks for duplicates reads the contacts seen.
        bool duplicate = false;
        if (duplicates) {
            if (call >= last_seen.size())
                last_seen.resize(std::max<std::size_t>(call + 1, folded.id_bound()));
            const Seen& last = last_seen[call];
            if (last.band != NONE) {
                duplicate = last.band == band && (!by_mode || last.mode == mode);
                for (std::uint32_t s = last.previous; !duplicate && s != NONE; s = earlier_seen[s].previous) {
                    duplicate = earlier_seen[s].band == band && (!by_mode || earlier_seen[s].mode == mode);
                }
            }
        }

        Points points = fam == PHONE ? phone : fam == CW ? cw : digital;
        const std::string* reason = &fixed_text(ORDINARY);
        std::size_t reason_number = 0;  // the condition that gave the points, from 1
        if (duplicate) {
            points = Points();
            reason = &fixed_text(DUPLICATE);
        } else {
            for (std::size_t n = 0; n < conditions.size(); ++n) {
                if (conditions[n].first(w)) {
                    points = conditions[n].second;
                    reason = &condition_reasons[n];
                    reason_number = n + 1;
                    break;
                }
            }
        }

        bool with_token = false;
        std::uint32_t t = 0;
        if (points.value.sign() > 0 && multi1_kind != Kind::off) {
            Extraction* x = &plain;
            if (multi1_kind == Kind::registered) {
                x = nullptr;
                for (std::size_t n = 0; n < registered.size(); ++n) {
                    if ((*registered[n].when)(w)) {
                        x = &registered[n];
                        reason = &extraction_reason(reason_number, n + 1);
                        break;
                    }
                }
                if (x == nullptr) fail("一致するマルチ抽出ルールがありません。");
            }
            t = token_id(*x);
            with_token = true;
        }
        const bool qualifies = points.value.sign() > 0 && qualifier && multi2_condition(w);

        // Everything that may fail is done; the sum is formed before any state changes.
        if (band >= band_place.size()) {
            band_place.resize(band + 1, NONE);
            band_qualifies.resize(band + 1, false);
        }
        const std::uint32_t place = band_place[band];
        const Band* held = place == NONE ? nullptr : &bands[place];
        const std::int64_t held_units = held == nullptr ? 0 : held->units;
        const bool in_units = (held == nullptr || held->in_units) && points.units >= 0 &&
                              held_units <= MAX_UNITS - points.units;
        const Decimal subtotal =
            in_units ? Decimal{} : (held == nullptr ? Decimal{} : held->sum()) + points.value;

        if (duplicates && !duplicate) {
            Seen& last = last_seen[call];
            std::uint32_t previous = NONE;
            if (last.band != NONE) {
                previous = static_cast<std::uint32_t>(earlier_seen.size());
                earlier_seen.push_back(last);
            }
            last = {band, mode, previous};
        }
        if (place == NONE) {
            band_place[band] = static_cast<std::uint32_t>(bands.size());
            bands.push_back({});
        }
        Band& b = bands[band_place[band]];
        if (in_units) {
            b.units += points.units;
        } else {
            b.in_units = false;
            b.points = subtotal;
        }
        ScoreRow& row = score.rows.emplace_back();
        row.points = points.value;
        row.reason = *reason;
        if (with_token) {
            if (t >= b.token_seen.size()) b.token_seen.resize(std::max<std::size_t>(t + 1, token_ids.size()));
            const bool new_in_band = !b.token_seen[t];
            if (new_in_band) {
                b.token_seen[t] = true;
                ++b.tokens;
                ++band_tokens;
            }
            bool fresh = new_in_band;
            if (!per_band) {
                if (t >= token_counted.size()) token_counted.resize(t + 1, false);
                fresh = !token_counted[t];
                if (fresh) {
                    token_counted[t] = true;
                    ++counted_tokens;
                }
            }
            row.multiplier_judgement = fixed_text(fresh ? FRESH : SEEN);
            row.multi = token_ids.text(t);
        }
        if (qualifies) {
            if (!band_qualifies[band]) {
                band_qualifies[band] = true;
                ++qualifying_bands;
            }
            ++qualifying;
        }
    }

    // Scores entry i: a failure of the entry becomes its row and a problem.
    void scored(const Entries& entries, std::size_t i) {
        try {
            entry(entries, i);
        } catch (const std::invalid_argument& failure) {
            score.rows.push_back(failed_row(failure.what()));
            score.problems.push_back(std::to_string(i + 1) + "行目: " + failure.what());
        } catch (const std::overflow_error&) {
            score.rows.push_back(failed_row(std::string(SCORE_OVERFLOW_MESSAGE)));
            score.problems.push_back(std::to_string(i + 1) + "行目: " + std::string(SCORE_OVERFLOW_MESSAGE));
        }
    }

    // "{reason} / マルチ抽出 {m}", made once for each pair that occurs.
    const std::string& extraction_reason(std::size_t condition, std::size_t m) {
        std::string& made = extraction_reasons[(std::uint64_t{condition} << 32) | m];
        if (made.empty()) {
            made = (condition == 0 ? fixed_text(ORDINARY) : condition_reasons[condition - 1]) +
                   " / マルチ抽出 " + std::to_string(m);
        }
        return made;
    }

    void finish() {
        Decimal points;
        Decimal base;
        for (const Band& band : bands) {
            const Decimal sum = band.sum();
            points += sum;
            if (band_sum) base += multi1_kind == Kind::off ? sum : sum * band.tokens;
        }
        score.points = points;
        score.multi1 =
            multi1_kind == Kind::off ? 1 : static_cast<std::int64_t>(per_band ? band_tokens : counted_tokens);
        if (multi2_kind == "off") {
            score.multi2 = Decimal(1);
        } else if (multi2_kind == "fixed") {
            score.multi2 = multi2_value;
        } else if (multi2_kind == "bands") {
            score.multi2 = Decimal(static_cast<std::int64_t>(qualifying_bands));
        } else {
            score.multi2 = Decimal(qualifying);
        }
        if (!band_sum) base = points * score.multi1;
        if (score.problems.empty()) score.total = base * score.multi2;
    }
};

struct ScoreSteps::Extended {
    Document rule;  // with the calendar applied
    bool with_event = false;
    std::optional<SetSteps> steps;
    std::vector<std::string> problems;
    std::optional<EventCategory> category;
};

ScoreSteps::ScoreSteps(const Document& rule, const Entries& entries, const Document* context)
    : entries_(&entries), context_(context) {
    // Checked where it stands, so that no unchecked tree is ever copied; the failure waits for the
    // first step, where callers expect it.
    try {
        validate_working(rule);
    } catch (const std::invalid_argument& e) {
        failure_ = e.what();
        return;
    }
    rule_ = std::make_unique<Document>(rule);
}
ScoreSteps::ScoreSteps(const Document& rule, const Entries& entries, const Document* context,
                       const Rescoring& marks)
    : ScoreSteps(rule, entries, context) {
    rescoring_ = marks;
}
ScoreSteps::~ScoreSteps() = default;
ScoreSteps::ScoreSteps(ScoreSteps&&) noexcept = default;
ScoreSteps& ScoreSteps::operator=(ScoreSteps&&) noexcept = default;

std::variant<std::size_t, Score> ScoreSteps::step() {
    if (done_) throw std::logic_error("the scoring run has ended");
    try {
        return advance();
    } catch (const std::invalid_argument& e) {
        // The run ends where it failed: what it had half made goes, and every later step gives the same
        // failure instead of going on from a state the failure left behind.
        failure_ = e.what();
        rule_.reset();
        engine_.reset();
        extended_.reset();
        throw;
    } catch (...) {
        done_ = true;
        engine_.reset();
        extended_.reset();
        throw;
    }
}

std::variant<std::size_t, Score> ScoreSteps::advance() {
    if (!engine_ && !extended_) {
        if (failure_) fail(*failure_);
        Document checked = std::move(*rule_);
        rule_.reset();
        if (checked["schema"] == 2) {
            extended_ = std::make_unique<Extended>();
            Extended& x = *extended_;
            std::optional<Document> calendar = working_rule(checked, context_);
            x.rule = calendar ? std::move(*calendar) : std::move(checked);
            x.with_event = x.rule.contains("event");
            if (x.with_event) {
                Prepared prepared = prepare(x.rule, *entries_, context_, rescoring_ ? &*rescoring_ : nullptr);
                x.problems = std::move(prepared.problems);
                x.category = std::move(prepared.category);
                x.steps.emplace(x.rule, std::move(prepared.rows), true);
            } else {
                WorkingRows rows;
                rows.resize(entries_->size());
                EntryTexts texts(*entries_);
                for (std::size_t i = 0; i < entries_->size(); ++i) texts.fill(rows[i], i);
                x.steps.emplace(x.rule, std::move(rows), false);
            }
        } else {
            engine_ = std::make_unique<Engine>(std::move(checked));
            engine_->score.rows.reserve(entries_->size());
            engine_->prepare(*entries_);
        }
    }
    if (extended_) {
        Extended& x = *extended_;
        auto result = x.steps->step();
        if (std::holds_alternative<std::size_t>(result)) return result;
        Score& done = std::get<Score>(result);
        if (x.with_event) {
            try {
                finish(done, x.steps->rows(), x.category, std::move(x.problems), x.steps->summary());
            } catch (const std::overflow_error&) {
                fail(std::string(SCORE_OVERFLOW_MESSAGE));
            }
        }
        done_ = true;
        // The rows, tables and texts of the run are let go: the result no longer needs them.
        extended_.reset();
        return result;
    }
    Engine& e = *engine_;
    const std::size_t total = entries_->size();
    while (e.next < total) {
        const std::size_t i = e.next++;
        e.scored(*entries_, i);
        if (e.next % STEP == 0) return e.next;
    }
    try {
        e.finish();
    } catch (const std::overflow_error&) {
        fail(std::string(SCORE_OVERFLOW_MESSAGE));
    }
    done_ = true;
    Score result = std::move(e.score);
    engine_.reset();
    return result;
}

ScoreSteps score_steps(const Document& rule, const Entries& entries, const Document* context) {
    return ScoreSteps(rule, entries, context);
}

Score score(const Document& rule, const Entries& entries, const Document* context) {
    ScoreSteps steps(rule, entries, context);
    while (true) {
        auto result = steps.step();
        if (Score* done = std::get_if<Score>(&result)) return std::move(*done);
    }
}

Score score_rescored(const Document& rule, const Entries& entries, const Document& context,
                     const Rescoring& marks) {
    ScoreSteps steps(rule, entries, &context, marks);
    while (true) {
        auto result = steps.step();
        if (Score* done = std::get_if<Score>(&result)) return std::move(*done);
    }
}

Score manual_score(const Entries& entries) {
    Score s;
    s.rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ScoreRow& row = s.rows.emplace_back();
        row.reason = fixed_text(MANUAL);
        row.points = Decimal{};
    }
    s.multi2 = Decimal(1);
    s.total = Decimal{};
    return s;
}

}  // namespace kavlo::contest
