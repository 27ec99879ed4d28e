// The full backup and the full restore on real data roots: the archive as other tools read it (unzip,
// Python's zipfile and json), the roles, the refusals with their exact texts, hostile archives made by
// other tools, the legacy form, a failure in the middle of the writes and kill -9 at every step.

#include "backup/full_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "backup/digest.h"
#include "backup/full_restore.h"
#include "contest/rules/rule_document.h"
#include "platform/process.h"
#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
namespace full_backup = kavlo::backup::full_backup;
namespace full_restore = kavlo::backup::full_restore;
using Json = nlohmann::ordered_json;
using kavlo::platform::run_process;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::Repository;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::tree;

namespace {

using kavlo::test::TOOL;

std::string log_of(const std::vector<std::string>& calls) {
    std::string out = kavlo::test::BOM;
    for (const std::string& call : calls) {
        kavlo::store::logfile::QSO q{"2026-09-09", "12:00", "7", "CW", call, "599", "599", "", "", "", ""};
        out += q.to_kv() + "\r\n";
    }
    return out;
}

// The files of one top folder (relative path -> bytes), ".kavlo-" files left out.
std::map<std::string, std::string> folder_tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& [name, bytes] : tree(folder)) {
        if (fs::path(name).filename().string().rfind(".kavlo-", 0) != 0) out[name] = bytes;
    }
    return out;
}

std::string run_ok(const std::vector<std::string>& argv) {
    const auto r = run_process(argv, {}, std::chrono::minutes(5));
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
    return r.out;
}

class FullBackup : public ::testing::Test {
  protected:
    kavlo::test::TempDir dir;
    fs::path root = dir / "root";
    fs::path shipped = dir / "shipped";
    fs::path out = dir / "out";
    kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped_root{shipped};
    std::string rule = kavlo::contest::dumps(kavlo::contest::default_rule());

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(shipped);
        fs::create_directories(out);
    }

    // Two amateur logs, a free-radio log, settings, a rule and the files a backup leaves out.
    void populate() {
        spit(root / "logbook/2026_JE7QWX_.txt", log_of({"JA1AAA", "JA1AAB"}));
        spit(root / "logbook/2025_JE7QWX_.txt", log_of({"JA2BBB"}));
        spit(root / "logbook_flr/2026_FREE_DCR.txt", log_of({"JA3CCC"}));
        spit(root / "config/conf.cfg", R"({"version": "1.22", "own": "JE7QWX"})");
        spit(root / "config/rules/new-rule_2026.txt", rule);
        spit(root / "config/rules/.kavlo-bundled-state.json", "{}");
        spit(root / "bak/2026_JE7QWX_.txt.20260909-120000-000000-0123abcd.bak", "old");
        spit(root / "output/report.csv", "x");
    }

    Repository repo() const { return Repository(root); }

    std::pair<fs::path, std::size_t> backup() {
        const Repository r = repo();
        return full_backup::create(r, out);
    }

    Json manifest_of(const fs::path& zip) {
        return kavlo::store::kit::json_text::parse(
            run_ok({"unzip", "-p", zip.string(), "KAVLO_BACKUP_INFO.json"}));
    }

    std::string restore_failure(const fs::path& zip) {
        Repository r = repo();
        return kavlo::test::failure_text<StorageError>([&] { full_restore::restore(r, zip); });
    }
};

// ---- the archive ------------------------------------------------------------------------------------

