#pragma once
// Working entries written out by hand for the contest tests: each row a map from entry key name
// ("call", "band", "received", ...) to its value.

#include <map>
#include <string>
#include <vector>

#include "contest/scoring/working_entries.h"

namespace kavlo::test::contest_rows {

using Fields = std::map<std::string, kavlo::contest::Value>;

inline kavlo::contest::Entries make(const std::vector<Fields>& rows) {
    kavlo::contest::Entries entries;
    for (const Fields& fields : rows) {
        kavlo::contest::Entry entry;
        for (const auto& [key, value] : fields) entry[static_cast<int>(*kavlo::contest::key_of(key))] = value;
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace kavlo::test::contest_rows
