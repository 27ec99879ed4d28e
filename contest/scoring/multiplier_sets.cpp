#include "contest/scoring/multiplier_sets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/scoring/compiled_condition.h"
#include "contest/scoring/text_hash.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

using detail::fail;
using detail::integer_in;
using detail::one_of;
using detail::trimmed_upper;

bool set_id(const Document& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 40 || s[0] < 'a' || s[0] > 'z') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

void validate_scoring(const Document& section) {
    keys(section, {"eligible", "multipliers", "bonus"}, "拡張採点");
    condition(section["eligible"], 0);
    number(section["bonus"], "最終加算点");
    const Document& sets = section["multipliers"];
    if (!sets.is_array() || sets.empty() || sets.size() > 16) fail("マルチは1～16種類で指定してください。");
    std::unordered_set<std::string> ids;
    for (const Document& set : sets) {
        keys(set, {"id", "source", "kind", "start", "length", "per_band", "when"}, "マルチ集合");
        if (!set_id(set["id"]) || !ids.insert(set["id"].get<std::string>()).second)
            fail("マルチ集合の識別子が不正または重複しています。");
        if (!one_of(set["source"], {"exchange", "area", "prefix", "country", "continent"}) ||
            !one_of(set["kind"], {"whole", "digits", "slice"})) {
            fail("未対応のマルチ抽出です。");
        }
        if (!integer_in(set["start"], 0, 100000) || !integer_in(set["length"], 1, 100000) ||
            !set["per_band"].is_boolean()) {
            fail("マルチの位置・文字数・バンド指定が不正です。");
        }
        condition(set["when"], 0);
    }
}

struct SetSteps::Engine {
    // How a set takes its token from the source: read once from the rule, not compared per row.
    enum class Kind : std::uint8_t { whole, digits, slice };
    struct Set {
        std::string id, source;
        Kind kind = Kind::whole;
        std::size_t start = 0, length = 0;
        bool per_band = false;
        compiled::Condition when;
        compiled::WorkField field = compiled::WorkField::none;  // of `source`
        bool normalized = false;  // the source reads trimmed and upper-cased already (see Work)
    };
    struct Band {
        std::string name;
        Decimal points;
        std::unordered_set<std::string> tokens;  // set id, unit separator, token
        bool qualifying = false;                 // in `qualifying_bands`
    };

    WorkingRows rows;
    bool with_event = false;
    Decimal phone, cw, digital, bonus;
    std::vector<std::pair<compiled::Condition, Decimal>> conditions;
    std::vector<std::string> condition_reasons;  // "条件 n"
    bool duplicates = false, by_mode = false;
    compiled::Condition eligible_when;
    std::vector<Set> sets;
    std::string multi2_kind;
    bool multi2_counts = false;  // "bands" or "qsos": a row's qualifying is judged
    Decimal multi2_value;
    compiled::Condition multi2_condition;
    bool band_sum = false;