TEST_F(FullBackup, RoundTripGivesBackTheLogFoldersExactlyAndOtherToolsReadTheArchive) {
    populate();
    const auto [zip, count] = backup();
    EXPECT_EQ(zip.parent_path(), fs::canonical(out));
    EXPECT_EQ(zip.filename().string().rfind("Kavlo_backup_", 0), 0u);
    EXPECT_EQ(count, 5u);
    run_ok({"unzip", "-tq", zip.string()});
    EXPECT_EQ(run_ok({"unzip", "-Z1", zip.string()}),
              "KAVLO_BACKUP_INFO.json\nconfig/conf.cfg\nconfig/rules/new-rule_2026.txt\n"
              "logbook/2025_JE7QWX_.txt\nlogbook/2026_JE7QWX_.txt\nlogbook_flr/2026_FREE_DCR.txt\n");
    // Python reads the manifest: its key order, its exact form (two-space indentation, no BOM) and the
    // digests of the members as sha256sum gives them.
    const std::string check = R"(
import hashlib, json, subprocess, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
raw = z.read("KAVLO_BACKUP_INFO.json")
assert not raw.startswith(b"\xef\xbb\xbf")
m = json.loads(raw)
assert list(m) == ["format", "format_version", "kavlo_version", "created_at_jst", "entries", "compatibility"], list(m)
assert raw.decode() == json.dumps(m, indent=2, ensure_ascii=False)
names = [i.filename for i in z.infolist()][1:]
assert [e["path"] for e in m["entries"]] == names
for e in m["entries"]:
    out = subprocess.run(["sha256sum"], input=z.read(e["path"]), capture_output=True, check=True).stdout
    assert out.split()[0].decode() == e["sha256"], e
    assert e["size"] == len(z.read(e["path"]))
print("ok")
)";
    EXPECT_EQ(run_ok({"python3", "-c", check, zip.string()}), "ok\n");

    const auto book = folder_tree(root / "logbook");
    const auto free_book = folder_tree(root / "logbook_flr");
    spit(root / "logbook/2026_JE7QWX_.txt", log_of({"JA1AAA", "JA1AAB", "JA1AAC"}));
    spit(root / "logbook/2027_JE7QWX_.txt", log_of({"JA4DDD"}));
    spit(root / "logbook/sub/deeper/2027_JA1ZZZ_.txt", log_of({"JA5EEE"}));
    spit(root / "logbook/.kavlo-note.txt", "kept");
    spit(root / "config/added.cfg", "added");
    fs::remove(root / "logbook_flr/2026_FREE_DCR.txt");

    Repository r = repo();
    const Json result = full_restore::restore(r, zip);
    EXPECT_EQ(result["restored"], 5);
    EXPECT_EQ(result["legacy"], false);
    EXPECT_EQ(folder_tree(root / "logbook"), book);
    EXPECT_EQ(folder_tree(root / "logbook_flr"), free_book);
    EXPECT_FALSE(fs::exists(root / "logbook/sub"));  // the emptied folders go
    EXPECT_EQ(slurp(root / "logbook/.kavlo-note.txt"), "kept");
    EXPECT_EQ(slurp(root / "config/added.cfg"), "added");
    EXPECT_EQ(slurp(root / "config/rules/.kavlo-bundled-state.json"), "{}");
    // The safety ZIP holds what was replaced; its keep marker is gone after success.
    const fs::path safety = result["safety_backup"].get<std::string>();
    EXPECT_EQ(safety.parent_path(), fs::canonical(root / "bak/full-restore-safety"));
    EXPECT_FALSE(fs::exists(full_backup::keep_marker(safety)));
    EXPECT_FALSE(fs::exists(full_restore::journal_path(root)));
    EXPECT_NE(run_ok({"unzip", "-Z1", safety.string()}).find("logbook/sub/deeper/2027_JA1ZZZ_.txt"),
              std::string::npos);
}

