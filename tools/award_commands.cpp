// kavlo-tool award and award-ledger: award units and the award ledger from the shell, through the same
// log selection, unit rule, counts and ledger as the award workspace.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "awards/aja_workbook.h"
#include "awards/applications.h"
#include "awards/award_ledger.h"
#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "awards/award_tally.h"
#include "awards/commemorative.h"
#include "awards/commemorative_workbook.h"
#include "awards/party.h"
#include "awards/workspace.h"
#include "contest/submission/contest_export.h"
#include "interchange/exporting.h"
#include "interchange/sota_export.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/logfile/activity_values.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;
namespace json_text = store::kit::json_text;
using nlohmann::ordered_json;

// A name outside the award table is an invalid value of the command line (exit 2).
void check_award(const std::string& award) {
    // The callers run this before they enter reporting, so the exception leaves the command
    // function instead of being handled there as a refusal. Keep that order when adding a command.
    if (!awards::registry::find(award))
        throw std::invalid_argument(std::string(awards::registry::UNKNOWN_AWARD));
}

// "a,b,c" -> {"a", "b", "c"}; an empty text gives no item.
std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets a trailing comma produce a last, empty item: for "a," start becomes 2, equal to
    // the size, and one more round adds "". The second condition keeps an empty text from giving
    // such an item.
    while (start <= text.size() && !text.empty()) {
        // Without a further comma find returns npos, which min turns into the text's size. The
        // last item then runs to the end, and start becomes size + 1, which ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Groups named on the command line must be groups of the filter, in any order; they are kept in the
// filter's order.
std::vector<std::string> groups(const std::string& text, const auto& table) {
    const std::vector<std::string> named = comma_list(text);
    std::vector<std::string> out;
    // All names are checked before the result is built, so a misspelt group is refused rather than
    // silently dropped. Empty items, as in "a,,b", are looked up like any other name.
    for (const std::string& name : named) {
        if (std::find(table.begin(), table.end(), name) == table.end())
            throw std::invalid_argument("未対応のバンド・モード区分です: " + name);
    }
    // Walking the table instead of the named list gives the table's order and also removes
    // repeats: a group named twice is still added once for its table entry.
    for (std::string_view group : table) {
        if (std::find(named.begin(), named.end(), group) != named.end()) out.emplace_back(group);
    }
    return out;
}

int award_command(const Args& args) {
    if (args.size() < 2) return usage_error("award");
    namespace ws = awards::workspace;
    ws::Request request;
    // Both restrictions are switched off explicitly, so they apply only when their option is given
    // and do not depend on the defaults of Request.
    request.qsl_only = false;
    request.new_units = false;
    // Index of the first argument after the fixed ones: 2 after ROOT AWARD, 3 after ROOT --party
    // KEY. The form without an award is recognised only when --party directly follows ROOT.
    std::size_t first = 2;
    if (args[1] == "--party") {
        if (args.size() < 3) return usage_error("award");
        request.kind = args[2];
        first = 3;
    } else {
        // This flag decides which options the loop below accepts, so it has to be set before the
        // loop starts.
        request.award = true;
        request.kind = args[1];
    }
    bool tally = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Logs may stand anywhere among the options. An option's value never reaches this test,
        // because its branch steps over it with ++i; a name with a single dash counts as a log.
        if (!option.starts_with("--")) {
            request.logs.push_back(store::kit::utf8_path(option));
        } else if (option == "--qsl-only" && request.award) {
            request.qsl_only = true;
        } else if (option == "--new-units" && request.award) {
            request.new_units = true;
        } else if (option == "--tally" && request.award) {
            tally = true;
        } else if (i + 1 == args.size()) {
            return usage_error("award");
        } else if (option == "--start") {
            request.start = args[++i];
        } else if (option == "--end") {
            request.end = args[++i];
        } else if (option == "--own") {
            // Repeated --own options add up, while repeating any of the other options with a value
            // replaces the earlier one. The next argument is taken as it stands: --marker --tally
            // searches for the text "--tally" and does not switch the tally on.
            request.owners.push_back(args[++i]);
        } else if (option == "--marker") {
            request.marker = args[++i];
        } else if (option == "--bands") {
            request.filter.bands = groups(args[++i], store::logfile::activity_values::BANDS);
        } else if (option == "--modes") {
            request.filter.modes = groups(args[++i], store::logfile::activity_values::MODES);
        } else if (option == "--sent" && !request.award) {
            // The request.award conditions make an option of the other form fall through to the
            // final else, so --sent with an award or --profile with a party is a usage error, not
            // silently ignored.
            request.sent = args[++i];
        } else if (option == "--profile" && request.award) {
            request.profile = args[++i];
        } else if (option == "--endorse-band" && request.award) {
            request.endorsements.band = args[++i];
        } else if (option == "--endorse-mode" && request.award) {
            request.endorsements.mode = args[++i];
        } else if (option == "--endorse-other" && request.award) {
            request.endorsements.other = args[++i];
        } else {
            return usage_error("award");
        }
    }
    // The selection needs a source: at least one named log or one own call. Period, marker and
    // group options alone do not suffice.
    if (request.logs.empty() && request.owners.empty()) return usage_error("award");
    if (request.award) {
        check_award(request.kind);
    } else if (!awards::party::find(request.kind)) {
        throw std::invalid_argument("未対応のQSOパーティです: " + request.kind);
    }
    (void)interchange::sota_export::minute_boundary(request.start);
    (void)interchange::sota_export::minute_boundary(request.end, true);
    // The names, the groups and both period bounds have been checked by now, before any log is
    // opened. The two minute_boundary results are discarded: the calls serve only to let a bound
    // they reject fail here, outside reporting.
    return reporting([&] {
        const fs::path root = store::kit::utf8_path(args[0]);
        store::storage::Repository repo(root);
        const ws::Sources from = ws::sources(repo, request);
        if (tally) {
            ordered_json figures;
            // With --new-units the figures come from the finished records that each_row hands
            // over, so all of them are held in memory until the summary. The other branch counts
            // straight from the selected rows.
            if (request.new_units) {
                std::vector<ordered_json> records;
                ws::each_row(repo.root, request, from, nullptr,
                             [&](ordered_json&& r, bool) { records.push_back(std::move(r)); });
                figures = awards::tally::summary(request.kind, records);
            } else {
                // Without the ledger's units every contact counts: the lean count of the rule's keys.
                std::optional<store::refdata::countries::Countries> countries;
                // The table is loaded only for awards whose count needs it. The optional is
                // declared outside the if so that the pointer passed to tally stays valid during
                // the call; the other awards pass a null pointer.
                if (awards::tally::needs_countries(request.kind))
                    countries.emplace(store::refdata::countries::load(repo.root));
                figures = awards::tally::tally(request.kind, from.rows, countries ? &*countries : nullptr,
                                               request.qsl_only);
            }
            std::cout << json_text::dump(figures, json_text::INDENTED_NEWLINE);
            return 0;
        }
        // One line per row as it is made: no list of records is held.
        std::string line;
        // Rows are printed while the extraction is still running, so a failure midway leaves the
        // earlier lines on standard output. A consumer has to look at the exit code before
        // treating the list as complete. The string outlives the callback so that its buffer can
        // be reused from row to row.
        ws::each_row(repo.root, request, from, nullptr, [&](ordered_json&& record, bool) {
            line = json_text::dump(record, json_text::COMPACT);
            line += '\n';
            std::cout << line;
        });
        return 0;
    });
}

