/*
 * Checks the station side of a contest rule and of a submission against it. validate_entrant
 * settles the shape of the rule's entrant object. check_submission then runs through the entrant's
 * declarations in a fixed order: flags, power, station type, guest operation, operating place and
 * finally Field Day. Each step throws on failure, so later steps may build on earlier ones. The
 * returned factor exists only for Field Day entries that are not whole check logs.
 */
#include "contest/conditions/station.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "contest/conditions/operation_power.h"
#include "contest/rules/document_access.h"
#include "contest/rules/field_text.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::contest::station {
namespace {

using detail::chosen_category;
using detail::fail;
using detail::field_or_blank;
using detail::flag_true;
using detail::member;
using detail::text_of;

// The station types a rule may list. The comparison is exact, so case matters.
constexpr std::array<std::string_view, 3> STATION_TYPES = {"individual", "club", "special"};

// A list of distinct texts out of `allowed` (any text when `allowed` is empty).
bool distinct_texts(const Document& list, const std::set<std::string>& allowed) {
    if (!list.is_array()) return false;
    std::set<std::string> seen;
    for (const Document& v : list) {
        // insert reports whether the text was new, so one call both records it and finds a
        // repetition.
        if (!v.is_string() || !seen.insert(v.get<std::string>()).second) return false;
        if (!allowed.empty() && allowed.count(v.get<std::string>()) == 0) return false;
    }
    return true;
}

}  // namespace

// The key set is settled first because the checks below index station_types and guest_policy
// directly on a const document.
void validate_entrant(const Document& entrant) {
    // The key set; check-log-only types are optional.
    if (entrant.is_object() && entrant.contains("checklog_only_types"))
        keys(entrant, {"station_types", "guest_policy", "checklog_only_types"}, "参加局の条件");
    else
        keys(entrant, {"station_types", "guest_policy"}, "参加局の条件");
    // Station types: distinct known types.
    const std::set<std::string> known(STATION_TYPES.begin(), STATION_TYPES.end());
    // An empty list passes, and check_submission reads it as no restriction on the station type.
    if (!distinct_texts(entrant["station_types"], known)) fail("参加できる局種が不正です。");
    // Check-log-only types: distinct types among the station types.
    if (const Document* only = member(&entrant, "checklog_only_types")) {
        std::set<std::string> types;
        for (const Document& t : entrant["station_types"]) types.insert(t.get<std::string>());
        // types must not be empty here: distinct_texts takes an empty set to mean that any text is
        // allowed, and unknown types would pass.
        if (types.empty() || !only->is_array() || only->empty() || !distinct_texts(*only, types))
            fail("チェックログ限定の局種が不正です。");
    }
    // The guest policy: allowed, MO only or forbidden.
    const std::string policy = text_of(member(&entrant, "guest_policy"));
    if (!entrant["guest_policy"].is_string() ||
        (policy != "allowed" && policy != "mo_only" && policy != "forbidden"))
        fail("ゲスト運用の条件が不正です。");
}

// Class A doubles and therefore needs the confirmation as well; B and HOME give 1 without one.
int factor(const Document* context) {
    const Document* cls = member(context, "fd_class");
    const std::string value = text_of(cls);
    if (value != "A" && value != "B" && value != "HOME") fail("FD局種 A／B／ホームを選択してください。");
    if (value == "A" && !flag_true(member(context, "fd_confirmed")))
        fail("FD局種Aの設備・電源・移動表記の条件を確認してください。");
    return value == "A" ? 2 : 1;
}

bool portable_call(std::string_view call) {
    const std::string upper = store::kit::text::to_upper(call);
    const std::size_t n = upper.size();
    // Looks at the last two characters only: "JF9XQA/3" is portable, "JF9XQA/12" is not, because
    // "1" stands where the slash is needed. "/JD1" ends in a digit but misses this pattern, so it
    // is named below.
    if (n >= 2 && upper[n - 2] == '/' && upper[n - 1] >= '0' && upper[n - 1] <= '9') return true;
    return upper.ends_with("/JD1") || upper.ends_with("/P");
}

