#include "interchange/adif_qsl.h"

#include <set>

#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::interchange::adif_qsl {
using namespace store::kit;
namespace qsl_marks = store::logfile::qsl_marks;

namespace {

struct Service {
    std::string_view name;       // as the notices name it
    std::string_view sent;       // ADIF field
    std::string_view received;   // ADIF field
    std::string_view confirmed;  // marker, as written
    bool waiting_marker;         // the sent form "eQSL" stands for "sent, awaiting confirmation"
};

constexpr Service SERVICES[] = {
    {"LoTW", "LOTW_QSL_SENT", "LOTW_QSL_RCVD", "LoTW.R", false},
    {"eQSL", "EQSL_QSL_SENT", "EQSL_QSL_RCVD", "eQSL.R", true},
};

bool one_of(std::string_view value, std::initializer_list<std::string_view> values) {
    for (std::string_view v : values) {
        if (value == v) return true;
    }
    return false;
}

void apply(const Service& s, const AdifFields& record, MarkedRemarks& out) {
    const std::string sent = state(record, s.sent);
    const std::string received = state(record, s.received);
    if (sent.empty() && received.empty()) return;

    const std::set<std::string> found = qsl_marks::tokens(out.remarks);
    const bool confirmed = found.count(text::casefold(s.confirmed)) > 0;
    const bool waiting =
        s.waiting_marker && found.count(text::casefold(qsl_marks::sent_form(s.confirmed))) > 0;
    const std::string name(s.name);

    const bool sent_not_yes = one_of(sent, {"N", "R", "Q", "I"});
    if ((sent_not_yes && confirmed) || (one_of(received, {"N", "R", "I"}) && confirmed) ||
        (sent_not_yes && waiting)) {
        out.notices.push_back(name +
                              "の標準項目とRMKS記号が一致しません。RMKSを保持するため確認してください。");
        return;
    }
    if (sent == "Y" && received == "Y") {
        out.remarks = qsl_marks::change(out.remarks, s.confirmed).remarks;
        if (!confirmed) out.notices.push_back(name + ".Rを送信済み・受領済みの標準項目から設定します。");
        return;
    }
    if (s.waiting_marker && sent == "Y" && one_of(received, {"", "N", "R"})) {
        if (!confirmed && !waiting) {
            out.remarks = qsl_marks::append_marks(out.remarks, qsl_marks::sent_form(s.confirmed));
            out.notices.push_back(name + "を送信済みの標準項目から設定します。");
        }
        return;
    }
    out.notices.push_back(name + "の状態はKavlo記号へ確定できないため、標準項目をADIF_EXTRAに保持します。");
}

}  // namespace

std::string state(const AdifFields& record, std::string_view name) {
    for (const auto& [field, value] : record) {
        if (field != name) continue;
        return text::ascii_upper(text::trim(value));
    }
    return {};
}

MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks) {
    MarkedRemarks out{std::string(remarks), {}};
    for (const Service& s : SERVICES) apply(s, record, out);
    return out;
}

}  // namespace kavlo::interchange::adif_qsl