TEST_F(FullBackup, RolesTellLogsUnchangedShippedCopiesAndUserFilesApart) {
    populate();
    spit(shipped / "config/rules/new-rule_2026.txt", rule);
    spit(root / "config/rules/changed_2026.txt", rule + " ");
    spit(shipped / "config/rules/changed_2026.txt", rule);
    spit(shipped / "config/conf.cfg", "{}");
    spit(shipped / "logbook/2026_JE7QWX_.txt", log_of({"JA1AAA", "JA1AAB"}));  // a log is a log
    const auto [zip, count] = backup();
    std::map<std::string, std::string> roles;
    const Json manifest = manifest_of(zip);
    for (const Json& e : manifest["entries"]) roles[e["path"]] = e["role"];
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"config/conf.cfg", "user"},
                                                         {"config/rules/changed_2026.txt", "user"},
                                                         {"config/rules/new-rule_2026.txt", "bundled"},
                                                         {"logbook/2025_JE7QWX_.txt", "logbook"},
                                                         {"logbook/2026_JE7QWX_.txt", "logbook"},
                                                         {"logbook_flr/2026_FREE_DCR.txt", "logbook"}}));

    // Running unpacked, the data root is the shipped folder: its rules are the shipped ones.
    const kavlo::store::refdata::bundled_sync::ScopedShippedRoot unpacked(root);
    roles.clear();
    const Json unpacked_manifest = manifest_of(backup().first);
    for (const Json& e : unpacked_manifest["entries"]) roles[e["path"]] = e["role"];
    EXPECT_EQ(roles["config/rules/changed_2026.txt"], "bundled");
    EXPECT_EQ(roles["config/conf.cfg"], "user");

    // A bundled entry is left out of a restore, the current shipped default stays.
    spit(root / "config/rules/new-rule_2026.txt", rule + "\n");
    Repository r = repo();
    const auto plan = full_restore::inspect_backup(r, zip);
    EXPECT_EQ(plan.skipped_bundled, std::vector<std::string>{"config/rules/new-rule_2026.txt"});
    full_restore::restore(r, plan);
    EXPECT_EQ(slurp(root / "config/rules/new-rule_2026.txt"), rule + "\n");
}

TEST_F(FullBackup, RefusalsCarryTheirExactTexts) {
    const auto create_failure = [&](const fs::path& destination) {
        const Repository r = repo();
        try {
            full_backup::create(r, destination);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("<no failure>");
    };
    // Nothing to back up: the user's backup fails, the safety ZIP is simply not made.
    EXPECT_EQ(create_failure(out), full_backup::NO_FILES_MESSAGE);
    {
        const Repository r = repo();
        EXPECT_EQ(full_backup::create_restore_safety(r, true), full_backup::Written(std::nullopt, 0));
        EXPECT_TRUE(fs::is_directory(root / "bak/full-restore-safety"));
        EXPECT_TRUE(fs::is_empty(root / "bak/full-restore-safety"));
    }

    populate();
    fs::create_directories(root / "bak/zips");
    const struct {
        fs::path destination;
        std::string message;
    } destinations[] = {
        {dir / "missing", std::string(full_backup::BAD_DESTINATION_MESSAGE)},
        {dir / "missing/a.zip", std::string(full_backup::BAD_DESTINATION_MESSAGE)},
        {root / "bak", std::string(full_backup::INSIDE_DATA_MESSAGE)},
        {root / "bak/zips/a.zip", std::string(full_backup::INSIDE_DATA_MESSAGE)},
        {root / "logbook/a.zip", std::string(full_backup::INSIDE_DATA_MESSAGE)},
        {root / "config/rules", std::string(full_backup::INSIDE_DATA_MESSAGE)},
    };
    for (const auto& d : destinations) EXPECT_EQ(create_failure(d.destination), d.message) << d.destination;
    // The data root itself is outside the four folders; a name in capitals is a ZIP name.
    const Repository r = repo();
    EXPECT_EQ(full_backup::create(r, root / "Whole.ZIP").first, root / "Whole.ZIP");

    fs::create_symlink(root / "config/conf.cfg", root / "logbook/link.txt");
    EXPECT_EQ(create_failure(out), full_backup::LINK_INSIDE_MESSAGE);
    fs::remove(root / "logbook/link.txt");
    fs::rename(root / "logbook_flr", dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root / "logbook_flr");
    EXPECT_EQ(create_failure(out), full_backup::LINKED_FOLDER_MESSAGE);
    Repository w = repo();
    EXPECT_EQ(kavlo::test::failure_text<StorageError>([&] { full_restore::restore(w, root / "Whole.ZIP"); }),
              "復元先のconfig/logbook/logbook_flrにシンボリックリンクは使用できません。");
}

TEST_F(FullBackup, SafetyZipsKeepTheTwoNewestAndEveryOneWithAKeepMarker) {
    populate();
    const Repository r = repo();
    const fs::path kept = *full_backup::create_restore_safety(r, true).first;
    EXPECT_EQ(slurp(full_backup::keep_marker(kept)), std::string(full_backup::KEEP_TEXT));
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) {
        made.push_back(*full_backup::create_restore_safety(r).first);
        // Distinct modification times in the order made, whatever the file system's clock grain; each
        // new ZIP (made now) is the newest when the folder is pruned.
        fs::last_write_time(made.back(), fs::file_time_type::clock::now() - std::chrono::seconds(10 - i));
    }
    std::vector<std::string> left = kavlo::test::names_in(root / "bak/full-restore-safety", "Kavlo_before_");
    std::vector<std::string> expected = {kept.filename().string(), kept.filename().string() + ".keep",
                                         made[1].filename().string(), made[2].filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    const fs::path update = *full_backup::create_update_safety(r).first;
    EXPECT_EQ(update.parent_path(), r.bak / "update-safety");
    EXPECT_EQ(update.filename().string().rfind("Kavlo_before_update_", 0), 0u);
    EXPECT_EQ(kavlo::test::names_in(r.bak / "update-safety").size(), 1u);
}

// ---- refused archives -------------------------------------------------------------------------------

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
    kavlo::store::archive::ZipWriter writer(0);
    for (const auto& [name, bytes] : members) writer.add(name, bytes);
    return writer.finish();
}

