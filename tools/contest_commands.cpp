// kavlo-tool contest-rule, contest-template, contest-score, contest-export, contest-bundle and
// contest-club: contest rules, Cabrillo templates, scoring, submission files, the regional e-mail body
// set and the registered-club master from the shell, through the same rule document, rule and template
// stores, log selection, working entries, scoring, submission plan and club master as the contest
// dialogs.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "contest/rules/cabrillo_template.h"
#include "contest/rules/rule_document.h"
#include "contest/rules/rule_pack.h"
#include "contest/rules/rule_store.h"
#include "contest/rules/template_store.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/bundle.h"
#include "contest/submission/clubs.h"
#include "contest/submission/contest_export.h"
#include "contest/wizard/category_filters.h"
#include "contest/wizard/contest_overview.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tools/pdf_form.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;
namespace json_text = store::kit::json_text;
using nlohmann::ordered_json;

// Turns shell arguments into calls on the contest library and prints the results as plain lines or
// JSON. A command function checks its arguments first, then does the store work inside
// `reporting`, which turns a refusal into a message and exit code 1; draft, context and field
// files are read before that, so that a malformed one ends as an invalid value instead. Scoring
// and export share one path: rule file, repository, log selection, draft values, then a score or a
// submission plan. Plans carry guards on the files they were built from and are written by one
// shared saving function.
contest::Document read_rule(const std::string& path) {
    return contest::loads(contest::decode_text(read_file(path)));
}

