#include "contest/conditions/club.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/field_text.h"
#include "store/kit/text.h"

namespace kavlo::contest::club {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;

namespace {

// Two digits and "-" (13-): a club number's area.
bool area_prefix(const Document& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return s.size() == 3 && detail::digits_only(std::string_view(s).substr(0, 2), 2, 2) && s[2] == '-';
}

// An area-form club number: the prefix (any area when empty), two digits, "-", two digits (13-01-07).
bool area_number(std::string_view number, std::string_view prefix) {
    if (prefix.empty()) {
        if (number.size() < 3 || !detail::digits_only(number.substr(0, 2), 2, 2) || number[2] != '-')
            return false;
        prefix = number.substr(0, 3);
    }
    if (!number.starts_with(prefix)) return false;
    const std::string_view rest = number.substr(prefix.size());
    return rest.size() == 5 && detail::digits_only(rest.substr(0, 2), 2, 2) && rest[2] == '-' &&
           detail::digits_only(rest.substr(3), 2, 2);
}

// A class name of the declaration: text, not blank, at most 80 characters, no control character,
// "<" or ">"; the second failure when JARL's CP932 cannot hold it.
void region_label(const Document& label) {
    bool ok =
        label.is_string() && !text::is_blank(detail::str(label)) && text::length(detail::str(label)) <= 80;
    if (ok) {
        for (char c : detail::str(label)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>') ok = false;
        }
    }
    if (!ok) fail("クラブ地域名が不正です。");
    if (!text::cp932_encodable(detail::str(label)))
        fail("クラブ地域名はJARL出力可能な文字で指定してください。");
}

// The submission field as text for cleaning: a missing field counts as empty.
const Document& club_field(const Document& fields, std::string_view key) {
    static const Document EMPTY = "";
    const Document* v = member(&fields, key);
    return v != nullptr ? *v : EMPTY;
}

}  // namespace

void validate(const Document& entry, const Document& event) {
    // The key set; regions only where the club numbers are classed by area.
    if (entry.is_object() && entry.contains("regions")) {
        keys(entry, {"prefix", "station_types", "regions"}, "クラブ対抗");
    } else {
        keys(entry, {"prefix", "station_types"}, "クラブ対抗");
    }
    // A prefix, or none for club numbers of every area.
    const Document& prefix = entry["prefix"];
    if (!prefix.is_null() && !area_prefix(prefix)) fail("クラブ番号の接頭辞が不正です。");
    // Station types among the event's entrant types.
    const Document& types = entry["station_types"];
    lists(types, "クラブ対抗の局種", 1000);
    const Document* allowed = member(member(&event, "entrant"), "station_types");
    bool ok = !types.empty();
    for (const Document& t : types) {
        ok = ok && allowed != nullptr && allowed->is_array() &&
             std::find(allowed->begin(), allowed->end(), t) != allowed->end();
    }
    if (!ok) fail("クラブ対抗の局種が不正です。");
    // Regions: inside prefixes and two distinct labels, only with numbers of every area.
    const Document* regions = member(&entry, "regions");
    if (regions == nullptr) return;
    keys(*regions, {"inside_prefixes", "inside_label", "outside_label"}, "クラブ地域");
    const Document& inside = (*regions)["inside_prefixes"];
    lists(inside, "クラブ管内接頭辞");
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), area_prefix))
        fail("クラブ管内接頭辞が不正です。");
    if (!prefix.is_null()) fail("クラブ地域分類は全国の登録番号を受け付ける設定で指定してください。");
    region_label((*regions)["inside_label"]);
    region_label((*regions)["outside_label"]);
    if ((*regions)["inside_label"] == (*regions)["outside_label"])
        fail("クラブ管内外の地域名は区別してください。");
}

Document submission_info(const Document* entry, const Document* context, const Document& fields) {
    // Nothing to declare without a club entry or with both club fields empty.
    if (entry == nullptr || !entry->is_object()) return fields;
    const Document& given_number = club_field(fields, "clubnumber");
    const Document& given_name = club_field(fields, "clubname");
    if ((given_number.is_string() && given_number.get_ref<const std::string&>().empty()) &&
        (given_name.is_string() && given_name.get_ref<const std::string&>().empty()))
        return fields;
    // The club number and name, cleaned.
    const std::string number = clean(given_number, "登録クラブ番号");
    const std::string name = clean(given_name, "登録クラブ名");
    // Declared only for a number of the prefix's form and a station type that takes part.
    const Document* types = member(entry, "station_types");
    const Document* declared = member(context, "station_type");
    if (!area_number(number, text_of(member(entry, "prefix"))) || declared == nullptr || types == nullptr ||
        !types->is_array() || std::find(types->begin(), types->end(), *declared) == types->end())
        return fields;
    // A declaration names its club. Without area classes it is the number and the name alone.
    if (name.empty()) return fields;
    std::string line = "登録クラブ対抗: " + number + " " + name;
    // With area classes: inside or outside by the number's first three characters.
    if (const Document* regions = member(entry, "regions"); regions != nullptr && regions->is_object()) {
        const Document* inside = member(regions, "inside_prefixes");
        const bool in =
            inside != nullptr && inside->is_array() &&
            std::find(inside->begin(), inside->end(), Document(number.substr(0, 3))) != inside->end();
        line += "／区分: " + text_of(member(regions, in ? "inside_label" : "outside_label")) +
                "（登録番号による）";
    }
    // The declaration joins the comments.
    return with_comments(fields, {line});
}

}  // namespace kavlo::contest::club
