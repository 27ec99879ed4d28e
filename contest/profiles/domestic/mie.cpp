// The Mie contest ("mie"): the sent region is what follows the digits of the sent number, OUT without
// it.

#include "contest/profiles/profiles.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::profiles {
namespace mie {
namespace {

void prepare_row(const Document&, EventCategory&, WorkingRow& row, const Document&) {
    if (!row.sent_region) return;
    const std::string& sent = *row.sent_region;
    const std::size_t first = sent.find_first_not_of("0123456789");
    const std::string rest = first == std::string::npos ? std::string() : sent.substr(first);
    row.sent_region = rest.empty() ? std::string("OUT") : rest;
}

}  // namespace
}  // namespace mie

const ProfileHooks hooks::mie = {.name = "mie", .prepare_row = mie::prepare_row};

}  // namespace kavlo::contest::profiles
