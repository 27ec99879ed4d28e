#pragma once
// What the award modules share about an award record (the dictionary the unit rule makes of one
// contact) and about the JCC/JCG code it carries.

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kavlo::awards {

// The text of a record's key; empty text when the key is absent or holds no text.
std::string text(const nlohmann::ordered_json& record, std::string_view key);

// A new object with room for `keys` members, and a member appended without looking for the key first:
// for records built key by key with keys that are known to be new (hundreds of thousands per run).
nlohmann::ordered_json object(std::size_t keys);
void put(nlohmann::ordered_json& object, std::string_view key, nlohmann::ordered_json value);

// The computer's local date "YYYY-MM-DD": the creation date the workbooks and sheets print.
std::string local_today();

// The kind ("JCC", "JCG" or empty) of a JCC/JCG code and the run of 4 to 6 digits that begins its
// code text (a JCG supplement letter dropped). Both empty when either is missing.
struct CodeDigits {
    std::string kind;
    std::string digits;
};
CodeDigits code_digits(std::string_view code);

}  // namespace kavlo::awards
