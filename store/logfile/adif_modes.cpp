/*
 * Resolves mode names against the MODES table, with lookup() as the exact search under everything
 * else. mapping() tries the whole text, then a digital mode name anywhere in it, then a table name
 * at its start, and the first step that decides ends the search. check_pair() looks up both names
 * and throws only on a contradiction between known ones.
 */
#include "store/logfile/adif_modes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "store/kit/text.h"

namespace kavlo::store::logfile::adif_modes {
using namespace kavlo::store::kit;

std::optional<ModePair> lookup(std::string_view upper_name) {
    for (const ModeEntry& e : MODES) {
        if (e.name == upper_name) return e.pair;
    }
    return std::nullopt;
}

const std::vector<std::string_view>& names_longest_first() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const ModeEntry& e : MODES) v.push_back(e.name);
        std::stable_sort(v.begin(), v.end(),
                         [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        return v;
    }();
    return names;
}

std::optional<ModePair> mapping(std::string_view mode_text) {
    const std::string key = text::to_upper(text::trim(mode_text));
    if (auto exact = lookup(key)) return exact;

    // A digital mode named anywhere in the text decides, unless two different ones are named.
    std::optional<ModePair> found;
    for (std::string_view name : {"FT8", "FT4", "FT2", "FREEDV"}) {
        if (key.find(name) == std::string::npos) continue;
        // The four names are all in MODES, so lookup() has a value here. "FT8/FT4" finds two
        // different pairs and gives nullopt.
        const ModePair pair = *lookup(name);
        if (found && *found != pair) return std::nullopt;
        found = pair;
    }
    if (found) return found;

    for (std::string_view name : names_longest_first()) {
        // The name must be followed by a space: "JT65B2 X" matches JT65B2 but not JT65B, whose
        // next character is "2".
        if (key.size() > name.size() && key.compare(0, name.size(), name) == 0 && key[name.size()] == ' ') {
            return lookup(name);
        }
    }
    return std::nullopt;
}

void check_pair(std::string_view mode, std::string_view submode) {
    if (mode.empty() || submode.empty()) return;
    const auto m = lookup(text::to_upper(mode));
    const auto s = lookup(text::to_upper(submode));
    if (!m || !s) return;
    // SSB with USB passes, as does USB with USB. USB with LSB fails although both have the parent
    // SSB, because the mode text itself already names another submode.
    const bool contradiction = s->submode.empty()     // the submode is itself a top mode
                               || m->mode != s->mode  // different parents
                               || (!m->submode.empty() && m->submode != s->submode);
    if (contradiction) {
        std::string message = "MODEとSUBMODEの組み合わせが一致しません: ";
        message.append(mode).append(" / ").append(submode);
        throw std::invalid_argument(message);
    }
}

}  // namespace kavlo::store::logfile::adif_modes
