#include "contest/conditions/operation_power.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "contest/conditions/station.h"
#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::operation_power {
namespace {

using detail::fail;
using detail::member;
using detail::text_of;

const Document* section_of(const Document& event) {
    const Document* section = member(&event, "power_by_operation");
    return section != nullptr && section->is_object() && !section->empty() ? section : nullptr;
}

}  // namespace

void validate(const Document& section) {
    keys(section, {"stationary", "portable"}, "運用形態別電力");
    for (std::string_view kind : {"stationary", "portable"}) {
        const Document& cap = section[std::string(kind)];
        if (cap.is_null()) continue;
        number(cap, "運用形態別の最大電力");
        if (!(decimal(cap).sign() > 0)) fail("運用形態別電力は0より大きい値です。");
    }
}

void check(const Document& event, const Document* context) {
    // Nothing to check without the section.
    const Document* section = section_of(event);
    if (section == nullptr) return;
    // The operation kind chosen: stationary or portable.
    const std::string kind = text_of(member(context, "operation_kind"));
    if (kind != "stationary" && kind != "portable")
        fail("移動しない運用／移動運用を明示的に選択してください。");
    // The declared power: above 0 and at most the kind's cap, where it has one.
    const std::string label = kind == "portable" ? "移動運用" : "移動しない運用";
    const Document& cap = (*section)[kind];
    const Document* power = member(context, "power");
    const bool positive = power != nullptr && power->is_number() && std::isfinite(power->get<double>()) &&
                          power->get<double>() > 0;
    if (cap.is_null()) {
        if (!positive) fail(label + "の最大電力を入力してください。");
        return;
    }
    if (!positive || power->get<double>() > cap.get<double>())
        fail(label + "の最大電力は" + decimal(cap).to_string() + "W以内です。");
}

void check_submission(const Document& event, const Document* context, const Document& fields,
                      std::string_view own) {
    if (section_of(event) == nullptr) return;
    // The declaration first.
    check(event, context);
    // The portable flag of the submission as declared.
    const bool portable = text_of(member(context, "operation_kind")) == "portable";
    const Document* flag = member(&fields, "portable");
    if ((flag != nullptr && !flag->is_boolean()) || (flag != nullptr && flag->get<bool>()) != portable)
        fail("提出の移動指定と、電力条件で申告した運用形態が一致しません。");
    // A stationary entry's own call without a portable mark.
    if (!portable && station::portable_call(own))
        fail("自局コールに移動表記があります。運用形態の申告と使用ログを確認してください。");
    // A portable entry names its operating place.
    if (portable && store::kit::text::trim(text_of(member(&fields, "opplace"))).empty())
        fail("移動運用の具体的な運用地を入力してください。");
}

}  // namespace kavlo::contest::operation_power