// Dispatches on the first argument, and an action counts as matched only together with its
// argument count. `list` with a missing ROOT therefore falls through the whole chain and ends at
// the usage error at the bottom, as an unknown action does. A new action needs its own count test
// to keep that working.
int rule_command(const Args& args) {
    if (args.empty()) return usage_error("contest-rule");
    const std::string& action = args[0];
    if (action == "validate" && args.size() == 2) {
        // The file is read as a refusal (exit 1); a document it holds that is no valid rule is an
        // invalid value (exit 2).
        std::string text;
        // The lambda fills `text` by reference and returns 0, so a nonzero `refused` can only come
        // from the read failing. Parsing has to stay outside this call: inside it, an invalid rule
        // would be reported as a refusal with exit 1 and could no longer be told from an
        // unreadable file.
        if (const int refused = reporting([&] {
                text = read_file(args[1]);
                return 0;
            });
            refused != 0)
            return refused;
        try {
            // The canonical text is built completely before the stream operator runs. A rule that
            // is refused therefore leaves stdout empty, and a script may redirect the output
            // without getting half a document.
            std::cout << contest::dumps(contest::loads(contest::decode_text(text)));
        } catch (const std::invalid_argument& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        return 0;
    }
    // The three handlers sit inside the loop, so one file that cannot be read or parsed costs only
    // its own label: its message takes the label's place and the listing goes on with exit code 0.
    // An error from opening the store or from `files()` is outside them and ends the command
    // through `reporting`.
    if (action == "list" && args.size() == 2) {
        return reporting([&] {
            contest::RuleStore store(store::kit::utf8_path(args[1]));
            for (const fs::path& path : store.files()) {
                std::string shown;
                try {
                    shown = store.display_label(store.read(path).first, path);
                } catch (const std::invalid_argument& e) {
                    shown = e.what();
                } catch (const store::kit::StorageError& e) {
                    shown = e.what();
                } catch (const std::system_error& e) {
                    shown = e.what();
                }
                std::cout << store::kit::path_utf8(path.filename()) << "\t" << shown << "\n";
            }
            return 0;
        });
    }
    // The count test admits three arguments, or four when the last is exactly `--edit`. From here
    // on `args.size() == 4` is the sign for an edit, so another optional argument would need that
    // test changed below as well.
    if (action == "save" && (args.size() == 3 || (args.size() == 4 && args[3] == "--edit"))) {
        return reporting([&] {
            const contest::Document rule = read_rule(args[2]);
            contest::RuleStore store(store::kit::utf8_path(args[1]));
            fs::path written;
            // The target name is derived from the rule being saved, not from the name of the input
            // file. A rule with id `abc` and year 2024 goes to `abc_2024.txt` in the store's
            // folder; the year is dumped as JSON, which for a number gives its bare digits.
            // Changing the id or year in FILE thus points the edit at another file.
            if (args.size() == 4) {
                // An edit of the rule's own file, against the bytes it holds now.
                const fs::path target =
                    store.folder / store::kit::utf8_path(rule["id"].get<std::string>() + "_" +
                                                         json_text::dump(rule["year"]) + ".txt");
                // `current.second` is what the store returned along with the document for the file
                // as it stands, and handing it to `save` ties the write to that state. The read
                // must come before the save and use the same path.
                const auto current = store.read(target);
                written = store.save(rule, target, current.second).first;
            } else {
                written = store.save(rule).first;
            }
            std::cout << store::kit::path_utf8(written) << "\n";
            // The warning is printed after the path and does not change the exit code, because the
            // rule file has been written by then. It goes to stderr so that stdout holds nothing
            // but the path.
            if (!store.catalog_warning.empty()) std::cerr << store.catalog_warning << "\n";
            return 0;
        });
    }
    if (action == "overview" && args.size() == 2) {
        return reporting([&] {
            const contest::Document rule = read_rule(args[1]);
            for (const contest::OverviewRow& row : contest::overview_rows(&rule)) {
                ordered_json line = {{"label", row.label}, {"text", row.text}, {"important", row.important}};
                std::cout << json_text::dump(line, json_text::COMPACT) << "\n";
            }
            return 0;
        });
    }
    // Options come in pairs from index 2 on, and an option without its value is a usage error. The
    // pairs are checked before the rule is read, so wrong use is reported even when FILE does not
    // exist. A repeated option keeps its last value.
    if (action == "facets" && args.size() >= 2) {
        std::string station_type, power;
        for (std::size_t i = 2; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return usage_error("contest-rule");
            if (args[i] == "--station-type")
                station_type = args[i + 1];
            else if (args[i] == "--power")
                power = args[i + 1];
            else
                return usage_error("contest-rule");
        }
        return reporting([&] {
            const contest::Document rule = read_rule(args[1]);
            // Both the `event` section and its `categories` may be absent; an empty array then
            // stands in, so a rule without categories is no error. `event` points into `rule`,
            // which must outlive it.
            const contest::Document* event = rule.contains("event") ? &rule["event"] : nullptr;
            const contest::Document categories = event != nullptr && event->contains("categories")
                                                     ? (*event)["categories"]
                                                     : contest::Document::array();
            // `categories` is a named local rather than an expression in the loop header, so it
            // stays alive while the entries and their `source` are used. Compatibility is asked of
            // the source category with the two option values, not of the facets printed beside it.
            for (const contest::ClassifiedCategory& entry : contest::classify_categories(categories)) {
                ordered_json line = {
                    {"id", entry.id},
                    {"name", entry.name},
                    {"submission_code", entry.submission_code},
                    {"facets", contest::facets_document(entry.facets)},
                    {"compatible", contest::category_compatible(*entry.source, station_type, power)}};
                std::cout << json_text::dump(line, json_text::COMPACT) << "\n";
            }
            return 0;
        });
    }
    return usage_error("contest-rule");
}

// The registration ties the command name to its usage text and function. The text states the
// output columns and exit codes that scripts rely on, so it has to change together with the
// branches of `rule_command`.
const Registrar RULE(
    "contest-rule",
    "contest-rule validate FILE | list ROOT | save ROOT FILE [--edit] | overview FILE\n"
    "      | facets FILE [--station-type T] [--power W]\n"
    "      validate: reads the rule FILE (UTF-8, a byte-order mark allowed) strictly and prints its\n"
    "      canonical text. list: the rules of ROOT/config/rules in display order, one line each:\n"
    "      file name, TAB, the label (with its user prefix) or the message of a file that cannot be read.\n"
    "      save: stores the rule FILE as ROOT/config/rules/{id}_{year}.txt and prints the path; a new\n"
    "      name only, or with --edit over the existing file of that name, whose old bytes go to history/.\n"
    "      The shipped rules are seeded first. overview: the rule's twelve overview rows, one JSON line\n"
    "      each (label, text, important). facets: one JSON line per category (id, name, submission_code,\n"
    "      facets, and whether the station type and power given can enter it). A refusal prints its\n"
    "      message and exits 1; validate exits 2 for a document that is no valid rule.",
    rule_command);

// Both actions need ROOT and ZIP, which is why fewer than three arguments are refused before the
// action is looked at. `preview` takes exactly three; with anything more it matches neither branch
// and ends in the usage error.
int pack_command(const Args& args) {
    if (args.size() < 3) return usage_error("rule-pack");
    const std::string& action = args[0];
    if (action == "preview" && args.size() == 3) {
        return reporting([&] {
            contest::RuleStore store(store::kit::utf8_path(args[1]));
            const auto plan = contest::rule_pack::preview(store, store::kit::utf8_path(args[2]));
            for (const contest::rule_pack::Item& item : plan.items)
                std::cout << item.status << "\t" << item.reason << "\t"
                          << store::kit::path_utf8(item.target.filename()) << "\n";
            return 0;
        });
    }
    // The `--replace` pairs are collected and checked before the store is opened, so a mistyped
    // option changes nothing on disk. Names add up over repeated options: `--replace a.txt
    // --replace b.txt` passes both to the install.
    if (action == "install") {
        std::vector<std::string> replace;
        for (std::size_t i = 3; i < args.size(); i += 2) {
            if (args[i] != "--replace" || i + 1 >= args.size()) return usage_error("rule-pack");
            replace.push_back(args[i + 1]);
        }
        return reporting([&] {
            contest::RuleStore store(store::kit::utf8_path(args[1]));
            // The plan is computed afresh in this run from the store and the ZIP; nothing is
            // carried over from an earlier `preview` call. The same `store` object must serve both
            // steps, since its catalog warning is read after the install.
            const auto plan = contest::rule_pack::preview(store, store::kit::utf8_path(args[2]));
            std::cout << contest::rule_pack::install(store, plan, replace) << "\n";
            if (!store.catalog_warning.empty()) std::cerr << store.catalog_warning << "\n";
            return 0;
        });
    }
    return usage_error("rule-pack");
}

const Registrar PACK(
    "rule-pack",
    "rule-pack preview ROOT ZIP | install ROOT ZIP [--replace NAME]...\n"
    "      preview: reads and checks the rule pack ZIP and compares it with ROOT/config/rules: one line per\n"
    "      rule, status, TAB, reason, TAB, target file name. install: the same plan, then installs every "
    "new\n"
    "      and updated rule and the conflicts named by --replace (their old bytes go to history/pack-...);\n"
    "      prints the number of rule files written, and a catalog warning on stderr. A refusal prints its\n"
    "      message and exits 1.",
    pack_command);

// Both actions take exactly one more argument, so the count is checked once for the two of them.
// Unlike the rule validation, the template's reading and parsing both run inside `reporting`, so a
// template that is not valid ends as a refusal with exit 1, not 2.
int template_command(const Args& args) {
    if (args.size() != 2) return usage_error("contest-template");
    if (args[0] == "validate") {
        return reporting([&] {
            std::cout << contest::cabrillo_template::dumps(
                contest::cabrillo_template::loads(contest::decode_text(read_file(args[1]))));
            return 0;
        });
    }
    if (args[0] == "list") {
        return reporting([&] {
            contest::TemplateStore store(store::kit::utf8_path(args[1]));
            // As in the rule listing, a template that cannot be read shows its message in place of
            // its label and does not stop the loop. The label comes from `rule_label` on the
            // document alone, so no user prefix is added here.
            for (const fs::path& path : store.files()) {
                std::string shown;
                try {
                    shown = contest::rule_label(store.read(path).first);
                } catch (const std::invalid_argument& e) {
                    shown = e.what();
                } catch (const store::kit::StorageError& e) {
                    shown = e.what();
                } catch (const std::system_error& e) {
                    shown = e.what();
                }
                std::cout << store::kit::path_utf8(path.filename()) << "\t" << shown << "\n";
            }
            return 0;
        });
    }
    return usage_error("contest-template");
}

const Registrar TEMPLATE(
    "contest-template",
    "contest-template validate FILE | list ROOT\n"
    "      validate: reads the Cabrillo template FILE (UTF-8, a byte-order mark allowed) strictly and\n"
    "      prints its canonical text. list: the templates of ROOT/config/templates/cabrillo in display\n"
    "      order, one line each: file name, TAB, \"name（year）\" or the message of a file that cannot be\n"
    "      read. The shipped templates are seeded first. A refusal prints its message and exits 1.",
    template_command);

// The decimals of a score as their shortest text; absent values as null.
ordered_json decimal_json(const std::optional<store::kit::Decimal>& d) {
    // The value goes out as JSON text, not as a JSON number, so a reader gets the decimal's own
    // digits without a detour through floating point. An absent value gives null, which keeps the
    // key present in the output.
    return d ? ordered_json(d->to_string()) : ordered_json(nullptr);
}

// One score row as the indented dump writes it at the depth of "rows" (two levels in), appended to
// `out`. Every value of a row is text, true/false or null, so it is written straight from the row's
// fields: a value tree per row cost more than the scoring of it.
void append_row(std::string& out, const contest::ScoreRow& row) {
    // Strings must pass through this helper, which quotes and escapes them; the literal pieces
    // around them are already JSON. Appending a field's text directly to `out` would break the
    // document at the first quotation mark or line break in it.
    const auto text = [&](std::string_view value) { json_text::append_quoted(out, value); };
    const auto text_or_null = [&](const std::optional<std::string>& value) {
        if (value)
            text(*value);
        else
            out += "null";
    };
    // The fixed spaces are the indentation of the surrounding dump: four for the row's brace, six
    // for its keys, eight for array elements. They have to follow the indented form that
    // `print_score` takes from `json_text::dump`, or the rows stand out of line with the rest.
    out += "    {\n      \"points\": ";
    text_or_null(row.points ? std::optional<std::string>(row.points->to_string()) : std::nullopt);
    out += ",\n      \"multi\": ";
    text_or_null(row.multi);
    out += ",\n      \"reason\": ";
    text(row.reason);
    out += ",\n      \"multiplier_judgement\": ";
    text_or_null(row.multiplier_judgement);
    // `eligible` has three states: true, false and not given. When it is not given the key is left
    // out altogether, so a missing key must not be read as false. The comma leads the text because
    // the keys before it are written unconditionally.
    if (row.eligible) out += *row.eligible ? ",\n      \"eligible\": true" : ",\n      \"eligible\": false";
    if (!row.multiplier_values.empty()) {
        out += ",\n      \"multiplier_values\": [";
        // `before` holds what precedes the next element: a line break for the first, a comma and a
        // line break for the later ones. Values `a` and `b` thus give `[`, then `"a"`, then `,`
        // and `"b"` on its own line, with no trailing comma. The empty case is excluded above.
        std::string_view before = "\n        ";
        for (const std::string& value : row.multiplier_values) {
            out += before;
            text(value);
            before = ",\n        ";
        }
        out += "\n      ]";
    }
    if (!row.multiplier_tokens.empty()) {
        out += ",\n      \"multiplier_tokens\": [";
        // A token becomes an inner array of three texts in the fixed order set, scope, token. Here
        // `before` also opens that inner bracket, so the text put between two tokens is a comma
        // plus a new opening bracket, while the closing one is written at the end of the loop
        // body.
        std::string_view before = "\n        [\n          ";
        for (const contest::MultiplierToken& token : row.multiplier_tokens) {
            out += before;
            text(token.set);
            out += ",\n          ";
            text(token.scope);
            out += ",\n          ";
            text(token.token);
            out += "\n        ]";
            before = ",\n        [\n          ";
        }
        out += "\n      ]";
    }
    // No line break or comma follows the brace; the caller adds it, since it alone knows whether
    // another row comes.
    out += "\n    }";
}

// The score without its rows: "rows" stands as an empty array.
ordered_json score_json(const contest::Score& score) {
    // Keys keep the order of insertion in an ordered object, so the sequence of these assignments
    // is the order of the output. `rows` must be set even though it stays empty: `print_score`
    // looks for that key to know where the rows go.
    ordered_json out = ordered_json::object();
    out["points"] = score.points.to_string();
    out["multi1"] = score.multi1;
    out["multi2"] = score.multi2.to_string();
    out["total"] = decimal_json(score.total);
    out["rows"] = ordered_json::array();
    out["problems"] = score.problems;
    // From here on an absent value means an absent key, whereas `total` above is always written
    // and becomes null. A count of zero or an empty list that is present still appears, because
    // the tests ask whether the optional is set, not what it holds.
    if (score.multiplier_counts) {
        ordered_json counts = ordered_json::object();
        for (const auto& [set, count] : *score.multiplier_counts) counts[set] = count;
        out["multiplier_counts"] = std::move(counts);
    }
    if (score.final_bonus) out["final_bonus"] = score.final_bonus->to_string();
    if (score.timing_summary) out["timing_summary"] = *score.timing_summary;
    if (score.ajd_indexes) out["ajd_indexes"] = *score.ajd_indexes;
    if (score.ajd_completion) out["ajd_completion"] = *score.ajd_completion;
    if (score.party_stations) out["party_stations"] = *score.party_stations;
    if (score.overlay_score) out["overlay_score"] = score.overlay_score->to_string();
    if (score.overlay_category) out["overlay_category"] = *score.overlay_category;
    if (score.unknown_grid_count) out["unknown_grid_count"] = *score.unknown_grid_count;
    return out;
}

// The score as indented JSON, its rows written one by one where the whole document has its empty
// "rows": a document holding every row cost more than the scoring of them.
void print_score(const contest::Score& score) {
    const std::string whole = json_text::dump(score_json(score), json_text::INDENTED_NEWLINE);
    // The search text begins with a real line break and two spaces, which ties it to a key of the
    // outermost object. A line break inside a string is escaped in JSON and a deeper key has more
    // spaces, so neither can match. A change of the dump's indentation has to be made here too.
    constexpr std::string_view EMPTY_ROWS = "\n  \"rows\": []";
    const std::size_t at = whole.find(EMPTY_ROWS);
    // With no rows the document is already right as it stands. The same way out serves when the
    // marker is not found, where the position would be unusable for cutting the text.
    if (score.rows.empty() || at == std::string::npos) {
        std::cout << whole;
        return;
    }
    // The text before the marker, the opened array, the rows, the closing bracket and the text
    // after the marker go out in this order. Both views point into `whole`, which therefore has to
    // live to the end of the function.
    std::cout << std::string_view(whole).substr(0, at) << "\n  \"rows\": [\n";
    std::string rows;
    for (std::size_t i = 0; i < score.rows.size(); ++i) {
        append_row(rows, score.rows[i]);
        rows += i + 1 < score.rows.size() ? ",\n" : "\n";
        // The buffer is written out once it reaches 65,536 bytes, which bounds memory for a long
        // log while avoiding a write per row. The test comes after a complete row and its
        // separator, so a piece may be somewhat longer than the limit. What is left is written
        // after the loop.
        if (rows.size() >= 1 << 16) {
            std::cout << rows;
            rows.clear();
        }
    }
    std::cout << rows;
    std::cout << "  ]" << std::string_view(whole).substr(at + EMPTY_ROWS.size());
}

// The draft's log paths, each resolved once: a draft holds many items of the same few logs. The path
// is keyed as the selection holds it: absolute, links resolved.
class DraftPaths {
  public:
    // The cache is keyed by the path as given, so two spellings of one file take two entries that
    // hold the same resolved text. A relative path is resolved against the current folder, and the
    // file need not exist. The returned reference stays valid when later paths are added, because
    // an `unordered_map` does not move its elements, but not beyond the life of this object.
    const std::string& operator()(const std::string& given) {
        auto known = resolved_.find(given);
        if (known == resolved_.end()) {
            const fs::path log = fs::weakly_canonical(fs::absolute(store::kit::utf8_path(given)));
            known = resolved_.emplace(given, store::kit::path_utf8(log)).first;
        }
        return known->second;
    }

  private:
    std::unordered_map<std::string, std::string> resolved_;
};

// A draft as the scoring pages write it, read item by item as the text is scanned: a draft holds an
// item per contact, and a whole document of them cost more than the scoring itself. Anything
// else (another shape, a repeated key, a value of another kind, a text the JSON reader refuses) makes
// the scan give up, and the reading below says what is wrong.
class DraftScan : public nlohmann::json_sax<ordered_json> {
  public:
    // The draft is filled in place while the text is scanned. When the scan stops early it may
    // already hold some items, so the caller must throw it away unless the parse returned true.
    explicit DraftScan(contest::Draft& draft) : draft_(draft) {}

    // Depth tells the callbacks where they are: 0 before the outer array, 1 between items, 2
    // inside an item, 3 inside its `values`. A null among the values is therefore not accepted,
    // while a null under some unknown key of an item is skipped.
    bool null() override { return scalar(); }
    bool boolean(bool v) override {
        if (depth_ == 3) return value(contest::Value(v));
        return scalar();
    }
    bool number_integer(number_integer_t v) override { return line(static_cast<int>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return line(static_cast<int>(v)); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    // The same callback serves two places: at depth 3 the text is a contact's value, and at depth
    // 2 under `log` it is the path. Other texts of an item are left to `scalar()`, which refuses
    // one standing under `line` or `values`.
    bool string(string_t& v) override {
        if (depth_ == 3) return value(contest::Value(v));
        if (depth_ == 2 && key_ == "log") {
            // Copied, not moved: the reader's own buffer keeps its room for the next text.
            log_.assign(v);
            has_log_ = true;
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return false; }
    // An object may open in two places, as an item of the array or as the `values` of an item. The
    // item case clears what the previous item left, so a missing `log` cannot be filled from the
    // item before. An object under another key stops the scan, though the full reading, which
    // ignores unknown keys, may still accept the draft.
    bool start_object(std::size_t) override {
        if (depth_ == 1) {
            has_log_ = false;
            line_.reset();
            values_.reset();
            item_keys_.clear();
        } else if (depth_ == 2 && key_ == "values" && !values_) {
            values_.emplace();
        } else {
            return false;
        }
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Item keys and value keys are remembered apart, so a value named `line` does not clash
        // with the item's own `line`. The 65th key of one object ends the scan even if it is no
        // repeat; that costs speed, not correctness, since the full reading decides then.
        std::vector<std::string>& seen = depth_ == 2 ? item_keys_ : value_keys_;
        // Repeats are looked for among a few keys only, so that the scan stays linear; an object of
        // more keys than a draft writes goes to the full reading.
        if (seen.size() == MAX_KEYS || std::find(seen.begin(), seen.end(), k) != seen.end()) return false;
        seen.push_back(k);
        key_.assign(k);
        return true;
    }
    // The depth is lowered first, so 2 now means that `values` has just closed and 1 that the item
    // has. The item is stored only at its own end because its three keys may come in any order:
    // with `values` first, the path and line are not yet known when the values arrive.
    bool end_object() override {
        --depth_;
        if (depth_ == 2) {
            value_keys_.clear();
            return true;
        }
        if (!has_log_ || !line_ || !values_) return false;
        // Values are merged into what the draft already holds for that log and line. If two items
        // name the same contact, one with keys `a` and `b` and a later one with `b`, the contact
        // keeps `a` from the first and takes `b` from the second, as in the full reading.
        contest::DraftValues& values = draft_.values(paths_(log_), *line_);
        for (auto& [name, v] : *values_) values[name] = std::move(v);
        return true;
    }
    // Only the outermost array passes, since `depth_` is 0 for it alone. An array inside an item
    // returns false, and the depth it has raised no longer matters because the scan ends there.
    bool start_array(std::size_t) override { return depth_++ == 0; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // The limit keeps the linear search for repeats cheap; see `key`.
    static constexpr std::size_t MAX_KEYS = 64;
    // Only the item's own keys take a scalar; other keys' scalars are skipped.
    bool scalar() const { return depth_ == 2 && key_ != "log" && key_ != "line" && key_ != "values"; }
    // Both integer callbacks come here. At depth 3 a number is refused, since a contact's value is
    // text or true/false; at depth 2 under a key other than `line` it is skipped or refused by the
    // rule of `scalar()`.
    bool line(int v) {
        if (depth_ != 2) return false;
        if (key_ != "line") return scalar();
        line_ = v;
        return true;
    }
    // Values are kept in a plain list in the order read; repeats have been refused by `key`
    // already. `values_` is certain to be set, because depth 3 is reached only by opening it.
    bool value(contest::Value v) {
        values_->emplace_back(key_, std::move(v));
        return true;
    }

    contest::Draft& draft_;
    DraftPaths paths_;
    int depth_ = 0;
    std::string key_;
    std::vector<std::string> item_keys_, value_keys_;
    std::string log_;
    bool has_log_ = false;
    std::optional<int> line_;
    std::optional<std::vector<std::pair<std::string, contest::Value>>> values_;
};

// [{"log": PATH, "line": N, "values": {KEY: text or true/false}}]; std::invalid_argument (exit 2) for
// anything else.
contest::Draft read_draft(const std::string& file) {
    // Valid UTF-8 from here on (decode_text refuses anything else).
    const std::string text = contest::decode_text(read_file(file));
    // The JSON reader skips a leading byte-order mark and takes a NUL as the end of its input, so
    // the scan alone could accept a text that holds either. Such texts go straight to the full
    // reading.
    if (!text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string::npos) {
        contest::Draft draft;
        DraftScan scan(draft);
        bool read = false;
        // The catch takes everything, including a path that cannot be resolved while an item is
        // stored. Nothing is lost by it: the reading below meets the same text again and raises
        // its own error, outside any handler here.
        try {
            read = ordered_json::sax_parse(text.begin(), text.end(), &scan);
        } catch (...) {
            // Whatever stopped the scan, the full reading says it.
        }
        if (read) return draft;
    }
    // This reading starts again from the whole text with a new draft, so nothing from a stopped
    // scan gets in. Its results must agree with the scan's for a draft that both accept: the same
    // path resolution, the same merging and the same two kinds of value.
    const ordered_json items = json_text::parse(text, json_text::Keys::refuse_repeats);
    if (!items.is_array()) throw std::invalid_argument("draft: an array of {log, line, values} is expected");
    contest::Draft draft;
    DraftPaths paths;
    for (const ordered_json& item : items) {
        // The type tests stand in order behind the presence tests, because reading a key that a
        // constant object does not have is not allowed in this library. Other keys of the item are
        // not looked at.
        if (!item.is_object() || !item.contains("log") || !item["log"].is_string() ||
            !item.contains("line") || !item["line"].is_number_integer() || !item.contains("values") ||
            !item["values"].is_object()) {
            throw std::invalid_argument(
                "draft: each item needs log (text), line (integer) and values (object)");
        }
        contest::DraftValues& values =
            draft[{paths(item["log"].get_ref<const std::string&>()), item["line"].get<int>()}];
        for (auto it = item["values"].begin(); it != item["values"].end(); ++it) {
            if (it->is_string()) {
                values[it.key()] = it->get<std::string>();
            } else if (it->is_boolean()) {
                values[it.key()] = it->get<bool>();
            } else {
                throw std::invalid_argument("draft: the value of " + it.key() +
                                            " must be text or true/false");
            }
        }
    }
    return draft;
}

// ROOT and RULE_FILE come first, and after them options and log paths may be mixed in any order.
// An argument that does not begin with `--` is a log, and the logs keep the order in which they
// were given.
int score_command(const Args& args) {
    if (args.size() < 2) return usage_error("contest-score");
    std::string own, start, end, remarks, draft_file, context_file;
    bool joint = false, manual = false;
    std::vector<fs::path> logs;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
        } else if (option == "--joint") {
            joint = true;
        } else if (option == "--manual") {
            // Options without a value have to be tested before the check for a last argument that
            // follows. Otherwise `--manual` at the very end would be taken for an option lacking
            // its value.
            manual = true;
        } else if (i + 1 == args.size()) {
            return usage_error("contest-score");
        } else if (option == "--own") {
            // The pre-increment steps onto the value and the loop's own increment then passes it,
            // so the value is not read again as a log path. The argument after such an option is
            // its value whatever it looks like, and a repeated option keeps the last one.
            own = args[++i];
        } else if (option == "--start") {
            start = args[++i];
        } else if (option == "--end") {
            end = args[++i];
        } else if (option == "--remarks") {
            remarks = args[++i];
        } else if (option == "--draft") {
            draft_file = args[++i];
        } else if (option == "--context") {
            context_file = args[++i];
        } else {
            return usage_error("contest-score");
        }
    }
    if (own.empty() || logs.empty()) return usage_error("contest-score");
    // Malformed inputs of the tool itself are invalid values (exit 2), not refusals.
    const contest::Draft draft = draft_file.empty() ? contest::Draft{} : read_draft(draft_file);
    // An optional keeps two cases apart: no `--context` at all, which reaches the scoring as a
    // null pointer, and a context file holding an empty object, which is passed as an object.
    std::optional<ordered_json> context;
    if (!context_file.empty()) {
        context =
            json_text::parse(contest::decode_text(read_file(context_file)), json_text::Keys::refuse_repeats);
        if (!context->is_object()) throw std::invalid_argument("context: a JSON object is expected");
    }
    return reporting([&] {
        // The rule is read before the repository is opened, and also under `--manual`, where the
        // scoring does not use it. A broken rule file therefore refuses the command in either
        // mode.
        const contest::Document rule = read_rule(args[1]);
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        const contest::Selection selection =
            contest::select_logs(repo, logs, own, start, end, remarks, joint);
        // The draft is joined to the selected contacts by log path and line, which is why its
        // paths were resolved to the same form as the selection's. The manual result is computed
        // from the same entries as the scored one, so the selection options act alike on both.
        const contest::Entries entries = contest::entries(selection, draft);
        const contest::Score result = manual ? contest::manual_score(entries)
                                             : contest::score(rule, entries, context ? &*context : nullptr);
        print_score(result);
        return 0;
    });
}

// The usage text names the JSON keys that `score_json` and `append_row` write; a key added or
// renamed there belongs here too. The example of a draft shows the shape that `read_draft`
// accepts.
const Registrar SCORE(
    "contest-score",
    "contest-score ROOT RULE_FILE --own CALL [--start PERIOD] [--end PERIOD] [--remarks TEXT] [--joint]\n"
    "      [--draft FILE] [--context FILE] [--manual] LOG...\n"
    "      scores the contacts of the LOG files of CALL under the rule RULE_FILE and prints the score as\n"
    "      JSON: points, multi1, multi2, total (null while a problem is open), rows (points, multi, reason,\n"
    "      multiplier_judgement per contact; under a schema-2 rule also eligible, multiplier_values and\n"
    "      multiplier_tokens [set, scope, token]) and problems; schema 2 adds multiplier_counts and\n"
    "      final_bonus, and an event section timing_summary; decimals as their shortest text. PERIOD: a\n"
    "      leading part of YYYYMMDDhhmm (JST). --remarks keeps the contacts whose remarks contain TEXT.\n"
    "      --joint selects the logs of CALL's base callsign and of that base with /8 together. --draft\n"
    "      gives per-contact values: [{\"log\": PATH, \"line\": N, \"values\": {\"received\": \"599 10\", "
    "...}}].\n"
    "      --context: the entry conditions (a JSON object). --manual gives the neutral manual result.\n"
    "      A refusal prints its message and exits 1; a malformed draft or context exits 2.",
    score_command);

// A JSON object file (fields, context, template); std::invalid_argument (exit 2) otherwise.
ordered_json read_object(const std::string& file, const char* what) {
    // `what` only prefixes the message, so that a user who passed several files can tell which one
    // was not an object. Repeated keys are refused by the reader rather than silently keeping one
    // of the values.
    ordered_json value =
        json_text::parse(contest::decode_text(read_file(file)), json_text::Keys::refuse_repeats);
    if (!value.is_object()) throw std::invalid_argument(std::string(what) + ": a JSON object is expected");
    return value;
}

// The rule file read with its snapshot, which the plan keeps as a guard.
std::pair<contest::Document, contest::Guard> guarded_rule(const std::string& file) {
    // The path is made absolute so that the guard names the same file whatever the current folder
    // is later on. Rule and guard come from one read: parsing a second read could leave the plan
    // built on bytes other than those being guarded.
    const fs::path rule_path = fs::absolute(store::kit::utf8_path(file));
    store::storage::Snapshot snapshot = store::storage::Snapshot::read(rule_path);
    if (!snapshot.data) throw store::kit::StorageError("ルールが見つかりません。");
    // The rule must be parsed before the snapshot is moved into the guard on the next line, since
    // the parsing uses the snapshot's data.
    contest::Document rule = contest::loads(contest::decode_text(*snapshot.data));
    return {std::move(rule), contest::Guard(rule_path, std::move(snapshot))};
}

// Saves a plan under a new name in the folder --out named, or in the data root's contest output folder
// (made as the submission page makes it; a named folder must exist), and prints the path.
int save_contest_plan(const contest::ContestPlan& plan, const store::storage::Repository& repo,
                      const std::string& out) {
    fs::path folder;
    if (out.empty()) {
        // The default folder is created here and not earlier, so a plan that was refused leaves no
        // empty folder behind. A folder named by `--out` is passed on as it is, so that a mistyped
        // name does not make a new one.
        folder = repo.contest_output;
        fs::create_directories(folder);
    } else {
        folder = store::kit::utf8_path(out);
    }
    std::cout << store::kit::path_utf8(contest::save(plan, folder)) << "\n";
    return 0;
}

// FORMAT is the third fixed argument and is not checked here; it goes to `contest::plan` as given.
// Options and logs start at index 3.
int contest_export_command(const Args& args) {
    if (args.size() < 3) return usage_error("contest-export");
    std::string own, fields_file, draft_file, context_file, template_file, out;
    bool preview = false;
    std::vector<fs::path> logs;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
        } else if (option == "--preview") {
            preview = true;
        } else if (i + 1 == args.size()) {
            return usage_error("contest-export");
        } else if (option == "--own") {
            own = args[++i];
        } else if (option == "--fields") {
            fields_file = args[++i];
        } else if (option == "--draft") {
            draft_file = args[++i];
        } else if (option == "--context") {
            context_file = args[++i];
        } else if (option == "--template") {
            template_file = args[++i];
        } else if (option == "--out") {
            out = args[++i];
        } else {
            return usage_error("contest-export");
        }
    }
    // `--own`, `--fields` and at least one log are required; draft, context and template may be
    // missing. Whether the format needs a template is left to the plan.
    if (own.empty() || fields_file.empty() || logs.empty()) return usage_error("contest-export");
    const ordered_json fields = read_object(fields_file, "fields");
    const contest::Draft draft = draft_file.empty() ? contest::Draft{} : read_draft(draft_file);
    std::optional<ordered_json> context;
    if (!context_file.empty()) context = read_object(context_file, "context");
    // The regional PDF form draws with Qt Gui: only that format loads its writer and starts an
    // (offscreen) application.
    std::optional<PdfFormWriter> form_writer;
    if (args[2] == "所定様式PDF") form_writer.emplace();
    return reporting([&] {
        // The rule file is a guard of the plan: a change before the save stops it.
        auto [rule, rule_guard] = guarded_rule(args[1]);
        // The guards are gathered while the files are read, and the rule's always comes first. The
        // vector is handed over to the plan, so a further input file has to be added before the
        // call to `contest::plan`.
        std::vector<contest::Guard> guards{std::move(rule_guard)};
        // The template is read strictly, as the submission page reads it from the store, and guarded.
        std::optional<contest::Document> templ;
        if (!template_file.empty()) {
            const fs::path template_path = fs::absolute(store::kit::utf8_path(template_file));
            // As with the rule, one snapshot supplies both the parsed template and its guard, and
            // it is moved away only after the parsing.
            store::storage::Snapshot snapshot = store::storage::Snapshot::read(template_path);
            if (!snapshot.data) throw store::kit::StorageError("ルールが見つかりません。");
            templ = contest::cabrillo_template::loads(contest::decode_text(*snapshot.data));
            guards.emplace_back(template_path, std::move(snapshot));
        }
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        const contest::Selection selection = contest::select_logs(repo, logs, own);
        const contest::ContestPlan plan =
            contest::plan(selection, rule, draft, args[2], fields, templ ? &*templ : nullptr,
                          std::move(guards), context ? &*context : nullptr);
        // Warnings go to stderr before the branch, so that a preview shows them as well while
        // stdout holds just the file's text or the saved path.
        for (const std::string& warning : plan.warnings) std::cerr << warning << "\n";
        // The preview returns before `save_contest_plan` is reached, so not even the default
        // output folder is made.
        if (preview) {
            std::cout << plan.preview();
            return 0;
        }
        return save_contest_plan(plan, repo, out);
    });
}

const Registrar CONTEST_EXPORT(
    "contest-export",
    "contest-export ROOT RULE_FILE FORMAT --own CALL --fields FILE [--draft FILE] [--context FILE]\n"
    "      [--template FILE] [--preview] [--out DIR] LOG...\n"
    "      prepares the submission file of the contacts of the LOG files of CALL under the rule RULE_FILE\n"
    "      in FORMAT (\"JARL R1.0\", \"JARL R2.1\", \"Cabrillo\", \"zLog令和版CSV\",\n"
    "      \"所定様式PDF\"): --fields is the submission fields (a JSON object: contest, category, name,\n"
    "      address, power, signature, date, oath, ...; for Cabrillo CONTEST and one field per header\n"
    "      tag; for zLog zone, power_code,\n"
    "      split_power, operator, memo), --draft the per-contact values as for contest-score, --context\n"
    "      the entry conditions, --template the Cabrillo template file (read strictly; required for\n"
    "      Cabrillo). The PDF form is drawn offscreen over the program folder's blank forms.\n"
    "      --preview prints the file's text and writes nothing; otherwise the file is saved under a new\n"
    "      name in DIR (default ROOT/output/contest, created when missing; a named DIR must exist) and its\n"
    "      path printed. Warnings go to stderr. A refusal prints its message, writes nothing and exits 1.",
    contest_export_command);

// The JARL format of a body set: the first one the rule's event submits, else R2.1.
std::string bundle_format(const contest::Document& rule) {
    // The formats are tried in the rule's own order, and names outside the two JARL ones are
    // passed over: for `Cabrillo`, `JARL R1.0`, `JARL R2.1` the result is `JARL R1.0`. A missing
    // section, a missing list or one without a JARL format all end at the default below.
    const auto event = rule.find("event");
    if (event != rule.end() && event->contains("submission")) {
        for (const auto& format : (*event)["submission"].value("formats", ordered_json::array())) {
            if (format == "JARL R1.0" || format == "JARL R2.1") return format.get<std::string>();
        }
    }
    return "JARL R2.1";
}

// The summary's category code of the context's category: its `submission_code`, else its id.
ordered_json submission_category(const contest::Document& rule, const ordered_json& context) {
    // The code is returned as a JSON value, so its kind is kept as the rule wrote it. If the
    // context names category `x` and the rule's `x` has the submission code `X1`, the result is
    // `X1`; without that code, or without such a category, it is `x` itself.
    const ordered_json id = context.value("category", ordered_json(""));
    const auto event = rule.find("event");
    if (event == rule.end() || !event->contains("categories")) return id;
    for (const auto& category : (*event)["categories"]) {
        if (category.value("id", ordered_json()) == id && category.contains("submission_code"))
            return category["submission_code"];
    }
    return id;
}

// The draft and at least one context are required here, unlike in the single export. `--context`
// is the one option that adds up: each use appends a file, and their order becomes the order of
// the plans in the set.
int contest_bundle_command(const Args& args) {
    if (args.size() < 2) return usage_error("contest-bundle");
    std::string own, fields_file, draft_file, out;
    std::vector<std::string> context_files;
    std::vector<fs::path> logs;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (!option.starts_with("--")) {
            logs.push_back(store::kit::utf8_path(option));
        } else if (i + 1 == args.size()) {
            return usage_error("contest-bundle");
        } else if (option == "--own") {
            own = args[++i];
        } else if (option == "--fields") {
            fields_file = args[++i];
        } else if (option == "--draft") {
            draft_file = args[++i];
        } else if (option == "--context") {
            context_files.push_back(args[++i]);
        } else if (option == "--out") {
            out = args[++i];
        } else {
            return usage_error("contest-bundle");
        }
    }
    if (own.empty() || fields_file.empty() || draft_file.empty() || context_files.empty() || logs.empty())
        return usage_error("contest-bundle");
    const ordered_json fields = read_object(fields_file, "fields");
    const contest::Draft draft = read_draft(draft_file);
    std::vector<ordered_json> contexts;
    // The contexts are read completely before any plan is built, and the vector is not changed
    // afterwards. That matters because the plans and items below receive pointers to its elements.
    for (const std::string& file : context_files) contexts.push_back(read_object(file, "context"));
    return reporting([&] {
        // The pair stays constant because the guard is used once per context: each plan gets its
        // own copy. Moving it out, as the single export does, would leave nothing for the second
        // plan.
        const auto [rule, rule_guard] = guarded_rule(args[1]);
        store::storage::Repository repo(store::kit::utf8_path(args[0]));
        const contest::Selection selection = contest::select_logs(repo, logs, own);
        const std::string format = bundle_format(rule);
        std::vector<contest::bundle::SetItem> items;
        for (const ordered_json& context : contexts) {
            // One plan per entered category, each with that category's summary code.
            ordered_json entry = fields;
            // `entry` is a new copy of the fields for every context, so the category set for one
            // plan does not carry over to the next. A category given in the fields file is
            // overwritten.
            entry["category"] = submission_category(rule, context);
            // The callsign in the fields goes before the one of `--own` when it is there as text;
            // `--own` still decides which contacts are selected, so the two may differ.
            const std::string submitted = entry.contains("callsign") && entry["callsign"].is_string()
                                              ? entry["callsign"].get<std::string>()
                                              : own;
            items.push_back(contest::bundle::item(
                rule, &context, submitted,
                contest::plan(selection, rule, draft, format, entry, nullptr, {rule_guard}, &context)));
        }
        // Joining starts after the last plan has been built. If one category is refused, the error
        // leaves the lambda before anything is saved, so no set with a category missing is
        // written.
        const contest::ContestPlan joined = contest::bundle::combine(items);
        for (const std::string& warning : joined.warnings) std::cerr << warning << "\n";
        return save_contest_plan(joined, repo, out);
    });
}

