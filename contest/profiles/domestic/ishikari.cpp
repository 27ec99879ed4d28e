// The Ishikari contest ("ishikari"): the code 01006 spans two subprefectures, so a contact sending or
// receiving it needs the entrant's declaration of the locality.

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace ishikari {
namespace {

void prepare_row(const Document&, EventCategory&, WorkingRow& row, const Document& context) {
    const bool sent = row.sent_region && *row.sent_region == "01006";
    if ((sent || store::kit::text::trim(row.exchange.value_or("")) == "01006") &&
        declaration(context, "abuta_locality").empty())
        detail::fail(
            "01006は後志と胆振にまたがります。送受信の該当局・町村と後志所属の確認を申告してください。");
}

}  // namespace
}  // namespace ishikari

const ProfileHooks hooks::ishikari = {.name = "ishikari", .prepare_row = ishikari::prepare_row};

}  // namespace kavlo::contest::profiles
