#pragma once
// The one entry to contest scoring: the score record, the evaluation helpers every scoring stage
// shares (the mode family of mode_family.h, the single run of digits, condition matching), the
// resumable stepper, and the schema-1 engine. Scoring works on the working entries and touches no file.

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

#include "contest/rules/mode_family.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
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

// Where a row's list lies: its items in a block that may hold the lists of many rows.
template <class T>
struct RowSpan {
    const T* data = nullptr;
    std::size_t size = 0;
    bool owned = false;  // the items are the list's own vector (see RowList)
};

// A list that nearly every row leaves empty: one pointer, the items made on first use. Rows whose
// lists are equal may share one list, and a block may hold the lists of many rows (a change through
// one of them copies it first). Reads as a const range of T.
template <class T>
class RowList {
  public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;

    RowList() = default;
    // A list held in a block the caller shares: the span and the items it points at live as long as
    // the span does.
    explicit RowList(std::shared_ptr<const RowSpan<T>> span)
        : items_(span && span->size > 0 ? std::move(span) : nullptr) {}
    RowList(const RowList&) = default;
    RowList(RowList&&) noexcept = default;
    RowList& operator=(const RowList&) = default;
    RowList& operator=(RowList&&) noexcept = default;
    RowList& operator=(std::vector<T> items) {
        if (items.empty()) {
            items_ = nullptr;
        } else {
            auto made = std::make_shared<Owned>();
            made->items = std::move(items);
            made->settle();
            items_ = std::move(made);
        }
        return *this;
    }

    std::vector<T> vector() const { return std::vector<T>(begin(), end()); }
    operator std::vector<T>() const { return vector(); }  // NOLINT: reads as the vector
    bool empty() const noexcept { return !items_ || items_->size == 0; }
    std::size_t size() const noexcept { return items_ ? items_->size : 0; }
    const T* begin() const noexcept { return items_ ? items_->data : nullptr; }
    const T* end() const noexcept { return items_ ? items_->data + items_->size : nullptr; }
    const T& operator[](std::size_t i) const { return items_->data[i]; }
    void reserve(std::size_t n) {
        if (n == 0) return;
        Owned& o = own();
        o.items.reserve(n);
        o.settle();
    }
    void push_back(T item) {
        Owned& o = own();
        o.items.push_back(std::move(item));
        o.settle();
    }

    friend bool operator==(const RowList& a, const std::vector<T>& b) {
        return equal(a.begin(), a.size(), b.data(), b.size());
    }
    friend bool operator==(const RowList& a, const RowList& b) {
        return equal(a.begin(), a.size(), b.begin(), b.size());
    }

  private:
    struct Owned : RowSpan<T> {
        std::vector<T> items;
        void settle() noexcept {
            this->data = items.data();
            this->size = items.size();
            this->owned = true;
        }
    };
    std::shared_ptr<const RowSpan<T>> items_;

    static bool equal(const T* a, std::size_t a_size, const T* b, std::size_t b_size) {
        if (a_size != b_size) return false;
        for (std::size_t k = 0; k < a_size; ++k) {
            if (!(a[k] == b[k])) return false;
        }
        return true;
    }
    Owned& own() {
        if (!items_ || !items_->owned || items_.use_count() > 1) {
            auto made = std::make_shared<Owned>();
            made->items.assign(begin(), end());
            made->settle();
            items_ = made;
            return *made;
        }
        // Only this list holds it, and it was made here as an Owned.
        return const_cast<Owned&>(static_cast<const Owned&>(*items_));
    }
};

// One evidence row per entry. A failed entry has no points and its message as reason. Rows are kept
// small (the evidence of every contact is held at once): texts are shared, schema-2 lists boxed.
struct ScoreRow {
    std::optional<Decimal> points;
    std::optional<std::string> multi;  // the multiplier token (schema 2: "set:token / set:token")
    std::string reason;
    std::optional<std::string> multiplier_judgement;  // "新規" or "既出" with a token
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

    // A value failure (std::invalid_argument) ends the run: every later step fails with the same message.
    std::variant<std::size_t, Score> step();
    bool done() const { return done_; }

  private:
    struct Engine;
    struct Extended;  // schema 2: the event preparation, the multiplier-set steps and the finishing
    std::variant<std::size_t, Score> advance();
    std::unique_ptr<Document> rule_;      // a valid rule, until the first step hands it to the engine
    std::optional<std::string> failure_;  // the rule's validation message, or the failure a step met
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
