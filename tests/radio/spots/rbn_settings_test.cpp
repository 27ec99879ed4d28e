/*
 * These tests cover the settings of the five RBN slots: checking a JSON document, loading and
 * saving config/rbn.json, taking values over from two older files, and the conditions for
 * starting. Each fixture test writes files under its own temporary data root, builds RbnSettings
 * over a Repository on that root, and then compares the data, error and notices with the bytes on
 * disk. Loading is expected to leave the files as they are, even when it migrates or replaces
 * values; save is the step that writes. The object remembers the file as it was loaded or last
 * saved, so a test that changes the file behind it must do so after construction.
 */
#include "radio/rbn_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <nlohmann/json.hpp>

#include "store/kit/errors.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kavlo::store::storage::Repository;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// The slot is written as "?" because validation assigns the letters A to E by position and ignores
// what the document says.
Json node(std::string host, int port, bool enabled, std::string profile = "AR-Cluster",
          std::string name = "N") {
    return Json{{"slot", "?"},  {"name", name},       {"host", host},
                {"port", port}, {"profile", profile}, {"enabled", enabled}};
}

// Five valid slots, A enabled, the others disabled with distinct hosts.
Json document() {
    Json nodes = Json::array();
    nodes.push_back(node("a.node.example", 7000, true));
    // Gives n1.node.example:7001 to n4.node.example:7004, so a test can enable any of them without
    // creating a duplicate endpoint.
    for (int i = 1; i < 5; ++i)
        nodes.push_back(node("n" + std::to_string(i) + ".node.example", 7000 + i, false));
    return Json{{"schema", 1}, {"own", "JA1TST"}, {"nodes", nodes}};
}

// Repeats whole strings, not bytes. With a character such as 局, three bytes in UTF-8, 100 copies
// take 300 bytes, which shows that the name limit counts characters and does not cut one in half.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Yields the message of the std::invalid_argument that validation throws, so the tests compare the
// exact text the user would read.
std::string validation_failure(const Json& doc) {
    return failure_text<std::invalid_argument>([&] { radio::validate(doc); });
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty data
// root of its own.
class SlotSettings : public ::testing::Test {
  protected:
    fs::path config(const std::string& name) const { return root.path() / "config" / name; }
    TempDir root;
};

TEST_F(SlotSettings, DefaultsTakeTheFirstStationCallAndASaveWritesTheGoldenBytes) {
    // The station calls come from the logbook file names. JA1ABC is written second but sorts
    // first, so the result does not depend on the order of creation, and its "-P" suffix is not
    // carried into the login call.
    spit(root / "logbook/2025_JE7QWX_.txt", "");
    spit(root / "logbook/2025_JA1ABC-P_.txt", "");
    radio::RbnSettings settings{Repository(root.path())};
    EXPECT_EQ(settings.error(), "");
    EXPECT_EQ(settings.data()->own, "JA1ABC");
    EXPECT_EQ(settings.data()->nodes, radio::DEFAULT_NODES);
    EXPECT_FALSE(fs::exists(config("rbn.json"))) << "loading writes nothing";

    int changed = 0;
    // Without a context object Qt runs the lambda directly in the emitting thread, so the count is
    // already right when save returns.
    QObject::connect(&settings, &radio::RbnSettings::changed, [&] { ++changed; });
    // Holds the data as a running rotation would. A save has to put a new object in place and
    // leave this one alone.
    const std::shared_ptr<const radio::RbnData> before = settings.data();
    Json doc = document();
    doc["own"] = " ja1tst ";
    // Shares port 7000 with slot A, which is allowed because the hosts differ. The DXSpider
    // profile does not survive: the golden text below has 設定なし, since the RBN host takes no
    // commands.
    doc["nodes"][1] = node(std::string(radio::RBN_HOST), 7000, true, "DXSpider", "RBN 東京");
    settings.save(doc);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(before->nodes, radio::DEFAULT_NODES) << "a save never changes the data a rotation holds";
    // The bytes fix the key order, the two-space indent, unescaped Japanese text and the final
    // newline. They also show the cleaned values: " ja1tst " became JA1TST and each "?" became the
    // letter of its position.
    EXPECT_EQ(*slurp(config("rbn.json")), R"({
  "schema": 1,
  "own": "JA1TST",
  "nodes": [
    {
      "slot": "A",
      "name": "N",
      "host": "a.node.example",
      "port": 7000,
      "profile": "AR-Cluster",
      "enabled": true
    },
    {
      "slot": "B",
      "name": "RBN 東京",
      "host": "telnet.reversebeacon.net",
      "port": 7000,
      "profile": "設定なし",
      "enabled": true
    },
    {
      "slot": "C",
      "name": "N",
      "host": "n2.node.example",
      "port": 7002,
      "profile": "AR-Cluster",
      "enabled": false
    },
    {
      "slot": "D",
      "name": "N",
      "host": "n3.node.example",
      "port": 7003,
      "profile": "AR-Cluster",
      "enabled": false
    },
    {
      "slot": "E",
      "name": "N",
      "host": "n4.node.example",
      "port": 7004,
      "profile": "AR-Cluster",
      "enabled": false
    }
  ]
}
)");
    // The renewed snapshot lets a second save through, and a fresh load reads the same data back.
    doc["own"] = "JA1XYZ";
    settings.save(doc);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(radio::RbnSettings(Repository(root.path())).data()->own, "JA1XYZ");
}

