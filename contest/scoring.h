#pragma once
// The one entry to contest scoring: the score record, the evaluation helpers every scoring stage
// shares (mode family, the single run of digits, condition matching), the resumable stepper, and the
// schema-1 engine. Scoring works on the working entries and touches no file.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// One evidence row per entry. A failed entry has no points and its message as reason.
struct ScoreRow {
    std::optional<Decimal> points;
    std::optional<std::string> multi;  // the multiplier token (schema 2: "set:token / set:token")
    std::string reason;
    std::optional<std::string> multiplier_judgement;  // "新規" or "既出" with a token
    // Schema 2 only: whether the row scores at all (absent: failed, read as false), the tokens in set
    // order, and the tokens with their set and scope.
    std::optional<bool> eligible;
    std::vector<std::string> multiplier_values;
    std::vector<MultiplierToken> multiplier_tokens;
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
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Extended> extended_;
    bool done_ = false;
};

ScoreSteps score_steps(const Document& rule, const Entries& entries, const Document* context = nullptr);

// Runs every step at once.
Score score(const Document& rule, const Entries& entries, const Document* context = nullptr);

// The neutral result of a contest the operator handles by hand.
Score manual_score(const Entries& entries);

}  // namespace kavlo::contest
