// The country-prefix table: the CTY.DAT parser on a small fixture, the look-up rules on the shipped
// country file, the meta check, where the files are read from, and a cross-check of 10,000 generated
// callsigns against pyhamtools' country-file look-up.

#include "store/refdata/countries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace countries = kavlo::store::refdata::countries;
using kavlo::platform::run_process;
using kavlo::test::Child;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

const fs::path COUNTRY_TESTS = KAVLO_TEST_DATA;
const fs::path COUNTRY_DATA = COUNTRY_TESTS / "store" / "data" / "refdata";
const fs::path SHIPPED_DB = COUNTRY_TESTS.parent_path() / "assets" / "config" / "db";
using kavlo::test::TOOL;

std::string file_text(const fs::path& path) {
    const auto bytes = slurp(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes.value_or("");
}

// The SHA-256 as another program computes it.
std::string sha256sum(const fs::path& path) {
    const auto r = run_process({"sha256sum", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
}

void write_meta(const fs::path& folder, const std::string& digest, const std::string& version = "test") {
    spit(folder / "cty_meta.json", R"({"sha256": ")" + digest + R"(", "version": ")" + version + R"("})");
}

// A data root holding a copy of the shipped reference data.
void copy_shipped(const fs::path& root) {
    fs::create_directories(root / "config" / "db");
    for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"}) {
        fs::copy_file(SHIPPED_DB / name, root / "config" / "db" / name);
    }
}

std::string countries_load_failure(const fs::path& root) {
    try {
        countries::load(root);
    } catch (const kavlo::store::kit::StorageError& e) {
        return e.what();
    }
    return "";
}

// ---- the parser --------------------------------------------------------------------------------

TEST(CountriesParse, AliasesOverridesAndFirstRecordWins) {
    const countries::Countries table(file_text(COUNTRY_DATA / "mini_cty.dat"));

    // The exact call beats the prefix JE of another record.
    const auto exact = table.lookup("JE7QWX", "2024-01-01");
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, (countries::CountryRow{"Guam", "OC", "KH2", 27, 64, "=JE7QWX"}));
    EXPECT_EQ(table.lookup("JE7QWY")->entity_prefix, "JA");

    // "(27)[44]{OC}" overrides the record's zones and continent for that alias only.
    EXPECT_EQ(*table.lookup("BA1AA"), (countries::CountryRow{"Override Land", "OC", "BY", 27, 44, "BA"}));
    EXPECT_EQ(*table.lookup("BY1AA"), (countries::CountryRow{"Override Land", "AS", "BY", 24, 44, "BY"}));

    // Position and time-offset marks are read and dropped from `matched`.
    EXPECT_EQ(table.lookup("KH2XX")->matched, "=KH2XX");

    // JR is listed by Japan and then by Override Land: the first record keeps it.
    EXPECT_EQ(table.lookup("JR1ABC")->entity_prefix, "JA");
    // The "*" record is no entity: its prefixes are not there, and JE stays Japan's.
    EXPECT_EQ(table.prefixes.count("TA1"), 0u);
    EXPECT_FALSE(table.lookup("TA1AA"));
    EXPECT_EQ(table.prefixes.at("JE").entity_prefix, "JA");
    EXPECT_EQ(table.exact.size(), 3u);
}

TEST(CountriesParse, RefusedTexts) {
    const std::string head = "Land: 1: 2: AS: 0.5: -1: 9.0: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Land: 1: 2: AS: 0: 0: 0;", "CTY header"},
        {"Land: 1: 2: AS: 0: 0: 0: L: L: M;", "CTY header"},
        {"Land: 1: 2: XX: 0: 0: 0: L: L;", "continent"},
        {"Land: one: 2: AS: 0: 0: 0: L: L;", "CTY CQ zone: one"},
        {"Land: 1: 2.5: AS: 0: 0: 0: L: L;", "CTY ITU zone: 2.5"},
        {"Land: 1: 2: AS: 0: north: 0: L: L;", "CTY longitude: north"},
        {head + "L: L,L-X;", "CTY alias: L-X"},
        {head + "L: L(1;", "CTY alias: L(1"},
        {head + "L: L{ZZ};", "CTY alias: L{ZZ}"},
        {head + "L: L[x];", "CTY alias: L[x]"},
        {head + "L: =;", "CTY alias: ="},
        {head + "*L: L;", "empty CTY"},
        {head + "L: =L1AA;", "empty CTY"},
        {"  ;\n;", "empty CTY"},
    };
    for (const auto& [text, message] : cases) {
        try {
            countries::Countries table(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
}

// ---- the shipped country file --------------------------------------------------------------------

class ShippedCountries : public ::testing::Test {
  protected:
    void SetUp() override { copy_shipped(root.path()); }
    TempDir root;
};

// The about page sends the user to cty_LICENSE.txt beside cty_meta.json for the terms of the file.
TEST(ShippedCountryLicence, TheTermsShipBesideTheFile) {
    ASSERT_TRUE(fs::is_regular_file(SHIPPED_DB / "cty_LICENSE.txt"));
    const std::string licence = slurp(SHIPPED_DB / "cty_LICENSE.txt").value_or("");
    EXPECT_NE(licence.find("Jim Reisert AD1C"), std::string::npos);
    EXPECT_NE(licence.find("Permission is hereby granted"), std::string::npos);
    EXPECT_NE(licence.find("THE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos);
}

TEST_F(ShippedCountries, LookupRules) {
    const countries::Countries table = countries::load(root.path());
    EXPECT_EQ(table.version, "20230502");
    struct Case {
        const char* call;
        const char* entity;  // "" for no result
        const char* matched = "";
    };
    const std::vector<Case> cases = {
        {"JE7QWX", "JA", "JE"},
        {"  je7qwx/p ", "JA", "JE"},
        {"JE7QWX/1", "JA", "JE"},
        {"JE7QWX/QRP", "JA", "JE"},
        {"7K1ABC/10", "JA", "7K"},
        {"8J1RL/P", "JA", "8J"},
        {"DL1ABC/P", "DL", "DL"},
        {"W1AW/QRP", "K", "W"},
        // Exact calls win before every suffix rule.
        {"JQ1CJK/P", "JD/o", "=JQ1CJK/P"},
        {"JQ1CJK", "JA", "JQ"},
        {"JD1BMM", "JD/m", "=JD1BMM"},
        {"JE1PYH/BY4AOH", "BY", "=JE1PYH/BY4AOH"},
        // A digit suffix is an area only after a Japanese prefix.
        {"DL1ABC/4", ""},
        {"AH6EXY/1", ""},
        {"JE7QWX/X", ""},
        {"KH0/JE7QWX", ""},
        {"JE7QWX/1/P", ""},
        {"JD1BMH", ""},
        {"JD1ABC/P", ""},
        {"JE7QWX/JD1", ""},
        {"JE7QWX/MM", ""},
        {"W1AW/AM", ""},
        {"JEQWX", ""},
        {"7777", ""},
        {"JE7QWX/", ""},
        {"JE7QWX//1", ""},
        {"JE7 QWX", ""},
        {"", ""},
        {"\xff", ""},
    };
    for (const Case& c : cases) {
        const auto row = table.lookup(c.call, "2024-01-01");
        EXPECT_EQ(row ? row->entity_prefix : "", c.entity) << c.call;
        if (row) {
            EXPECT_EQ(row->matched, c.matched) << c.call;
        }
    }

    // Zone overrides of the real file: (39)[67] on an exact call, (23)[42] on a prefix.
    EXPECT_EQ(*table.lookup("JG2MLI/ANT", "2024-01-01"),
              (countries::CountryRow{"Antarctica", "SA", "CE9", 39, 67, "=JG2MLI/ANT"}));
    const auto china = table.lookup("3H0ABC", "2024-01-01");
    ASSERT_TRUE(china);
    EXPECT_EQ(china->entity_prefix, "BY");
    EXPECT_EQ(china->cq, 23);
    EXPECT_EQ(china->itu, 42);
    EXPECT_EQ(table.lookup("BY1AA", "2024-01-01")->cq, 24);
}

TEST_F(ShippedCountries, NamesFollowTheHistoryOfTheDay) {
    const countries::Countries table = countries::load(root.path());
    ASSERT_NE(table.history(), nullptr);
    EXPECT_EQ(table.lookup("3DA0AB", "2010-05-01")->country, "Swaziland");
    EXPECT_EQ(table.lookup("3DA0AB", "2018-04-18T23:59:00")->country, "Swaziland");
    EXPECT_EQ(table.lookup("3DA0AB", "2018-04-19")->country, "Kingdom of Eswatini");
    EXPECT_EQ(table.lookup("3DA0AB")->country, "Kingdom of Eswatini");  // today
    EXPECT_EQ(table.lookup("9Q1A", "1990-01-01")->country, "Zaire");
    EXPECT_EQ(table.lookup("9Q1A", "1970-01-01")->country, "Dem. Rep. of the Congo");  // before any period
    EXPECT_EQ(table.lookup("JE7QWX", "1990-01-01")->country, "Japan");
}

TEST_F(ShippedCountries, OneChangedByteIsRefused) {
    const fs::path cty = root.path() / "config" / "db" / "cty.dat";
    std::string bytes = file_text(cty);
    bytes[bytes.size() / 2] ^= 0x01;
    spit(cty, bytes);
    EXPECT_EQ(countries_load_failure(root.path()),
              "国名参照DBを読み込めません: DBと更新情報が一致しません。");
}

TEST(CountriesLoad, DamagedFilesGiveTheOneLoadFailure) {
    const std::string prefix(countries::LOAD_FAILURE);
    // Writes a cty.dat with a meta file that matches it.
    auto cty = [](const fs::path& db, const std::string& text) {
        spit(db / "cty.dat", text);
        write_meta(db, sha256sum(db / "cty.dat"));
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& db)> damage;
        std::string message;  // the whole text, or "" to check the prefix only
    };
    const std::vector<Case> cases = {
        {"meta missing", [](const fs::path& db) { fs::remove(db / "cty_meta.json"); }, ""},
        {"meta not JSON", [](const fs::path& db) { spit(db / "cty_meta.json", "{"); },
         prefix + "cty_meta.json をJSONとして読めません。"},
        {"meta not UTF-8", [](const fs::path& db) { spit(db / "cty_meta.json", "{\"version\": \"\xff\"}"); },
         prefix + "cty_meta.json をJSONとして読めません。"},
        {"meta without sha256", [](const fs::path& db) { spit(db / "cty_meta.json", R"({"version": "1"})"); },
         prefix + "cty_meta.json に sha256 がありません。"},
        {"meta without version",
         [](const fs::path& db) {
             spit(db / "cty_meta.json", R"({"sha256": ")" + sha256sum(db / "cty.dat") + "\"}");
         },
         prefix + "cty_meta.json に version がありません。"},
        {"not ASCII", [&](const fs::path& db) { cty(db, "Land: 1: 2: AS: 0: 0: 0: L: L\xc3\xa9;"); },
         prefix + "cty.dat にASCII以外の文字があります。"},
        {"bad alias", [&](const fs::path& db) { cty(db, "Land: 1: 2: AS: 0: 0: 0: L: L?;"); },
         prefix + "CTY alias: L?"},
        {"bad zone", [&](const fs::path& db) { cty(db, "Land: x: 2: AS: 0: 0: 0: L: L;"); },
         prefix + "CTY CQ zone: x"},
        {"history schema 2",
         [](const fs::path& db) { spit(db / "country_history.json", R"({"schema": 2})"); },
         prefix + "国名履歴DBの形式が違います。"},
        {"history not JSON", [](const fs::path& db) { spit(db / "country_history.json", "[1,"); },
         prefix + "country_history.json をJSONとして読めません。"},
    };
    for (const Case& c : cases) {
        TempDir root;
        copy_shipped(root.path());
        c.damage(root.path() / "config" / "db");
        const std::string message = countries_load_failure(root.path());
        if (c.message.empty()) {
            EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size())
                << c.what << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.what;
        }
    }
}

TEST_F(ShippedCountries, DataRootCopyWinsWithItsOwnMeta) {
    const fs::path db = root.path() / "config" / "db";
    fs::copy_file(COUNTRY_DATA / "mini_cty.dat", db / "cty.dat", fs::copy_options::overwrite_existing);
    write_meta(db, sha256sum(db / "cty.dat"), "mini");
    const countries::Countries table = countries::load(root.path());
    EXPECT_EQ(table.version, "mini");
    EXPECT_EQ(table.lookup("JE7QWX", "2024-01-01")->country, "Guam");
}

// The program folder: _internal/config/db beside the executable. A data root without reference
// data reads the program's copy; the meta file always comes from the folder of the cty.dat read.
TEST(CountriesProgramFolder, ResourceCopyWhenTheDataRootHasNone) {
    TempDir program;
    copy_shipped(program.path() / "_internal");
    TempDir data_root;

    auto country = [&](const char* call, const char* date) {
        const auto r = run_process(
            {TOOL, "--program", program.path().string(), "country", data_root.path().string(), call, date});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0 ? nlohmann::ordered_json::parse(r.out) : nlohmann::ordered_json();
    };
    EXPECT_EQ(country("JE7QWX/1", "2024-01-01").dump(),
              R"({"country":"Japan","continent":"AS","entity_prefix":"JA","cq":25,"itu":45,"matched":"JE"})");
    EXPECT_TRUE(country("KH0/JE7QWX", "2024-01-01").is_null());

    // A meta file in the data root without its cty.dat is not read: the pair stays together.
    write_meta(data_root.path() / "config" / "db", std::string(64, '0'));
    EXPECT_EQ(country("3DA0AB", "2024-01-01")["country"], "Kingdom of Eswatini");

    // The data root's history wins over the program's.
    spit(
        data_root.path() / "config" / "db" / "country_history.json",
        R"({"schema": 1, "names": [{"canonical": "Japan", "aliases": [], "periods": [{"from": "2020-01-01", "name": "Nippon"}]}]})");
    EXPECT_EQ(country("JE7QWX", "2024-01-01")["country"], "Nippon");
    EXPECT_EQ(country("3DA0AB", "2010-01-01")["country"], "Kingdom of Eswatini");
}

// kavlo-tool country --batch: one answer line per input line, in one process, against the shipped data
// of the build's own program folder (no --program). Each answer comes as soon as its line is read, so
// another program can hold a conversation with it.
TEST(CountriesTool, BatchAnswersEachLineAtOnce) {
    TempDir data_root;
    TempDir shipped_copy;
    copy_shipped(shipped_copy.path());
    const countries::Countries table = countries::load(shipped_copy.path());
    auto expected = [&](const char* call) {
        const auto row = table.lookup(call, "2010-01-01");
        return row ? countries::to_json(*row) : nlohmann::ordered_json(nullptr);
    };
    auto parsed = [](const std::optional<std::string>& line) {
        EXPECT_TRUE(line.has_value());
        return nlohmann::ordered_json::parse(line.value_or("\"no answer\""));
    };

    Child tool = Child::spawn({TOOL, "country", data_root.path().string(), "--batch", "2010-01-01"});
    tool.write("JE7QWX/1\n");
    EXPECT_EQ(
        tool.read_line(),
        R"({"country": "Japan", "continent": "AS", "entity_prefix": "JA", "cq": 25, "itu": 45, "matched": "JE"})");
    tool.write("3DA0AB\r\n");
    const nlohmann::ordered_json swaziland = parsed(tool.read_line());
    EXPECT_EQ(swaziland["country"], "Swaziland");
    EXPECT_EQ(swaziland, expected("3DA0AB"));

    tool.write("\nKH0/JE7QWX\nnot a call\nje7qwx");  // the last line has no line end
    for (const char* call : {"", "KH0/JE7QWX", "not a call"})
        EXPECT_EQ(parsed(tool.read_line()), nullptr) << call;
    tool.close_input();
    EXPECT_EQ(parsed(tool.read_line()), expected("JE7QWX"));
    const kavlo::test::ChildResult r = tool.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// ---- cross-check against pyhamtools --------------------------------------------------------------

// A small deterministic generator (no std distribution, whose output differs between libraries).
class Calls {
  public:
    // Every alias of the file, those of the records that are no entity ("*") included: their calls
    // are real calls too (IT9 of Sicily, TA1 of European Turkey).
    explicit Calls(std::string_view cty) {
        std::string text(cty);
        std::erase(text, '*');
        const countries::Countries all(text);
        for (const auto& [key, row] : all.prefixes) prefixes_.push_back(key);
        for (const auto& [key, row] : all.exact) exact_.push_back(key);
        std::sort(prefixes_.begin(), prefixes_.end());
        std::sort(exact_.begin(), exact_.end());
    }

    std::vector<std::string> make(std::size_t count) {
        std::vector<std::string> calls;
        while (calls.size() < count) {
            const unsigned kind = pick(100);
            std::string call;
            if (kind < 35) {
                call = from_prefix();
            } else if (kind < 50) {
                call = exact_[pick(exact_.size())];
            } else if (kind < 65) {
                call = japanese();
                static const char* suffixes[] = {"", "", "/P", "/QRP", "/1", "/0", "/6", "/10", "/M"};
                call += suffixes[pick(9)];
            } else if (kind < 85) {
                call = from_prefix();
                static const char* suffixes[] = {"/P", "/QRP", "/2",  "/MM",  "/AM",
                                                 "/M", "/B",   "/LH", "/QRPP"};
                call += suffixes[pick(9)];
            } else if (kind < 95) {
                const std::string other = pick(2) ? japanese() : from_prefix();
                call = pick(2) ? prefixes_[pick(prefixes_.size())] + "/" + other
                               : other + "/" + prefixes_[pick(prefixes_.size())];
            } else {
                call = "JD1" + letters(2 + pick(2));
            }
            calls.push_back(call);
        }
        return calls;
    }

  private:
    unsigned pick(std::size_t n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((state_ >> 33) % n);
    }
    std::string letters(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + pick(26)));
        return s;
    }
    std::string from_prefix() {
        std::string call = prefixes_[pick(prefixes_.size())];
        if (call.find_first_of("0123456789") == std::string::npos)
            call.push_back(static_cast<char>('0' + pick(10)));
        return call + letters(1 + pick(3));
    }
    std::string japanese() {
        static const char* heads[] = {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL", "JM", "JN", "JO",
                                      "JP", "JQ", "JR", "JS", "7J", "7K", "7L", "7M", "7N", "8J", "8N"};
        return std::string(heads[pick(23)]) + static_cast<char>('0' + pick(10)) + letters(2 + pick(2));
    }

    std::uint64_t state_ = 20260909;
    std::vector<std::string> prefixes_, exact_;
};

