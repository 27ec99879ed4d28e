/*
 * Gives the award code tolerant reading and fast building of JSON records, the local date, and the
 * digits of a JCC/JCG code.
 */
#include "awards/award_record.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "store/logfile/input_normalization.h"

namespace kavlo::awards {

std::string text(const nlohmann::ordered_json& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

nlohmann::ordered_json object(std::size_t keys) {
    nlohmann::ordered_json out(nlohmann::ordered_json::value_t::object);
    // Reserving avoids repeated reallocation while put() appends; it adds no members.
    out.get_ref<nlohmann::ordered_json::object_t&>().reserve(keys);
    return out;
}

void put(nlohmann::ordered_json& object, std::string_view key, nlohmann::ordered_json value) {
    // Appends straight to the underlying vector, so a key used twice would be stored twice.
    object.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(std::string(key), std::move(value));
}

std::string local_today() {
    const auto t = platform::to_local_time(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

CodeDigits code_digits(std::string_view code) {
    auto [kind, rest] = store::logfile::jccjcg_parts(code);
    std::size_t n = 0;
    while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') ++n;
    // Fewer than four digits void the kind as well, so callers need to test just one member.
    // "1234A" keeps "1234", and a seventh digit is ignored.
    if (kind.empty() || n < 4) return {};
    return {std::move(kind), rest.substr(0, n)};
}

}  // namespace kavlo::awards
