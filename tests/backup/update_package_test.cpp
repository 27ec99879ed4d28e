// Update packages made by Python's zipfile and Info-ZIP, signed by `kavlo-tool sign-package` with keys
// made by `openssl genpkey`, checked by inspect_update with their exact messages.

#include "backup/update_package.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "backup/update_state.h"
#include "platform/process.h"
#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::backup::classify_update;
using kavlo::backup::inspect_update;
using kavlo::backup::UpdateInfo;
using kavlo::store::kit::StorageError;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Builds update packages with outside tools and checks what inspect_update, classify_update and
// version_number make of them. The suite's set-up runs the Python script, creates two key pairs
// and signs the packages, all in one shared temporary folder that the tests then read by file
// name. A package goes through inspect, which trusts the "release" key alone, and yields either an
// UpdateInfo or a refusal text. Classification compares that UpdateInfo with an installed version
// and, if given, an installed folder. The last test repeats the main paths through the
// command-line tool. Commands passed to run need at least two words, because the failure message
// prints argv[1].
void run(const std::vector<std::string>& argv) {
    const auto result = kavlo::platform::run_process(argv, {}, std::chrono::minutes(5));
    ASSERT_EQ(result.exit_code, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

// The packages of make_update_packages.py, two key pairs, and the signed copies, made once.
class Packages : public ::testing::Test {
  protected:
    // The order matters: the script has to produce the packages before the loop can sign them, and
    // the keys must exist before the first signature. gtest calls this once before the suite's
    // first test, so key generation and signing are not repeated for each test.
    static void SetUpTestSuite() {
        work = std::make_unique<kavlo::test::TempDir>();
        run({"python3", std::string(KAVLO_TEST_DATA) + "/backup/data/make_update_packages.py",
             dir().string()});
        // Each name gives a private key in .key for signing and its public half in .pem for
        // checking. "release" is the pair that keys() trusts, while "other" makes signatures that
        // are valid but come from a stranger.
        for (const char* key : {"release", "other"}) {
            const std::string base = (dir() / key).string();
            run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", base + ".key"});
            run({"openssl", "pkey", "-in", base + ".key", "-pubout", "-out", base + ".pem"});
        }
        for (const auto& entry : fs::directory_iterator(dir())) {
            const std::string name = entry.path().filename().string();
            // The archive faults are refused before the signature is looked at; the signer refuses them too.
            if (entry.path().extension() != ".zip" || name == "encrypted.zip" || name == "too_many.zip" ||
                name == "symlink.zip" || name == "top_lower.zip")
                continue;
            // The input is left as it is and the signed copy gets a prefix, so good.zip stays
            // available as an unsigned package next to signed_good.zip.
            run({KAVLO_TOOL_PATH, "sign-package", (dir() / "release.key").string(), entry.path().string(),
                 (dir() / ("signed_" + name)).string()});
        }
        // The same content as signed_good.zip under the untrusted key, so a refusal can come from
        // nothing but the key.
        run({KAVLO_TOOL_PATH, "sign-package", (dir() / "other.key").string(), (dir() / "good.zip").string(),
             (dir() / "other_signed_good.zip").string()});
    }
    // Releases the folder when the suite ends, not during the destruction of static objects at
    // program exit.
    static void TearDownTestSuite() { work.reset(); }

    static fs::path dir() { return work->path(); }
    static kavlo::backup::TrustedKeys keys() { return {*slurp(dir() / "release.pem")}; }
    static UpdateInfo inspect(const std::string& name) { return inspect_update(dir() / name, keys()); }
    static std::string refusal(const std::string& name) {
        return failure_text<StorageError>([&] { inspect(name); });
    }

    static std::unique_ptr<kavlo::test::TempDir> work;
};
std::unique_ptr<kavlo::test::TempDir> Packages::work;

// The tests expect this one text for a missing signature, a foreign key, an empty set of trusted
// keys and bytes changed after signing.
const std::string SIGNATURE = "更新ZIPの署名を確認できません。正式なKavlo更新ZIPを選択してください。";

TEST_F(Packages, GoodPackagesPassWithEveryFact) {
    const UpdateInfo info = inspect("signed_good.zip");
    EXPECT_EQ(info.version, "1.22");
    EXPECT_EQ(info.manifest_kind, "versionup");
    EXPECT_EQ(info.manifest_logical, "meta/versionup.json");
    EXPECT_EQ(info.packaged_utc, "2026-12-01T00:00:00+00:00");
    EXPECT_EQ(info.managed_roots,
              (std::vector<std::string>{"kavlo.exe", "exec", "_internal", "meta", "docs"}));
    EXPECT_EQ(info.remove_roots, std::vector<std::string>{"USER_GUIDE.txt"});
    // ASSERT, not EXPECT, because files[0] is read next and would be out of range in an empty
    // list.
    ASSERT_EQ(info.files.size(), 5u);
    EXPECT_EQ(info.files[0].path, "kavlo.exe");
    EXPECT_EQ(info.files[0].sha256, kavlo::backup::file_sha256(dir() / "good_tree" / "kavlo.exe"));
    EXPECT_EQ(info.path, dir() / "signed_good.zip");

    // The older kind of package has its manifest under another name and lists nothing to remove,
    // so remove_roots comes back empty instead of causing a refusal.
    const UpdateInfo older = inspect("signed_older_good.zip");
    EXPECT_EQ(older.manifest_kind, "legacy");
    EXPECT_EQ(older.manifest_logical, "meta/KAVLO_UPDATE_INFO.json");
    EXPECT_TRUE(older.remove_roots.empty());
}

TEST_F(Packages, EachFaultIsRefusedWithItsMessage) {
    // The four archive faults are used unsigned, because they are found before the signature is
    // looked at. Faults in the file list, the roots or the digests use signed copies: without a
    // valid signature the answer would be SIGNATURE, as for good.zip, and would hide the message
    // under test.
    const std::pair<const char*, std::string> cases[] = {
        {"top_lower.zip", "Kavlo更新ZIPではないファイルが含まれています: kavlo/kavlo.exe"},
        {"signed_output_file.zip", "更新ZIPに利用者データ領域が含まれています: OUTPUT/notes.txt"},
        {"signed_no_kavlo_root.zip", "versionupにはkavlo.exeの更新指定が必要です。"},
        {"signed_remove_kavlo.zip", "kavlo.exeを削除対象にはできません。"},
        {"signed_txt_root.zip", "Kavloルート直下の更新ファイルはEXEだけ使用できます: README.txt"},
        {"signed_unlisted.zip", "更新ZIPのファイル一覧とversionup情報が一致しません。"},
        {"signed_missing.zip", "更新ZIPのファイル一覧と更新情報が一致しません。"},
        {"symlink.zip", "更新ZIPにシンボリックリンクは使用できません。"},
        {"encrypted.zip", "暗号化ZIPには対応していません。"},
        {"too_many.zip", "更新ZIP内のファイル数が多すぎます。"},
        {"signed_bad_digest.zip", "更新ZIPの内容が更新情報と一致しません: docs/README.txt"},
        {"signed_older_reordered.zip", "このKavloでは扱えない更新対象構成です。"},
        {"good.zip", SIGNATURE},
        {"other_signed_good.zip", SIGNATURE},
        {"no_such.zip", "更新ZIPが見つかりません。"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal(name), message);
    }
    // Without trusted keys nothing is official.
    EXPECT_EQ(failure_text<StorageError>([] { inspect_update(dir() / "signed_good.zip", {}); }), SIGNATURE);
    // Leaving out the second argument uses the program's default keys, and the "release" pair made
    // for this run is not among them.
    EXPECT_EQ(failure_text<StorageError>([] { inspect_update(dir() / "signed_good.zip"); }), SIGNATURE)
        << "the program trusts no key until the owner publishes one";
}

TEST_F(Packages, AManifestChangedAfterSigningIsRefused) {
    // The signed package rebuilt with one more blank in its manifest: still valid JSON with the same
    // meaning, but not the bytes that were signed.
    const auto zip = kavlo::store::archive::CheckedZip::open(dir() / "signed_good.zip", {},
                                                             kavlo::store::archive::update_zip_messages());
    kavlo::store::archive::ZipWriter writer(std::time(nullptr));
    for (const auto& entry : zip.entries()) {
        std::string bytes = zip.read(entry);
        // Entry names inside the archive carry the "Kavlo/" folder, while manifest_logical gives
        // the same file without it, as "meta/versionup.json".
        if (entry.name == "Kavlo/meta/versionup.json") bytes += " ";
        writer.add(entry.name, bytes);
    }
    spit(dir() / "tampered.zip", writer.finish());
    EXPECT_EQ(refusal("tampered.zip"), SIGNATURE);
}

TEST(Versions, AreComparedAsDecimalNumbersByTheirDigits) {
    using kavlo::backup::version_number;
    // The part after the point is a decimal fraction, not a counter: 1.3 means 1.30 and beats
    // 1.22, while 1.100 equals 1.1 and loses to 1.2.
    EXPECT_GT(version_number("1.3"), version_number("1.22"));
    EXPECT_LT(version_number("1.100"), version_number("1.2"));
    EXPECT_EQ(version_number("1.2"), version_number("1.20"));
    EXPECT_LT(version_number("1.043"), version_number("1.15"));
    EXPECT_EQ(version_number(" 01.5 "), version_number("1.50"));
    // This pair and the next would be equal as doubles: the long row of nines rounds to 10.0, and
    // both tiny fractions round away to 1.0. Comparing the digits keeps them apart.
    EXPECT_GT(version_number("10.0"), version_number("9.99999999999999999999999"));
    EXPECT_LT(version_number("1.00000000000000000001"), version_number("1.0000000000000000001"));
    // Digits are required on both sides of exactly one point, and they must be ASCII: the last
    // entry uses full-width digits. Blanks around the number are accepted, as " 01.5 " above
    // shows.
    for (const char* bad : {"1.", ".5", "1", "1.2.3", "v1.2", "", "1,2", "１.２"}) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { version_number(bad); }),
                  std::string("Kavloのバージョン表記が不正です: ") + bad);
    }
}