// A manifest for the members, each entry given a role; `edit` changes it before it is written.
std::string with_manifest(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::function<void(Json&)>& edit = {}) {
    Json m = {{"format", "Kavlo full backup"},
              {"format_version", 1},
              {"kavlo_version", "1.22"},
              {"created_at_jst", "2026-09-09 12:00:00 JST"},
              {"entries", Json::array()}};
    for (const auto& [name, bytes] : files) {
        m["entries"].push_back({{"path", name},
                                {"sha256", kavlo::backup::sha256_hex(bytes)},
                                {"role", name.rfind("logbook", 0) == 0 ? "logbook" : "user"},
                                {"size", bytes.size()}});
    }
    if (edit) edit(m);
    std::vector<std::pair<std::string, std::string>> members = {{"KAVLO_BACKUP_INFO.json", m.dump(2)}};
    members.insert(members.end(), files.begin(), files.end());
    return zip_of(members);
}

TEST_F(FullBackup, HostileAndUnfitArchivesAreRefusedWithTheirTextAndWriteNothing) {
    populate();
    const std::string log = log_of({"JA1AAA"});
    const std::vector<std::pair<std::string, std::string>> good = {{"config/conf.cfg", "{}"},
                                                                   {"logbook/2026_JE7QWX_.txt", log}};
    const fs::path fixtures = KAVLO_ZIP_FIXTURES;
    const struct {
        std::string name;  // a fixture of the ZIP reader, or made here
        std::string bytes;
        std::string message;
    } cases[] = {
        {"backslash.zip", "", "ZIP内にWindows区切り文字を使った不正なパスがあります。"},
        {"dotdot.zip", "", "ZIP内に不正なパスがあります。"},
        {"absolute.zip", "", "ZIP内に不正なパスがあります。"},
        {"drive.zip", "", "ZIP内に不正なパスがあります。"},
        {"device.zip", "", "ZIP内に不正なパスがあります。"},
        {"dup_case.zip", "", "ZIP内に同名ファイルが重複しています: logbook/A.TXT"},
        {"symlink_zip.zip", "", "ZIP内に不正なパスがあります。"},
        {"count_20001.zip", "", "ZIP内のファイル数が多すぎます。"},
        // Exactly 20,000 entries pass the count; these hold no log and no settings.
        {"count_20000.zip", "", "Kavlo全体バックアップとして必要な内容がありません。"},
        {"encrypted.zip", "", "暗号化ZIPには対応していません。"},
        {"bad_crc.zip", "", "ZIPの検証に失敗しました。"},
        {"larger.zip", "", "ZIPの検証に失敗しました。"},
        {"zeros.zip", "", "ZIPの展開後サイズが大きすぎます。"},
        {"not_a_zip.zip", "", "ZIPを読み込めません: ZIPファイルではありません。"},
        {"missing.zip", "", "全体バックアップZIPが見つかりません。"},
        {"digest.zip", with_manifest(good, [](Json& m) { m["entries"][1]["sha256"] = std::string(64, '0'); }),
         "バックアップ情報とファイル内容が一致しません: logbook/2026_JE7QWX_.txt"},
        {"format_true.zip", with_manifest(good, [](Json& m) { m["format_version"] = true; }),
         "未対応のバックアップ形式です: True"},
        {"format_2.zip", with_manifest(good, [](Json& m) { m["format_version"] = 2; }),
         "未対応のバックアップ形式です: 2"},
        {"format_name.zip", with_manifest(good, [](Json& m) { m["format"] = "Kavlo"; }),
         "Kavlo全体バックアップ情報が不正です。"},
        {"bom.zip", zip_of({{"KAVLO_BACKUP_INFO.json", "\xEF\xBB\xBF{}"}, good[1]}),
         "バックアップ情報を読み込めません。"},
        {"role.zip", with_manifest(good, [](Json& m) { m["entries"][0]["role"] = "other"; }),
         "バックアップのファイル情報が不正です。"},
        {"repeat.zip", with_manifest(good, [](Json& m) { m["entries"].push_back(m["entries"][0]); }),
         "バックアップ情報に重複パスがあります: config/conf.cfg"},
        {"unlisted.zip", with_manifest(good, [](Json& m) { m["entries"].erase(0); }),
         "ZIP内のファイル一覧とバックアップ情報が一致しません。"},
        {"absent.zip",
         with_manifest(good,
                       [](Json& m) {
                           m["entries"].push_back({{"path", "config/x"}, {"sha256", ""}, {"role", "user"}});
                       }),
         "バックアップ情報にあるファイルがZIP内にありません: config/x"},
        {"rules_only.zip", zip_of({{"config/rules/new-rule_2026.txt", rule}}),
         "Kavlo全体バックアップとして必要な内容がありません。"},
        {"outside.zip", zip_of({good[0], {"output/x.csv", "x"}}),
         "Kavlo全体バックアップ以外のファイルが含まれています: output/x.csv"},
        {"bare.zip", zip_of({good[1], {"config", "x"}}), "ZIP内に不正なパスがあります。"},
        {"empty.zip", zip_of({{"KAVLO_BACKUP_INFO.json", ""}}), "バックアップ情報を読み込めません。"},
        {"bad_line.zip", zip_of({good[0], {"logbook/2026_JE7QWX_.txt", log + "not a contact\r\n"}}),
         "logbook/2026_JE7QWX_.txt に解釈できないログ行があります。全体復元を停止しました。"},
        {"not_utf8.zip", zip_of({good[0], {"logbook/2026_JE7QWX_.txt", "\xff\xfe"}}),
         "UTF-8として読み込めません。文字コードを確認してください。"},
        {"conf_array.zip", zip_of({{"config/conf.cfg", "[]"}}),
         "バックアップのconf.cfgが設定オブジェクトではありません。"},
        {"conf_value.zip", zip_of({{"config/conf.cfg", R"({"alert_volume": 101})"}}),
         "バックアップの設定値が不正です: 通知音量は0〜100で指定してください。"},
        {"bad_rule.zip", zip_of({good[0], {"config/rules/x_2026.txt", "{}"}}),
         "config/rules/x_2026.txt は現在のKavloで読み込めないルールです: ルール "
         "の項目が不足、または未対応です。"},
        {"bad_template.zip",
         zip_of({good[0], {"config/templates/cabrillo/t_2026.txt", R"({"a": 1, "a": 2})"}}),
         "config/templates/cabrillo/t_2026.txt は現在のKavloで読み込めないテンプレートです: "
         "JSONキーが重複しています: a"},
    };
    const auto before = tree(root);
    for (const auto& c : cases) {
        fs::path zip = fixtures / c.name;
        if (!c.bytes.empty()) {
            zip = dir / c.name;
            spit(zip, c.bytes);
        }
        Repository r = repo();
        EXPECT_EQ(kavlo::test::failure_text<StorageError>([&] { full_restore::inspect_backup(r, zip); }),
                  c.message)
            << c.name;
        EXPECT_EQ(restore_failure(zip), c.message) << c.name;
        EXPECT_EQ(tree(root), before) << c.name;
    }
}

