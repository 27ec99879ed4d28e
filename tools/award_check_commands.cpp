// kavlo-tool dxcc and jccjcg-check: the award checkers' scans from the shell, the very scans their
// windows run, printed as JSON.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "awards/dxcc.h"
#include "awards/jccjcg_check.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace json_text = store::kit::json_text;

int dxcc_command(const Args& args) {
    if (args.size() != 2) return usage_error("dxcc");
    // Opening the repository and scanning it both happen inside reporting, so a refusal thrown by
    // either takes the exit 1 route of the help text. A wrong argument count is settled before
    // that.
    return reporting([&] {
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        const awards::dxcc::Result result = awards::dxcc::aggregate(repo, args[1]);
        // The scan has finished before the first byte is written, so a refusal during it leaves no
        // partial JSON on standard output.
        awards::dxcc::write_json_text(result, std::cout);
        return 0;
    });
}

const Registrar DXCC(
    "dxcc",
    "dxcc ROOT CALL\n"
    "      Counts the DXCC entities of the own station CALL (its base call; the logs of its portable and\n"
    "      area forms too) in ROOT's amateur logs and prints the result as JSON: files, qsos, worked and\n"
    "      confirmed entities, each entity with ident, name, deleted, qsos, confirmed, unconfirmed and the\n"
    "      names it bore on its contact dates, the unresolved contacts with their reasons, and the problem\n"
    "      lines of the logs. A CALL without a base call, a country table that cannot be loaded or a log\n"
    "      that cannot be opened is refused (exit 1).",
    dxcc_command);

int jccjcg_check_command(const Args& args) {
    // The option is accepted only in third place: ROOT CALL --no-portable passes, while ROOT
    // --no-portable CALL is a usage error because args[2] is then the call.
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--no-portable"))
        return usage_error("jccjcg-check");
    return reporting([&] {
        namespace jccjcg = awards::jccjcg;
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        // After the check above a third argument can only be --no-portable, so two arguments pass
        // true (portable and area forms counted) and three pass false.
        const jccjcg::AwardCheckResult result = jccjcg::aggregate(repo, args[1], args.size() == 2);
        nlohmann::ordered_json prefectures = nlohmann::ordered_json::array();
        for (const jccjcg::PrefectureStatus& p : result.prefectures) {
            // Per column ("*" first) the units worked and the units confirmed; columns without either
            // are left out.
            nlohmann::ordered_json counts = nlohmann::ordered_json::object();
            // "*" goes through the same state() query as a band name, so the total over all bands
            // needs no separate counting.
            std::vector<std::string> columns{"*"};
            columns.insert(columns.end(), result.bands->begin(), result.bands->end());
            for (const std::string& band : columns) {
                std::size_t worked = 0, confirmed = 0;
                // The loop counts locations, not contacts: a unit adds at most one to each figure
                // of a column, however many contacts it has there.
                for (const jccjcg::LocationStatus& l : p.locations) {
                    const jccjcg::State state = l.state(band);
                    // The >= relies on the order of the State values, with STATE_QSL above
                    // STATE_WORKED, so that a confirmed unit also counts as worked. One confirmed
                    // unit and one merely worked unit give worked 2, confirmed 1.
                    if (state >= jccjcg::STATE_WORKED) ++worked;
                    if (state == jccjcg::STATE_QSL) ++confirmed;
                }
                // Testing worked alone is enough, because a confirmed unit has raised it too. A
                // reader must take a missing column as zero.
                if (worked) counts[band] = {{"worked", worked}, {"confirmed", confirmed}};
            }
            prefectures.push_back({{"code", p.code},
                                   {"name", p.name},
                                   {"units", p.locations.size()},
                                   {"counts", std::move(counts)},
                                   {"summary", p.folded_summary()}});
        }
        // The document is built whole before it is printed, and prefectures is moved into it, so
        // the array must not be used after this statement.
        const nlohmann::ordered_json out = {{"own", result.own},
                                            {"portable", result.portable},
                                            {"files", result.files},
                                            {"qsos", result.qsos},
                                            {"matched", result.matched},
                                            {"bands", *result.bands},
                                            {"prefectures", std::move(prefectures)},
                                            {"problems", result.problems}};
        std::cout << json_text::dump(out, json_text::INDENTED_NEWLINE);
        return 0;
    });
}

const Registrar JCCJCG_CHECK(
    "jccjcg-check",
    "jccjcg-check ROOT CALL [--no-portable]\n"
    "      Counts the JCC and JCG units of the own station CALL (its base call; with its portable and area\n"
    "      forms unless --no-portable) in ROOT's amateur logs and prints JSON: the band columns, and per\n"
    "      prefecture its units, per column (\"*\" for all bands) the units worked and confirmed, and its\n"
    "      folded summary; the problem lines of the logs. A CALL without a base call or a location master\n"
    "      that cannot be read is refused (exit 1).",
    jccjcg_check_command);

}  // namespace
}  // namespace kavlo::tool