const Registrar AWARD(
    "award",
    "award ROOT (AWARD | --party KEY) [--own CALL]... [--start P] [--end P] [--marker TEXT]\n"
    "      [--bands G,G..] [--modes G,G..] [--qsl-only] [--new-units] [--profile TEXT]\n"
    "      [--endorse-band MHZ] [--endorse-mode MODE] [--endorse-other TEXT] [--sent TEXT] [--tally] "
    "[LOG...]\n"
    "      The award workspace's extraction from the shell: the records of the logbook's logs of the own\n"
    "      calls (or of the LOGs named), one JSON object per line with the unit rule's keys in order and\n"
    "      output_notes; a contact whose rule fails gives a problem row with \"_candidate_error\": true.\n"
    "      P: a leading part of YYYYMMDDhhmm, JST. --marker keeps contacts whose remarks hold the text\n"
    "      (any case); --bands and --modes name the ticked band and mode groups (all by default);\n"
    "      --qsl-only keeps confirmed contacts; --new-units leaves out the units the ledger of the profile,\n"
    "      endorsements and own calls holds as used. With --party KEY the party rows instead, for\n"
    "      party-export (--sent is the common sent exchange). With --tally one JSON object instead:\n"
    "      rows, problems, distinct units and the family's figures (AJA stats, special-award metrics).\n"
    "      An award, party or group outside the tables exits 2, a refusal 1.",
    award_command);

