// The settings file: defaults, validation messages, byte form (expected bytes written by Python's
// json module), refusal of unreadable files, and saves that never overwrite another program's change.

#include "store/settings/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/storage/guarded_file.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace store = kavlo::store;
using nlohmann::ordered_json;

// The trailing slash is part of the value, because the tests append a bare file name with +
// instead of joining paths.
const std::string DATA = std::string(KAVLO_TEST_DATA) + "/store/data/preferences/";
using kavlo::test::TOOL;

// Binary mode keeps line endings untranslated, so comparisons see the exact bytes on disk. A file
// that cannot be opened records a failure with its path, but the test goes on with an empty
// string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folder is made first because a fresh root holds no config folder. Truncation matters
// when a shorter text replaces a longer one, as no tail of the old text may remain. The stream is
// closed when the function returns, so a read or a child process started afterwards sees the whole
// text.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The tests compare this list with the single name conf.cfg, which also proves that no temporary
// or lock file stays behind. Directory order is unspecified, so an expectation of two or more
// names would have to sort the list first.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// Each test works in its own randomly named folder under the system's temp folder, so parallel
// runs do not meet. SetUp creates the root but no config folder below it, which leaves the state
// of a first start.
class Preferences : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kavlo-prefs-" + store::storage::random_hex(12));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // The location comes from the storage code, so the tests follow it. The folder checks still
    // assume that it is config/conf.cfg below the root.
    fs::path conf() const { return store::storage::settings_path(root); }

    fs::path root;
};

