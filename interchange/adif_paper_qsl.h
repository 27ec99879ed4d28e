#pragma once
// Paper QSL cards between ADIF's QSL_SENT, QSL_SENT_VIA, QSL_RCVD and QSL_RCVD_VIA and the RMKS1
// markers BURO, BURO.R, CARD, CARD.R, 1way.R and Direct.R (plus the word "my1way" for our one-way card),
// both ways. Only the bureau route becomes a marker on import; on export a received card never says
// that ours went out.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/adif_qsl.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::interchange::adif_paper_qsl {

// Sets BURO and BURO.R from (Y, B) pairs, refuses to touch remarks whose BURO markers contradict the
// fields, and reports every state it cannot settle.
MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks);
// The same for a reader that goes through many records: the four states as adif_qsl::state() reads
// them, the remarks changed in place, and the notices (texts that live as long as the program) appended.
struct States {
    std::string_view sent, sent_via, received, received_via;
};
void mark(const States& states, std::string& remarks, std::vector<std::string_view>& notices);

// The paper-card fields of the remarks, each present only when set, in the order QSL_SENT,
// QSL_SENT_VIA, QSL_RCVD, QSL_RCVD_VIA; a warning is added when two receiving routes are marked.
AdifFields fields(std::string_view remarks, std::set<std::string>& warnings);

// The same four values without allocating, for writers that go through many contacts: each empty when
// not set. `tokens` are the markers already read (qsl_marks::token_bits) from `marker_area`.
struct PaperFields {
    std::string_view sent, sent_via, received, received_via;
};
PaperFields paper_fields(store::logfile::qsl_marks::TokenBits tokens, std::string_view marker_area,
                         std::set<std::string>& warnings);

}  // namespace kavlo::interchange::adif_paper_qsl
