#pragma once
// The LoTW and eQSL confirmation states of ADIF and the RMKS1 markers that stand for them, on import:
// a marker is written only where the meaning is unambiguous; everything else is left and reported.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::interchange {

// The fields of one ADIF record in their order: name (upper case) and value.
using AdifFields = std::vector<std::pair<std::string, std::string>>;

// Remarks after an import step, with the notices it gave.
struct MarkedRemarks {
    std::string remarks;
    std::vector<std::string> notices;
    bool operator==(const MarkedRemarks&) const = default;
};

}  // namespace kavlo::interchange

namespace kavlo::interchange::adif_qsl {

// The value of a state field as the rules read it: stripped of surrounding white space, ASCII letters
// upper-cased; empty when the record has no such field.
std::string state(const AdifFields& record, std::string_view name);

// LOTW_QSL_SENT/RCVD, then EQSL_QSL_SENT/RCVD, each judged against the markers of RMKS1 as they stand
// before that service is handled.
MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks);

// The same for a reader that goes through many records: the four states as state() reads them, the
// remarks changed in place, and the notices (texts that live as long as the program) appended.
struct States {
    std::string_view lotw_sent, lotw_received, eqsl_sent, eqsl_received;
};
void mark(const States& states, std::string& remarks, std::vector<std::string_view>& notices);

}  // namespace kavlo::interchange::adif_qsl
