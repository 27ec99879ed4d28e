#pragma once
// Exchange kinds of an event: the region numbers (with power letters H, M, L, P where the kind has
// them) that contests exchange, their validation, and the decoding of one working row's sent and
// received numbers into its multiplier area and sent region. The kind "tagged_region", whose numbers
// may carry an operator or special tag, lives in tagged_region.h and is reached through these calls.
//
// Decoded values go on the row: `area`, and the annotations `_sent_region`, `_sent_region_scope`,
// `_postal_sent`, `_sent_parent`, `_received_tag`, `_sent_tag`; `_computed_points` where the kind sets
// points.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest {

// The section of an event; a value error with the first failing check's message.
void validate_exchange(const Document& section);

// A section read once for many rows: its dictionaries in hash sets. The section must be valid and
// outlive the decoder.
class ExchangeDecoder {
  public:
    explicit ExchangeDecoder(const Document& section);
    ~ExchangeDecoder();
    ExchangeDecoder(ExchangeDecoder&&) noexcept;
    ExchangeDecoder& operator=(ExchangeDecoder&&) noexcept;

    // Decodes the row's `exchange` and the entry's `sent` into the row; `power` is the declared power
    // for the row's band (absent: no power check). A value error makes the row unsettled. `texts`, when
    // given, are the entries' texts the caller's rows share: a sent number kept as it stands is taken
    // from there, not copied.
    void prepare(WorkingRow& row, const Entries& entries, std::optional<double> power,
                 EntryTexts* texts = nullptr) const;

    struct Data;

  private:
    std::unique_ptr<Data> data_;
    void prepare_listed(WorkingRow& row, const Entries& entries, EntryTexts* texts) const;
};

// One row without a decoder kept (reads the section's dictionaries each time).
void prepare_exchange(const Document& section, WorkingRow& row, const Entries& entries,
                      std::optional<double> power);

// The transmitter identifiers of the league's electronic log for a category with band-change
// transmitters; empty without any. A value error when the event cannot print them.
std::vector<std::string> jarl_tx_ids(const Document& rule, const Document& category);

// The annotation the decoding leaves on every row it settles; kept as the row's `sent_region`, which
// the readers below give under this name.
inline constexpr std::string_view SENT_REGION = "_sent_region";

// An annotation of a row as text (absent: nullopt).
std::optional<std::string> annotation(const WorkingRow& row, std::string_view key);
// A text annotation of a row without a copy (absent or a flag: nullptr).
const std::string* text_annotation(const WorkingRow& row, std::string_view key);

}  // namespace kavlo::contest
