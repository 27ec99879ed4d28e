// The JA8 contest ("ja8"): the sent region is the sent number without its last character.

#include "contest/profiles/profiles.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace ja8 {
namespace {

void prepare_row(const Document&, EventCategory&, WorkingRow& row, const Document&) {
    if (!row.sent_region) return;
    const std::string& sent = *row.sent_region;
    std::size_t pos = sent.size();
    if (pos == 0) return;
    store::kit::text::prev_code_point(sent, pos);
    row.sent_region = sent.substr(0, pos);
}

}  // namespace
}  // namespace ja8

const ProfileHooks hooks::ja8 = {.name = "ja8", .prepare_row = ja8::prepare_row};

}  // namespace kavlo::contest::profiles