    // The steps' own state.
    std::vector<Band> bands;
    std::size_t last_band = 0;  // the band the last look-up found (a log stays on a band for a while)
    std::vector<std::string> qualifying_bands;
    std::int64_t qualifying = 0;
    Score score;
    std::size_t next = 0;
    RowsSummary summary;
    // The slot of a table of 2^Bits by a text's address: rows share the texts the preparation made, so
    // small tables by address find most of them without comparing the texts.
    template <unsigned Bits>
    static std::size_t slot_by_address(const std::string* text) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(text) * 0x9E3779B97F4A7C15ULL) >>
                                        (64 - Bits));
    }
    // The band texts of valid rows already in the summary, by address: rows share their band's text,
    // so that most rows find theirs here without comparing texts, however often a log changes band.
    static constexpr unsigned SUMMARIZED_BITS = 8;
    std::array<const std::string*, std::size_t{1} << SUMMARIZED_BITS> summarized{};
    // The reasons and judgements the rows share, by text (a bounded number kept).
    std::unordered_map<std::string, std::string> shared_texts;

    // The rule is read here once: nothing of it is kept but what the steps need.
    Engine(const Document& rule, WorkingRows given, bool event) : rows(std::move(given)), with_event(event) {
        const Document& points = rule["points"];
        phone = decimal(points["phone"]);
        cw = decimal(points["cw"]);
        digital = decimal(points["digital"]);
        for (const Document& entry : rule["conditions"]) {
            conditions.emplace_back(compiled::Condition::compile(entry["when"], 0), decimal(entry["points"]));
            condition_reasons.emplace_back("条件 " + std::to_string(conditions.size()));
        }
        duplicates = rule["duplicate"]["enabled"].get<bool>();
        by_mode = rule["duplicate"]["by_mode"].get<bool>();
        const Document& scoring = rule["scoring"];
        eligible_when = compiled::Condition::compile(scoring["eligible"], 0);
        bonus = decimal(scoring["bonus"]);
        for (const Document& s : scoring["multipliers"]) {
            const std::string& kind = s["kind"].get_ref<const std::string&>();
            sets.push_back({s["id"].get<std::string>(), s["source"].get<std::string>(),
                            kind == "digits"  ? Kind::digits
                            : kind == "slice" ? Kind::slice
                                              : Kind::whole,
                            s["start"].get<std::size_t>(), s["length"].get<std::size_t>(),
                            s["per_band"].get<bool>(), compiled::Condition::compile(s["when"], 0),
                            compiled::work_field(s["source"].get<std::string>()),
                            s["source"] == "exchange" || s["source"] == "continent"});
        }
        const Document& m2 = rule["multi2"];
        multi2_kind = m2["kind"].get<std::string>();
        multi2_counts = multi2_kind == "bands" || multi2_kind == "qsos";
        multi2_value = decimal(m2["value"]);
        multi2_condition = compiled::Condition::compile(m2["condition"], 0);
        band_sum = rule["formula"] == "band_sum";
        score.rows.reserve(rows.size());
        counted.resize(sets.size());
        if (duplicates) seen.reserve(rows.size());
    }

    // The one copy of a text the rows repeat; past the bound, a text of its own.
    std::string shared(const std::string& text) {
        static constexpr std::size_t SHARED_TEXT_BOUND = 4096;
        if (const auto found = shared_texts.find(text); found != shared_texts.end()) return found->second;
        if (shared_texts.size() >= SHARED_TEXT_BOUND) return std::string(text);
        std::string made(text);
        shared_texts.emplace(text, made);
        return made;
    }

    // The row's text, trimmed and upper-cased (a view of the row or of `storage`); fails when blank.
    static std::string_view required(std::string& storage, const std::optional<std::string>& v,
                                     std::string_view name) {
        if (!v || text::trim(*v).empty()) fail(std::string(name) + "が未設定です。");
        return detail::trimmed_upper_view(storage, *v);
    }

    // Texts that many rows share (their band, their mode) trimmed and upper-cased, found by the address
    // of the row's text: each is worked out once, not once per row. The rows hold their texts for
    // the whole run, so an address names one text.
    struct UpperByText {
        const std::string* text = nullptr;
        std::string_view view;  // of the text itself or of `storage`
        std::string storage;
    };
    static constexpr unsigned UPPER_BY_TEXT_BITS = 9;
    using UpperByTexts = std::array<UpperByText, std::size_t{1} << UPPER_BY_TEXT_BITS>;
    // As `required`, for a text rows share.
    static std::string_view required(UpperByTexts& known, const std::optional<std::string>& v,
                                     std::string_view name) {
        if (!v) fail(std::string(name) + "が未設定です。");
        const std::string* text = &*v;
        UpperByText& slot = known[slot_by_address<UPPER_BY_TEXT_BITS>(text)];
        if (slot.text == text) return slot.view;
        slot.text = nullptr;
        slot.view = required(slot.storage, v, name);
        slot.text = text;
        return slot.view;
    }

    // The row's values as conditions read them: trimmed and upper-cased where scoring says so.
    struct Work {
        std::string_view call, band, mode, exchange;
        std::optional<std::string_view> continent;
        const WorkingRow* row = nullptr;
        std::string_view view;      // what get() last handed out
        std::string scratch;        // a value upper-cased for a comparison
        std::string token_scratch;  // a multiplier source trimmed and upper-cased

        const std::string_view* get(compiled::WorkField f) {
            using compiled::WorkField;
            const std::optional<std::string>* given = nullptr;
            switch (f) {
                case WorkField::mode:
                    view = mode;
                    return &view;
                case WorkField::band:
                    view = band;
                    return &view;
                case WorkField::call:
                    view = call;
                    return &view;
                case WorkField::exchange:
                    view = exchange;
                    return &view;
                case WorkField::continent:
                    if (!continent) return nullptr;
                    view = *continent;
                    return &view;
                case WorkField::area:
                    given = &row->area;
                    break;
                case WorkField::prefix:
                    given = &row->prefix;
                    break;
                case WorkField::country:
                    given = &row->country;
                    break;
                case WorkField::none:
                    return nullptr;
            }
            if (!*given) return nullptr;
            view = **given;
            return &view;
        }
        std::string_view upper(std::string_view value) { return detail::upper_view(scratch, value); }
    };
    // The texts a row's values are upper-cased into (kept across rows: no allocation per row).
    struct WorkTexts {
        std::string call, exchange, continent;
        UpperByTexts bands, modes;
    };

    // What rows with the same tokens share: the multiplier text and the two lists, made once.
    struct TokenLists {
        std::string multi;
        RowList<std::string> values;
        RowList<MultiplierToken> tokens;
    };

    // What a row's own values give: everything of the row but what depends on the rows before it (its
    // duplicate, the sets' first occurrences, the band sums). A failure is kept and raised at the
    // row's step where the row would have raised it.
    struct RowValues {
        // Whether the preparation left the row unsettled, and whether it is excluded (its reason in
        // `excluded_reason`).
        bool unsettled = false, excluded = false;
        // The judgement for a row that is no duplicate (not made for an excluded row).
        bool eligible = false, qualifies = false;
        // Its verdicts among the rows before it (see `look_up` and `count_row`): whether it is a
        // duplicate, and which of its tokens (bit k: token k) were the first of their set and scope.
        bool duplicate = false;
        bool operated = false;  // see RowsSummary
        std::uint8_t token_count = 0;
        std::uint16_t token_new = 0;
        std::exception_ptr failure;  // before the duplicate check
        std::exception_ptr judgement_failure;
        std::array<std::uint8_t, 16> token_sets{};  // the set index of each token
        Decimal points;
        const std::string* band_text = nullptr;  // the row's own band text (see `band_of`)
        std::string band;                        // trimmed and upper-cased
        std::string excluded_reason;
        // The duplicate key (the row's, or else made of its call, band and mode), when duplicates count.
        std::string key;
        std::vector<std::pair<std::string, std::uint64_t>> counted;  // per token: scope + token, hash
        std::size_t condition = 0;  // the condition that set the points, + 1 (0: the normal points)
        std::vector<std::pair<std::size_t, std::string>> tokens;  // (set index, token), the first count
        std::uint32_t with_tokens = 0;    // the sets that gave a token (bit: set index)
        std::optional<TokenLists> lists;  // with tokens: the lists of its tokens
    };
    // The token lists made so far, shared with every later row of the same tokens: the table holds one
    // key per distinct list, which the rows hold anyway. When nearly every row brings lists of its own
    // (a per-band set over thousands of codes), the table stops and each row makes its lists.
    struct ListTable {
        TextMap<std::size_t> keys;      // the tokens' packed texts, to their number in `lists`
        std::vector<TokenLists> lists;  // by that number
        std::size_t lookups = 0;
        bool sharing = true;
        std::string key;  // the packed texts of the row being looked up
        // The lists last found, by a mix of their tokens' hashes: a row whose tokens a recent row had
        // finds its lists here without packing and looking up its texts (they are compared instead).
        struct Recent {
            std::uint64_t mix = 0;
            std::size_t number = SIZE_MAX;
        };
        std::array<Recent, 1024> recent{};
    };
    // What the steps keep from row to row to work out a row's own values.
    struct RowState {
        Work work;
        WorkTexts texts;
        ListTable lists;
    };
    RowState state;
    RowValues own;  // the row being stepped

    // The verdicts among the rows before: the duplicate keys taken, and by set the (scope, unit
    // separator, token) texts counted.
    TextSet seen;
    std::vector<TextSet> counted;

    // The judgements of rows' tokens made so far (see `judgement`).
    static constexpr std::size_t RECENT_JUDGEMENTS = 64;
    struct Judgements {
        std::unordered_map<std::uint32_t, std::string> made;
        std::array<std::pair<std::uint32_t, std::string>, RECENT_JUDGEMENTS> recent{};
    };
    Judgements judgements;

    // A row's first verdict at its step: whether it is a duplicate of an earlier row that counted
    // (`own.duplicate`). A row that fails (or that the preparation could not settle) counts nothing.
    void look_up(RowValues& own) const {
        own.duplicate = false;
        own.token_new = 0;
        if (own.unsettled || own.failure) return;
        own.duplicate = duplicates && seen.contains(own.key);
    }
    // The verdicts of a row that counts: its duplicate key is taken, its tokens are counted.
    void count_row(RowValues& own) {
        if (duplicates) seen.insert(own.key);
        for (std::size_t k = 0; k < own.token_count; ++k) {
            if (counted[own.token_sets[k]].insert(own.counted[k].first))
                own.token_new |= static_cast<std::uint16_t>(1U << k);
        }
    }

    // The row's own part of its step (see RowValues); reads only the row and the rule.
    void own_values(RowState& state, const WorkingRow& given, RowValues& out) const {
        out.duplicate = false;
        out.token_new = 0;
        out.failure = nullptr;
        out.judgement_failure = nullptr;
        out.eligible = out.qualifies = false;
        out.points = Decimal{};
        out.condition = 0;
        out.token_count = 0;
        out.with_tokens = 0;
        out.lists.reset();
        out.unsettled = given.event_error.has_value();
        out.excluded = given.excluded_reason.has_value();
        out.excluded_reason = given.excluded_reason.value_or(std::string());
        out.band_text = given.band ? &*given.band : nullptr;
        out.operated =
            given.duplicate_key && !given.event_error &&
            (!given.excluded_reason || given.excluded_reason->starts_with(HIGHER_SCORING_REASON_START));
        Work& w = state.work;
        std::optional<std::string_view> fam;
        try {
            if (given.event_error) return;  // the step fails the row without its values
            w.row = &given;
            w.call = required(state.texts.call, given.call, "call");
            w.band = required(state.texts.bands, given.band, "band");
            w.mode = required(state.texts.modes, given.mode, "mode");
            w.exchange = given.exchange ? detail::trimmed_upper_view(state.texts.exchange, *given.exchange)
                                        : std::string_view();
            w.continent.reset();
            if (given.continent) {
                w.continent = detail::trimmed_upper_view(state.texts.continent, *given.continent);
                static constexpr std::string_view CONTINENTS[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
                if (std::find(std::begin(CONTINENTS), std::end(CONTINENTS), *w.continent) ==
                    std::end(CONTINENTS))
                    fail("大陸が不正です。");
            }
            if (with_event && given.mode_family) {
                if (!given.mode_family->empty()) fam = *given.mode_family;
            } else {
                fam = family(w.mode);
            }
            if (!fam && !given.whole_checklog && !given.uniform_mode_points)
                fail("未分類のモード: " + std::string(w.mode));
        } catch (...) {
            out.failure = std::current_exception();
            return;
        }
        out.band.assign(w.band);
        if (duplicates) {
            if (given.duplicate_key) {
                out.key.assign(*given.duplicate_key);
            } else {
                out.key.assign(w.call);
                out.key.push_back('\x1f');
                out.key.append(w.band);
                out.key.push_back('\x1f');
                if (by_mode) out.key.append(w.mode);
            }
        }
        if (given.excluded_reason) return;
        try {
            if (!eligible_when(w)) return;
            Decimal points;
            if (given.uniform_mode_points) {
                points = *given.uniform_mode_points;
            } else if (fam) {
                points = *fam == "phone" ? phone : *fam == "cw" ? cw : digital;
            }
            std::size_t condition = 0;
            for (std::size_t n = 0; n < conditions.size(); ++n) {
                if (conditions[n].first(w)) {
                    points = conditions[n].second;
                    condition = n + 1;
                    break;
                }
            }
            if (given.computed_points) points = *given.computed_points;
            std::size_t count = 0;
            if (!(given.regional_multi && !*given.regional_multi)) {
                for (std::size_t index = 0; index < sets.size(); ++index) {
                    const Set& set = sets[index];
                    if (std::find(given.skip_multis.begin(), given.skip_multis.end(), set.id) !=
                        given.skip_multis.end())
                        continue;
                    if (!set.when(w)) continue;
                    if (out.tokens.size() <= count) out.tokens.emplace_back();
                    auto& slot = out.tokens[count];
                    slot.first = index;
                    token_of(w, set, slot.second);
                    ++count;
                }
            }
            const bool qualifies = points.sign() > 0 && multi2_counts && multi2_condition(w);
            out.eligible = true;
            out.points = points;
            out.condition = condition;
            out.token_count = static_cast<std::uint8_t>(count);
            out.qualifies = qualifies;
            if (out.counted.size() < count) out.counted.resize(count);
            for (std::size_t k = 0; k < count; ++k) {
                out.token_sets[k] = static_cast<std::uint8_t>(out.tokens[k].first);
                out.with_tokens |= std::uint32_t{1} << out.tokens[k].first;
                auto& [key, hash] = out.counted[k];
                const std::string_view scope =
                    sets[out.tokens[k].first].per_band ? w.band : std::string_view();
                key.assign(scope);
                key.push_back('\x1f');
                key.append(out.tokens[k].second);
                hash = joined_text_hash(scope, '\x1f', out.tokens[k].second);
            }
            if (count > 0) out.lists = lists_of(state.lists, out.tokens, out.counted, count, w.band);
        } catch (...) {
            out.judgement_failure = std::current_exception();
        }
    }

    // The token of a set; a view of the source or of `storage`.
    static std::string_view token_of(Work& w, const Set& set, std::string& storage) {
        const std::string_view* source = w.get(set.field);
        if (source == nullptr || text::trim(*source).empty()) fail("マルチ抽出元が空欄です: " + set.source);
        const std::string_view value =
            set.normalized ? *source : detail::trimmed_upper_view(w.token_scratch, *source);
        if (set.kind == Kind::digits) {
            storage.assign(compiled::digit_run(value));
            return storage;
        }
        if (set.kind == Kind::slice) {
            // An ASCII text counts its characters in bytes.
            if (text::is_ascii(value)) {
                if (value.size() < set.start + set.length) fail("マルチ抽出位置が範囲外です。");
                storage.assign(value.substr(set.start, set.length));
                return storage;
            }
            const std::u32string chars = text::to_u32(value);
            if (chars.size() < set.start + set.length) fail("マルチ抽出位置が範囲外です。");
            storage = text::from_u32(std::u32string_view(chars).substr(set.start, set.length));
            return storage;
        }
        storage.assign(value);
        return storage;
    }

    TokenLists make_lists(const std::vector<std::pair<std::size_t, std::string>>& tokens, std::size_t count,
                          std::string_view band) const {
        // "set:token / set:token", its room taken once.
        std::size_t length = count > 0 ? 3 * (count - 1) : 0;
        for (std::size_t k = 0; k < count; ++k)
            length += sets[tokens[k].first].id.size() + 1 + tokens[k].second.size();
        std::string multi;
        multi.reserve(length);
        std::vector<std::string> values;
        std::vector<MultiplierToken> listed;
        values.reserve(count);
        listed.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const auto& [index, token] = tokens[k];
            const Set& set = sets[index];
            if (k) multi.append(" / ");
            multi.append(set.id).append(":").append(token);
            values.emplace_back(token);
            MultiplierToken& made = listed.emplace_back();
            made.set.assign(set.id);
            if (set.per_band) made.scope.assign(band);
            made.token.assign(token);
        }
        TokenLists lists{std::string(std::move(multi)), {}, {}};
        lists.values = std::move(values);
        lists.tokens = std::move(listed);
        return lists;
    }

    // The row's token lists (see ListTable).
    TokenLists lists_of(ListTable& table, const std::vector<std::pair<std::size_t, std::string>>& tokens,
                        const std::vector<std::pair<std::string, std::uint64_t>>& counted, std::size_t count,
                        std::string_view band) const {
        static constexpr std::size_t LIST_SAMPLE = 4096;
        if (table.sharing && table.lookups == LIST_SAMPLE && table.lists.size() * 2 > LIST_SAMPLE) {
            table.sharing = false;
            table.keys = {};
            table.lists = {};
        }
        if (!table.sharing) return make_lists(tokens, count, band);
        ++table.lookups;
        std::uint64_t mix = count;
        for (std::size_t k = 0; k < count; ++k) mix = hash_mix(mix ^ (counted[k].second + tokens[k].first));
        ListTable::Recent& recent = table.recent[mix % table.recent.size()];
        if (recent.mix == mix && recent.number < table.lists.size()) {
            const TokenLists& found = table.lists[recent.number];
            bool same = found.tokens.size() == count;
            for (std::size_t k = 0; same && k < count; ++k) {
                const auto& [index, token] = tokens[k];
                const MultiplierToken& listed = found.tokens[k];
                same = listed.token == token && listed.set == sets[index].id &&
                       listed.scope == (sets[index].per_band ? band : std::string_view());
            }
            if (same) return found;
        }
        std::string& key = table.key;
        key.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const auto& [index, token] = tokens[k];
            // The set, then each text after its length: no text can run into the next.
            const std::string_view scope = sets[index].per_band ? band : std::string_view();
            const auto sizes = std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(index),
                                                            static_cast<std::uint32_t>(scope.size()),
                                                            static_cast<std::uint32_t>(token.size())};
            key.append(reinterpret_cast<const char*>(sizes.data()), sizeof sizes);
            key.append(scope).append(token);
        }
        if (const auto found = table.keys.find(key); found != table.keys.end()) {
            recent = {mix, found->second};
            return table.lists[found->second];
        }
        recent = {mix, table.lists.size()};
        table.keys.emplace(key, table.lists.size());
        return table.lists.emplace_back(make_lists(tokens, count, band));
    }

    // The bands found by the address of the row's band text: rows share the text of their band, so
    // that most rows find theirs without comparing texts, however often a log changes band.
    struct BandByText {
        const std::string* text = nullptr;
        std::size_t band = 0;
    };
    static constexpr unsigned BANDS_BY_TEXT_BITS = 8;
    std::array<BandByText, std::size_t{1} << BANDS_BY_TEXT_BITS> bands_by_text{};
    std::size_t band_of(const std::string* text, std::string_view band) {
        if (text == nullptr) return band_of(band);
        BandByText& known = bands_by_text[slot_by_address<BANDS_BY_TEXT_BITS>(text)];
        if (known.text == text) return known.band;
        const std::size_t found = band_of(band);
        if (found < bands.size()) known = {text, found};
        return found;
    }
    std::size_t band_of(std::string_view band) {
        if (last_band < bands.size() && bands[last_band].name == band) return last_band;
        for (std::size_t b = bands.size(); b-- > 0;) {
            if (bands[b].name == band) return last_band = b;
        }
        return bands.size();
    }

    // Row i in the summary, once its step is done (`valid`: eligible in its score row).
    void summarize(const RowValues& own, std::size_t i, bool valid) {
        if (own.operated) summary.operated.push_back(i);
        if (!valid) return;
        summary.valid.push_back(i);
        const std::string* text = own.band_text;
        const std::string** slot = nullptr;
        if (text != nullptr) {
            slot = &summarized[slot_by_address<SUMMARIZED_BITS>(text)];
            if (*slot == text) return;
        }
        const std::string_view band = text ? std::string_view(*text) : std::string_view();
        if (std::find(summary.bands.begin(), summary.bands.end(), band) == summary.bands.end())
            summary.bands.emplace_back(band);
        if (slot != nullptr) *slot = text;
    }

    // A row's step once its own values are worked out. Everything that may fail is done before any
    // state changes, the band's sum too. Returns whether the row is eligible in its score row.
    bool row(RowValues& own) {
        if (own.failure) std::rethrow_exception(own.failure);
        look_up(own);
        if (!own.excluded && !own.duplicate && own.judgement_failure)
            std::rethrow_exception(own.judgement_failure);
        const bool eligible = !own.excluded && !own.duplicate && own.eligible;
        const Decimal points = eligible ? own.points : Decimal{};
        const std::size_t found_band = band_of(own.band_text, own.band);
        const Decimal subtotal = (found_band == bands.size() ? Decimal{} : bands[found_band].points) + points;
        if (eligible) count_row(own);
        const std::size_t b = found_band;
        if (b == bands.size()) bands.push_back({own.band, Decimal{}, {}});
        bands[b].points = subtotal;
        if (eligible && band_sum) {
            for (std::size_t k = 0; k < own.token_count; ++k)
                bands[b].tokens.insert(sets[own.token_sets[k]].id + '\x1f' + own.tokens[k].second);
        }
        if (eligible && own.qualifies) {
            if (!bands[b].qualifying) {
                bands[b].qualifying = true;
                qualifying_bands.emplace_back(own.band);
            }
            ++qualifying;
        }
        build(own, score.rows.emplace_back());
        return eligible;
    }

    // The score row of a row whose verdicts are made and that does not fail (an excluded row or a
    // duplicate, or one judged without failure).
    void build(RowValues& own, ScoreRow& out) {
        static const std::string DUPLICATE = std::string("重複"), OUTSIDE = std::string("対象外"),
                                 NORMAL = std::string("通常点"), NEW = std::string("新規"),
                                 SEEN = std::string("既出");
        out.eligible = false;
        if (own.excluded) {
            out.points = Decimal{};
            out.reason = std::move(own.excluded_reason);
            return;
        }
        if (own.duplicate || !own.eligible) {
            out.points = Decimal{};
            out.reason = own.duplicate ? DUPLICATE : OUTSIDE;
            return;
        }
        out.points = own.points;
        out.reason = own.condition == 0 ? NORMAL : condition_reasons[own.condition - 1];
        out.eligible = true;
        const std::size_t token_count = own.token_count;
        if (token_count == 0) return;
        std::uint32_t new_tokens = 0;  // by set index
        for (std::size_t k = 0; k < token_count; ++k) {
            if ((own.token_new >> k & 1) != 0) new_tokens |= std::uint32_t{1} << own.token_sets[k];
        }
        TokenLists& lists = *own.lists;
        out.multi = std::move(lists.multi);
        out.multiplier_values = std::move(lists.values);
        out.multiplier_tokens = std::move(lists.tokens);
        out.multiplier_judgement = token_count == 1 ? ((own.token_new & 1) != 0 ? NEW : SEEN)
                                                    : judgement(own.with_tokens, new_tokens);
    }

    // The judgement of a row's tokens ("set:新規 / set:既出" in set order), which depends only on the
    // sets that gave a token and those whose token was new: made once per pair of those set masks.
    // A row's masks mostly repeat those of a row shortly before: the judgements last used sit in a
    // small table by their key (never 0: a row with a judgement has tokens of two sets at least)
    // ahead of the map.
    const std::string& judgement(std::uint32_t with_tokens, std::uint32_t new_tokens) {
        Judgements& judged = judgements;
        const std::uint32_t key = with_tokens << 16 | new_tokens;
        auto& recent = judged.recent[(key ^ key >> 13) % RECENT_JUDGEMENTS];
        if (recent.first != key) {
            recent.second = judged_anew(key, with_tokens, new_tokens);
            recent.first = key;
        }
        return recent.second;
    }
    std::string judged_anew(std::uint32_t key, std::uint32_t with_tokens, std::uint32_t new_tokens) {
        Judgements& judged = judgements;
        if (const auto found = judged.made.find(key); found != judged.made.end()) return found->second;
        std::string text;
        for (std::size_t index = 0; index < sets.size(); ++index) {
            if ((with_tokens >> index & 1) == 0) continue;
            text.append(text.empty() ? "" : " / ").append(sets[index].id).append(":");
            text.append((new_tokens >> index & 1) != 0 ? "新規" : "既出");
        }
        static constexpr std::size_t JUDGEMENT_BOUND = 4096;
        if (judged.made.size() >= JUDGEMENT_BOUND) return std::string(std::move(text));
        return judged.made.emplace(key, std::string(std::move(text))).first->second;
    }

    void finish() {
        Decimal points, base;
        for (const Band& band : bands) {
            points += band.points;
            if (band_sum) base += band.points * static_cast<std::int64_t>(band.tokens.size());
        }
        score.points = points;
        std::int64_t multi1 = 0;
        std::vector<std::pair<std::string, std::int64_t>> counts;
        for (std::size_t index = 0; index < sets.size(); ++index) {
            const auto count = static_cast<std::int64_t>(counted[index].size());
            counts.emplace_back(sets[index].id, count);
            multi1 += count;
        }
        score.multi1 = multi1;
        score.multiplier_counts = std::move(counts);
        score.final_bonus = bonus;
        if (multi2_kind == "off") {
            score.multi2 = Decimal(1);
        } else if (multi2_kind == "fixed") {
            score.multi2 = multi2_value;
        } else if (multi2_kind == "bands") {
            score.multi2 = Decimal(static_cast<std::int64_t>(qualifying_bands.size()));
        } else {
            score.multi2 = Decimal(qualifying);
        }
        if (!band_sum) base = points * multi1;
        if (score.problems.empty()) score.total = base * score.multi2 + bonus;
    }
};

