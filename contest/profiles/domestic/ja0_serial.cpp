// The JA0 contest with serial numbers ("ja0_serial"): a call-area 0 station 3 points, any other 1;
// an area-0 entrant counts multipliers by the worked station's call up to its digit, any other entrant
// by the worked area-0 station's district and suffix letter.

#include <string>
#include <string_view>

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::profiles {
namespace ja0_serial {
namespace {

// Whether a callsign is a call-area 0 station: the digit before the final letters of its base
// callsign is 0, or a "/"-part after the first is exactly "0".
bool area_zero(std::string_view call, const std::string& base) {
    const std::string upper = detail::trimmed_upper(call);
    std::size_t start = upper.find('/');
    while (start != std::string::npos) {
        const std::size_t end = upper.find('/', start + 1);
        if (upper.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1) == "0")
            return true;
        start = end;
    }
    const std::size_t digit = base.find_last_of("0123456789");
    return digit != std::string::npos && base[digit] == '0';
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    const std::string call = row.call.value_or("");
    const std::string own_call = row_text_or_empty(entries_of(category), row, "own");
    const std::string worked = base_call(call);
    const bool worked_inside = area_zero(call, worked);
    row.computed_points = Decimal(worked_inside ? 3 : 1);
    if (area_zero(own_call, base_call(own_call))) {
        row.area = worked.substr(0, worked.find_last_of("0123456789") + 1);
    } else {
        row.area = worked.substr(1, 1) + "_" + worked.substr(worked.size() - 1);
        row.regional_multi = worked_inside;
    }
}

}  // namespace
}  // namespace ja0_serial

const ProfileHooks hooks::ja0_serial = {.name = "ja0_serial", .prepare_row = ja0_serial::prepare_row};

}  // namespace kavlo::contest::profiles
