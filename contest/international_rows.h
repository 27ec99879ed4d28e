#pragma once
// What the international profile modules share when they read and annotate a working row: the
// entry's values as text, the annotations they write by name, the grid locator rule and the refusal
// of a category id whose Cabrillo headers cannot be derived.

#include <optional>
#include <string>
#include <string_view>

#include "contest/event_pipeline.h"
#include "contest/working_row.h"

namespace kavlo::contest::intl_rows {

// An entry's value as text ("" when absent, a flag as "True"/"False").
std::string entry_text(const Entries& entries, std::size_t index, Key key);

// The values of one row: the row's own members where the pipeline keeps them, else its entry.
class Reader {
  public:
    Reader(const EventCategory& category, const WorkingRow& row) : category_(category), row_(row) {}
    std::string text(Key key) const;

  private:
    const EventCategory& category_;
    const WorkingRow& row_;
};

// A text annotation of a row by name, and its reading (nullopt when absent or not text).
void set_text(WorkingRow& row, std::string_view name, std::string value);
std::optional<std::string> annotation_text(const WorkingRow& row, std::string_view name);

// A 4- or 6-character locator (two letters A-R, two digits, optionally two letters A-X), trimmed and
// upper-cased, as its first four characters; else "実交換の4桁又は6桁GLを確認してください。".
std::string grid(std::string_view value);

// The refusal of a category id too short for its headers.
std::string header_message(std::string_view category_id);

}  // namespace kavlo::contest::intl_rows