// Message of the value error validate raises, or "" when it passes.
std::string validation_message(const ordered_json& values) {
    // Only std::invalid_argument is turned into text. Another kind of exception leaves this
    // function and fails the running test, so a wrong exception type cannot pass for a message.
    try {
        store::settings::validate(values);
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// Follows the path of a first start: a missing file loads as an empty object, validate fills in
// the defaults, and save writes them. The result is compared with a stored file, so key order,
// spacing and number form count too.
TEST_F(Preferences, FirstStartWritesTheDefaultsAsPythonWould) {
    const store::storage::Settings loaded = store::storage::load_settings(root);
    EXPECT_EQ(loaded, ordered_json::object());
    EXPECT_FALSE(fs::exists(root / "config"));  // reading creates nothing

    const store::storage::Settings values = store::settings::validate(loaded);
    // This has to stop the test on a mismatch, since the loop below uses the position in values as
    // an index into DEFAULTS and would run past its end if values were longer.
    ASSERT_EQ(values.size(), store::settings::DEFAULTS.size());
    std::size_t i = 0;
    for (auto it = values.begin(); it != values.end(); ++it, ++i)
        EXPECT_EQ(it.key(), store::settings::DEFAULTS[i].key);

    // No snapshot is passed, which is accepted here because there is no file yet. The save also
    // has to create the config folder that the load left out.
    store::storage::save_settings(root, values);
    EXPECT_EQ(read_bytes(conf()), read_bytes(DATA + "defaults.cfg"));
    EXPECT_EQ(names_in(root / "config"), std::vector<std::string>{"conf.cfg"});
}

TEST_F(Preferences, UnknownKeysAndTheirValuesSurviveByteForByte) {
    // Nested objects, Japanese text, escapes, 1.5, 1e+16 and integers beyond 64 bits.
    const std::string original = read_bytes(DATA + "kept_keys.cfg");
    write_bytes(conf(), original);

    // The load fills the snapshot with the raw bytes it read. The save further down compares
    // against them to tell whether the file is still the one that was read.
    store::storage::Snapshot snapshot;
    const store::storage::Settings loaded = store::storage::load_settings(root, &snapshot);
    ASSERT_TRUE(snapshot.data.has_value());
    EXPECT_EQ(*snapshot.data, original);
    // The kind of a parsed value decides how it is written back. If 1.5 lost its fraction or true
    // became 1, the bytes would differ, so the kinds are checked before the round trip.
    EXPECT_TRUE(loaded["plugin"]["ratio"].is_number_float());
    EXPECT_TRUE(loaded["plugin"]["list"][0].is_number_integer());
    EXPECT_TRUE(loaded["plugin"]["list"][4].is_boolean());
    // The JSON library's own parser turns an integer beyond 64 bits into a double and loses
    // digits. The store's parser keeps such a number in a form of its own, which this check
    // recognises.
    EXPECT_TRUE(store::kit::json_text::is_big_integer(loaded["big"]));

    const store::storage::Settings values = store::settings::validate(loaded);
    // Equality means that validate had nothing to add, so the stored file must already hold each
    // key of the defaults. A new default therefore has to be added to kept_keys.cfg as well, or
    // this test fails.
    EXPECT_EQ(values, loaded);
    store::storage::save_settings(root, values, snapshot);
    EXPECT_EQ(read_bytes(conf()), original);
}

TEST(PreferencesValidate, MessagesOfTheTable) {
    const std::string volume = "通知音量は0〜100で指定してください。";
    const std::string keep = "バックアップ保持数は10・30・60・100から選択してください。";
    const std::string baud = "無線機の通信速度が不正です。";
    const std::string civ = "CI-Vアドレスは16進数2桁で入力してください。";
    // The values are kept as JSON text so that they pass through the store's parser. Differences
    // such as 50 against 50.0, or an integer too big for 64 bits, would be blurred by C++
    // literals.
    struct Case {
        const char* values;  // JSON object handed to validate
        std::string message;
    };
    // The volume range includes both ends: 0 and 100 pass, -1 and 101 do not. The type counts as
    // well as the value, so 50.0, true and "50" are refused although they could be converted. The
    // CI-V address is checked without its outer blanks, so " 94 " passes, while full-width digits
    // are refused.
    const Case cases[] = {
        {R"({"alert_volume": 100})", ""},
        {R"({"alert_volume": 0})", ""},
        {R"({"alert_volume": 101})", volume},
        {R"({"alert_volume": -1})", volume},
        {R"({"alert_volume": 50.0})", volume},
        {R"({"alert_volume": true})", volume},
        {R"({"alert_volume": "50"})", volume},
        {R"({"alert_volume": null})", volume},
        {R"({"alert_volume": 18446744073709551615})", volume},
        {R"({"alert_volume": 100000000000000000000000})", volume},
        {R"({"alert_sound": "terere"})", ""},
        {R"({"alert_sound": "Standard"})", "通知音の種類が不正です。"},
        {R"({"alert_sound": 1})", "通知音の種類が不正です。"},
        {R"({"keep_band": "true"})", "keep_bandの設定値が不正です。"},
        {R"({"keep_band": 1})", "keep_bandの設定値が不正です。"},
        {R"({"radio_autoset_band": 0})", "radio_autoset_bandの設定値が不正です。"},
        {R"({"monthly_backup": null})", "monthly_backupの設定値が不正です。"},
        {R"({"backup_keep": 100})", ""},
        {R"({"backup_keep": 20})", keep},
        {R"({"backup_keep": "30"})", keep},
        {R"({"backup_keep": 30.0})", keep},
        {R"({"radio_model": 7})", "radio_modelの設定値が不正です。"},
        {R"({"radio_method": "Hamlib"})", ""},
        {R"({"radio_method": "hamlib"})", "無線機の接続方式が不正です。"},
        {R"({"radio_method": false})", "radio_methodの設定値が不正です。"},
        {R"({"radio_port": ["COM3"]})", "radio_portの設定値が不正です。"},
        {R"({"radio_baud": 9600})", ""},
        {R"({"radio_baud": "AUTO"})", ""},
        {R"({"radio_baud": "9600"})", baud},
        {R"({"radio_baud": 9601})", baud},
        {R"({"radio_baud": 9600.0})", baud},
        {R"({"radio_baud": "auto"})", baud},
        {R"({"radio_baud": true})", baud},
        {R"({"radio_civ_address": ""})", ""},
        {R"({"radio_civ_address": "a4"})", ""},
        {R"({"radio_civ_address": " 94 "})", ""},
        {R"({"radio_civ_address": "   "})", civ},
        {R"({"radio_civ_address": "0x94"})", civ},
        {R"({"radio_civ_address": "9"})", civ},
        {R"({"radio_civ_address": "9g"})", civ},
        {R"({"radio_civ_address": "９４"})", civ},
        {R"({"radio_civ_address": 94})", "radio_civ_addressの設定値が不正です。"},
        {R"({"radio_setupc_path": null})", "radio_setupc_pathの設定値が不正です。"},
        {R"({"band": 7})", "bandの最新値は文字列です。"},
        {R"({"mode": null})", "modeの最新値は文字列です。"},
        {R"({"my_qth": ["仙台"]})", "my_qthの最新値は文字列です。"},
        {R"({"band": "7", "own": 5, "window_geometry": "x", "other": [1]})", ""},
        // The first bad key in the order of the defaults speaks, whatever the order in the file.
        {R"({"radio_baud": "x", "alert_volume": 101})", volume},
        {R"({"radio_baud": "x", "keep_band": 1})", "keep_bandの設定値が不正です。"},
        {R"({"band": 7, "radio_autoset_band": 1})", "radio_autoset_bandの設定値が不正です。"},
    };
    // The text is parsed before validation_message is entered, outside its try block. A mistake in
    // a row's JSON therefore surfaces as an exception and is not taken for a validation message.
    for (const Case& c : cases) {
        EXPECT_EQ(validation_message(store::kit::json_text::parse(c.values)), c.message) << c.values;
    }
    EXPECT_THROW(store::settings::validate(ordered_json::array()), std::invalid_argument);
    // A plain value error, never the field-carrying kind.
    try {
        // Handlers are tried in the order written, so InputError has to come before
        // std::invalid_argument. With the order reversed, the wider handler could take an
        // InputError and the test would pass wrongly.
        store::settings::validate(store::kit::json_text::parse(R"({"alert_volume": 101})"));
        ADD_FAILURE();
    } catch (const store::kit::InputError&) {
        ADD_FAILURE() << "InputError";
    } catch (const std::invalid_argument&) {
    }
}

TEST(PreferencesValidate, CompletesAndNormalisesACopy) {
    const ordered_json given = store::kit::json_text::parse(
        R"({"zz": 1, "radio_port": " \u3000 ", "radio_civ_address": " 94 ", "alert_volume": 7})");
    // Kept for the comparison after the call, which shows that validate leaves its argument alone
    // and puts its changes into the returned value.
    const ordered_json copy = given;
    const store::storage::Settings v = store::settings::validate(given);
    EXPECT_EQ(given, copy);
    // The port held two spaces around U+3000, the ideographic space. Trimming removes that one
    // too, nothing is left, and the port becomes AUTO.
    EXPECT_EQ(v["radio_port"], "AUTO");
    // Unlike the port, the address is trimmed only for the check. The stored text keeps its
    // blanks.
    EXPECT_EQ(v["radio_civ_address"], " 94 ");
    EXPECT_EQ(v["alert_volume"], 7);
    // Keys of the file keep their places; the missing defaults follow in their order.
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Four keys were given, and three of them (radio_port, radio_civ_address, alert_volume) are in
    // the defaults while zz is not. Validation therefore adds DEFAULTS.size() - 3 keys to the
    // four.
    ASSERT_EQ(keys.size(), 4 + store::settings::DEFAULTS.size() - 3);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string>{"zz", "radio_port", "radio_civ_address", "alert_volume",
                                        "alert_sound", "keep_band"}));
    EXPECT_EQ(keys.back(), "radio_autoset_band");

    EXPECT_EQ(
        store::settings::validate(store::kit::json_text::parse(R"({"radio_port": "  COM3 "})"))["radio_port"],
        "COM3");
}

