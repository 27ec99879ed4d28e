#pragma once
// The location master indexed once for a batch over many contacts: the same answers as
// unique_row_for_code and unique_row_for_qth, without a walk over every row per look-up.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::batches {

class MasterIndex {
  public:
    explicit MasterIndex(const nlohmann::ordered_json& data);
    // As rows_for_code.
    std::vector<nlohmann::ordered_json> rows_for_code(std::string_view code) const;
    // As unique_row_for_code.
    std::optional<nlohmann::ordered_json> unique_row_for_code(std::string_view code) const;
    // As unique_row_for_qth.
    std::optional<nlohmann::ordered_json> unique_row_for_qth(std::string_view qth) const;

  private:
    using Index = std::unordered_map<std::string, std::vector<std::size_t>>;
    const nlohmann::ordered_json* rows_ = nullptr;
    Index by_source_;  // upper-cased source_code -> rows
    Index by_code_;    // upper-cased code -> rows
    Index by_form_;    // a normalised name or QTH form -> rows, each row once, in master order
};

// The row a code names among the rows of that code: the synthetic county of a bare five-digit JCG whose
// county is certain, else the single row when it has a display QTH.
std::optional<nlohmann::ordered_json> _unique_row_among(std::string_view wanted,
                                                        const std::vector<nlohmann::ordered_json>& rows);

// The country of the callsign's prefix hint, or nothing when the table gives none (or cannot read it).
std::optional<std::string> _country_hint(const store::refdata::countries::Countries& table,
                                         std::string_view call);

// The domestic rule of _domestic_qso over a hint already looked up and a QTH resolver of the caller's.
bool _domestic_with(const std::optional<std::string>& hint_country, std::string_view his_qth,
                    const std::function<bool(std::string_view)>& has_unique_qth);

}  // namespace kavlo::batches
