#include "contest/scoring/multiplier_sets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/scoring/blocks_ahead.h"
#include "contest/scoring/compiled_condition.h"
#include "contest/scoring/text_hash.h"
#include "platform/files.h"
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
    std::vector<SharedText> condition_reasons;  // "条件 n"
    bool duplicates = false, by_mode = false;
    compiled::Condition eligible_when;
    std::vector<Set> sets;
    std::string multi2_kind;
    bool multi2_counts = false;  // "bands" or "qsos": a row's qualifying is judged
    Decimal multi2_value;
    compiled::Condition multi2_condition;
    bool band_sum = false;

    // The steps' own state, apart from what the other threads read (each on lines of its own).
    alignas(64) std::vector<Band> bands;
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
    std::unordered_map<std::string, SharedText> shared_texts;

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
        own_judgements.condition_reasons = condition_reasons;
        score.rows.reserve(rows.size());
        platform::prefer_large_pages(score.rows.data(), rows.size() * sizeof(ScoreRow));
        prefault_side_by_side(score.rows.data(), rows.size() * sizeof(ScoreRow), fill_threads());
        // The tables of duplicate keys are sized by whoever judges the rows (the share threads, while
        // the helpers work out the first blocks).
    }

    // The one SharedText of a text the rows repeat; past the bound, a text of its own.
    SharedText shared(const std::string& text) {
        static constexpr std::size_t SHARED_TEXT_BOUND = 4096;
        if (const auto found = shared_texts.find(text); found != shared_texts.end()) return found->second;
        if (shared_texts.size() >= SHARED_TEXT_BOUND) return SharedText(text);
        SharedText made(text);
        shared_texts.emplace(text, made);
        return made;
    }

    // The row's text, trimmed and upper-cased (a view of the row or of `storage`); fails when blank.
    static std::string_view required(std::string& storage, const OptionalText& v, std::string_view name) {
        if (!v || text::trim(*v).empty()) fail(std::string(name) + "が未設定です。");
        return detail::trimmed_upper_view(storage, *v);
    }

    // Texts that many rows share (their band, their mode) trimmed and upper-cased, found by the address
    // of the row's text: a thread works each out once, not once per row. The rows hold their texts for
    // the whole run, so an address names one text.
    struct UpperByText {
        const std::string* text = nullptr;
        std::string_view view;  // of the text itself or of `storage`
        std::string storage;
    };
    static constexpr unsigned UPPER_BY_TEXT_BITS = 9;
    using UpperByTexts = std::array<UpperByText, std::size_t{1} << UPPER_BY_TEXT_BITS>;
    // As `required`, for a text rows share.
    static std::string_view required(UpperByTexts& known, const OptionalText& v, std::string_view name) {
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
            const OptionalText* given = nullptr;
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

    // What rows with the same tokens share: the multiplier text and the two lists, made once (as the
    // score row holds them, so that the steps only move them: a list's block is read where it was made).
    struct TokenLists {
        SharedText multi;
        RowList<std::string> values;
        RowList<MultiplierToken> tokens;
    };
    // The lists and texts of many rows in one block, made a chunk at a time (a few allocations for
    // hundreds of rows, freed together): the items' room is reserved once and never moves, and the chunk
    // lives while any row holds a list in it.
    static constexpr std::size_t LIST_CHUNK = 256;          // rows
    static constexpr std::size_t LIST_CHUNK_TOKENS = 1024;  // tokens of those rows
    struct ListBlock {
        std::vector<std::string> values;
        std::vector<MultiplierToken> tokens;
        std::vector<RowSpan<std::string>> value_spans;
        std::vector<RowSpan<MultiplierToken>> token_spans;
        SharedTextPool multis{LIST_CHUNK};
    };
    using ListChunk = std::shared_ptr<ListBlock>;

    // What a row's own values give, worked out ahead of the steps on helper threads: everything of
    // the row but what depends on the rows before it (its duplicate, the sets' first occurrences, the
    // band sums). A failure is kept and raised at the row's step where the row would have raised it.
    struct alignas(64) RowAhead {
        // First, in one cache line, what every orderly thread reads of each row.
        // What the step reads of the working row: whether the preparation left it unsettled, and
        // whether it is excluded (its reason in `excluded_reason`).
        bool unsettled = false, excluded = false;
        // The judgement for a row that is no duplicate (not made for an excluded row).
        bool eligible = false, qualifies = false;
        // Its verdicts among the rows before it (see `count_row`), gathered from the shares that
        // judged them: whether it is a duplicate, and which of its tokens (bit k: token k) were the
        // first of their set and scope.
        bool duplicate = false;
        bool operated = false;  // see RowsSummary
        std::uint8_t token_count = 0;
        std::uint16_t token_new = 0;
        std::uint64_t key_hash = 0;  // of the duplicate key, when duplicates count
        std::exception_ptr failure;  // before the duplicate check
        std::exception_ptr judgement_failure;
        // The set index of each token, beside the row's other values: the orderly threads read
        // these, not the tokens' own room.
        std::array<std::uint8_t, 16> token_sets{};
        // Then what the steps read: the points and the band.
        Decimal points;
        const std::string* band_text = nullptr;        // the row's own band text (see `band_of`)
        std::string band;                              // trimmed and upper-cased
        std::array<std::uint64_t, 16> token_hashes{};  // per token: the hash of its text in `counted`
        SharedText excluded_reason;
        // The duplicate key (the row's, or else made of its call, band and mode), when duplicates count:
        // the verdicts read the row's values from here alone, not from the row.
        std::string key;
        std::vector<std::pair<std::string, std::uint64_t>> counted;  // per token: scope + token, hash
        std::size_t condition = 0;  // the condition that set the points, + 1 (0: the normal points)
        std::vector<std::pair<std::size_t, std::string>> tokens;  // (set index, token), the first count
        std::uint32_t with_tokens = 0;    // the sets that gave a token (bit: set index)
        std::optional<TokenLists> lists;  // with tokens: the lists of its tokens
    };
    // The token lists a thread made, shared with every later row of the same tokens it works out: the
    // table holds one key per distinct list, which the rows hold anyway. When nearly every row brings
    // lists of its own (a per-band set over thousands of codes), the table stops and each row makes its
    // lists. Which thread made a row's lists changes nothing but where they are kept.
    struct ListTable {
        TextSet keys;                   // the tokens' packed texts, numbered
        std::vector<TokenLists> lists;  // by that number
        std::size_t lookups = 0;
        bool sharing = true;
        std::string key;  // the packed texts of the row being looked up
        ListChunk chunk;
        // The lists last found, by a mix of their tokens' hashes: a row whose tokens a recent row had
        // finds its lists here without packing and looking up its texts (they are compared instead).
        struct Recent {
            std::uint64_t mix = 0;
            std::size_t number = SIZE_MAX;
        };
        std::array<Recent, 1024> recent{};
    };
    // A helper thread's own texts and lists for the rows it works out.
    struct AheadState {
        Work work;
        WorkTexts texts;
        ListTable lists;
    };
    // The rows worked out ahead of the steps: helper threads fill blocks of slots in row order, at
    // most a window of blocks ahead of the step that reads them (see blocks_ahead.h). The verdicts
    // among the rows before (the duplicate keys and the sets' tokens seen) are split by key into
    // shares, each judged on a thread of its own (see Share), which then make a part of each block's
    // score rows; the steps only sum the bands in row order. Each share goes through the rows in
    // order, so no result depends on the threads' timing.
    static constexpr std::size_t AHEAD_BLOCK = 2048;
    // Blocks: wide enough that the other helpers go on while one is held up (a processor shared with
    // other work may run at half speed).
    static constexpr std::size_t AHEAD_WINDOW = 16;
    // The threads by the machine's processors: on two, as many as keep both busy; on more, more
    // helpers and shares, up to where the steps' own order bounds the gain. The steps themselves
    // mostly wait for the shares' rows, so on eight processors the helpers and shares take seven.
    static std::size_t fill_threads() { return std::clamp<std::size_t>(processors() / 2, 2, 4); }
    static std::size_t share_threads() {
        return processors() <= 2 ? 1 : std::clamp<std::size_t>(processors() * 3 / 8, 2, 4);
    }
    struct FillAhead {
        Engine* engine;
        void operator()(AheadState& state, std::size_t block, std::size_t slot) const {
            engine->fill_block(state, block, engine->ahead_slots[slot]);
        }
    };
    // What the shares judge of a block's rows, sorted by share as the helpers work the rows out and
    // packed apart from the rows' own room, so that a share reads only its own: the duplicate keys
    // of the rows judged (whether the row is only looked up or also taken), and the tokens of the
    // rows that count.
    struct KeyRef {
        std::uint64_t hash;
        const char* text;  // the key's, in the row's room
        std::uint32_t size;
        std::uint16_t row;  // in the block
        bool taken;
    };
    struct TokenRef {
        std::uint64_t hash;
        const char* text;  // scope + token, in the row's room
        std::uint32_t size;
        std::uint16_t row;       // in the block
        std::uint8_t set, k;     // the set and the row's token number
        std::uint8_t key_share;  // the share of the row's key
    };
    struct Slot {
        std::vector<RowAhead> rows;
        std::vector<std::vector<KeyRef>> keys;      // by share, in row order
        std::vector<std::vector<TokenRef>> tokens;  // by share, in row order
    };
    alignas(64) std::vector<Slot> ahead_slots = std::vector<Slot>(AHEAD_WINDOW);
    // Declared after the rows and the rule's parts it reads: stopped before they go.
    std::unique_ptr<BlocksAhead<AheadState, FillAhead>> ahead;
    alignas(64) bool ahead_started = false;
    std::size_t ahead_block = SIZE_MAX;  // the block `ahead_rows` belongs to
    std::vector<RowAhead>* ahead_rows = nullptr;

    // The judgements of rows' tokens made so far (see `judgement`), one table per thread that makes
    // score rows: no text is counted by two threads.
    static constexpr std::size_t RECENT_JUDGEMENTS = 64;
    struct Judgements {
        std::unordered_map<std::uint32_t, SharedText> made;
        std::array<std::pair<std::uint32_t, SharedText>, RECENT_JUDGEMENTS> recent{};
        std::vector<SharedText> condition_reasons;  // the rule's, copied for the same reason
    };
    Judgements own_judgements;  // the steps'

    // A share of the verdicts: the duplicate keys and the (set, scope, token) texts whose hash falls
    // in it (see `share_of`). Whether a row is a duplicate depends only on the earlier rows of its
    // key, whether a token is new only on the earlier counted rows of the same text: each share
    // judges its own keys in row order, apart from the others. A row's tokens count only when it is
    // no duplicate, so a block's tokens are judged once every share has judged its keys; its score
    // rows are made, a part by each share, once every share has judged its tokens. A share is a
    // block behind with each of these (its keys of block b, its tokens of b - 1, its rows of b - 2),
    // so that it rarely waits for the others. A share writes its verdicts into rows of its own
    // (by slot, as the rows ahead), which the others only read: no two threads write one cache line.
    // What the others read, what the share alone writes and what it writes under `verdict_mutex`
    // are on lines apart.
    struct alignas(64) Share {
        // By slot and row of the block: whether the row's key (of this share) was a duplicate, and
        // which of its tokens of this share (bit k: token k) were new.
        std::vector<std::vector<std::uint8_t>> duplicates;
        std::vector<std::vector<std::uint16_t>> new_tokens;
        alignas(64) TextSet seen;
        std::vector<TextSet> counted;  // by set: scope, unit separator, token
        Judgements judgements;
        // Blocks done: keys judged, tokens judged, score rows made.
        alignas(64) std::size_t keyed = 0, tokened = 0, built = 0;
        std::thread thread;
    };
    alignas(64) std::vector<Share> shares = std::vector<Share>(1);
    // The threads' progress, shared with the steps under `verdict_mutex`: a share waits on
    // `blocks_filled` for the first share's blocks and on `shares_done` for a stage of every share,
    // the steps on `rows_built`. Each is notified when what its waiters wait for may have come.
    alignas(64) std::mutex verdict_mutex;
    std::condition_variable blocks_filled, shares_done, rows_built;
    std::size_t filled_blocks = 0;          // blocks the first share has taken from the helpers
    bool rows_placed = false;               // `score.rows` has a place for every row
    std::size_t verdict_failed = SIZE_MAX;  // the first block whose judging failed
    std::exception_ptr verdict_failure;
    bool verdict_stop = false;
    // Once a row's points could not be summed (the one thing of a row's step the verdicts cannot
    // foresee), every row is done again on this thread alone, each verdict made at its step.
    alignas(64) bool serial = false;
    std::size_t redo_until = 0;  // the row whose sum failed first
    AheadState serial_state;
    RowAhead serial_own;

    ~Engine() { stop_ahead(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static constexpr std::size_t TEXTS_AHEAD = 4;  // rows
    void fill_block(AheadState& state, std::size_t block, Slot& out) const {
        const std::size_t share_count = shares.size();
        const std::size_t count = block_size(block);
        if (out.rows.size() < count) out.rows.resize(count);
        out.keys.resize(share_count);
        out.tokens.resize(share_count);
        for (std::size_t j = 0; j < share_count; ++j) {
            out.keys[j].clear();
            out.tokens[j].clear();
        }
        const WorkingRow* const given = rows.data() + block * AHEAD_BLOCK;
        for (std::size_t r = 0; r < count; ++r) {
            // The texts a later row reads first, which other threads made: their misses overlap.
            if (r + TEXTS_AHEAD < count) {
                const WorkingRow& later = given[r + TEXTS_AHEAD];
                if (later.call) prefetch(later.call.operator->());
                if (later.exchange) prefetch(later.exchange.operator->());
            }
            RowAhead& own = out.rows[r];
            own_values(state, given[r], own);
            if (own.unsettled || own.failure) continue;
            const bool counts = counts_itself(own);
            const std::size_t key_share = share_of(own.key_hash, share_count);
            if (duplicates) {
                out.keys[key_share].push_back({own.key_hash, own.key.data(),
                                               static_cast<std::uint32_t>(own.key.size()),
                                               static_cast<std::uint16_t>(r), counts});
            }
            if (!counts) continue;
            for (std::size_t k = 0; k < own.token_count; ++k) {
                const std::string& text = own.counted[k].first;
                out.tokens[share_of(own.token_hashes[k], share_count)].push_back(
                    {own.token_hashes[k], text.data(), static_cast<std::uint32_t>(text.size()),
                     static_cast<std::uint16_t>(r), own.token_sets[k], static_cast<std::uint8_t>(k),
                     static_cast<std::uint8_t>(key_share)});
            }
        }
    }

    // The share a key's verdicts belong to, by its hash's high half (the tables index by the low).
    static std::size_t share_of(std::uint64_t hash, std::size_t shares) {
        return static_cast<std::size_t>((hash >> 32) * shares >> 32);
    }

    // Fresh tables for `count` shares; `alone`: for the steps judging alone.
    void make_shares(std::size_t count, bool alone) {
        shares = std::vector<Share>(count);
        for (Share& share : shares) {
            share.counted.resize(sets.size());
            share.judgements.condition_reasons.clear();
            for (const SharedText& reason : condition_reasons)
                share.judgements.condition_reasons.emplace_back(reason.str());
            if (alone) continue;
            share.duplicates.assign(AHEAD_WINDOW, std::vector<std::uint8_t>(AHEAD_BLOCK));
            share.new_tokens.assign(AHEAD_WINDOW, std::vector<std::uint16_t>(AHEAD_BLOCK));
        }
    }

    void start_ahead() {
        const std::size_t blocks = (rows.size() + AHEAD_BLOCK - 1) / AHEAD_BLOCK;
        // The shares are made before the helpers, which read their number.
        make_shares(share_threads(), false);
        ahead = std::make_unique<BlocksAhead<AheadState, FillAhead>>(blocks, AHEAD_WINDOW, fill_threads(),
                                                                     FillAhead{this}, true);
        std::size_t started = 0;
        try {
            for (; started < shares.size(); ++started)
                shares[started].thread =
                    std::thread([this, started, blocks] { judge_share(started, blocks); });
            // Every row has its place, which the shares fill block by block once it is there (while
            // they judge the first blocks).
            score.rows.resize(rows.size());
            {
                std::lock_guard lock(verdict_mutex);
                rows_placed = true;
            }
            shares_done.notify_all();
        } catch (const std::system_error&) {
            // Every share is needed: without them all, the steps judge the rows themselves.
            stop_ahead();
            serial = true;
            make_shares(1, true);
            if (duplicates) shares[0].seen.reserve(rows.size());
            score.rows.clear();
        }
    }

    void stop_ahead() {
        const bool running =
            std::any_of(shares.begin(), shares.end(), [](const Share& s) { return s.thread.joinable(); });
        if (running) {
            {
                std::lock_guard lock(verdict_mutex);
                verdict_stop = true;
            }
            blocks_filled.notify_all();
            shares_done.notify_all();
            ahead->cancel();
            for (Share& share : shares) {
                if (share.thread.joinable()) share.thread.join();
            }
        }
        ahead.reset();
        ahead_block = SIZE_MAX;
        ahead_rows = nullptr;
    }

    // Whether every share has done `stage` of block `block` (under `verdict_mutex`).
    bool every_share(std::size_t Share::*stage, std::size_t block) const {
        return std::all_of(shares.begin(), shares.end(), [&](const Share& s) { return s.*stage > block; });
    }
    // Waits on `cv` until `done` holds, or the run stops, or the judging of block `block` or an
    // earlier one has failed; whether `done` holds.
    template <typename Done>
    bool wait_for(std::condition_variable& cv, std::size_t block, Done done) {
        std::unique_lock lock(verdict_mutex);
        cv.wait(lock, [&] { return verdict_stop || verdict_failed <= block || done(); });
        return !verdict_stop && verdict_failed > block;
    }
    // A share has done `stage` of block `block`: the last of them wakes those waiting for it.
    void advanced(std::size_t Share::*stage, Share& share, std::size_t block) {
        bool last = false;
        {
            std::lock_guard lock(verdict_mutex);
            share.*stage = block + 1;
            last = every_share(stage, block);
        }
        if (!last) return;
        if (stage == &Share::built) {
            rows_built.notify_all();
        } else {
            shares_done.notify_all();
        }
    }

    // A share's thread: every block in order, each stage a block behind the one before (see Share).
    // The first share takes the blocks from the helpers. After a failure every share still does the
    // stages of the blocks before the failed one, which the steps read before they raise it.
    void judge_share(std::size_t j, std::size_t blocks) {
        Share& share = shares[j];
        if (duplicates) share.seen.reserve(rows.size() / shares.size() + rows.size() / 16);
        for (std::size_t b = 0; b < blocks + 2; ++b) {
            std::size_t block = b;
            try {
                if (b < blocks && wait_for(blocks_filled, b, [&] { return j == 0 || filled_blocks > b; })) {
                    if (j == 0) {
                        ahead->take(b);
                        {
                            std::lock_guard lock(verdict_mutex);
                            filled_blocks = b + 1;
                        }
                        blocks_filled.notify_all();
                    }
                    judge_keys(b, j);
                    advanced(&Share::keyed, share, b);
                }
                if (b >= 1 && b - 1 < blocks) {
                    block = b - 1;
                    if (wait_for(shares_done, block, [&] { return every_share(&Share::keyed, block); })) {
                        judge_tokens(block, j);
                        advanced(&Share::tokened, share, block);
                    }
                }
                if (b >= 2) {
                    block = b - 2;
                    if (wait_for(shares_done, block,
                                 [&] { return rows_placed && every_share(&Share::tokened, block); })) {
                        build_rows(block, j);
                        advanced(&Share::built, share, block);
                    }
                }
            } catch (const BlocksAhead<AheadState, FillAhead>::Cancelled&) {
                return;
            } catch (...) {
                verdicts_failed(block);
            }
            {
                std::lock_guard lock(verdict_mutex);
                if (verdict_stop) return;
            }
        }
    }

    Slot& slot_of(std::size_t block) { return ahead_slots[block % AHEAD_WINDOW]; }
    std::size_t block_size(std::size_t block) const {
        return std::min(rows.size(), (block + 1) * AHEAD_BLOCK) - block * AHEAD_BLOCK;
    }

    // Share j's duplicate verdicts of a block.
    void judge_keys(std::size_t block, std::size_t j) {
        static constexpr std::size_t SEEN_AHEAD = 8;
        const std::vector<KeyRef>& keys = slot_of(block).keys[j];
        Share& share = shares[j];
        std::uint8_t* const duplicate = share.duplicates[block % AHEAD_WINDOW].data();
        const std::size_t count = keys.size();
        for (std::size_t n = 0; n < count; ++n) {
            // The slots of a later key, and the key, are asked for ahead of its look-up.
            if (n + SEEN_AHEAD < count) {
                share.seen.prefetch_hashed(keys[n + SEEN_AHEAD].hash);
                prefetch(keys[n + SEEN_AHEAD].text);
            }
            const KeyRef& key = keys[n];
            const std::string_view text(key.text, key.size);
            duplicate[key.row] =
                key.taken ? !share.seen.numbered(text, key.hash).second : share.seen.contains(text, key.hash);
        }
    }

    // Share j's token verdicts of a block.
    void judge_tokens(std::size_t block, std::size_t j) {
        static constexpr std::size_t COUNTED_AHEAD = 8;
        const std::vector<TokenRef>& tokens = slot_of(block).tokens[j];
        Share& share = shares[j];
        std::vector<std::uint16_t>& news = share.new_tokens[block % AHEAD_WINDOW];
        std::fill(news.begin(), news.end(), 0);
        const std::size_t count = tokens.size();
        for (std::size_t n = 0; n < count; ++n) {
            if (n + COUNTED_AHEAD < count) {
                const TokenRef& later = tokens[n + COUNTED_AHEAD];
                share.counted[later.set].prefetch_hashed(later.hash);
                prefetch(later.text);
            }
            const TokenRef& token = tokens[n];
            if (shares[token.key_share].duplicates[block % AHEAD_WINDOW][token.row] != 0) continue;
            if (share.counted[token.set]
                    .numbered(std::string_view(token.text, token.size), token.hash)
                    .second)
                news[token.row] |= static_cast<std::uint16_t>(1U << token.k);
        }
    }

    // Share j's part of a block: each row's verdicts gathered from the shares, and the score rows
    // the steps need not make themselves (see `built_ahead`).
    void build_rows(std::size_t block, std::size_t j) {
        std::vector<RowAhead>& slot = slot_of(block).rows;
        const std::size_t count = block_size(block);
        const std::size_t share_count = shares.size();
        const std::size_t from = count * j / share_count, to = count * (j + 1) / share_count;
        ScoreRow* const out = score.rows.data() + block * AHEAD_BLOCK;
        for (std::size_t r = from; r < to; ++r) {
            RowAhead& own = slot[r];
            // Only the rows judged have a verdict (see `fill_block`).
            own.duplicate =
                duplicates && !own.unsettled && !own.failure &&
                shares[share_of(own.key_hash, share_count)].duplicates[block % AHEAD_WINDOW][r] != 0;
            own.token_new = 0;
            for (const Share& share : shares) own.token_new |= share.new_tokens[block % AHEAD_WINDOW][r];
            if (built_ahead(own)) build(own, out[r], shares[j].judgements);
        }
    }

    // Whether a row's score row is made ahead of its step: not for a row that fails there, which
    // the steps make in turn.
    bool built_ahead(const RowAhead& own) const {
        return !serial && !own.unsettled && !own.failure &&
               (own.excluded || own.duplicate || !own.judgement_failure);
    }

    // Called while handling the failure of judging a block: the steps raise it when they reach it.
    void verdicts_failed(std::size_t block) {
        {
            std::lock_guard lock(verdict_mutex);
            if (block < verdict_failed) {
                verdict_failed = block;
                verdict_failure = std::current_exception();
            }
        }
        blocks_filled.notify_all();
        shares_done.notify_all();
        rows_built.notify_all();
    }

    // Row i's own values and verdicts (see RowAhead); its score row is made unless `built_ahead`.
    RowAhead& ahead_of(std::size_t i) {
        if (serial) {
            own_values(serial_state, rows[i], serial_own);
            return serial_own;
        }
        const std::size_t block = i / AHEAD_BLOCK;
        if (block != ahead_block) {
            {
                std::unique_lock lock(verdict_mutex);
                rows_built.wait(lock,
                                [&] { return every_share(&Share::built, block) || verdict_failed <= block; });
                if (!every_share(&Share::built, block)) std::rethrow_exception(verdict_failure);
            }
            // The blocks before are done with: their slots may take later blocks.
            ahead->release_before(block);
            ahead_rows = &slot_of(block).rows;
            ahead_block = block;
        }
        return (*ahead_rows)[i - block * AHEAD_BLOCK];
    }

    // The rows' values and verdicts were last written by other threads: a later row's are asked for
    // ahead of its step, so that their transfers overlap.
    void prefetch_later(std::size_t i) const {
        static constexpr std::size_t STEP_AHEAD = 6;
        const std::size_t later = i + STEP_AHEAD;
        if (serial || later >= rows.size() || later / AHEAD_BLOCK != ahead_block) return;
        const char* const values = reinterpret_cast<const char*>(&(*ahead_rows)[later % AHEAD_BLOCK]);
        // The flags and verdicts, then the points and the band (see RowAhead).
        prefetch(values);
        prefetch(values + 64);
    }

    // A row's first verdict at its step, with no thread ahead: whether it is a duplicate of an
    // earlier row that counted (`own.duplicate`). A row that fails (or that the preparation could
    // not settle) counts nothing.
    void look_up(RowAhead& own) const {
        own.duplicate = false;
        own.token_new = 0;
        if (own.unsettled || own.failure) return;
        own.duplicate = duplicates && shares[0].seen.contains(own.key, own.key_hash);
    }
    // The verdicts of a row that counts: its duplicate key is taken, its tokens are counted.
    void count_row(RowAhead& own) {
        Share& share = shares[0];
        if (duplicates) share.seen.numbered(own.key, own.key_hash);
        for (std::size_t k = 0; k < own.token_count; ++k) {
            if (share.counted[own.token_sets[k]].numbered(own.counted[k].first, own.counted[k].second).second)
                own.token_new |= static_cast<std::uint16_t>(1U << k);
        }
    }
    static bool counts_itself(const RowAhead& own) {
        return !own.excluded && !own.judgement_failure && own.eligible;
    }

    // Gives up the verdicts made ahead: the steps start again from the first row, on this thread alone.
    void start_serial() {
        stop_ahead();
        serial = true;
        make_shares(1, true);
        if (duplicates) shares[0].seen.reserve(rows.size());
        bands.clear();
        bands_by_text = {};
        qualifying_bands.clear();
        qualifying = 0;
        summary = {};
        summarized = {};
        score.rows.clear();
        score.problems.clear();
        next = 0;
    }

    // The row's own part of its step (see RowAhead); reads only the row and the rule.
    void own_values(AheadState& state, const WorkingRow& given, RowAhead& out) const {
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
        out.excluded_reason = given.excluded_reason.shared();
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
                out.key_hash = text_hash(*given.duplicate_key);
            } else {
                out.key.assign(w.call);
                out.key.push_back('\x1f');
                out.key.append(w.band);
                out.key.push_back('\x1f');
                if (by_mode) out.key.append(w.mode);
                out.key_hash = text_hash(out.key);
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
                out.token_hashes[k] = hash;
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

    // The chunk with room for a row of `count` tokens.
    static ListBlock& next_list_block(ListChunk& chunk, std::size_t count) {
        if (!chunk || chunk->value_spans.size() == LIST_CHUNK ||
            chunk->tokens.size() + count > chunk->tokens.capacity()) {
            chunk = std::make_shared<ListBlock>();
            const std::size_t room = std::max(LIST_CHUNK_TOKENS, count);
            chunk->values.reserve(room);
            chunk->tokens.reserve(room);
            chunk->value_spans.reserve(LIST_CHUNK);
            chunk->token_spans.reserve(LIST_CHUNK);
        }
        return *chunk;
    }

    TokenLists make_lists(const std::vector<std::pair<std::size_t, std::string>>& tokens, std::size_t count,
                          std::string_view band, ListChunk& chunk) const {
        ListBlock& block = next_list_block(chunk, count);
        const std::size_t first = block.tokens.size();
        // "set:token / set:token", its room taken once.
        std::size_t length = count > 0 ? 3 * (count - 1) : 0;
        for (std::size_t k = 0; k < count; ++k)
            length += sets[tokens[k].first].id.size() + 1 + tokens[k].second.size();
        std::string multi(length, '\0');
        char* at = multi.data();
        const auto put = [&at](std::string_view text) {
            std::memcpy(at, text.data(), text.size());
            at += text.size();
        };
        for (std::size_t k = 0; k < count; ++k) {
            const auto& [index, token] = tokens[k];
            const Set& set = sets[index];
            if (k) put(" / ");
            put(set.id);
            put(":");
            put(token);
            block.values.emplace_back(token);
            MultiplierToken& listed = block.tokens.emplace_back();
            listed.set.assign(set.id);
            if (set.per_band) listed.scope.assign(band);
            listed.token.assign(token);
        }
        const RowSpan<std::string>& values =
            block.value_spans.emplace_back(RowSpan<std::string>{block.values.data() + first, count});
        const RowSpan<MultiplierToken>& listed =
            block.token_spans.emplace_back(RowSpan<MultiplierToken>{block.tokens.data() + first, count});
        return {block.multis.make(std::move(multi)),
                RowList<std::string>(std::shared_ptr<const RowSpan<std::string>>(chunk, &values)),
                RowList<MultiplierToken>(std::shared_ptr<const RowSpan<MultiplierToken>>(chunk, &listed))};
    }

    // The row's token lists (see ListTable).
    TokenLists lists_of(ListTable& table, const std::vector<std::pair<std::size_t, std::string>>& tokens,
                        const std::vector<std::pair<std::string, std::uint64_t>>& counted, std::size_t count,
                        std::string_view band) const {
        static constexpr std::size_t LIST_SAMPLE = 4096;
        if (table.sharing && table.lookups == LIST_SAMPLE && table.lists.size() * 2 > LIST_SAMPLE) {
            table.sharing = false;
            table.keys = TextSet();
            table.lists = {};
        }
        if (!table.sharing) return make_lists(tokens, count, band, table.chunk);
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
        const auto [number, added] = table.keys.numbered(key);
        recent = {mix, number};
        if (!added) return table.lists[number];
        return table.lists.emplace_back(make_lists(tokens, count, band, table.chunk));
    }

    // The bands found by the address of the row's band text: rows share the text of their band, so
    // that most rows find theirs without comparing texts, however often a log changes band.
    struct BandByText {
        const std::string* text = nullptr;
        std::size_t band = 0;
    };
    // Room for the texts of every band of a log as each thread of the preparation made them.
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

    // Row i's score row made at its step: in its place, or after the rows before it once the steps
    // judge alone.
    void emit(std::size_t i, ScoreRow&& made) {
        if (serial) {
            score.rows.push_back(std::move(made));
        } else {
            score.rows[i] = std::move(made);
        }
    }

    // Row i in the summary, once its step is done (`valid`: eligible in its score row).
    void summarize(const RowAhead& own, std::size_t i, bool valid) {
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

    // A row's step once its verdicts are made. Everything that may fail is done before any state
    // changes, the band's sum too; a row built ahead (see `built_ahead`) has only its sum and
    // qualifying left. Returns whether the row is eligible in its score row.
    bool row(RowAhead& own, std::size_t i, bool built) {
        if (!built) {
            if (own.failure) std::rethrow_exception(own.failure);
            if (serial) look_up(own);
            if (!own.excluded && !own.duplicate && own.judgement_failure)
                std::rethrow_exception(own.judgement_failure);
        }
        const bool eligible = !own.excluded && !own.duplicate && own.eligible;
        const Decimal points = eligible ? own.points : Decimal{};
        const std::size_t found_band = band_of(own.band_text, own.band);
        const Decimal subtotal = (found_band == bands.size() ? Decimal{} : bands[found_band].points) + points;
        if (serial && eligible) count_row(own);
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
        if (built) return eligible;
        if (serial) {
            build(own, score.rows.emplace_back(), own_judgements);
        } else {
            build(own, score.rows[i], own_judgements);
        }
        return eligible;
    }

    // The score row of a row whose verdicts are made and that does not fail (an excluded row or a
    // duplicate, or one judged without failure).
    void build(RowAhead& own, ScoreRow& out, Judgements& judged) const {
        static const SharedText DUPLICATE = SharedText::lasting("重複"),
                                OUTSIDE = SharedText::lasting("対象外"),
                                NORMAL = SharedText::lasting("通常点"), NEW = SharedText::lasting("新規"),
                                SEEN = SharedText::lasting("既出");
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
        out.reason = own.condition == 0 ? NORMAL : judged.condition_reasons[own.condition - 1];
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
                                                    : judgement(judged, own.with_tokens, new_tokens);
    }

    // The judgement of a row's tokens ("set:新規 / set:既出" in set order), which depends only on the
    // sets that gave a token and those whose token was new: made once per pair of those set masks.
    // A row's masks mostly repeat those of a row shortly before: the judgements last used sit in a
    // small table by their key (never 0: a row with a judgement has tokens of two sets at least)
    // ahead of the map.
    const SharedText& judgement(Judgements& judged, std::uint32_t with_tokens,
                                std::uint32_t new_tokens) const {
        const std::uint32_t key = with_tokens << 16 | new_tokens;
        auto& recent = judged.recent[(key ^ key >> 13) % RECENT_JUDGEMENTS];
        if (recent.first != key) {
            recent.second = judged_anew(judged, key, with_tokens, new_tokens);
            recent.first = key;
        }
        return recent.second;
    }
    SharedText judged_anew(Judgements& judged, std::uint32_t key, std::uint32_t with_tokens,
                           std::uint32_t new_tokens) const {
        if (const auto found = judged.made.find(key); found != judged.made.end()) return found->second;
        std::string text;
        for (std::size_t index = 0; index < sets.size(); ++index) {
            if ((with_tokens >> index & 1) == 0) continue;
            text.append(text.empty() ? "" : " / ").append(sets[index].id).append(":");
            text.append((new_tokens >> index & 1) != 0 ? "新規" : "既出");
        }
        static constexpr std::size_t JUDGEMENT_BOUND = 4096;
        if (judged.made.size() >= JUDGEMENT_BOUND) return SharedText(std::move(text));
        return judged.made.emplace(key, SharedText(std::move(text))).first->second;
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
            // A set's texts are split over the shares, each text in one.
            std::int64_t count = 0;
            for (const Share& share : shares) count += static_cast<std::int64_t>(share.counted[index].size());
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
WorkingRows SetSteps::take_rows() {
    engine_->stop_ahead();
    return std::move(engine_->rows);
}

std::variant<std::size_t, Score> SetSteps::step() {
    Engine& e = *engine_;
    const std::size_t total = e.rows.size();
    if (!e.ahead_started) {
        e.ahead_started = true;
        e.start_ahead();
    }
    while (e.next < total) {
        const std::size_t i = e.next++;
        Engine::RowAhead& own = e.ahead_of(i);
        e.prefetch_later(i);
        bool valid = false;
        if (own.unsettled) {
            // A row the preparation could not settle: no exception for what is already a message.
            const OptionalText& unsettled = e.rows[i].event_error;
            ScoreRow row;
            row.reason = e.shared(*unsettled);
            e.emit(i, std::move(row));
            e.score.problems.push_back(std::to_string(i + 1) + "行目: " + *unsettled);
        } else {
            try {
                valid = e.row(own, i, e.built_ahead(own));
            } catch (const std::invalid_argument& failure) {
                ScoreRow row;
                row.reason = failure.what();
                e.emit(i, std::move(row));
                e.score.problems.push_back(std::to_string(i + 1) + "行目: " + failure.what());
            } catch (const std::overflow_error&) {
                if (!e.serial) {
                    // The verdicts made ahead counted this row: every row again, judged in turn. The
                    // steps report no progress until past this row again.
                    e.redo_until = i;
                    e.start_serial();
                    continue;
                }
                ScoreRow row;
                row.reason = std::string(SCORE_OVERFLOW_MESSAGE);
                e.emit(i, std::move(row));
                e.score.problems.push_back(std::to_string(i + 1) +
                                           "行目: " + std::string(SCORE_OVERFLOW_MESSAGE));
            }
        }
        e.summarize(own, i, valid);
        if (e.next % ScoreSteps::STEP == 0 && e.next > e.redo_until) return e.next;
    }
    e.stop_ahead();
    try {
        e.finish();
    } catch (const std::overflow_error&) {
        fail(std::string(SCORE_OVERFLOW_MESSAGE));
    }
    return std::move(e.score);
}

}  // namespace kavlo::contest