TEST(PreferencesRead, TypedReadsFallBackToTheTablesDefault) {
    namespace settings = store::settings;
    // These values have not been through validate, and several would fail it. The typed readers
    // have to cope with a wrong type on their own and must not throw.
    const auto values = store::kit::json_text::parse(R"({"keep_band": false, "radio_enabled": "yes",
        "alert_volume": 70, "backup_keep": 1.5, "radio_port": "COM3", "radio_method": 1, "own": "JE7QWX",
        "band": 7, "window_geometry": {"x": 1}})");
    EXPECT_FALSE(settings::flag(values, settings::Flag::keep_band));
    EXPECT_TRUE(settings::flag(values, settings::Flag::keep_mode));       // absent: true by default
    EXPECT_FALSE(settings::flag(values, settings::Flag::radio_enabled));  // no true/false: the default
    EXPECT_EQ(settings::number(values, settings::Number::alert_volume), 70);
    EXPECT_EQ(settings::number(values, settings::Number::backup_keep), 30);  // no whole number
    EXPECT_EQ(settings::text(values, settings::Text::radio_port), "COM3");
    EXPECT_EQ(settings::text(values, settings::Text::radio_method), "CI-V");
    EXPECT_EQ(settings::latest(values, settings::Latest::own), "JE7QWX");
    // The latest-value keys have no default to fall back to. A value that is no text, such as the
    // number 7, reads the same as an absent key: nullopt.
    EXPECT_EQ(settings::latest(values, settings::Latest::band), std::nullopt);
    EXPECT_EQ(settings::latest(values, settings::Latest::mode), std::nullopt);
    // The geometry is handed back as the JSON value itself, and an absent key gives a JSON null,
    // so the caller has to test for null.
    EXPECT_EQ(settings::window_geometry(values), store::kit::json_text::parse(R"({"x": 1})"));
    EXPECT_TRUE(settings::window_geometry(store::kit::json_text::parse("{}")).is_null());
    // Every flag, number and text key has its default in the table.
    for (std::size_t i = 0; i < settings::FLAG_KEYS.size(); ++i) {
        // The index is cast to the enumeration, so the enumerators must start at 0 and follow the
        // order of the key array. A key that is absent from values has to be looked up in the
        // table, and a missing default would show as an exception.
        EXPECT_NO_THROW((void)settings::flag(values, static_cast<settings::Flag>(i)));
    }
    for (std::size_t i = 0; i < settings::NUMBER_KEYS.size(); ++i) {
        EXPECT_NO_THROW((void)settings::number(values, static_cast<settings::Number>(i)));
    }
    for (std::size_t i = 0; i < settings::TEXT_KEYS.size(); ++i) {
        EXPECT_NO_THROW((void)settings::text(values, static_cast<settings::Text>(i)));
    }
}

