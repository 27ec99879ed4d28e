/*
 * Turns paper-card states into remark markers and markers back into states. On import,
 * import_marks() normalises the four states and mark() compares them with the markers already in
 * the remarks, stops at a contradiction, and otherwise adds bureau markers and reports what stays
 * open. On export, fields() collects the marker bits and the marker area, and paper_fields(),
 * which the ADIF export also calls directly, decides the values. One compiled expression is all
 * that is kept between calls.
 */
#include "interchange/adif_paper_qsl.h"

#include <vector>

#include "store/kit/regex.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::interchange::adif_paper_qsl {
using namespace store::kit;
namespace qsl_marks = store::logfile::qsl_marks;

namespace {

constexpr std::string_view CONFLICT =
    "紙カードの標準項目と既存BURO記号が矛盾します。RMKSを保持するため確認してください。";
constexpr std::string_view RETURN_DUE =
    "ビューロ受領の記録がありますが発送済みか確認できません。返送の要否を確認してください。";
constexpr std::string_view UNSETTLED =
    "紙カードの送受領状態・経路はKavlo記号へ確定できないためADIF_EXTRAに保持します。";
constexpr std::string_view BUREAU_SENT = "ビューロ経由の標準項目からBUROを反映します。";
constexpr std::string_view BUREAU_RECEIVED = "ビューロ経由の標準項目からBURO.Rを反映します。";
constexpr std::string_view BUREAU_BOTH = "ビューロ経由の標準項目からBURO, BURO.Rを反映します。";
constexpr std::string_view TWO_ROUTES =
    "紙カードの受領経路が複数あるためQSL_RCVD_VIAは省略し、RMKSに保持します。";

// "my1way" standing alone: no letter or digit of any script, "_", ".", "/" or "-" on either side.
bool has_my1way(std::string_view area) {
    // Most remarks hold no such word; an ASCII look first spares them the expression.
    bool candidate = false;
    // Adding 6 to i, not subtracting it from the size, keeps a text shorter than six bytes from
    // wrapping the unsigned bound.
    for (std::size_t i = 0; !candidate && i + 6 <= area.size(); ++i) {
        // Setting bit 0x20 folds ASCII capitals: "M" (4D) becomes "m" (6D). The digit is compared
        // unchanged.
        candidate = area[i + 2] == '1' && (area[i] | 0x20) == 'm' && (area[i + 1] | 0x20) == 'y' &&
                    (area[i + 3] | 0x20) == 'w' && (area[i + 4] | 0x20) == 'a' && (area[i + 5] | 0x20) == 'y';
    }
    if (!candidate) return false;
    // The look above only rules texts out; the borders are judged here, so "(my1way)" counts and
    // "my1way/2" does not.
    static const Regex WORD(R"((?<![\p{L}\p{N}_./\-])my1way(?![\p{L}\p{N}_./\-]))", Regex::CASELESS);
    return WORD.contains(area);
}

}  // namespace