int ledger_command(const Args& args) {
    if (args.size() < 3) return usage_error("award-ledger");
    std::string profile(awards::ledger::DEFAULT_PROFILE), owners, action, register_text;
    // The default is already in place here, so the value alone cannot tell whether --state was
    // given; state_given records that separately.
    std::string state(awards::ledger::CERTIFIED);
    bool remaining = false, state_given = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--remaining") {
            remaining = true;
        } else if (option == "show" && action.empty()) {
            action = option;
        } else if (option == "register" && action.empty() && i + 1 < args.size()) {
            action = option;
            register_text = args[++i];
        } else if (i + 1 == args.size()) {
            return usage_error("award-ledger");
        } else if (option == "--profile") {
            profile = args[++i];
        } else if (option == "--owners") {
            owners = args[++i];
        } else if (option == "--state") {
            state = args[++i];
            state_given = true;
        } else {
            return usage_error("award-ledger");
        }
    }
    // An action is required, and show changes nothing, so --remaining or --state together with it
    // is refused instead of being ignored.
    if (action.empty() || (action == "show" && (remaining || state_given)))
        return usage_error("award-ledger");
    check_award(args[1]);
    return reporting([&] {
        awards::ledger::Ledger ledger(store::kit::utf8_path(args[0]), args[1], profile, owners);
        if (action == "show") {
            std::cout << json_text::dump(ledger.data, json_text::INDENTED_NEWLINE);
        } else {
            // The number is printed only after import_units has returned, so a refusal thrown by
            // it leaves no count on standard output.
            std::cout << ledger.import_units(register_text, remaining, state) << "\n";
        }
        return 0;
    });
}

const Registrar AWARD_LEDGER(
    "award-ledger",
    "award-ledger ROOT AWARD [--profile P] [--owners O] show | register TEXT [--remaining] [--state S]\n"
    "      The ledger of AWARD for the profile P (default 特記なし) and the owners text O (default empty) "
    "in\n"
    "      ROOT/config/awards. show: prints the ledger document. register: registers the units of TEXT\n"
    "      (separated by commas, semicolons or blanks; with --remaining the units still missing, and the\n"
    "      rest of the award's list is registered) with the state S (default 認定済み), saves and prints\n"
    "      the number of units. An award outside the award table exits 2, a refusal 1.",
    ledger_command);

// One JSON object per non-empty line of standard input; anything else is an invalid value (exit 2).
std::vector<ordered_json> read_json_lines() {
    std::vector<ordered_json> out;
    // The input is read and parsed completely before the caller goes on, so one bad line anywhere
    // refuses the whole selection and no output is made from part of it.
    const std::string input = read_stdin();
    std::size_t start = 0, number = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        // A last line without a newline still counts. A final newline adds no extra line: for
        // "{}\n" start becomes 3, the size, and the loop ends.
        if (end == std::string::npos) end = input.size();
        ++number;
        std::string_view line(input.data() + start, end - start);
        // Lines ending in CR LF are accepted. The CR goes before the blank test, which looks only
        // for spaces and tabs and would otherwise take an empty CR LF line for content.
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        ordered_json value;
        try {
            value = json_text::parse(line);
        } catch (const std::exception& e) {
            throw std::invalid_argument(std::to_string(number) + "行目: " + e.what());
        }
        // This check stands outside the try block; inside it, its own message would be caught and
        // given the line number a second time.
        if (!value.is_object())
            throw std::invalid_argument(std::to_string(number) + "行目: JSONオブジェクトではありません");
        out.push_back(std::move(value));
    }
    return out;
}