// The radio's readers of values older files may hold in another type.
TEST(PreferencesRead, RadioValuesAsOlderFilesHoldThem) {
    namespace settings = store::settings;
    const auto read = [](const char* json) { return store::kit::json_text::parse(json); };
    const auto values = read(R"({"radio_hamlib_model": 3073, "radio_civ_address": "A4", "radio_model": true,
        "radio_port": null, "radio_baud": 9600})");
    // A whole number becomes its decimal text, 3073 to "3073". The strict text reader, checked
    // further down with the same key, ignores the stored number and gives the default.
    EXPECT_EQ(settings::text_or_number(values, settings::Text::radio_hamlib_model), "3073");
    EXPECT_EQ(settings::text_or_number(values, settings::Text::radio_civ_address), "A4");
    EXPECT_EQ(settings::text_or_number(values, settings::Text::radio_model), "");  // no text or number
    EXPECT_EQ(settings::text_or_number(values, settings::Text::radio_port), "AUTO");
    EXPECT_EQ(settings::text_or_number(values, settings::Text::radio_method), "CI-V");  // absent
    EXPECT_EQ(settings::text(values, settings::Text::radio_hamlib_model), "");  // the strict reader: default
    EXPECT_EQ(settings::radio_baud(values), 9600);
    // The result is a JSON value and not an int, because it may be a number or a text. The reader
    // accepts "4800" as it stands, although validate refuses digits stored as text.
    EXPECT_EQ(settings::radio_baud(read(R"({"radio_baud": "4800"})")), "4800");  // kept as stored
    EXPECT_EQ(settings::radio_baud(read(R"({"radio_baud": null})")), "AUTO");
    EXPECT_EQ(settings::radio_baud(read("{}")), "AUTO");
}