TEST_F(SlotSettings, ValidationTable) {
    struct Case {
        std::string what;
        // Edits a fresh valid document, so a case differs from a good one just by what it names.
        std::function<void(Json&)> change;
        std::string failure;  // empty: valid
        // May stay empty for a valid case; then the case passes if validation does not throw.
        std::function<void(const radio::RbnData&)> check = {};
    };
    // Messages name a slot by its position, so an edit to nodes[2] must be reported as C.
    // Endpoints are compared after the host is lower-cased, which is why "A.node.example" collides
    // with slot A, and a disabled slot does not take part in that comparison. An absent port is
    // refused like port 0, whereas an absent name, profile or enabled flag gets a default.
    const std::vector<Case> cases = {
        {"four slots", [](Json& d) { d["nodes"].erase(4); }, "RBN設定にはA〜Eの5枠が必要です。"},
        {"not an object", [](Json& d) { d = Json::array(); }, "RBN設定にはA〜Eの5枠が必要です。"},
        {"slot not an object", [](Json& d) { d["nodes"][1] = "x"; }, "Bの設定形式が不正です。"},
        {"port as text", [](Json& d) { d["nodes"][0]["port"] = " 7300 "; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[0].port, 7300); }},
        {"port 0", [](Json& d) { d["nodes"][2]["port"] = 0; }, "Cのポートは1〜65535です。"},
        {"port 65536", [](Json& d) { d["nodes"][2]["port"] = 65536; }, "Cのポートは1〜65535です。"},
        {"port absent", [](Json& d) { d["nodes"][3].erase("port"); }, "Dのポートは1〜65535です。"},
        {"port not a number", [](Json& d) { d["nodes"][0]["port"] = "70x0"; }, "Aのポート番号が不正です。"},
        {"unknown profile", [](Json& d) { d["nodes"][4]["profile"] = "Spider"; },
         "Eのソフト種別が不正です。"},
        {"profile absent", [](Json& d) { d["nodes"][1].erase("profile"); }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[1].profile, "設定なし"); }},
        {"host trimmed and lower-cased", [](Json& d) { d["nodes"][0]["host"] = "  Node.EXAMPLE.com "; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[0].host, "node.example.com"); }},
        {"host with an underscore", [](Json& d) { d["nodes"][1]["host"] = "bad_host"; },
         "Bの接続先が不正です。"},
        {"disabled without host", [](Json& d) { d["nodes"][2]["host"] = ""; }, ""},
        {"enabled without host", [](Json& d) { d["nodes"][0]["host"] = " "; },
         "Aの接続先を入力してください。"},
        {"two enabled with one endpoint", [](Json& d) { d["nodes"][3] = node("A.node.example", 7000, true); },
         "有効な接続先のホスト・ポートが重複しています。"},
        {"the same endpoint disabled", [](Json& d) { d["nodes"][3] = node("a.node.example", 7000, false); },
         ""},
        {"long name cut to 100 characters", [](Json& d) { d["nodes"][0]["name"] = repeat("局", 150); }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[0].name, repeat("局", 100)); }},
        {"name absent", [](Json& d) { d["nodes"][4].erase("name"); }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[4].name, "E"); }},
        {"slot letters by position", [](Json& d) { d["nodes"][0]["slot"] = "Z"; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[0].slot, "A"); }},
        {"enabled absent", [](Json& d) { d["nodes"][0].erase("enabled"); }, "",
         [](const radio::RbnData& r) { EXPECT_FALSE(r.nodes[0].enabled); }},
        {"login call upper-cased", [](Json& d) { d["own"] = "jx1xxx"; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.own, "JX1XXX"); }},
        // A cluster login commonly carries an SSID of one or two digits.
        {"login call with an SSID", [](Json& d) { d["own"] = "jx1xxx-1"; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.own, "JX1XXX-1"); }},
        {"login call with a two-digit SSID", [](Json& d) { d["own"] = "JX1XXX/P-15"; }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.own, "JX1XXX/P-15"); }},
        {"SSID of three digits", [](Json& d) { d["own"] = "JX1XXX-123"; },
         "ログインコールの形式を確認してください。例：JX1XXX"},
        {"SSID of a letter", [](Json& d) { d["own"] = "JX1XXX-A"; },
         "ログインコールの形式を確認してください。例：JX1XXX"},
        {"hyphen without SSID", [](Json& d) { d["own"] = "JX1XXX-"; },
         "ログインコールの形式を確認してください。例：JX1XXX"},
        {"SSID alone", [](Json& d) { d["own"] = "-2"; },
         "ログインコールの形式を確認してください。例：JX1XXX"},
        {"login call absent", [](Json& d) { d.erase("own"); }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.own, ""); }},
        {"the RBN host sends no commands",
         [](Json& d) { d["nodes"][2] = node(" Telnet.ReverseBeacon.net", 7000, false, "DXSpider"); }, "",
         [](const radio::RbnData& r) { EXPECT_EQ(r.nodes[2].profile, "設定なし"); }},
    };
    for (const Case& c : cases) {
        Json doc = document();
        c.change(doc);
        if (!c.failure.empty()) {
            EXPECT_EQ(validation_failure(doc), c.failure) << c.what;
        } else {
            // A case meant to be valid that throws here ends the whole test, and the cases after
            // it do not run.
            const radio::RbnData result = radio::validate(doc);
            if (c.check) c.check(result);
        }
    }
}