// ---- older archives, failures, crashes ----------------------------------------------------------------

TEST_F(FullBackup, LegacyArchivePutsChangedShippedFilesAsideAndRestoresTheUsersOwn) {
    populate();
    spit(shipped / "config/rules/new-rule_2026.txt", rule);
    spit(shipped / "config/rules/same_2026.txt", "same");
    spit(shipped / "config/db/location_overrides.json", R"({"shipped": true})");
    spit(root / "config/db/location_overrides.json", R"({"current": true})");
    const std::string old_rule = rule + "\n";
    const fs::path zip = dir / "legacy.zip";
    spit(zip, zip_of({{"config/conf.cfg", R"({"version": "1.05"})"},
                      {"config/rules/new-rule_2026.txt", old_rule},
                      {"config/rules/same_2026.txt", "same"},
                      {"config/db/location_overrides.json", R"({"user": true})"},
                      {"logbook/2024_JE7QWX_.txt", log_of({"JA9ZZZ"})}}));
    Repository r = repo();
    const auto plan = full_restore::inspect_backup(r, zip);
    EXPECT_TRUE(plan.legacy);
    EXPECT_EQ(plan.format_version, 0);
    EXPECT_EQ(plan.source_version, "1.05");
    EXPECT_EQ(plan.created_at, "不明");
    EXPECT_EQ(plan.legacy_conflicts, std::vector<std::string>{"config/rules/new-rule_2026.txt"});
    EXPECT_EQ(plan.skipped_bundled, std::vector<std::string>{"config/rules/same_2026.txt"});
    EXPECT_EQ(plan.logbook_files, std::vector<std::string>{"logbook/2024_JE7QWX_.txt"});

    // The tool prints the same plan, and writes nothing without --commit.
    const auto before = tree(root);
    const Json printed = kavlo::store::kit::json_text::parse(
        run_ok({TOOL, "--program", shipped.string(), "restore-zip", root.string(), zip.string()}));
    std::vector<std::string> keys;
    for (const auto& item : printed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source_version", "created_at", "format_version", "legacy",
                                              "active", "skipped_bundled", "legacy_conflicts"}));
    EXPECT_EQ(printed["legacy_conflicts"], Json::array({"config/rules/new-rule_2026.txt"}));
    EXPECT_EQ(printed["format_version"], 0);
    EXPECT_EQ(tree(root), before);

    const Json result = full_restore::restore(r, plan);
    const fs::path aside = result["legacy_conflict_folder"].get<std::string>();
    EXPECT_EQ(aside.parent_path(), root / "config/restored_legacy");
    EXPECT_EQ(result["legacy_conflicts"], 1);
    EXPECT_EQ(slurp(aside / "rules/new-rule_2026.txt"), old_rule);
    EXPECT_EQ(slurp(root / "config/rules/new-rule_2026.txt"), rule);
    EXPECT_EQ(slurp(root / "config/db/location_overrides.json"), R"({"user": true})");
    EXPECT_EQ(kavlo::test::names_in(root / "logbook"), std::vector<std::string>{"2024_JE7QWX_.txt"});
}

