// The exported files read back by readers that share nothing with ours: a small ADIF reader of its own
// in Python (data/adif_check.py) for both forms, Python's xml.etree for ADX, xmllint, and Python's csv
// module with its cp932 codec for the HAMLOG CSV. Each check is skipped where its program is not
// installed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "interchange/exporting.h"
#include "platform/process.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace exporting = kavlo::interchange::exporting;
using kavlo::platform::run_process;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::INTERCHANGE_DATA;
using nlohmann::json;

bool installed(const std::string& program) {
    try {
        return run_process({"sh", "-c", "command -v " + program}).exit_code == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

const json& expected() {
    static const json doc = json::parse(*kavlo::test::slurp(INTERCHANGE_DATA / "export_expected.json"));
    return doc;
}

// Writes the export of `logs` through save and reads it back with the independent reader.
json read_back(const DataRoot& root, const std::vector<std::string>& logs, const std::string& format) {
    Repository repo(root.path());
    std::vector<fs::path> paths;
    for (const std::string& name : logs) paths.push_back(root.log(name));
    const fs::path file = exporting::save(exporting::prepare(repo, paths, format), root.path());
    if (format == "adx" && installed("xmllint")) {
        const auto lint = run_process({"xmllint", "--noout", file.string()});
        EXPECT_EQ(lint.exit_code, 0) << lint.err;
    }
    const auto r =
        run_process({"python3", (INTERCHANGE_DATA / "adif_check.py").string(), format, file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json();
}

class IndependentReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!installed("python3")) GTEST_SKIP() << "python3 is not installed";
    }
    DataRoot root;
};

TEST_F(IndependentReaders, AdiReadsBackTheExpectedValues) {
    const json adi = read_back(root, {"2026_JE7QWX_.txt", "2026_JE7QWX_P.txt"}, "adi");
    EXPECT_EQ(adi["preamble"], "Kavlo export\r\n");
    EXPECT_EQ(adi["header"], expected()["header"]);
    EXPECT_EQ(adi["records"], expected()["ascii"]);
}

TEST_F(IndependentReaders, AdxReadsBackTheExpectedValues) {
    const json ascii = read_back(root, {"2026_JE7QWX_P.txt", "2026_JE7QWX_.txt"}, "adx");
    EXPECT_EQ(ascii["header"], expected()["header"]);
    EXPECT_EQ(ascii["records"], expected()["ascii"]);
    const json japanese = read_back(root, {"2025_JE7QWX_JA.txt"}, "adx");
    EXPECT_EQ(japanese["records"], expected()["japanese"]);
}

// The reader itself refuses what is not ADIF, so that its agreement above means something.
TEST_F(IndependentReaders, TheReaderRefusesBrokenFiles) {
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"adi", "Kavlo export\r\n<EOH>\r\n<CALL:6>JA1AB<EOR>\r\n"},
        {"adi", "Kavlo export\r\n<EOH>\r\n<CALL:2>JA x <EOR>\r\n"},
        {"adi", "<EOH>\n<CALL:2>JA<EOR>\n"},
        {"adi", "<EOH><CALL:2>JA"},
        {"adx",
         "<?xml version='1.0'?><ADX><HEADER/><RECORDS><RECORD><APP FIELDNAME='X' PROGRAMID='K' "
         "TYPE='I'>v</APP></RECORD></RECORDS></ADX>"},
        {"adx", "<?xml version='1.0'?><ADX><HEADER/><RECORDS><RECORD><CALL>a</RECORD></RECORDS></ADX>"},
    };
    for (const auto& [form, text] : broken) {
        const fs::path file = root.path() / ("broken." + form);
        kavlo::test::spit(file, text);
        EXPECT_EQ(run_process({"python3", (INTERCHANGE_DATA / "adif_check.py").string(), form, file.string()})
                      .exit_code,
                  1)
            << text;
    }
}

// Python's csv module reads the HAMLOG CSV decoded as cp932; the raw bytes have no BOM, every cell
// quoted and every row ended by CR LF.
TEST_F(IndependentReaders, HamlogCsvThroughPythonCsv) {
    Repository repo(root.path());
    const fs::path file = exporting::save(
        exporting::prepare(repo, {root.log("2025_JE7QWX_JA.txt"), root.log("2026_JE7QWX_P.txt")}, "csv", {},
                           {}, std::nullopt, exporting::RemarkMapping{}),
        root.path());
    const std::string script = R"(
import csv, io, json, re, sys
raw = open(sys.argv[1], 'rb').read()
assert not raw.startswith(b'\xef\xbb\xbf') and raw.endswith(b'\r\n')
cell = rb'"(?:[^"]|"")*"'
for line in raw[:-2].split(b'\r\n'):
    assert re.fullmatch(cell + rb'(?:,' + cell + rb')*', line), line
rows = list(csv.reader(io.StringIO(raw.decode('cp932'), newline='')))
assert all(len(r) == 15 for r in rows), rows
print(json.dumps(rows, ensure_ascii=False))
)";
    const auto r = run_process({"python3", "-c", script, file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json::parse(R"([
        ["JA3CCC", "2025/12/31", "20:00J", "59", "59", "7", "SSB", "250101", "", "B* ", "", "大阪府大阪市",
         "ありがとう BURO", "MYCALL:JE7QWX MYQTH:宮城県仙台市 7.150", ""],
        ["JA2BBB", "2026/03/15", "12:30J", "599", "599", "7", "CW", "", "", "", "", "", "memo",
         "MYCALL:JE7QWX MYQTH:Mt. Zao BURO.R", ""]])"));
}

}  // namespace