void mark(const States& states, std::string& remarks, std::vector<std::string_view>& notices) {
    const std::string_view sent = states.sent, sent_via = states.sent_via, received = states.received,
                           received_via = states.received_via;
    if (sent.empty() && sent_via.empty() && received.empty() && received_via.empty()) return;

    constexpr std::size_t BURO_METHOD = 0;  // BURO.R in qsl_marks::METHODS
    const qsl_marks::TokenBits found = qsl_marks::token_bits(remarks);
    const bool buro = (found & qsl_marks::sent_bit(BURO_METHOD)) != 0;
    const bool buro_r = (found & qsl_marks::received_bit(BURO_METHOD)) != 0;
    // The size test must come first, because an empty value has no v[0].
    const auto in = [](std::string_view v, std::string_view letters) {
        return v.size() == 1 && letters.find(v[0]) != std::string_view::npos;
    };
    // One contradiction ends the whole step before any edit: with BURO present, sent "N" and
    // received "Y" by "B" give only CONFLICT, and BURO.R is not added.
    if ((buro && in(sent, "NRQI")) || (buro_r && in(received, "NRI"))) {
        notices.push_back(CONFLICT);
        return;
    }

    const bool sent_by_bureau = sent == "Y" && sent_via == "B";
    const bool received_by_bureau = received == "Y" && received_via == "B";
    const bool add_buro = sent_by_bureau && !buro, add_buro_r = received_by_bureau && !buro_r;
    if (add_buro || add_buro_r) {
        remarks = qsl_marks::append_marks(remarks, add_buro && add_buro_r ? "BURO BURO.R"
                                                   : add_buro             ? "BURO"
                                                                          : "BURO.R");
        notices.push_back(add_buro && add_buro_r ? BUREAU_BOTH : add_buro ? BUREAU_SENT : BUREAU_RECEIVED);
    }
    // Several notices can follow from one record: sent "N" and received "Y" by "B" without markers
    // add BURO.R and give BUREAU_RECEIVED, RETURN_DUE and UNSETTLED, in that order.
    if (received_by_bureau && sent != "Y" && !buro) notices.push_back(RETURN_DUE);
    // Anything but the exact pair leaves a side open, such as "Y" by "D" or "B" without a state.
    const bool sent_open = (!sent.empty() || !sent_via.empty()) && !sent_by_bureau;
    const bool received_open = (!received.empty() || !received_via.empty()) && !received_by_bureau;
    if (sent_open || received_open) notices.push_back(UNSETTLED);
}

MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks) {
    MarkedRemarks out{std::string(remarks), {}};
    // This array owns the texts that States only views, so it has to outlive the call to mark().
    const std::string values[] = {
        adif_qsl::state(record, "QSL_SENT"), adif_qsl::state(record, "QSL_SENT_VIA"),
        adif_qsl::state(record, "QSL_RCVD"), adif_qsl::state(record, "QSL_RCVD_VIA")};
    std::vector<std::string_view> notices;
    mark(States{values[0], values[1], values[2], values[3]}, out.remarks, notices);
    out.notices.assign(notices.begin(), notices.end());
    return out;
}

AdifFields fields(std::string_view remarks, std::set<std::string>& warnings) {
    const PaperFields f =
        paper_fields(qsl_marks::token_bits(remarks), qsl_marks::marker_area(remarks), warnings);
    AdifFields out;
    const auto add = [&](const char* name, std::string_view value) {
        if (!value.empty()) out.emplace_back(name, value);
    };
    add("QSL_SENT", f.sent);
    add("QSL_SENT_VIA", f.sent_via);
    add("QSL_RCVD", f.received);
    add("QSL_RCVD_VIA", f.received_via);
    return out;
}

PaperFields paper_fields(qsl_marks::TokenBits tokens, std::string_view marker_area,
                         std::set<std::string>& warnings) {
    // Indexes into qsl_marks::METHODS.
    constexpr std::size_t BURO = 0, CARD = 1, ONE_WAY = 2, DIRECT = 3;
    const auto has_sent = [&](std::size_t m) { return (tokens & qsl_marks::sent_bit(m)) != 0; };
    const auto has_received = [&](std::size_t m) { return (tokens & qsl_marks::received_bit(m)) != 0; };
    PaperFields out;
    // CARD or my1way wins over BURO: remarks with both CARD and BURO give "Y" and no route.
    if (has_sent(CARD) || has_my1way(marker_area)) {
        out.sent = "Y";
    } else if (has_sent(BURO)) {
        out.sent = "Y";
        out.sent_via = "B";
    }

    const bool buro_r = has_received(BURO), direct_r = has_received(DIRECT);
    // CARD.R or 1way.R alone gives "Y" with the route left empty.
    if (buro_r || direct_r || has_received(CARD) || has_received(ONE_WAY)) {
        out.received = "Y";
        if (buro_r && direct_r) {
            warnings.emplace(TWO_ROUTES);
        } else if (buro_r) {
            out.received_via = "B";
        } else if (direct_r) {
            out.received_via = "D";
        }
    }
    return out;
}

}  // namespace kavlo::interchange::adif_paper_qsl