TEST_F(FullBackup, RestoreOfAChangedArchiveOrIntoAnEmptyRootTellsWhatItDid) {
    populate();
    const auto [zip, count] = backup();
    Repository r = repo();
    const auto plan = full_restore::inspect_backup(r, zip);
    spit(zip, with_manifest({{"config/conf.cfg", "{}"}}));
    EXPECT_EQ(kavlo::test::failure_text<StorageError>([&] { full_restore::restore(r, plan); }),
              full_restore::CHANGED_AFTER_CHECK_MESSAGE);

    // An empty data root has nothing to keep: no safety ZIP, and a failure says so.
    kavlo::test::TempDir empty;
    Repository fresh(empty.path());
    EXPECT_EQ(full_restore::restore(fresh, zip)["safety_backup"], nullptr);
    kavlo::test::TempDir other;
    Repository failing(other.path());
    kavlo::store::storage::WriteSeam seam;
    seam.after_temp_written = [](const fs::path&) { throw StorageError("書き込めません。"); };
    const kavlo::store::storage::ScopedWriteSeam scoped(seam);
    EXPECT_EQ(kavlo::test::failure_text<StorageError>([&] { full_restore::restore(failing, zip); }),
              "書き込めません。\n復元前の利用者データなし");
}

TEST_F(FullBackup, AFailureInTheMiddleNamesTheSafetyZipWhichGivesThePreviousStateBack) {
    populate();
    const auto [zip, count] = backup();
    spit(root / "logbook/2026_JE7QWX_.txt", log_of({"JA1AAA", "JA1AAB", "JA1AAC"}));
    spit(root / "logbook/2027_JE7QWX_.txt", log_of({"JA4DDD"}));
    spit(root / "config/conf.cfg", R"({"version": "1.22", "own": "JA1ZZZ"})");
    const auto book = folder_tree(root / "logbook");
    const auto config = folder_tree(root / "config");

    Repository r = repo();
    int written = 0;
    kavlo::store::storage::WriteSeam seam;
    // The safety ZIP, its marker and the journal are written; then one file is; the next one fails.
    seam.after_temp_written = [&](const fs::path& temp) {
        if (temp.parent_path().filename() == "logbook" && ++written == 1)
            throw StorageError("ディスクがいっぱいです。");
    };
    std::string failure;
    {
        const kavlo::store::storage::ScopedWriteSeam scoped(seam);
        failure = kavlo::test::failure_text<StorageError>([&] { full_restore::restore(r, zip); });
    }
    const std::string prefix = "ディスクがいっぱいです。\n復元直前の安全バックアップ: ";
    ASSERT_EQ(failure.substr(0, prefix.size()), prefix) << failure;
    const fs::path safety = failure.substr(prefix.size());
    EXPECT_EQ(slurp(full_backup::keep_marker(safety)), std::string(full_restore::FAILED_KEEP_TEXT));
    EXPECT_FALSE(fs::exists(full_restore::journal_path(root)));
    EXPECT_NE(folder_tree(root / "config"), config);  // the settings were written before the failure

    full_restore::restore(r, safety);
    EXPECT_EQ(folder_tree(root / "logbook"), book);
    EXPECT_EQ(folder_tree(root / "config"), config);
    EXPECT_TRUE(fs::exists(safety));  // kept for good by its marker
}