// The --info object and the --out folder of the output commands; false for a usage error.
bool output_options(const Args& args, std::size_t from, ordered_json& info, fs::path& out) {
    for (std::size_t i = from; i < args.size(); ++i) {
        // Both options take a value, so whatever stands last without one is a usage error, and
        // args[++i] below stays in range.
        if (i + 1 == args.size()) return false;
        if (args[i] == "--info") {
            info = json_text::parse(args[++i]);
            if (!info.is_object()) throw std::invalid_argument("--info: JSONオブジェクトではありません");
        } else if (args[i] == "--out") {
            // A relative folder is resolved against the current directory at once, so the path
            // handed on for saving is a full one.
            out = fs::absolute(store::kit::utf8_path(args[++i]));
        } else {
            return false;
        }
    }
    // --out is the only required option. Without --info the object keeps what the caller put into
    // it.
    return !out.empty();
}

void save_output(const fs::path& dir, std::string_view stem, std::string_view extension,
                 const std::string& bytes) {
    // The path printed is the one create_numbered returns, not one joined from folder and stem,
    // because the file gets a new name there.
    std::cout << store::kit::path_utf8(interchange::exporting::create_numbered(dir, stem, extension, bytes,
                                                                               contest::NO_NAME_MESSAGE))
              << "\n";
}

// The rows the workspace ticks when it shows them: every row but a problem row of `award`.
std::vector<ordered_json> ticked(std::vector<ordered_json> rows) {
    std::erase_if(rows, [](const ordered_json& r) {
        const auto mark = r.find("_candidate_error");
        // Only the JSON value true marks a problem row; a row with false, 1 or the text "true" is
        // kept. The find on a key relies on the rows being objects, which read_json_lines has
        // ensured.
        return mark != r.end() && *mark == true;
    });
    return rows;
}

// The workspace's output of the selection, with its rules and refusals, under a new name in `dir`.
int export_output(const Args& args, bool award, const ordered_json& info, const fs::path& dir) {
    // Standard input is read before reporting is entered, so a malformed line leaves as an invalid
    // value (exit 2), while refusals of the workspace rules arise inside and give exit 1.
    const std::vector<ordered_json> selection = ticked(read_json_lines());
    const std::string& kind = args[1];
    return reporting([&] {
        const fs::path root = store::kit::utf8_path(args[0]);
        const awards::workspace::Output made =
            awards::workspace::output_data(award, kind, selection, {}, info, root);
        const std::string name = awards::workspace::default_file_name(award, kind, made);
        // Cuts the dot and the extension off the default name, because the stem and the extension
        // are passed separately: "award-list.tsv" has 14 characters, less 3 and 1 leaves
        // "award-list". This relies on made.extension carrying no dot of its own.
        save_output(dir, std::string_view(name).substr(0, name.size() - made.extension.size() - 1),
                    made.extension, made.bytes);
        return 0;
    });
}

int award_export_command(const Args& args) {
    if (args.size() < 2) return usage_error("award-export");
    // Starts as an empty object because a default-constructed value would be null; without --info
    // the output code then still receives an object.
    ordered_json info = ordered_json::object();
    fs::path out;
    if (!output_options(args, 2, info, out)) return usage_error("award-export");
    // Checked before export_output reads standard input, so an unknown award is refused without
    // waiting for the records.
    check_award(args[1]);
    return export_output(args, true, info, out);
}

