/*
 * Narrows the contacts of several log files to one station, a period and an optional remarks text.
 * select normalises the callsign, has select_rows fetch the rows between the two boundaries,
 * checks their owner and only then filters, refusing an empty result.
 */
#include "logtools/sota_export.h"

#include <stdexcept>

#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/search/time_range.h"

namespace kavlo::logtools::sota_export {
using namespace store::kit;

std::string norm(std::string_view value) { return text::to_upper(text::trim(text::nfkc(value))); }

std::string minute_boundary(std::string_view value, bool upper) {
    return store::search::prefix_boundary(value, upper, 12);
}

Selection select(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                 std::string_view own, std::string_view start, std::string_view end,
                 std::string_view remarks) {
    const std::string station = store::logfile::validate_station(norm(own), "");
    auto [sessions, rows] =
        exporting::select_rows(repo, paths, minute_boundary(start, false), minute_boundary(end, true));
    // This check precedes the remarks filter, so a single row of another station rejects the whole
    // selection, even a row the filter would have dropped.
    for (const LogRow& row : rows) {
        if (row.own != station) throw std::invalid_argument("出力元の自局と異なるログが含まれています。");
    }
    if (!remarks.empty()) {
        const std::string needle = text::casefold(remarks);
        std::erase_if(rows, [&](const LogRow& row) {
            return text::casefold(row.qso.remarks).find(needle) == std::string::npos;
        });
    }
    if (rows.empty()) throw std::invalid_argument("条件に一致する交信がありません。");
    return Selection{std::move(sessions), std::move(rows)};
}

}  // namespace kavlo::logtools::sota_export
