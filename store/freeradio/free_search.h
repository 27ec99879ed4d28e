#pragma once
// The search of one free-radio station's logs across all its kinds, models and years, or across one
// kind. It gives the same selected-record identity as the amateur search (Hit, re-checked before any
// edit or deletion) and shares its reading, matching and ordering; every hit also carries the radio
// kind and model of its file.

#include <string>

#include "store/search/search.h"

namespace kavlo::store::storage {
class Repository;
}  // namespace kavlo::store::storage

namespace kavlo::store::freeradio {

// What to search for. Texts are used as they come; empty matches all.
struct FreeCriteria {
    std::string own;   // own free-radio callsign (required)
    std::string kind;  // one of FREE_TYPES, or empty for all kinds
    std::string call;  // part of the other station's callsign
    std::string remarks;
    std::string his_qth;
    std::string my_qth;
    std::string jccjcg;  // part of the JCC/JCG code
    std::string start;   // "YYYYMMDDhhmm" prefixes of at most 12 digits
    std::string end;

    // InputError naming "own", "kind", "start" or "end" with the message to show.
    void validate() const;
};

// hits (newest first, each with free_kind and free_model), problems, files: as for Results.
using FreeResults = search::Results;

FreeResults free_search(storage::Repository& repo, const FreeCriteria& criteria);

}  // namespace kavlo::store::freeradio
