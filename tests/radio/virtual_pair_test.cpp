// The virtual COM pair: numbering, the state file, setupc runs (fake tools written by the test), the
// PowerShell text, and creation and removal through a test elevator on a listing the test controls.
#include "radio/virtual_pair.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/elevation.h"

namespace kavlo::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = platform::ElevatedResult::Outcome;

// A file that cannot be opened reads as an empty string. Binary mode keeps line ends as they are,
// so whole files can be compared byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the missing folders and replaces an existing file. The stream is a temporary that closes
// at the end of the statement, so the bytes are written before the function returns.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// COM8 gives 8 + 200 = 208 and its neighbour 209. With 209 and 308 busy, 208/209 and 308/309 each
// have one end taken, so the result is 408/409. A name without a COM number counts as 0 and starts
// at 200.
TEST(VirtualPairNumbers, ExternalPlus200RaisedBy100WhileEitherEndIsBusy) {
    struct Case {
        std::string physical;
        std::set<int> busy;
        std::pair<int, int> pair;
    };
    const std::vector<Case> cases{
        {"COM8", {}, {208, 209}},     {"COM8", {209}, {308, 309}},   {"COM8", {209, 308}, {408, 409}},
        {"com8 ", {208}, {308, 309}}, {"COM100", {300}, {400, 401}}, {"/dev/ttyUSB0", {}, {200, 201}},
        {"AUTO", {201}, {300, 301}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preferred_virtual_pair(c.physical, c.busy), c.pair) << c.physical;
    }
    // Letter case and outer blanks do not matter, but digits must follow COM and nothing else may
    // follow them.
    EXPECT_EQ(com_number(" Com12 "), 12);
    EXPECT_EQ(com_number("COM"), std::nullopt);
    EXPECT_EQ(com_number("COM1A"), std::nullopt);
}

TEST(VirtualPairScript, EveryQuoteFormIsDoubledAndTheScriptTravelsEncoded) {
    // PowerShell accepts the typographic single quotes as string delimiters too, so any of them
    // could end the literal early. Each is doubled with its own character.
    EXPECT_EQ(ps_quote("C:\\Tools\\O'Hare\\it’s‘x‚y‛z"), "'C:\\Tools\\O''Hare\\it’’s‘‘x‚‚y‛‛z'");
    // Double quotes of either shape mean nothing inside a single-quoted literal and pass
    // unchanged.
    EXPECT_EQ(ps_quote("“plain”"), "'“plain”'");
    // UTF-16LE bytes 41 00 19 20, in base64.
    EXPECT_EQ(encoded_command("A’"), "QQAZIA==");
    // The bytes are 61 00 62 00: two per character, low byte first, without a byte order mark.
    EXPECT_EQ(encoded_command("ab"), "YQBiAA==");

    const std::string script = creation_script("C:\\com0com\\Bob's ’tools\\setupc.exe",
                                               "C:\\Temp\\kavlo_com0com_result_1.txt", "COM208", "COM209");
    // Everything ahead of the first function is the block of assignments, the only place where the
    // caller's values are written out, and so it is compared exactly. The rest of the script is
    // checked by fragments.
    const std::string head = script.substr(0, script.find("function"));
    EXPECT_EQ(head,
              "$ErrorActionPreference = 'Continue'\n"
              "$setupc = 'C:\\com0com\\Bob''s ’’tools\\setupc.exe'\n"
              "$answer = 'C:\\Temp\\kavlo_com0com_result_1.txt'\n"
              "$external = 'COM208'\n"
              "$internal = 'COM209'\n");
    for (const char* step : {"setupc list(before) failed: ", "install 'PortName=COM#' 'PortName=COM#'",
                             "new com0com pair id was not detected", "setupc change A failed: ",
                             "setupc change B failed: ", "& $setupc remove $id", "'OK|'", "'ERROR|'"}) {
        EXPECT_NE(script.find(step), std::string::npos) << step;
    }
    EXPECT_EQ(script.find('\r'), std::string::npos);
}

// ---- the provider against fake tools -----------------------------------------------------------------

struct Listing {
    // set() and the list function made in system() take the same lock, so a listing sees either
    // the old names or the new ones.
    std::mutex mutex;
    std::vector<std::string> names;
    bool fails = false;
    void set(std::vector<std::string> value) {
        std::lock_guard lock(mutex);
        names = std::move(value);
    }
};