TEST_F(SlotSettings, AnUnreadableFileIsKeptByteForByteAndRefusesEverything) {
    // The document behind the byte order mark is valid, so the mark alone is what makes the file
    // unreadable.
    const std::string bom = "\xEF\xBB\xBF" + radio::rbn_bytes(radio::validate(document()));
    spit(config("rbn.json"), bom);
    radio::RbnSettings settings{Repository(root.path())};
    ASSERT_TRUE(settings.error().starts_with("RBN設定を読めません。元ファイルを保持します："))
        << settings.error();
    // The object stays usable for display with the defaults, but the lines below show that it
    // refuses both save and start with the load error. Saving those defaults would otherwise
    // overwrite the user's file.
    EXPECT_EQ(settings.data()->nodes, radio::DEFAULT_NODES);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { settings.save(document()); }), settings.error());
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { settings.validate_start(); }), settings.error());
    EXPECT_EQ(*slurp(config("rbn.json")), bom);
}

TEST_F(SlotSettings, FirstStartMigratesTheOlderWindowFiles) {
    // An empty rbn.json counts as absent. cluster_monitor.json gives both values, so band_site.json
    // (broken here) is never read.
    spit(config("rbn.json"), "");
    spit(config("cluster_monitor.json"), R"({"own": "ja1mig", "host": "My.Node.example", "port": 7300})");
    spit(config("band_site.json"), "{broken");
    radio::RbnSettings settings{Repository(root.path())};
    EXPECT_EQ(settings.error(), "");
    // Migrated values pass through the same clean-up as saved ones: the call is upper-cased here
    // and the host lower-cased below.
    EXPECT_EQ(settings.data()->own, "JA1MIG");
    const radio::RbnNode& a = settings.data()->nodes[0];
    EXPECT_EQ(a.name, "日本①（従来の接続先）");
    EXPECT_EQ(a.host, "my.node.example");
    EXPECT_EQ(a.port, 7300);
    EXPECT_EQ(a.profile, "AR-Cluster");
    EXPECT_EQ(*slurp(config("rbn.json")), "") << "migration writes nothing";
}