std::optional<int> check_submission(const Document& rule, const Document* context, const Document& fields,
                                    std::string_view own) {
    static const Document NO_EVENT = Document::object();
    const Document* event_value = member(&rule, "event");
    const Document& event = event_value != nullptr ? *event_value : NO_EVENT;
    const Document* entrant = member(&event, "entrant");
    const bool whole_checklog = text_of(member(context, "submission_mode")) == "checklog";
    // Portable and guest: flags.
    for (std::string_view key : {"portable", "guest"}) {
        // Refused before flag_true reads the values further down. An absent flag is fine.
        if (const Document* v = member(&fields, key); v != nullptr && !v->is_boolean())
            fail("移動・ゲストの指定が不正です。");
    }
    // The power by operation, as submitted.
    operation_power::check_submission(event, context, fields, own);
    // The declared station type.
    const std::string type = text_of(member(context, "station_type"));
    // An absent list names no type, so a rule without check-log-only types never demands a check
    // log here.
    const auto listed = [&type](const Document* list) {
        return list != nullptr && list->is_array() &&
               std::any_of(list->begin(), list->end(), [&](const Document& t) { return t == type; });
    };
    // Only a filled list restricts. The declared type must then be on it, even for a check log.
    if (const Document* types = member(entrant, "station_types");
        types != nullptr && types->is_array() && !types->empty() && !listed(types))
        fail("この大会に参加できる自局の局種を確認してください。");
    // A check-log-only station type submits a check log.
    if (listed(member(entrant, "checklog_only_types")) && !whole_checklog)
        fail("この局種はチェックログで提出してください。");
    // Guest operation as the policy allows.
    const bool guest = flag_true(member(&fields, "guest"));
    const Document* opcall = member(&fields, "opcall");
    // A filled operator call counts as guest operation even if the guest flag is off, so leaving
    // the flag out does not get round the policy. The validation of the call itself further down
    // depends on the flag alone.
    const bool guest_operation =
        guest || (opcall != nullptr && opcall->is_string() &&
                  !store::kit::text::trim(opcall->get_ref<const std::string&>()).empty());
    if (guest_operation) {
        const Document* policy_value = member(entrant, "guest_policy");
        // A rule without a policy allows guests.
        const std::string policy = policy_value != nullptr ? text_of(policy_value) : "allowed";
        if (policy == "forbidden") fail("この大会はゲスト運用で参加できません。");
        // A whole check log is let through whatever its category; otherwise the chosen category
        // must be a multi-operator one. "forbidden" above has no such exception.
        if (policy == "mo_only" && !whole_checklog &&
            text_of(member(chosen_category(&event, context), "operator")) != "MO")
            fail("この大会のゲスト・補助者を伴う運用はマルチオペ部門です。");
    }
    // A portable entry names its operating place.
    const std::string place = clean(field_or_blank(fields, "opplace"), "運用地");
    // The flag and the callsign each suffice: an own call such as "JF9XQA/3" demands a place even
    // when portable is not ticked.
    if ((flag_true(member(&fields, "portable")) || portable_call(own)) && place.empty())
        fail("移動運用の提出には運用地を入力してください。");
    // A guest names the guest operator's call.
    if (guest)
        store::logfile::validate_station(clean(field_or_blank(fields, "opcall"), "ゲストOPコール", true), "");
    // Field Day: the factor from the class, the FD tick, and the place of a portable class.
    if (!(text_of(member(&event, "station_factor")) == "jarl_fd") || whole_checklog) return std::nullopt;
    // Throws for an undeclared class or an unconfirmed class A, so below this line the class is A,
    // B or HOME.
    const int value = factor(context);
    if (!flag_true(member(&fields, "fd"))) fail("FDの第二マルチをサマリーに出力してください。");
    const std::string cls = text_of(member(context, "fd_class"));
    // HOME is left out, since only classes A and B count as portable here.
    if ((cls == "A" || cls == "B") && place.empty()) fail("FD移動局は具体的な運用地を入力してください。");
    if (cls == "A") {
        if (!portable_call(own)) fail("FD局種Aは移動表記付きの自局ログを選択してください。");
        const std::string supply = clean(field_or_blank(fields, "powersupply"), "使用電源", true);
        // Only these exact texts are refused; a longer text that contains one of them, together
        // with the battery or generator behind it, passes.
        if (supply == "安定化電源" || supply == "電源" || supply == "DC" || supply == "AC/DC")
            fail("変換機器名だけでなく電池・発電機等の供給源を記載してください。");
    }
    return value;
}

}  // namespace kavlo::contest::station