// kill -9 before each rename, link, unlink, write and mkdir of a restore: the next start's recovery
// finishes it from the source ZIP; without the source ZIP it changes nothing and names the safety ZIP.
TEST_F(FullBackup, KilledRestoreIsFinishedAtTheNextStartOrAnnouncedWithItsSafetyZip) {
    if (run_process({"strace", "-o", "/dev/null", "true"}, {}, std::chrono::seconds(10)).exit_code != 0)
        GTEST_SKIP() << "strace cannot trace here";
    populate();
    const auto [zip, count] = backup();
    const auto backed_up = folder_tree(root / "logbook");
    spit(root / "logbook/2026_JE7QWX_.txt", log_of({"JA1AAA", "JA1AAB", "JA1AAC"}));
    spit(root / "logbook/sub/2027_JE7QWX_.txt", log_of({"JA4DDD"}));
    spit(root / "config/conf.cfg", R"({"version": "1.22", "own": "JA1ZZZ"})");
    const fs::path original = dir / "original";
    fs::copy(root, original, fs::copy_options::recursive);
    const auto before = folder_tree(root / "logbook");
    const fs::path trace = dir / "trace.txt";
    const std::vector<std::string> calls = {"renameat2", "rename", "link",  "linkat", "unlink",
                                            "unlinkat",  "write",  "mkdir", "mkdirat"};
    const auto traced = [&](const std::vector<std::string>& argv, const std::string& inject) {
        std::vector<std::string> full = {
            "strace", "-f", "-o", trace.string(), "-E", kavlo::test::KilledChildSanitizers::assignment()};
        if (inject.empty()) {
            std::string set = "trace=";
            for (const std::string& c : calls) set += c + ",";
            full.insert(full.end(), {"-e", set.substr(0, set.size() - 1)});
        } else {
            full.insert(full.end(), {"-e", inject});
        }
        full.insert(full.end(), argv.begin(), argv.end());
        return run_process(full, {}, std::chrono::minutes(5));
    };
    const auto reset = [&] {
        fs::remove_all(root);
        fs::copy(original, root, fs::copy_options::recursive);
    };
    const std::vector<std::string> restore_argv = {TOOL, "restore-zip", root.string(), zip.string(),
                                                   "--commit"};
    // How often each call happens in an undisturbed run.
    ASSERT_EQ(traced(restore_argv, "").exit_code, 0);
    std::map<std::string, int> counts;
    std::istringstream lines(*slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos) continue;
        const std::string name = line.substr(start, paren - start);
        if (std::find(calls.begin(), calls.end(), name) != calls.end()) counts[name]++;
    }
    reset();
    int points = 0;
    bool announced = false;
    for (const auto& [call, count_of] : counts) {
        for (int n = 1; n <= count_of; ++n) {
            const auto killed =
                traced(restore_argv, "inject=" + call + ":signal=KILL:when=" + std::to_string(n));
            if (killed.signal == 0 && killed.exit_code == 0) {
                reset();
                continue;  // the run ended before the n-th call
            }
            ++points;
            const bool journalled = fs::exists(full_restore::journal_path(root));
            if (journalled && !announced) {
                // Once: with the source ZIP gone nothing is touched, the safety ZIP is named, and a
                // full restore of it gives the state before the restore back.
                announced = true;
                const fs::path moved = dir / "moved.zip";
                fs::rename(zip, moved);
                const auto mixed = tree(root);
                const auto r = run_process({TOOL, "restore-zip", root.string(), "--recover"});
                EXPECT_EQ(r.exit_code, 1);
                const std::string prefix(full_restore::INTERRUPTED_MESSAGE);
                ASSERT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
                EXPECT_EQ(tree(root), mixed);
                const std::string safety = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1);
                const auto back = run_process({TOOL, "restore-zip", root.string(), safety, "--commit"});
                EXPECT_EQ(back.exit_code, 0) << back.err;
                EXPECT_EQ(folder_tree(root / "logbook"), before);
                fs::rename(moved, zip);
                reset();
                continue;
            }
            const auto r = run_process({TOOL, "restore-zip", root.string(), "--recover"});
            EXPECT_EQ(r.exit_code, 0) << call << " " << n << ": " << r.err;
            // Cut short before the journal nothing was written; after it, the restore is complete.
            const auto now = folder_tree(root / "logbook");
            if (journalled)
                EXPECT_EQ(now, backed_up) << call << " " << n;
            else
                EXPECT_TRUE(now == before || now == backed_up) << call << " " << n;
            if (journalled) {
                EXPECT_FALSE(fs::exists(full_restore::journal_path(root)));
                EXPECT_EQ(slurp(root / "config/conf.cfg"), R"({"version": "1.22", "own": "JE7QWX"})");
            }
            reset();
        }
    }
    EXPECT_GT(points, 5);
    EXPECT_TRUE(announced);

    // A backup killed the same way leaves no ZIP or a whole one.
    const fs::path zips = dir / "zips";
    fs::create_directories(zips);
    const std::vector<std::string> backup_argv = {TOOL, "backup-zip", root.string(), "--out", zips.string()};
    for (const char* call : {"link", "linkat", "rename", "renameat2", "write", "unlink"}) {
        for (int n = 1; n <= 4; ++n) {
            traced(backup_argv, std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n));
            for (const auto& entry : fs::directory_iterator(zips)) {
                if (entry.path().extension() != ".zip") continue;
                EXPECT_EQ(run_process({"unzip", "-tq", entry.path().string()}).exit_code, 0)
                    << call << " " << n;
                fs::remove(entry.path());
            }
        }
    }
}

}  // namespace