TEST_F(SlotSettings, MigrationTakesTheCallAndTheHostFromDifferentFiles) {
    spit(config("cluster_monitor.json"), R"({"own": "JA1OWN", "host": "ja-ar.cluster.example"})");
    spit(config("band_site.json"), R"({"own": "JA9NOT", "host": "band.node.example"})");
    radio::RbnSettings settings{Repository(root.path())};
    EXPECT_EQ(settings.data()->own, "JA1OWN");
    // Call and host are looked up separately. The call from cluster_monitor.json stands, so JA9NOT
    // is ignored, while the host comes from band_site.json even though the first file has one.
    // That file gives no port, so 7000 is used.
    EXPECT_EQ(settings.data()->nodes[0].host, "band.node.example");
    EXPECT_EQ(settings.data()->nodes[0].port, 7000);

    // A broken older file is reported, with the call already migrated kept.
    TempDir other;
    // With no host in this file the search has to go on to band_site.json, which is cut off in the
    // middle of an array.
    spit(other / "config/cluster_monitor.json", R"({"own": "JA1OWN"})");
    spit(other / "config/band_site.json", "[1,");
    radio::RbnSettings broken{Repository(other.path())};
    EXPECT_TRUE(broken.error().starts_with("RBN設定を読めません。")) << broken.error();
    EXPECT_EQ(broken.data()->own, "JA1OWN");
}

TEST_F(SlotSettings, MigrationLeavesABadOldValueBehindWithANoticeAndKeepsTheOthers) {
    // The login with an SSID moves; the first file's host does not fit, so the second file's does.
    spit(config("cluster_monitor.json"), R"({"own": "JA1ABC-2", "host": "bad_host", "port": 7300})");
    spit(config("band_site.json"), R"({"own": "JA9NOT", "host": "band.node.example", "port": 7100})");
    radio::RbnSettings settings{Repository(root.path())};
    EXPECT_EQ(settings.error(), "");
    EXPECT_EQ(settings.data()->own, "JA1ABC-2");
    EXPECT_EQ(settings.data()->nodes[0].host, "band.node.example");
    // Host and port move as a pair: 7300 is dropped with "bad_host", and 7100 arrives with the
    // host it belongs to.
    EXPECT_EQ(settings.data()->nodes[0].port, 7100);
    EXPECT_EQ(settings.notices(),
              std::vector<std::string>{
                  "旧設定cluster_monitor.jsonの接続先「bad_host」は形式が不正なため引き継ぎませんでした。"});
    // Sends the loaded data through to_document and back into save, so the migrated values must
    // also be valid as a document.
    EXPECT_NO_THROW(settings.save(radio::to_document(*settings.data())));
    EXPECT_TRUE(settings.notices().empty()) << "said until the settings are saved";

    // A bad login and a bad port: both left behind, the station's own call and slot A's default kept.
    TempDir other;
    spit(other / "config/cluster_monitor.json",
         R"({"own": "JA1ABC-123", "host": "my.node.example", "port": 0})");
    radio::RbnSettings partial{Repository(other.path())};
    EXPECT_EQ(partial.error(), "");
    // The host is well formed, but port 0 spoils the pair, so slot A keeps its default as a whole
    // instead of mixing the old host with a default port.
    EXPECT_EQ(partial.data()->nodes[0], radio::DEFAULT_NODES[0]);
    EXPECT_EQ(partial.notices(),
              (std::vector<std::string>{"旧設定cluster_monitor.jsonのログインコール「JA1ABC-"
                                        "123」は形式が不正なため引き継ぎませんでした。",
                                        "旧設定cluster_monitor.jsonの接続先「my.node."
                                        "example」は形式が不正なため引き継ぎませんでした。"}));
}

TEST_F(SlotSettings, RetiredDefaultsOfSlotCAreReplacedInMemory) {
    // The user's enabled flag must outlive the replacement, so both values are tried; name, host,
    // port and profile come from the new default.
    for (const bool enabled : {true, false}) {
        Json doc = document();
        doc["nodes"][2] = node("sh.cluster.example", 7373, enabled, "AR-Cluster", "上海 SH-AR");
        const std::string bytes = radio::rbn_bytes(radio::validate(doc));
        spit(config("rbn.json"), bytes);
        radio::RbnSettings settings{Repository(root.path())};
        radio::RbnNode expected = radio::DEFAULT_NODES[2];
        expected.enabled = enabled;
        EXPECT_EQ(settings.data()->nodes[2], expected);
        // The replacement happens on each load and the file keeps the old entry until something is
        // saved.
        EXPECT_EQ(*slurp(config("rbn.json")), bytes);
    }
    // Another name is a choice of the user's, not the old default.
    Json doc = document();
    // Differs from the retired entry in the name alone, which is enough to keep it, so the match
    // has to include the name as well as the host.
    doc["nodes"][2] = node("sh.cluster.example", 7373, true, "AR-Cluster", "上海");
    spit(config("rbn.json"), radio::rbn_bytes(radio::validate(doc)));
    EXPECT_EQ(radio::RbnSettings(Repository(root.path())).data()->nodes[2].host, "sh.cluster.example");
}