TEST_F(Preferences, UnreadableFilesStopTheReaderAndStayUntouched) {
    const std::string cases[] = {
        "\xEF\xBB\xBF{\"alert_volume\": 50}",
        "[]",
        "\"text\"",
        "{\"alert_volume\": 50",
        "{\"my_qth\": \"\x90\xE5\x91\xE4\"}",  // CP932 bytes, not UTF-8
        "",
        "{\"a\": 1e999}",
    };
    // The cases cover a byte order mark, a top level that is no object, a text that breaks off,
    // bytes that are not UTF-8, and a number too large for a double. They must end in the same
    // error and leave the file alone, as the user may still be able to repair it by hand.
    for (const std::string& bytes : cases) {
        write_bytes(conf(), bytes);
        try {
            store::storage::load_settings(root);
            ADD_FAILURE() << bytes;
        } catch (const store::kit::ExternalChange&) {
            ADD_FAILURE() << "ExternalChange for " << bytes;
        } catch (const store::kit::StorageError& e) {
            EXPECT_EQ(e.what(), store::storage::SETTINGS_UNREADABLE_MESSAGE) << bytes;
        }
        EXPECT_EQ(read_bytes(conf()), bytes);
        EXPECT_EQ(names_in(root / "config"), std::vector<std::string>{"conf.cfg"});
    }
}

TEST_F(Preferences, ASaveNeverOverwritesAnotherProgramsChange) {
    write_bytes(conf(), "{\"alert_volume\": 50}");
    store::storage::Snapshot snapshot;
    // The snapshot now stands for the file with volume 50, and values holds that volume completed
    // with the defaults. The file is then changed to 80 behind the program's back.
    const store::storage::Settings values =
        store::settings::validate(store::storage::load_settings(root, &snapshot));

    const std::string theirs = "{\"alert_volume\": 80}";
    write_bytes(conf(), theirs);
    // Runs a save that has to fail with ExternalChange. Another exception type is not caught here
    // and fails the test by leaving it.
    const auto expect_refused = [&](auto&& save) {
        try {
            save();
            ADD_FAILURE() << "saved";
        } catch (const store::kit::ExternalChange& e) {
            EXPECT_EQ(e.what(), store::storage::SETTINGS_CHANGED_MESSAGE);
        }
    };
    expect_refused([&] { store::storage::save_settings(root, values, snapshot); });
    // A refused save must not bring the snapshot up to date. If it did, a second attempt would
    // quietly replace the other program's 80.
    expect_refused([&] { store::storage::save_settings(root, values, snapshot); });  // and every later save
    // Without the snapshot the caller read, an existing file is never replaced.
    expect_refused([&] { store::storage::save_settings(root, values); });
    EXPECT_EQ(read_bytes(conf()), theirs);
    EXPECT_EQ(names_in(root / "config"), std::vector<std::string>{"conf.cfg"});

    // Removed by the other program: the save does not bring the old file back.
    fs::remove(conf());
    // The snapshot holds data while the file is gone, and that counts as a change just like
    // different bytes.
    expect_refused([&] { store::storage::save_settings(root, values, snapshot); });
    EXPECT_FALSE(fs::exists(conf()));

    // Created by another program after this one saw no file.
    const fs::path other = root / "other";
    store::storage::Snapshot none;
    // Nothing exists below this folder, so the snapshot records the absence of a file. The file
    // written next contradicts that, and the save has to refuse it.
    store::storage::load_settings(other, &none);
    write_bytes(store::storage::settings_path(other), theirs);
    expect_refused([&] { store::storage::save_settings(other, values, none); });
    EXPECT_EQ(read_bytes(store::storage::settings_path(other)), theirs);

    // Read again, the save goes through; the next one needs the new snapshot.
    store::storage::Snapshot fresh;
    // The file was removed further up, so this snapshot records that there is none, and the save
    // below creates it anew.
    store::storage::load_settings(root, &fresh);
    store::storage::save_settings(root, values, fresh);
    EXPECT_EQ(read_bytes(conf()), store::storage::settings_bytes(values));
    // The snapshot still says that no file exists, but the save just before has written one. The
    // program's own write makes a snapshot stale just as a foreign one does.
    expect_refused([&] { store::storage::save_settings(root, values, fresh); });
    fresh = store::storage::Snapshot::read(conf());
    EXPECT_NO_THROW(store::storage::save_settings(root, values, fresh));
}