const Registrar AWARD_EXPORT(
    "award-export",
    "award-export ROOT AWARD [--info JSON] --out DIR\n"
    "      Writes the award's output from the award records on standard input (JSON Lines, as award\n"
    "      prints them) into the folder DIR under a new name, and prints its path: AJA-list.xlsx for AJA\n"
    "      (the data root's AJA location master), special-award-list.xlsx for a special award, else the\n"
    "      card list award-list.tsv (UTF-8 with BOM, by unit, band, callsign and date). The records are\n"
    "      the workspace's selection: every one but a problem row; none, or one with an empty unit, is\n"
    "      refused as the workspace refuses it. JSON: the applicant (own, name, signature, reviewer1,\n"
    "      reviewer2). An award outside the award table or a line that is no JSON object exits 2, a\n"
    "      refusal 1.",
    award_export_command);

int party_export_command(const Args& args) {
    if (args.size() < 2) return usage_error("party-export");
    ordered_json info = ordered_json::object();
    fs::path out;
    // Usage errors come first, then the party name, and only then is standard input read. The
    // false passed at the end selects the party rules in the shared export.
    if (!output_options(args, 2, info, out)) return usage_error("party-export");
    const std::string& party = args[1];
    if (!awards::party::find(party)) throw std::invalid_argument("未対応のQSOパーティです: " + party);
    return export_output(args, false, info, out);
}

const Registrar PARTY_EXPORT(
    "party-export",
    "party-export ROOT PARTY --info JSON --out DIR\n"
    "      Writes the party's submission from the party rows on standard input (JSON Lines) into the\n"
    "      folder DIR under a new name and prints its path: PARTY.xlsx (the HAMtte workbook) for the\n"
    "      HAMtte parties, else PARTY.txt (the JARL summary and log sheet in CP932). JSON: the submission\n"
    "      details, checked as the workspace checks them for every party, the HAMtte workbook included.\n"
    "      PARTY: nyp, hamtte_spring, hamtte_summer, hamtte_winter, jag_warc, welcome. An unknown party or\n"
    "      a line that is no JSON object exits 2, a refusal 1.",
    party_export_command);

int aja_import_command(const Args& args) {
    if (args.size() != 1) return usage_error("aja-import");
    return reporting([&] {
        const awards::aja::Imported imported = awards::aja::import_workbook(store::kit::utf8_path(args[0]));
        // The lines are gathered first and printed in one go, so a failure while importing or
        // formatting leaves standard output empty, unlike award, which prints row by row.
        std::string text;
        for (const ordered_json& record : imported.records) {
            text += json_text::dump(record, json_text::COMPACT);
            text += '\n';
        }
        std::cout << text;
        // Warnings go to standard error so that standard output stays pure JSON Lines for a
        // following command. They do not change the exit code, which is 0 even when there are
        // some.
        for (const std::string& warning : imported.warnings) std::cerr << warning << "\n";
        return 0;
    });
}

const Registrar AJA_IMPORT(
    "aja-import",
    "aja-import FILE\n"
    "      Reads a filled-in AJA workbook (.xls, else .xlsx) and prints the records kept, one JSON object\n"
    "      per line, and the warnings on standard error. A file that is not a readable AJA workbook, or\n"
    "      a callsign without a single base callsign, is refused (exit 1) and nothing is printed.",
    aja_import_command);

int award_flag_command(const Args& args) {
    // The last argument must be exactly on or off. The comparison with "on" below relies on this:
    // without the check, a misspelt value would clear the flag.
    if (args.size() != 6 || (args[5] != "on" && args[5] != "off")) return usage_error("award-flag");
    return reporting([&] {
        awards::Applications(store::kit::utf8_path(args[0]))
            .set(args[1], args[2], args[3], args[4], args[5] == "on");
        return 0;
    });
}

const Registrar AWARD_FLAG(
    "award-flag",
    "award-flag ROOT OWN AWARD UNIT BAND on|off\n"
    "      Sets (on) or clears (off) the applied flag of the own station OWN (its base call), the award\n"
    "      (DXCC, JCC or JCG), the unit and the band (* for all bands) in "
    "ROOT/config/award_applications.json.\n"
    "      A faulty file is refused and left as it is (exit 1).",
    award_flag_command);

}  // namespace
}  // namespace kavlo::tool