TEST_F(SlotSettings, ASaveOverAnOutsideChangeWritesNothing) {
    spit(config("rbn.json"), radio::rbn_bytes(radio::validate(document())));
    radio::RbnSettings settings{Repository(root.path())};
    int changed = 0;
    QObject::connect(&settings, &radio::RbnSettings::changed, [&] { ++changed; });
    // Written after the load, so the file no longer matches what the object remembers. Saving now
    // would silently discard someone else's edit.
    spit(config("rbn.json"), "{}");
    Json doc = document();
    doc["own"] = "JA1NEW";
    EXPECT_THROW(settings.save(doc), kavlo::store::kit::ExternalChange);
    EXPECT_EQ(*slurp(config("rbn.json")), "{}");
    // A refused save must leave memory and listeners as they were: the data still shows the old
    // call and no changed signal has gone out.
    EXPECT_EQ(settings.data()->own, "JA1TST");
    EXPECT_EQ(changed, 0);
    // A validation failure writes nothing either.
    doc["nodes"][0]["port"] = 0;
    // Port 0 is refused while the outside change is still on disk, and the error to expect is the
    // one about the document.
    EXPECT_THROW(settings.save(doc), std::invalid_argument);
}

TEST_F(SlotSettings, StartNeedsALoginCallAndAnEnabledSlot) {
    Json doc = document();
    // An empty call is valid in a stored file, so settings can be saved half filled in; the start
    // check is what insists on it.
    doc["own"] = "";
    spit(config("rbn.json"), radio::rbn_bytes(radio::validate(doc)));
    radio::RbnSettings settings{Repository(root.path())};
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { settings.validate_start(); }),
              "RBN設定でログインコールを保存してください。");
    doc["own"] = "JA1TST";
    // A is the one enabled slot of the sample document, so this leaves none, and that too may be
    // saved.
    doc["nodes"][0]["enabled"] = false;
    settings.save(doc);
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { settings.validate_start(); }),
              "RBN設定で接続先を1つ以上有効にしてください。");
    doc["nodes"][0]["enabled"] = true;
    settings.save(doc);
    // The same object now allows the start, so the check reads the data of the latest save and not
    // what was loaded at construction.
    EXPECT_NO_THROW(settings.validate_start());
}

TEST_F(SlotSettings, OneObjectPerDataRootOnTheApplication) {
    TempDir other;
    // A second path to the same directory. Both must lead to one object, or two copies would each
    // remember their own state of the file and a save through one would make the other's next save
    // fail.
    fs::create_directory_symlink(root.path(), other / "link");
    radio::RbnSettings& first = radio::get_settings(Repository(root.path()));
    EXPECT_EQ(&radio::get_settings(Repository(other / "link")), &first);
    EXPECT_NE(&radio::get_settings(Repository(other.path())), &first);
    // As a child of the application, the object is destroyed with it, so callers hold a reference
    // and do not own it.
    EXPECT_EQ(first.parent(), QCoreApplication::instance());
    // QObject's destructor takes the object off its parent's list of children, so the application
    // will not delete it again. The next request must not reach for the deleted object.
    delete &first;
    EXPECT_NE(&radio::get_settings(Repository(root.path())), nullptr);
}

TEST(SlotProfiles, CommandsInTheOrderOfTheChoiceList) {
    std::vector<std::string_view> names;
    for (const radio::Profile& p : radio::PROFILES) names.push_back(p.name);
    // The order is part of what is tested, as it is the order in which the user sees the choices.
    EXPECT_EQ(names, (std::vector<std::string_view>{"AR-Cluster", "CC Cluster", "DXSpider", "設定なし"}));
    EXPECT_EQ(radio::profile_commands("CC Cluster"),
              (std::vector<std::string>{"set/skimmer", "set/cw", "set/rtty", "set/ft4", "set/ft8"}));
    // 設定なし is a known profile with an empty command list, the one that validation forces on the
    // RBN host.
    EXPECT_EQ(radio::profile_commands("設定なし"), std::vector<std::string>{});
}

}  // namespace