TEST_F(Packages, SameTurnsReinstallWhenTheInstallationDiffers) {
    const UpdateInfo info = inspect("signed_good.zip");
    EXPECT_EQ(classify_update(info, "1.21"), "upgrade");
    EXPECT_EQ(classify_update(info, "1.3"), "downgrade");
    EXPECT_EQ(classify_update(info, "1.220"), "same") << "without a data root";
    // The installed version is parsed by the same rules as the package's, so a malformed one
    // throws instead of being classed as some kind of update.
    EXPECT_THROW(classify_update(info, "1."), std::invalid_argument);

    kavlo::test::TempDir parent;
    const fs::path root = parent.path() / "Kavlo";
    // Puts back an exact copy of the packaged tree, so each case below differs from it by one
    // change. The old folder must go first: a recursive copy without an overwrite option fails on
    // files that exist, and an added USER_GUIDE.txt would remain.
    const auto install = [&] {
        fs::remove_all(root);
        fs::copy(dir() / "good_tree", root, fs::copy_options::recursive);
    };
    install();
    EXPECT_EQ(classify_update(info, "1.22", root), "same");

    spit(root / "_internal/assets/data.bin", "changed");
    EXPECT_EQ(classify_update(info, "1.22", root), "reinstall") << "one installed byte changed";

    install();
    spit(root / "USER_GUIDE.txt", "old guide");
    EXPECT_EQ(classify_update(info, "1.22", root), "reinstall") << "a remove root is still there";

    install();
    // fs::exists follows links and would report this name as absent. The expected result needs a
    // check that looks at the link itself.
    fs::create_symlink(root / "nowhere", root / "USER_GUIDE.txt");
    EXPECT_EQ(classify_update(info, "1.22", root), "reinstall") << "even as a dangling link";

    install();
    fs::remove(root / "meta/versionup.json");
    EXPECT_EQ(classify_update(info, "1.22", root), "reinstall") << "the manifest is missing";

    install();
    fs::remove(root / "docs/README.txt");
    // The link leads to a file with the right bytes, so its digest would match. The difference can
    // be found only from the type of the entry.
    fs::create_symlink(dir() / "good_tree/docs/README.txt", root / "docs/README.txt");
    EXPECT_EQ(classify_update(info, "1.22", root), "reinstall") << "a link is no installed file";
}

}  // namespace

