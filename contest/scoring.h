#pragma once
// The one entry to contest scoring: the score record, the evaluation helpers every scoring stage
// shares (mode family, the single run of digits, condition matching), the resumable stepper, and the
// schema-1 engine. Scoring works on the working entries and touches no file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contest/rule_document.h"
#include "contest/working_entries.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

using store::kit::Decimal;

// The message of a score whose sums leave the exact decimal range.
inline constexpr std::string_view SCORE_OVERFLOW_MESSAGE = "得点が計算できる桁数を超えました。";

// One token of a schema-2 multiplier set: (set id, scope (the band, or empty for an overall set),
// token).
struct MultiplierToken {
    std::string set;
    std::string scope;
    std::string token;
    auto operator<=>(const MultiplierToken&) const = default;
};

// An immutable text the evidence rows share: a copy is one pointer and a reference count, so that the
// rows of 300,000 contacts hold a handful of distinct reasons and judgements instead of a string each.
// It reads as a const std::string; the empty text holds no storage.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string text)
        : block_(text.empty() ? nullptr : new Block{{1}, false, std::move(text)}) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    explicit SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    // A text held for the whole program (a fixed reason or judgement): copies of it count nothing.
    static SharedText lasting(std::string_view text) {
        SharedText t;
        t.block_ = new Block{{1}, true, std::string(text)};
        return t;
    }
    SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }
    SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
    SharedText& operator=(const char* text) { return *this = SharedText(text); }
    ~SharedText() { release(); }

    const std::string& str() const noexcept { return block_ ? block_->text : empty_string(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT: reads as the string it holds
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return block_ == nullptr || block_->text.empty(); }
    void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

  private:
    friend class OptionalText;
    struct Block {
        std::atomic<std::uint32_t> refs;
        bool lasting;  // held for the whole program: never counted, never freed
        std::string text;
    };
    Block* block_ = nullptr;

    static const std::string& empty_string() noexcept;
    // A block even for the empty text (an optional text that holds "").
    static SharedText with_block(std::string text) {
        SharedText t;
        t.block_ = new Block{{1}, false, std::move(text)};
        return t;
    }
    void retain() const noexcept {
        if (block_ != nullptr && !block_->lasting) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ != nullptr && !block_->lasting &&
            block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete block_;
    }
};

// A SharedText that may be absent, read as a std::optional<std::string>.
class OptionalText {
  public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
    OptionalText& operator=(std::nullopt_t) noexcept {
        text_ = SharedText();
        return *this;
    }
    OptionalText& operator=(SharedText text) {
        text_ = text.block_ == nullptr ? SharedText::with_block({}) : std::move(text);
        return *this;
    }
    OptionalText& operator=(std::string text) { return *this = SharedText::with_block(std::move(text)); }
    OptionalText& operator=(std::string_view text) { return *this = std::string(text); }
    OptionalText& operator=(const char* text) { return *this = std::string(text); }

    bool has_value() const noexcept { return text_.block_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string& operator*() const noexcept { return text_.str(); }
    const std::string* operator->() const noexcept { return &text_.str(); }
    const std::string& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_.str();
    }
    std::string value_or(std::string_view fallback) const {
        return has_value() ? text_.str() : std::string(fallback);
    }
    void reset() noexcept { text_ = SharedText(); }

    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept {
        return a.has_value() && a.text_.view() == b;
    }
    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.has_value() == b.has_value() && a.text_ == b.text_;
    }
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text);

  private:
    SharedText text_;
};

// A list that nearly every row leaves empty: one pointer, the vector made on first use. Reads as a
// const std::vector<T>.
template <class T>
class RowList {
  public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;

    RowList() = default;
    RowList(const RowList& other)
        : items_(other.empty() ? nullptr : std::make_unique<std::vector<T>>(*other.items_)) {}
    RowList(RowList&&) noexcept = default;
    RowList& operator=(const RowList& other) {
        if (this != &other) *this = other.vector();
        return *this;
    }
    RowList& operator=(RowList&&) noexcept = default;
    RowList& operator=(std::vector<T> items) {
        items_ = items.empty() ? nullptr : std::make_unique<std::vector<T>>(std::move(items));
        return *this;
    }

    const std::vector<T>& vector() const noexcept { return items_ ? *items_ : empty_vector(); }
    operator const std::vector<T>&() const noexcept { return vector(); }  // NOLINT: reads as the vector
    bool empty() const noexcept { return !items_ || items_->empty(); }
    std::size_t size() const noexcept { return items_ ? items_->size() : 0; }
    const T* begin() const noexcept { return vector().data(); }
    const T* end() const noexcept { return vector().data() + size(); }
    const T& operator[](std::size_t i) const { return (*items_)[i]; }
    void reserve(std::size_t n) {
        if (n > 0) own().reserve(n);
    }
    void push_back(T item) { own().push_back(std::move(item)); }

    friend bool operator==(const RowList& a, const std::vector<T>& b) { return a.vector() == b; }
    friend bool operator==(const RowList& a, const RowList& b) { return a.vector() == b.vector(); }

