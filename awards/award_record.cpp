#include "awards/award_record.h"

#include <nlohmann/json.hpp>

#include "store/logfile/input_normalization.h"

namespace kavlo::awards {

std::string text(const nlohmann::ordered_json& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

CodeDigits code_digits(std::string_view code) {
    auto [kind, rest] = store::logfile::jccjcg_parts(code);
    std::size_t n = 0;
    while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (kind.empty() || n < 4) return {};
    return {std::move(kind), rest.substr(0, n)};
}

}  // namespace kavlo::awards
