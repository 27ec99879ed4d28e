#pragma once
// The exchange kind "tagged_region": a region number with at most one extra letter, the operator tag
// (a YL or young operator) or the special tag (a designated station of the year), each with its own
// points and allowed only on numbers inside the prefecture.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/declared_values.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::tagged_region {

// The date, age and base-call helpers of declared_values.h, also under this kind's name for the
// profile checks that call them so.
using declared::age_at;
using declared::date;
using declared::DATE_MESSAGE;
using declared::tolerant_base_call;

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
