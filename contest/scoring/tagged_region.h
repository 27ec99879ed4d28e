#pragma once
// The exchange kind "tagged_region": a region number with at most one extra letter, the operator tag
// (a YL or young operator) or the special tag (a designated station of the year), each with its own
// points and allowed only on numbers inside the prefecture. Also the strict calendar date, the age on
// a reference date and the tolerant base callsign of this kind, which other checks share.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::tagged_region {

inline constexpr std::string_view DATE_MESSAGE = "生年月日・基準日はYYYY-MM-DDで入力してください。";

// "YYYY-MM-DD" naming a real date; else a value error DATE_MESSAGE.
std::chrono::year_month_day date(std::string_view value);
// Completed years from birth to reference (a birthday on the reference date counts as reached); a
// birth after the reference: "生年月日が運用日より後です。".
int age_at(std::string_view birth, std::string_view reference);
// The callsign without one trailing "/digit", "/P" or "/JD1" (trimmed, upper-cased); never fails. Not
// the strict base callsign of base_call.h.
std::string tolerant_base_call(std::string_view call);

void validate(const Document& section);

// The section's dictionaries read once; the section must be valid and outlive it.
class Tagged {
  public:
    explicit Tagged(const Document& section);
    ~Tagged();
    Tagged(Tagged&&) noexcept;
    Tagged& operator=(Tagged&&) noexcept;

    // Decodes received and sent numbers: `area`, `_received_tag`, `_sent_region`, `_sent_tag`.
    void prepare(WorkingRow& row, const Entries& entries) const;
    // The sent-tag rules (own designated station, operator data behind the operator tag).
    void check_sent(const WorkingRow& row, const Entries& entries) const;
    // The received-tag rules; a received tag sets `_computed_points`.
    void points(WorkingRow& row) const;

    std::string operator_tag() const;

    struct Data;

  private:
    std::unique_ptr<Data> data_;
};

void prepare(const Document& section, WorkingRow& row, const Entries& entries);
void check_sent(const Document& section, const WorkingRow& row, const Entries& entries);
void points(const Document& section, WorkingRow& row);

// The submission fields with "Y送信の実運用者: ..." added to `comments` for the rows that sent the
// operator tag; unchanged without any. A name the submission cannot carry is a value error.
Document submission_comments(const Document& section, const WorkingRows& rows, const Entries& entries,
                             const Document& info);

}  // namespace kavlo::contest::tagged_region