// The look-up passes over keys a table lacks by a filter of the keys it had when built; a copy of the
// table whose tables have grown since looks at the tables alone, and must agree on every call.
TEST(Countries, LookUpsAgreeWithTheTablesAlone) {
    const std::string text = file_text(SHIPPED_DB / "cty.dat");
    const countries::Countries table(text);
    countries::Countries grown = table;
    countries::CountryRow extra = table.prefixes.at("JA");
    extra.entity_prefix = "EXTRA";
    grown.prefixes.emplace("QQ9", extra);
    grown.exact.emplace("QQ1QQ", extra);
    for (const std::string& call : Calls(text).make(20000)) {
        const countries::CountryRow* filtered = table.find_row(call);
        const countries::CountryRow* plain = grown.find_row(call);
        ASSERT_EQ(filtered == nullptr, plain == nullptr) << call;
        if (filtered) {
            EXPECT_EQ(*filtered, *plain) << call;
        }
    }
    ASSERT_NE(grown.find_row("QQ9AA"), nullptr);
    EXPECT_EQ(grown.find_row("QQ9AA")->entity_prefix, "EXTRA");
    EXPECT_EQ(grown.find_row("QQ1QQ")->entity_prefix, "EXTRA");
    EXPECT_EQ(table.find_row("QQ9AA"), nullptr);
}

