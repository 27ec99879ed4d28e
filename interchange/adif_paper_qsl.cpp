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
constexpr std::string_view TWO_ROUTES =
    "紙カードの受領経路が複数あるためQSL_RCVD_VIAは省略し、RMKSに保持します。";

// "my1way" standing alone: no letter or digit of any script, "_", ".", "/" or "-" on either side.
bool has_my1way(std::string_view area) {
    // Most remarks hold no such word; an ASCII look first spares them the expression.
    bool candidate = false;
    for (std::size_t i = 0; !candidate && i + 6 <= area.size(); ++i) {
        candidate = area[i + 2] == '1' && (area[i] | 0x20) == 'm' && (area[i + 1] | 0x20) == 'y' &&
                    (area[i + 3] | 0x20) == 'w' && (area[i + 4] | 0x20) == 'a' && (area[i + 5] | 0x20) == 'y';
    }
    if (!candidate) return false;
    static const Regex WORD(R"((?<![\p{L}\p{N}_./\-])my1way(?![\p{L}\p{N}_./\-]))", Regex::CASELESS);
    return WORD.contains(area);
}

}  // namespace

MarkedRemarks import_marks(const AdifFields& record, std::string_view remarks) {
    MarkedRemarks out{std::string(remarks), {}};
    const std::string sent = adif_qsl::state(record, "QSL_SENT");
    const std::string sent_via = adif_qsl::state(record, "QSL_SENT_VIA");
    const std::string received = adif_qsl::state(record, "QSL_RCVD");
    const std::string received_via = adif_qsl::state(record, "QSL_RCVD_VIA");
    if (sent.empty() && sent_via.empty() && received.empty() && received_via.empty()) return out;

    const std::set<std::string> found = qsl_marks::tokens(remarks);
    const bool buro = found.count("buro") > 0;
    const bool buro_r = found.count("buro.r") > 0;
    const auto in = [](const std::string& v, std::string_view letters) {
        return v.size() == 1 && letters.find(v[0]) != std::string_view::npos;
    };
    if ((buro && in(sent, "NRQI")) || (buro_r && in(received, "NRI"))) {
        out.notices.emplace_back(CONFLICT);
        return out;
    }

    const bool sent_by_bureau = sent == "Y" && sent_via == "B";
    const bool received_by_bureau = received == "Y" && received_via == "B";
    std::vector<std::string> additions;
    if (sent_by_bureau && !buro) additions.emplace_back("BURO");
    if (received_by_bureau && !buro_r) additions.emplace_back("BURO.R");
    if (!additions.empty()) {
        std::string marks, named;
        for (const std::string& a : additions) {
            marks += (marks.empty() ? "" : " ") + a;
            named += (named.empty() ? "" : ", ") + a;
        }
        out.remarks = qsl_marks::append_marks(out.remarks, marks);
        out.notices.push_back("ビューロ経由の標準項目から" + named + "を反映します。");
    }
    if (received_by_bureau && sent != "Y" && !buro) out.notices.emplace_back(RETURN_DUE);
    const bool sent_open = (!sent.empty() || !sent_via.empty()) && !sent_by_bureau;
    const bool received_open = (!received.empty() || !received_via.empty()) && !received_by_bureau;
    if (sent_open || received_open) out.notices.emplace_back(UNSETTLED);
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
    if (has_sent(CARD) || has_my1way(marker_area)) {
        out.sent = "Y";
    } else if (has_sent(BURO)) {
        out.sent = "Y";
        out.sent_via = "B";
    }

    const bool buro_r = has_received(BURO), direct_r = has_received(DIRECT);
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