SetSteps::SetSteps(const Document& rule, WorkingRows rows, bool with_event)
    : engine_(std::make_unique<Engine>(rule, std::move(rows), with_event)) {}
SetSteps::~SetSteps() = default;
SetSteps::SetSteps(SetSteps&&) noexcept = default;
SetSteps& SetSteps::operator=(SetSteps&&) noexcept = default;

const WorkingRows& SetSteps::rows() const { return engine_->rows; }
const RowsSummary& SetSteps::summary() const { return engine_->summary; }
WorkingRows SetSteps::take_rows() { return std::move(engine_->rows); }

std::variant<std::size_t, Score> SetSteps::step() {
    Engine& e = *engine_;
    const std::size_t total = e.rows.size();
    while (e.next < total) {
        const std::size_t i = e.next++;
        Engine::RowValues& own = e.own;
        e.own_values(e.state, e.rows[i], own);
        bool valid = false;
        if (own.unsettled) {
            // A row the preparation could not settle: no exception for what is already a message.
            const std::optional<std::string>& unsettled = e.rows[i].event_error;
            ScoreRow& row = e.score.rows.emplace_back();
            row.reason = e.shared(*unsettled);
            e.score.problems.push_back(std::to_string(i + 1) + "行目: " + *unsettled);
        } else {
            try {
                valid = e.row(own);
            } catch (const std::invalid_argument& failure) {
                ScoreRow& row = e.score.rows.emplace_back();
                row.reason = failure.what();
                e.score.problems.push_back(std::to_string(i + 1) + "行目: " + failure.what());
            } catch (const std::overflow_error&) {
                ScoreRow& row = e.score.rows.emplace_back();
                row.reason = std::string(SCORE_OVERFLOW_MESSAGE);
                e.score.problems.push_back(std::to_string(i + 1) +
                                           "行目: " + std::string(SCORE_OVERFLOW_MESSAGE));
            }
        }
        e.summarize(own, i, valid);
        if (e.next % ScoreSteps::STEP == 0) return e.next;
    }
    try {
        e.finish();
    } catch (const std::overflow_error&) {
        fail(std::string(SCORE_OVERFLOW_MESSAGE));
    }
    return std::move(e.score);
}

}  // namespace kavlo::contest