  private:
    std::unique_ptr<std::vector<T>> items_;

    static const std::vector<T>& empty_vector() noexcept {
        static const std::vector<T> none;
        return none;
    }
    std::vector<T>& own() {
        if (!items_) items_ = std::make_unique<std::vector<T>>();
        return *items_;
    }
};

// One evidence row per entry. A failed entry has no points and its message as reason. Rows are kept
// small (the evidence of every contact is held at once): texts are shared, schema-2 lists boxed.
struct ScoreRow {
    std::optional<Decimal> points;
    OptionalText multi;  // the multiplier token (schema 2: "set:token / set:token")
    SharedText reason;
    OptionalText multiplier_judgement;  // "新規" or "既出" with a token
    // Schema 2 only: whether the row scores at all (absent: failed, read as false), the tokens in set
    // order, and the tokens with their set and scope.
    std::optional<bool> eligible;
    RowList<std::string> multiplier_values;
    RowList<MultiplierToken> multiplier_tokens;
};

struct Score {
    Decimal points;
    std::int64_t multi1 = 0;
    Decimal multi2;
    std::optional<Decimal> total;  // absent while any problem is open
    std::vector<ScoreRow> rows;
    std::vector<std::string> problems;
    // Schema 2: set id -> distinct (scope, token) pairs, in set order; the section's bonus.
    std::optional<std::vector<std::pair<std::string, std::int64_t>>> multiplier_counts;
    std::optional<Decimal> final_bonus;
    // The event pipeline's summary lines (timing, calendar warnings); absent without an event.
    std::optional<std::vector<std::string>> timing_summary;
    // A submission whose total is left open on purpose (the Cabrillo writer then omits the claimed
    // score); set by the profile that allows it.
    bool unscored_submission = false;
    // Attributes that profile finish hooks add (absent unless the profile sets them): the AJD rows (in
    // time order) and the "hh:mm" completing them (empty text: not completed), the QSO party's
    // distinct stations, the CQ overlay's score and category, the uncopied grids.
    std::optional<std::vector<std::size_t>> ajd_indexes;
    std::optional<std::string> ajd_completion;
    std::optional<std::int64_t> party_stations;
    std::optional<Decimal> overlay_score;
    std::optional<std::string> overlay_category;
    std::optional<std::int64_t> unknown_grid_count;
};

// The marks of a profile's own re-scoring (the CQ overlay's all-band tally): passed as a parameter,
// never as keys of a context or declaration map, so that no entrant input can set them.
struct Rescoring {
    std::optional<std::int64_t> cq_overlay_cutoff;  // rows from this contest time on are left out
};

// "phone", "cw", "digital", or nullopt for a mode of no family.
std::optional<std::string_view> family(std::string_view mode);

// The only run of ASCII digits in the text; else "数字群を一つに特定できません: {text}".
std::string digits(std::string_view text);

// What a condition reads: a field's value as text, nullopt when the entry has none.
using FieldValues = std::function<std::optional<std::string>(std::string_view field)>;

// Evaluates a condition; a value error for a field without value ("判定情報が未設定です: {field}"),
// a digits failure, or a node that is no condition. Never nests past the condition depth limit.
bool matches(const Document& condition, const FieldValues& values);

// The stepper of one scoring run. Each step() does the next hundred entries and returns the count
// done so far (100, 200, ...); the step after the last entry returns the Score and ends the stepper.
// The first step validates the rule. Failures of the rule are raised from the step in which they
// occur, as value errors. The entries must outlive the stepper; nothing is computed on creation.
class ScoreSteps {
  public:
    static constexpr std::size_t STEP = 100;

    ScoreSteps(const Document& rule, const Entries& entries, const Document* context = nullptr);
    // A profile's re-scoring: the same run with its marks.
    ScoreSteps(const Document& rule, const Entries& entries, const Document* context, const Rescoring& marks);
    ~ScoreSteps();
    ScoreSteps(ScoreSteps&&) noexcept;
    ScoreSteps& operator=(ScoreSteps&&) noexcept;

    std::variant<std::size_t, Score> step();
    bool done() const { return done_; }

  private:
    struct Engine;
    struct Extended;  // schema 2: the event preparation, the multiplier-set steps and the finishing
    std::unique_ptr<Document> rule_;      // a valid rule, until the first step hands it to the engine
    std::optional<std::string> failure_;  // the rule's validation message, raised by the first step
    const Entries* entries_;
    const Document* context_;
    std::optional<Rescoring> rescoring_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Extended> extended_;
    bool done_ = false;
};

ScoreSteps score_steps(const Document& rule, const Entries& entries, const Document* context = nullptr);

// Runs every step at once.
Score score(const Document& rule, const Entries& entries, const Document* context = nullptr);
// A profile's re-scoring, every step at once.
Score score_rescored(const Document& rule, const Entries& entries, const Document& context,
                     const Rescoring& marks);

// The neutral result of a contest the operator handles by hand.
Score manual_score(const Entries& entries);

}  // namespace kavlo::contest