// A copy, made or assigned, finds the rows of its own tables, also once its source is gone.
TEST(Countries, CopiesLookUpInTheirOwnTables) {
    const std::string text = file_text(SHIPPED_DB / "cty.dat");
    std::optional<countries::Countries> source(std::in_place, text);
    countries::Countries made = *source;
    countries::Countries assigned("Nowhere: 1: 1: AS: 0: 0: 0: QQ: QQ;");
    assigned = *source;
    source.reset();
    for (const countries::Countries* table : {&made, &assigned}) {
        EXPECT_EQ(table->find_row("JA1ABC"), &table->prefixes.at("JA"));
        EXPECT_EQ(table->find_row("QQ1A"), nullptr);
    }
}

fs::path converter_script() {
    return COUNTRY_TESTS.parent_path().parent_path() / "shared" / "tools" / "cty_dat_to_plist.py";
}

// The names of the records that are no DXCC entity (primary prefix "*"): the table leaves them out,
// pyhamtools keeps them as countries of their own.
std::set<std::string> wae_only_names(std::string_view cty) {
    std::set<std::string> names;
    std::size_t begin = 0;
    while (begin < cty.size()) {
        std::size_t end = cty.find(';', begin);
        if (end == std::string_view::npos) end = cty.size();
        const std::string_view record = cty.substr(begin, end - begin);
        begin = end + 1;
        std::size_t at = 0;
        std::vector<std::string_view> fields;
        for (int k = 0; k < 8; ++k) {
            const std::size_t colon = record.find(':', at);
            if (colon == std::string_view::npos) break;
            fields.push_back(kavlo::store::kit::text::trim(record.substr(at, colon - at)));
            at = colon + 1;
        }
        if (fields.size() == 8 && fields[7].starts_with("*")) names.insert(std::string(fields[0]));
    }
    return names;
}

