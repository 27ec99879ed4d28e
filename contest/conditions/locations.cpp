#include "contest/conditions/locations.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::locations {
namespace {

using detail::fail;
using detail::member;

bool group_id(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The normalised declared location of a group (empty when none is declared).
std::string declared(const Document* declarations, const std::string& group) {
    const Document* value = member(declarations, group);
    return value != nullptr ? location(*value) : std::string();
}

}  // namespace

std::string location(const Document& value) {
    if (!value.is_string()) fail("運用地は文字列です。");
    std::string out(store::kit::text::trim(store::kit::text::nfkc(value.get_ref<const std::string&>())));
    if (std::any_of(out.begin(), out.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>'; }))
        fail("運用地に制御文字等は使用できません。");
    return out;
}

void validate(const Document& section) {
    // The key set.
    keys(section, {"groups", "matches"}, "部門別運用地");
    // Groups: 1 to 20, each with its name.
    const Document& groups = section["groups"];
    if (!groups.is_object() || groups.empty() || groups.size() > 20) fail("運用地グループが不正です。");
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (!group_id(it.key())) fail("運用地グループ名が不正です。");
        if (location(it.value()).empty()) fail("運用地グループ名が不正です。");
    }
    // Matches: a group to the other groups its place must equal.
    const Document& matches = section["matches"];
    if (!matches.is_object()) fail("運用地一致条件が不正です。");
    for (auto it = matches.begin(); it != matches.end(); ++it) {
        const Document& listed = it.value();
        bool ok = groups.contains(it.key()) && listed.is_array() && !listed.empty();
        std::set<std::string> seen;
        for (const Document& g : ok ? listed : Document::array()) {
            ok = ok && g.is_string() && groups.contains(g.get<std::string>()) && g != it.key() &&
                 seen.insert(g.get<std::string>()).second;
        }
        if (!ok) fail("運用地の参照先が不正です。");
    }
}

std::string check(const Document& event, const Document& category, const Document* context) {
    // Nothing to check without the section or the category's group.
    const Document* section = member(&event, "operating_locations");
    const Document* group = member(&category, "location_group");
    if (section == nullptr || group == nullptr || !group->is_string()) return {};
    // The declared places: an object by group.
    const Document* declarations = member(context, "operating_locations");
    if (declarations != nullptr && !declarations->is_object()) fail("部門別の運用地を入力してください。");
    // The place of the category's group; none declared, nothing more to check.
    const std::string own = declared(declarations, group->get<std::string>());
    if (own.empty()) return own;
    // The place must equal one of its matching groups' places.
    if (const Document* others = member(member(section, "matches"), group->get<std::string>())) {
        const bool equal = std::any_of(others->begin(), others->end(), [&](const Document& g) {
            return declared(declarations, g.get<std::string>()) == own;
        });
        if (!equal) fail("デジタルの運用地は電信・電話のいずれかと一致させてください。");
    }
    // The place as declared.
    return own;
}

}  // namespace kavlo::contest::locations