const Registrar CONTEST_BUNDLE(
    "contest-bundle",
    "contest-bundle ROOT RULE_FILE --own CALL --fields FILE --draft FILE --context FILE [--context FILE]\n"
    "      [--out DIR] LOG...\n"
    "      the e-mail body set of the rule \"hiroshima_was\": one JARL plan (the first JARL format the rule\n"
    "      submits) of the contacts of the LOG files of CALL per --context (the entry conditions of one\n"
    "      category; the summary's category code is set from it), joined and saved as\n"
    "      {base call}_WAS_set.txt in DIR (default ROOT/output/contest, created when missing) under a new\n"
    "      name; the path is printed, warnings go to stderr. --fields and --draft as for contest-export. A\n"
    "      refusal prints its message, writes nothing and exits 1.",
    contest_bundle_command);

// The option is checked before the master is loaded, so wrong use is reported even for a ROOT that
// cannot be read. One argument lists everything, three name a search or a lookup, and two are an
// option without its value.
int contest_club_command(const Args& args) {
    if (args.size() != 1 && args.size() != 3) return usage_error("contest-club");
    if (args.size() == 3 && args[1] != "--search" && args[1] != "--lookup")
        return usage_error("contest-club");
    return reporting([&] {
        const contest::clubs::ClubMaster master = contest::clubs::load(store::kit::utf8_path(args[0]));
        // The label comes first in every mode, so a reader of the output has to skip one line
        // before the clubs.
        std::cout << master.label() << "\n";
        const auto print = [](const contest::clubs::Club& club) {
            std::cout << club.number << "\t" << club.name << "\n";
        };
        if (args.size() == 3 && args[1] == "--lookup") {
            // A number that is not found gives a null pointer and no line, and the exit code stays
            // 0. A script tells the two cases apart by the second line, not by the code.
            if (const contest::clubs::Club* club = master.lookup(args[2])) print(*club);
            return 0;
        }
        // The search returns positions in `master.rows`, not clubs, so they are valid for this
        // loaded master alone. The plain listing goes the same way with an empty query.
        for (std::size_t i : master.search(args.size() == 3 ? args[2] : std::string())) print(master.rows[i]);
        return 0;
    });
}

const Registrar CONTEST_CLUB(
    "contest-club",
    "contest-club ROOT [--search Q | --lookup NUMBER]\n"
    "      reads the registered-club master (ROOT/config/db/club_db.csv and club_db_meta.json, else the\n"
    "      shipped pair) and prints its label, then one line per hit: club number, TAB, club name. "
    "--search:\n"
    "      the clubs whose number and name hold every word of Q (all clubs without it); --lookup: the club\n"
    "      of that number, if any. A master that cannot be read, or a malformed NUMBER, prints its message\n"
    "      and exits 1.",
    contest_club_command);

}  // namespace
}  // namespace kavlo::tool
