/*
 * Sets LoTW and eQSL confirmation markers in remarks from a record's state fields. Both services
 * run through apply(), driven by their rows in SERVICES, and differ there only in field names,
 * marker index, notice texts and whether a sent marker exists. state() normalises the values
 * first, since apply() compares exact upper-case letters.
 */
#include "interchange/adif_qsl.h"

#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::interchange::adif_qsl {
using namespace store::kit;
namespace qsl_marks = store::logfile::qsl_marks;

namespace {

struct Service {
    std::string_view sent;      // ADIF field
    std::string_view received;  // ADIF field
    std::size_t method;         // index of the confirmed marker in qsl_marks::METHODS
    bool waiting_marker;        // the sent form "eQSL" stands for "sent, awaiting confirmation"
    // The notices, each naming the service.
    std::string_view mismatch, confirmed_set, sent_set, unsettled;
};

// mark() and import_marks() pick the rows by position, LoTW first, so the order must stay. The
// numbers 4 and 5 must keep matching qsl_marks::METHODS.
constexpr Service SERVICES[] = {
    {"LOTW_QSL_SENT", "LOTW_QSL_RCVD", 4, false,
     "LoTWの標準項目とRMKS記号が一致しません。RMKSを保持するため確認してください。",
     "LoTW.Rを送信済み・受領済みの標準項目から設定します。", "LoTWを送信済みの標準項目から設定します。",
     "LoTWの状態はKavlo記号へ確定できないため、標準項目をADIF_EXTRAに保持します。"},
    {"EQSL_QSL_SENT", "EQSL_QSL_RCVD", 5, true,
     "eQSLの標準項目とRMKS記号が一致しません。RMKSを保持するため確認してください。",
     "eQSL.Rを送信済み・受領済みの標準項目から設定します。", "eQSLを送信済みの標準項目から設定します。",
     "eQSLの状態はKavlo記号へ確定できないため、標準項目をADIF_EXTRAに保持します。"},
};

bool one_of(std::string_view value, std::initializer_list<std::string_view> values) {
    for (std::string_view v : values) {
        if (value == v) return true;
    }
    return false;
}

// The cases are tried in order: contradiction, both confirmed, sent and waiting, and last
// everything unsettled.
void apply(const Service& s, std::string_view sent, std::string_view received, std::string& remarks,
           std::vector<std::string_view>& notices) {
    if (sent.empty() && received.empty()) return;

    const std::string_view marker = qsl_marks::METHODS[s.method];
    const qsl_marks::TokenBits found = qsl_marks::token_bits(remarks);
    const bool confirmed = (found & qsl_marks::received_bit(s.method)) != 0;
    const bool waiting = s.waiting_marker && (found & qsl_marks::sent_bit(s.method)) != 0;

    const bool sent_not_yes = one_of(sent, {"N", "R", "Q", "I"});
    // A waiting eQSL marker contradicts only the sent state; received "N" agrees with it.
    if ((sent_not_yes && confirmed) || (one_of(received, {"N", "R", "I"}) && confirmed) ||
        (sent_not_yes && waiting)) {
        notices.push_back(s.mismatch);
        return;
    }
    if (sent == "Y" && received == "Y") {
        remarks = qsl_marks::change(remarks, marker).remarks;
        // No notice is given when the confirmed marker already stood in the remarks.
        if (!confirmed) notices.push_back(s.confirmed_set);
        return;
    }
    if (s.waiting_marker && sent == "Y" && one_of(received, {"", "N", "R"})) {
        // If confirmed is set here, received is empty, because "N" or "R" has already returned as
        // a mismatch.
        if (!confirmed && !waiting) {
            remarks = qsl_marks::append_marks(remarks, qsl_marks::sent_form(marker));
            notices.push_back(s.sent_set);
        }
        return;
    }
    // LoTW sent "Y" without a received state ends here, as does received "Y" without sent "Y".
    notices.push_back(s.unsettled);
}

}  // namespace

std::string state(const AdifFields& record, std::string_view name) {
    for (const auto& [field, value] : record) {
        // The name must match exactly, and the first match decides even when its value is blank;
        // later duplicates are ignored.
        if (field != name) continue;
        return text::ascii_upper(text::trim(value));
    }
    return {};
}

void mark(const States& states, std::string& remarks, std::vector<std::string_view>& notices) {
    apply(SERVICES[0], states.lotw_sent, states.lotw_received, remarks, notices);
    // Runs on the remarks as the LoTW step left them, so apply() reads the markers afresh.
    apply(SERVICES[1], states.eqsl_sent, states.eqsl_received, remarks, notices);
}

MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks) {
    MarkedRemarks out{std::string(remarks), {}};
    const std::string values[] = {state(record, SERVICES[0].sent), state(record, SERVICES[0].received),
                                  state(record, SERVICES[1].sent), state(record, SERVICES[1].received)};
    std::vector<std::string_view> notices;
    mark(States{values[0], values[1], values[2], values[3]}, out.remarks, notices);
    out.notices.assign(notices.begin(), notices.end());
    return out;
}

}  // namespace kavlo::interchange::adif_qsl