// Stands in for the administrator prompt. A request is recorded before act runs, so the list
// counts prompts whatever their outcome. Without an act the call throws, so a test expecting a
// prompt has to set one first.
struct TestElevator : platform::Elevator {
    std::vector<platform::ElevatedRequest> requests;
    std::function<platform::ElevatedResult(const platform::ElevatedRequest&)> act;
    platform::ElevatedResult run(const platform::ElevatedRequest& request) override {
        requests.push_back(request);
        return act(request);
    }
};

class VirtualPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock ticks in the name give each test a folder of its own.
        folder_ =
            fs::temp_directory_path() /
            ("kavlo_vcom_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        root_ = folder_ / "root";
        temp_ = folder_ / "temp";
        // The blank and the non-ASCII characters in the name take each tool path through quoting
        // and encoding on its way to a process or a file.
        tools_ = folder_ / "無線 tools";
        fs::create_directories(root_);
        fs::create_directories(temp_);
        // The default tool reports pair 0, with the ends CNCA0 and CNCB0, whatever arguments it is
        // given.
        setupc_ = write_setupc("setupc.exe",
                               "echo '       CNCA0 PortName=COM208'\n"
                               "echo '       CNCB0 PortName=COM209'\n");
        elevator_ = std::make_shared<TestElevator>();
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a failed clean-up does not spoil the
        // test's result.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A shell script standing in for setupc: it logs its arguments and folder, then runs `body`.
    std::string write_setupc(const std::string& name, const std::string& body) {
        const fs::path path = tools_ / name;
        // The log lies beside the script, found through $0, so the scripts in this folder share
        // one file. Running list adds the line "<tools folder>|list", which shows both the working
        // folder and the arguments.
        write_file(path, "#!/bin/sh\necho \"$PWD|$*\" >> \"$(dirname \"$0\")/calls.txt\"\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Oldest call first; an empty list when no script has run yet.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(tools_ / "calls.txt");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Each call builds a new system around the same listing and elevator, so a test can change
    // what a provider meets after the provider was made.
    VirtualComSystem system() {
        VirtualComSystem s;
        // Makes the provider take its Windows path on whatever host runs the test.
        s.windows = true;
        s.serial.name = "Listing";
        s.serial.list = [listing = listing_] {
            std::lock_guard lock(listing->mutex);
            if (listing->fails) throw std::runtime_error("no listing");
            std::vector<PortInfo> ports;
            for (const std::string& name : listing->names) ports.push_back({name, ""});
            return ports;
        };
        s.elevator = elevator_;
        s.system_folder = folder_ / "System32";
        s.temp_folder = temp_;
        // Tests in which the ports never appear or never go away sit out these waits in full, so
        // they are kept short. The 0.2 seconds in one of the error messages is this created_wait.
        s.created_wait = 200ms;
        s.removed_wait = 200ms;
        s.check_every = 10ms;
        s.before_prompt = [this](const std::string& program) {
            // The number of requests made so far is added to the text: "@0" means that the program
            // was shown before the first prompt.
            shown_.push_back(program + " @" + std::to_string(elevator_->requests.size()));
        };
        return s;
    }

    // A new provider each time, so what one call leaves for the next is the state file and the
    // shared fakes, not anything kept in an object.
    VirtualPortProvider provider() { return VirtualPortProvider(root_, setupc_, system()); }
    fs::path state() const { return root_ / "config" / "kavlo_virtual_com.json"; }

    // The elevated creation as com0com would do it: the answer in the answer file, the ports listed.
    void creation_answers(std::string answer, std::vector<std::string> listed, int exit_code = 0) {
        elevator_->act = [this, answer, listed, exit_code](const platform::ElevatedRequest&) {
            // The answer goes into whatever file is already in the temporary folder, so the
            // provider must have made its answer file before asking for elevation. The answer and
            // the names are captured by value because this runs long after the call that set it
            // up.
            for (const auto& entry : fs::directory_iterator(temp_)) write_file(entry.path(), answer);
            listing_->set(listed);
            return platform::ElevatedResult{Outcome::finished, exit_code, 0};
        };
    }

    // The exact bytes of a state file for a verified pair, with its indentation, its key order and
    // no final line end, so it serves both as input and as the expected result of a creation.
    std::string state_bytes(int id, const std::string& internal) const {
        return "{\n  \"persistent\": true,\n  \"pair_id\": " + std::to_string(id) +
               ",\n  \"external_port\": \"COM208\",\n  \"internal_name\": \"" + internal +
               "\",\n  \"setupc\": \"" + setupc_ + "\"\n}";
    }

    fs::path folder_, root_, temp_, tools_;
    std::string setupc_;
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
    std::shared_ptr<TestElevator> elevator_;
    std::vector<std::string> shown_;
};

TEST_F(VirtualPairTest, SetupcRunsInItsFolderAndFailuresAndTimeOutsBecomeText) {
    // The result ends with one line break more than the script prints.
    EXPECT_EQ(setupc_list(setupc_), "       CNCA0 PortName=COM208\n       CNCB0 PortName=COM209\n\n");
    EXPECT_EQ(calls(), std::vector<std::string>{tools_.string() + "|list"});
    // No tool at all gives an empty listing, not an error.
    EXPECT_EQ(setupc_list(""), "");

    // Both output streams go into the message, standard output first, and the last line end is
    // dropped.
    const std::string failing =
        write_setupc("failing", "echo 'driver missing'; echo 'see log' >&2; exit 1\n");
    try {
        setupc_list(failing);
        FAIL() << "a failing listing passed";
    } catch (const VirtualPortError& failure) {
        EXPECT_STREQ(failure.what(), "com0comの状態確認に失敗しました。driver missing\n see log");
    }

    // exec puts sleep in the shell's place, so stopping the process ends the sleeping too and
    // leaves no child holding the output pipes open.
    const std::string sleeping = write_setupc("sleeping", "echo partial; echo slow >&2; exec sleep 30\n");
    const ToolRun slow = run_tool({sleeping, "list"}, 1s);
    // What was printed before the time limit is kept, the timeout note is added to the error text,
    // and the exit code becomes 124.
    EXPECT_EQ(slow.exit_code, 124);
    EXPECT_EQ(slow.out, "partial\n");
    EXPECT_EQ(slow.err, "slow\n 1秒でタイムアウトしました。");

    // A program that cannot be started comes back as a result with a non-zero code and an
    // explanation, not as an exception.
    const ToolRun missing = run_tool({(tools_ / "nothing").string()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(missing.err.empty());
}

TEST_F(VirtualPairTest, StatusAndStartUpCheckReadTheStateFileAndNeverChangeIt) {
    VirtualPortProvider none = provider();
    // With no state file the status says "not created", while the start-up check stays silent,
    // since there is nothing to warn about.
    EXPECT_EQ(none.status(), std::make_pair(std::optional<VirtualPair>(), std::string("未作成")));
    EXPECT_EQ(cleanup_stale_virtual(root_, system()), "");

    struct Case {
        std::string file;
        std::vector<std::string> listed;
        std::string status;
    };
    const std::string unreadable = "Kavloの仮想COM状態ファイルを解釈できません。削除して作り直してください。";
    const std::string not_listed =
        "保存されているKavlo仮想COMをWindowsで確認できません。「仮想COMを削除」してから作り直してください。";
    // The id must be a whole number: "0" as text, 0.5 and a missing id make the file unreadable,
    // as do a byte order mark and plain text. A saved port is compared without blanks and letter
    // case but shown as it was written. Id 10 needs the word CNCB10, and a listing with CNCB0 does
    // not contain it.
    const std::vector<Case> cases{
        {state_bytes(0, "COM209"), {"COM208", "COM209"}, "常設：COM208 ⇔ COM209"},
        {state_bytes(0, "COM209"), {"COM208"}, not_listed},
        {"{\"pair_id\": \"0\", \"external_port\": \"COM208\"}", {"COM208", "COM209"}, unreadable},
        {"{\"pair_id\": 0.5}", {}, unreadable},
        {"{\"external_port\": \"COM208\"}", {}, unreadable},
        {"\xEF\xBB\xBF{\"pair_id\": 0}", {}, unreadable},
        {"not json", {}, unreadable},
        // No internal name: CNCB0, found as a word of setupc's listing.
        {"{\"pair_id\": 0, \"external_port\": \" com208 \", \"setupc\": \"" + setupc_ + "\"}",
         {"COM208"},
         "常設：com208 ⇔ CNCB0"},
        {"{\"pair_id\": 10, \"external_port\": \"COM208\", \"setupc\": \"" + setupc_ + "\"}",
         {"COM208"},
         not_listed},
    };
    for (const Case& c : cases) {
        // Status and start-up check both run on the same file, and its bytes are compared
        // afterwards: even an unreadable file is reported, not repaired or deleted.
        write_file(state(), c.file);
        listing_->set(c.listed);
        const auto [pair, status] = provider().status();
        EXPECT_EQ(status, c.status) << c.file;
        // A pair is returned exactly when the status says that it is in place; the other texts
        // come without one.
        EXPECT_EQ(pair.has_value(), status.starts_with("常設")) << c.file;
        const std::string warning = cleanup_stale_virtual(root_, system());
        EXPECT_EQ(warning, status.starts_with("常設") ? ""
                                                      : "Kavloの常設仮想COMを確認できません。設定 → "
                                                        "無線機設定で確認してください。\n" +
                                                            c.status)
            << c.file;
        EXPECT_EQ(read_file(state()), c.file);
    }

    // A CNCB name whose listing fails cannot be verified: no pair, and the failure is said.
    write_file(state(), "{\"pair_id\": 0, \"external_port\": \"COM208\", \"setupc\": \"" +
                            write_setupc("broken", "exit 3\n") + "\"}");
    listing_->set({"COM208"});
    // The provider is configured with the working tool, yet the failure of "broken" is reported,
    // so the listing comes from the setupc named in the state file.
    const auto [pair, status] = provider().status();
    EXPECT_FALSE(pair);
    EXPECT_EQ(status, "Kavlo仮想COM CNCB0 を確認できません：com0comの状態確認に失敗しました。");
}

TEST_F(VirtualPairTest, CreationAsksOnceShowsTheToolFirstAndWritesTheStateFile) {
    // COM8 asks for 208 and 209. COM209 is taken, so the pair moves up to 308 and 309.
    listing_->set({"COM1", "COM8", "COM209"});
    // The answer carries a byte order mark and a CR LF, and the id 0 must still be read from it.
    creation_answers("\xEF\xBB\xBFOK|0\r\n", {"COM1", "COM8", "COM209", "COM308", "COM309"});
    const VirtualPair pair = provider().create_persistent("COM8");
    EXPECT_EQ(pair, (VirtualPair{0, "COM308", "COM309", setupc_}));
    ASSERT_EQ(elevator_->requests.size(), 1u);
    const platform::ElevatedRequest& request = elevator_->requests.front();
    // The path to PowerShell is built from the system folder and does not depend on a search path.
    EXPECT_EQ(request.program, folder_ / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    ASSERT_EQ(request.arguments.size(), 5u);
    // The script itself is the fifth argument, so no script file has to be written.
    EXPECT_EQ(request.arguments[3], "-EncodedCommand");
    EXPECT_EQ(request.working_folder, tools_);
    EXPECT_EQ(shown_, std::vector<std::string>{request.program.string() + " → " + setupc_ + " @0"});
    // Nothing is left in the temporary folder: no script, and the answer file is gone.
    EXPECT_TRUE(fs::is_empty(temp_));
    std::string expected = state_bytes(0, "COM309");
    // state_bytes() fixes the external port at COM208; both names have six characters, so only the
    // digits change.
    expected.replace(expected.find("COM208"), 6, "COM308");
    EXPECT_EQ(read_file(state()), expected);

    // A visible saved pair is returned at once, without a prompt.
    EXPECT_EQ(provider().create_persistent("COM8"), pair);
    EXPECT_EQ(elevator_->requests.size(), 1u);
}

TEST_F(VirtualPairTest, FailedCreationsSayWhyAndAnUnlistedPairStaysRemovable) {
    struct Case {
        std::string answer;
        int exit_code;
        std::string error;
    };
    // A creation counts only with exit code 0 and a numeric id after "OK|": "OK|4" with exit code
    // 2 fails like "OK|x" with 0. The text after "ERROR|" is passed on, an empty answer gives the
    // general advice, and other answers are shown as they are.
    const std::vector<Case> cases{
        {"ERROR|setupc install failed: access denied", 1,
         "仮想COMを作成できませんでした。 setupc install failed: access denied"},
        {"", 1, "仮想COMを作成できませんでした。 com0comと管理者権限を確認してください。"},
        {"OK|x", 0, "仮想COMを作成できませんでした。 OK|x"},
        {"OK|4", 2, "仮想COMを作成できませんでした。 OK|4"},
    };
    for (const Case& c : cases) {
        creation_answers(c.answer, {}, c.exit_code);
        try {
            provider().create_persistent("COM8");
            ADD_FAILURE() << c.answer;
        } catch (const VirtualPortError& failure) {
            EXPECT_EQ(failure.what(), c.error);
        }
        // A failed creation must leave neither a state file, which would announce a pair that does
        // not exist, nor its answer file.
        EXPECT_FALSE(fs::exists(state()));
        EXPECT_TRUE(fs::is_empty(temp_));
    }

    for (const auto& [outcome, error] : std::vector<std::pair<Outcome, std::string>>{
             {Outcome::declined, "管理者権限の確認がキャンセルされました。"},
             {Outcome::failed, "管理者権限で操作を開始できませんでした。[WinError 5]"},
             {Outcome::timed_out, "管理者権限での仮想COM操作が120秒でタイムアウトしました。"}}) {
        elevator_->act = [outcome](const platform::ElevatedRequest&) {
            // The exit code is 0 in each of these, so the outcome has to be judged first. The 5 is
            // the system error and shows up only in the text for a failed start.
            return platform::ElevatedResult{outcome, 0, 5};
        };
        try {
            provider().create_persistent("COM8");
            ADD_FAILURE() << error;
        } catch (const VirtualPortError& failure) {
            EXPECT_EQ(failure.what(), error);
        }
        EXPECT_FALSE(fs::exists(state()));
        EXPECT_TRUE(fs::is_empty(temp_));
    }

    // com0com made pair 3, but the system never lists it: the pair is recorded, marked unverified, and
    // the user can remove it.
    creation_answers("OK|3", {});
    // The answer is good but the listing stays empty, so the provider waits out its 200 ms before
    // it gives up.
    try {
        provider().create_persistent("COM8");
        ADD_FAILURE() << "an unlisted pair passed";
    } catch (const VirtualPortError& failure) {
        EXPECT_STREQ(failure.what(),
                     "仮想COM COM208 ⇔ COM209 のWindows登録を0.2秒以内に確認できませんでした。"
                     "デバイスマネージャーを確認してください。");
    }
    const nlohmann::ordered_json recorded = nlohmann::ordered_json::parse(read_file(state()));
    EXPECT_EQ(recorded["pair_id"], 3);
    // The key is absent from the file of a verified pair, as state_bytes() shows.
    EXPECT_EQ(recorded["verified"], false);

    // The removal runs setupc itself elevated (here: unelevated) in its folder.
    elevator_->act = [](const platform::ElevatedRequest& request) {
        return platform::unelevated_runner()->run(request);
    };
    // The listing is still empty, so the check that the ports are gone passes as soon as the tool
    // has finished.
    EXPECT_EQ(provider().remove_persistent(),
              std::make_pair(true, std::string("COM208 ⇔ COM209 を削除しました。")));
    EXPECT_EQ(calls().back(), tools_.string() + "|remove 3");
    // Removal elevates setupc directly; only creation goes through PowerShell.
    EXPECT_EQ(elevator_->requests.back().program, fs::path(setupc_));
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(VirtualPairTest, RemovalAndItsRefusals) {
    // Having nothing to remove is an ordinary result, false with a text, and not an exception.
    EXPECT_EQ(provider().remove_persistent(),
              std::make_pair(false, std::string("Kavloの仮想COMは作成されていません。")));
    EXPECT_TRUE(elevator_->requests.empty());

    write_file(state(), state_bytes(5, "COM209"));
    listing_->set({"COM208", "COM209"});
    elevator_->act = [](const platform::ElevatedRequest&) {
        return platform::ElevatedResult{Outcome::finished, 1, 0};
    };
    // The inner handler checks the text and throws again, so the outer check still sees the
    // exception and fails if none came.
    EXPECT_THROW(
        {
            try {
                provider().remove_persistent();
            } catch (const VirtualPortError& failure) {
                EXPECT_STREQ(failure.what(),
                             "仮想COMを削除できませんでした。com0comと管理者権限を確認してください。");
                throw;
            }
        },
        VirtualPortError);
    // Removed by com0com but still listed: the state file stays.
    elevator_->act = [](const platform::ElevatedRequest&) {
        return platform::ElevatedResult{Outcome::finished, 0, 0};
    };
    try {
        provider().remove_persistent();
        ADD_FAILURE() << "a listed pair counted as removed";
    } catch (const VirtualPortError& failure) {
        EXPECT_STREQ(
            failure.what(),
            "仮想COMの削除後もWindowsにポートが残っています。デバイスマネージャーを確認してください。");
    }
    // Keeping the file leaves the pair known, so the removal can be tried again.
    EXPECT_TRUE(fs::exists(state()));

    // A tool named by the state file alone is never elevated: not the configured one, not Program Files.
    const std::string other = write_setupc("other.exe", "");
    write_file(
        state(),
        "{\"pair_id\": 5, \"external_port\": \"COM208\", \"internal_name\": \"COM209\", \"setupc\": \"" +
            other + "\"}");
    // Earlier removals in this test have already asked, so the count is taken here and must be
    // unchanged after the refusal.
    const std::size_t asked = elevator_->requests.size();
    try {
        provider().remove_persistent();
        ADD_FAILURE() << "an untrusted tool was run";
    } catch (const VirtualPortError& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            "管理者権限で実行できるのは、無線機設定で指定したsetupc.exeかProgram Files内のcom0comだけです：" +
                other);
    }
    EXPECT_EQ(elevator_->requests.size(), asked);
    // The same tool installed below a Program Files root is trusted.
    VirtualComSystem installed = system();
    const fs::path program_files = folder_ / "Program Files";
    fs::create_directories(program_files / "com0com");
    fs::copy_file(other, program_files / "com0com" / "setupc.exe");
    installed.program_files = {program_files};
    write_file(state(), state_bytes(5, "COM209"));
    std::string bytes = read_file(state());
    // The state file now names the copy, and the provider below is given no tool of its own. What
    // permits the elevation is the folder alone.
    bytes.replace(bytes.find(setupc_), setupc_.size(), (program_files / "com0com" / "setupc.exe").string());
    write_file(state(), bytes);
    // The ports must be gone from the listing, or the removal would fail with the message about
    // remaining ports as it did above.
    listing_->set({});
    EXPECT_TRUE(VirtualPortProvider(root_, "", installed).remove_persistent().first);
}

TEST_F(VirtualPairTest, WithoutWindowsOrSetupcNothingIsCreated) {
    VirtualComSystem linux_system = system();
    linux_system.windows = false;
    // Each row lacks one thing: the first has a valid tool but no Windows, the second has Windows
    // but a tool path that does not exist. Both stop before the prompt.
    for (const auto& [s, tool, error] : std::vector<std::tuple<VirtualComSystem, std::string, std::string>>{
             {linux_system, setupc_, "仮想COMはWindows版だけで使用できます。"},
             {system(), (tools_ / "absent.exe").string(),
              "仮想COMにはcom0comが必要です。setupc.exeを指定してください。"}}) {
        try {
            VirtualPortProvider(root_, tool, s).create_persistent("COM8");
            ADD_FAILURE() << error;
        } catch (const VirtualPortError& failure) {
            EXPECT_EQ(failure.what(), error);
        }
    }
    EXPECT_TRUE(elevator_->requests.empty());
    EXPECT_FALSE(fs::exists(state()));

    // A setupc found only on the search path lists ports, but is never run elevated.
    const QByteArray saved = qgetenv("PATH");
    // The folder goes in front, so its setupc is found before any other one on the path.
    qputenv("PATH", QByteArray::fromStdString(tools_.string()) + ":" + saved);
    write_setupc("setupc", "");
    VirtualPortProvider searched(root_, "", system());
    // PATH is put back as soon as the provider exists. The tool is still found afterwards, so the
    // search happens in the constructor, and later code sees the usual path again.
    qputenv("PATH", saved);
    EXPECT_EQ(searched.setupc(), (tools_ / "setupc").string());
    try {
        searched.create_persistent("COM8");
        ADD_FAILURE() << "a tool from the search path was elevated";
    } catch (const VirtualPortError& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            "管理者権限で実行できるのは、無線機設定で指定したsetupc.exeかProgram Files内のcom0comだけです：" +
                (tools_ / "setupc").string());
    }
    // The refusal comes before any request, so the user is not asked to approve a tool that will
    // not be run.
    EXPECT_TRUE(elevator_->requests.empty());
}

}  // namespace
}  // namespace kavlo::radio