namespace {

// Returns the result without checking it, unlike run, because the test below also expects exit
// codes other than 0.
kavlo::platform::ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KAVLO_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return kavlo::platform::run_process(argv, {}, std::chrono::minutes(2));
}

TEST_F(Packages, ToolChecksClassifiesAndReportsTheInstallation) {
    kavlo::test::TempDir parent;
    const fs::path root = parent.path() / "Kavlo";
    fs::copy(dir() / "good_tree", root, fs::copy_options::recursive);
    const auto checked =
        tool({"update-check", (dir() / "signed_good.zip").string(), "--key", (dir() / "release.pem").string(),
              "--installed", "1.22", "--root", root.string()});
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    const auto json = nlohmann::ordered_json::parse(checked.out);
    EXPECT_EQ(json["version"], "1.22");
    EXPECT_EQ(json["classification"], "same");
    EXPECT_EQ(json["files"]["kavlo.exe"], *kavlo::backup::file_sha256(root / "kavlo.exe"));

    // Without --key the tool has no key that fits, so a correctly signed package is refused with
    // exit code 1 and the plain message on the error stream. A call without a package gets 64,
    // which keeps wrong usage apart from a refusal.
    const auto refused = tool({"update-check", (dir() / "signed_good.zip").string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, SIGNATURE + "\n");
    EXPECT_EQ(tool({"update-check"}).exit_code, 64);

    // An interrupted swap's folder beside the installation survives the status call.
    const fs::path rollback = parent.path() / ".KavloUpdateRollback-0123456789abcdef0123456789abcdef";
    spit(rollback / "kavlo.exe", "old");
    // The folder names this installation as its target, so it is the state "swapping" that keeps
    // it from being cleaned up. Its kavlo.exe may still be needed to undo the swap.
    kavlo::backup::write_journal(rollback, {root.string(), "t", "swapping", nlohmann::ordered_json::array()});
    const auto status = tool({"update-status", root.string()});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    // The whole output is compared, so indentation, key order and the final newline are fixed too.
    EXPECT_EQ(status.out, "{\n  \"lock\": \"none\",\n  \"removed\": []\n}\n");
    EXPECT_TRUE(fs::exists(rollback / "kavlo.exe"));
}

}  // namespace