TEST_F(Preferences, ABusyConfigFolderPassesTheLockFailureThrough) {
    const store::storage::Settings values = store::settings::validate(ordered_json::object());
    // The lock is held by this same process, so it has to exclude a second holder within one
    // process too. It is a local of the test body and is released before TearDown removes the
    // folder.
    store::storage::OperationLock held(root / "config");
    try {
        store::storage::save_settings(root, values);
        ADD_FAILURE() << "saved";
    } catch (const store::kit::ExternalChange&) {
        ADD_FAILURE() << "ExternalChange";
    } catch (const store::kit::StorageError& e) {
        EXPECT_EQ(e.what(), store::storage::BUSY_MESSAGE);
    }
    EXPECT_FALSE(fs::exists(conf()));
}

TEST_F(Preferences, SaveRefusesAValueThatIsNoObject) {
    // The save checks the top-level type itself and does not rely on the caller having run
    // validate. The missing file afterwards shows that the check comes before the write.
    EXPECT_THROW(store::storage::save_settings(root, ordered_json::array()), std::invalid_argument);
    EXPECT_FALSE(fs::exists(conf()));
}

TEST_F(Preferences, ToolPrintsValidatesAndSaves) {
    using kavlo::platform::run_process;
    const std::string r = root.string();

    auto run = run_process({TOOL, "settings", r, "--save"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_bytes(conf()), read_bytes(DATA + "defaults.cfg"));

    const std::string kept = read_bytes(DATA + "kept_keys.cfg");
    write_bytes(conf(), kept);
    // The file already exists, and a save without a snapshot would be refused. Success shows that
    // the tool hands the snapshot of its own read to the save.
    run = run_process({TOOL, "settings", r, "--save"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_bytes(conf()), kept);
    run = run_process({TOOL, "settings", r});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Without --save the tool prints the text it would have written, followed by one line break.
    EXPECT_EQ(run.out, kept + "\n");

    struct Case {
        std::string bytes;
        std::string message;
    };
    // In the second row both keys are bad. The message for backup_keep is expected, since it comes
    // before radio_baud in the defaults, although the file has them the other way round.
    const Case failures[] = {
        {"[]", std::string(store::storage::SETTINGS_UNREADABLE_MESSAGE)},
        {"{\"radio_baud\": \"9600\", \"backup_keep\": 20}",
         "バックアップ保持数は10・30・60・100から選択してください。"},
    };
    for (const Case& c : failures) {
        write_bytes(conf(), c.bytes);
        // Both modes have to fail alike, with nothing on standard output and the file unchanged,
        // so validation must come before printing and before saving.
        for (const bool save : {false, true}) {
            std::vector<std::string> argv{TOOL, "settings", r};
            if (save) argv.push_back("--save");
            run = run_process(argv);
            EXPECT_EQ(run.exit_code, 1) << c.bytes;
            EXPECT_EQ(run.err, c.message + "\n");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(read_bytes(conf()), c.bytes);
        }
    }
    // A wrong command line has an exit code of its own, so a calling script can tell it from the 1
    // given for a bad settings file.
    EXPECT_EQ(run_process({TOOL, "settings", r, "--force"}).exit_code, 64);
}

}  // namespace