TEST(CountriesCrossCheck, AgreesWithPyhamtoolsWhereBothResolve) {
    const fs::path converter = converter_script();
    if (!fs::exists(converter)) GTEST_SKIP() << "no " << converter;
    const fs::path cty = SHIPPED_DB / "cty.dat";
    // Without the history, so that both sides name the records of the same file.
    const std::string text = file_text(cty);
    const countries::Countries table(text);
    const std::vector<std::string> calls = Calls(text).make(10000);

    TempDir work;
    std::string list;
    for (const std::string& call : calls) list += call + "\n";
    spit(work / "calls.txt", list);
    const auto r =
        run_process({"/usr/bin/python3", (COUNTRY_DATA / "pyhamtools_lookup.py").string(), converter.string(),
                     cty.string(), (work / "calls.txt").string(), (work / "plist").string()},
                    {}, std::chrono::minutes(5));
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::map<std::string, std::string> theirs;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        theirs[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_EQ(theirs.size(), std::set<std::string>(calls.begin(), calls.end()).size());

    // Two explained kinds of difference; anything else fails:
    // - pyhamtools answers with a record that is no DXCC entity (Sicily, Shetland Islands, European
    //   Turkey, ...), which the table leaves out, so Kavlo answers with the entity that holds the call;
    // - VK9, VI9 and AX9 calls with a three-letter suffix: pyhamtools reads the island from the fifth
    //   character (its own rule since 2006) and falls back to VK9 (Norfolk Island); Kavlo takes the
    //   longest prefix of the file (VK9L Lord Howe, VK9X Christmas, ...).
    const std::set<std::string> wae = wae_only_names(text);
    const kavlo::store::kit::Regex vk9("(VK|AX|VI)9[A-Z]{3}.*");
    std::size_t both = 0, wae_differences = 0, vk9_differences = 0, only_ours = 0, only_theirs = 0;
    std::vector<std::string> unexplained;
    for (const std::string& call : calls) {
        const auto ours = table.lookup(call, "2024-01-01");
        const std::string& other = theirs.at(call);
        only_ours += ours && other == "-";
        only_theirs += !ours && other != "-";
        if (!ours || other == "-") continue;
        ++both;
        if (ours->country == other) continue;
        if (wae.count(other)) {
            ++wae_differences;
        } else if (vk9.matches(call)) {
            ++vk9_differences;
        } else {
            unexplained.push_back(call + ": " + ours->country + " / " + other);
        }
    }
    std::cout << calls.size() << " calls: " << both << " resolved by both (" << wae_differences
              << " differ by a record that is no entity, " << vk9_differences << " by the VK9 rule), "
              << only_ours << " by Kavlo only, " << only_theirs << " by pyhamtools only\n";
    EXPECT_GT(both, calls.size() / 2);
    for (const std::string& d : unexplained) ADD_FAILURE() << "Kavlo / pyhamtools: " << d;
}

}  // namespace
