// The rigctld link run by the radio manager: against a fake rigctld (a small TCP server taking
// rigctld's arguments) for the attempts over ports and speeds, the answers and the failures, and
// against the real rigctld with Hamlib's dummy rig. Every test ends with no rigctld child left.
#include "radio/hamlib_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/process.h"
#include "radio/radio_manager.h"
#include "tests/radio/manager/recording_port.h"
#include "tests/radio/manager/rigctld_support.h"

namespace kavlo::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::storage::Settings;
using test::hamlib_settings;
using Clock = std::chrono::steady_clock;

// Polls until `done`. The limit only ends a test that hangs, far beyond any step on a loaded machine;
// no step is timed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return {};
}

class HamlibLink : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("kavlo_rigctld_" + std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
        log_ = folder_ / "fake.log";
        recorder_->listed = {"ttyA", "ttyB"};
    }

    void TearDown() override {
        // Whatever the test did, its rigctld children are gone soon after the manager stopped.
        EXPECT_TRUE(wait_until([] { return test::rigctld_children().empty(); }));
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string fake(const std::string& options) {
        return test::fake_rigctld(folder_, "rigctld", options, log_).string();
    }
    test::FakeLog log() const { return test::read_fake_log(log_); }
    SerialBackend serial() const { return test::recording_backend(recorder_); }
    // A manager whose rigctld children may start and answer slowly: on a loaded machine a child can take
    // longer than the program's limits to listen, which is no fault of the link under test.
    std::unique_ptr<RadioManager> slow_manager() const {
        auto made = std::make_unique<RadioManager>(folder_, serial());
        made->set_rigctld_timeouts(20s, 5s);
        return made;
    }

    fs::path folder_, log_;
    std::shared_ptr<test::PortRecorder> recorder_ = std::make_shared<test::PortRecorder>();
};

TEST_F(HamlibLink, AttemptsEveryPortAndSpeedWithAFreshChildUntilOneAnswers) {
    const std::unique_ptr<RadioManager> owned = slow_manager();
    RadioManager& manager = *owned;
    manager.configure(
        hamlib_settings(fake("--exit-unless ttyB@57600 --answers 7074000"), "1035", "AUTO", "AUTO"));
    ASSERT_TRUE(wait_until([&] { return manager.state().connected; })) << manager.state().error;
    const RadioState state = manager.state();
    EXPECT_EQ(state.port, "ttyB");
    EXPECT_EQ(state.baud, 57600);
    EXPECT_EQ(state.frequency_hz, 7'074'000);
    EXPECT_EQ(state.error, "");

    // Every speed of the first port, fastest first, then the second port until its answer; each child
    // on 127.0.0.1 alone and on a TCP port asked of the system when it starts. A port freed by an ended
    // child may come back for a later one, so the ports need not all differ; a fixed port would.
    std::vector<std::string> tried;
    std::set<std::string> tcp_ports;
    for (const auto& args : log().starts) {
        tried.push_back(option(args, "-r") + "@" + option(args, "-s"));
        EXPECT_EQ(option(args, "-T"), "127.0.0.1");
        EXPECT_EQ(option(args, "-m"), "1035");
        const std::string tcp_port = option(args, "-t");
        EXPECT_GT(std::atoi(tcp_port.c_str()), 0) << tcp_port;
        tcp_ports.insert(tcp_port);
    }
    EXPECT_EQ(tried,
              (std::vector<std::string>{"ttyA@115200", "ttyA@57600", "ttyA@38400", "ttyA@19200", "ttyA@9600",
                                        "ttyA@4800", "ttyA@2400", "ttyA@1200", "ttyB@115200", "ttyB@57600"}));
    EXPECT_GT(tcp_ports.size(), tried.size() / 2);
    // Only the winning child is left, and the link keeps asking it.
    EXPECT_EQ(test::rigctld_children().size(), 1u);
    const int served = log().served;
    ASSERT_TRUE(wait_until([&] { return log().served >= served + 2; }));
    manager.stop();
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(manager.state().connected);
}

TEST_F(HamlibLink, LaterAnswersErrorReportsAreIgnoredZeroIsTakenSilenceEndsTheRun) {
    const std::unique_ptr<RadioManager> owned = slow_manager();
    RadioManager& manager = *owned;
    // The fake holds the fourth request until the state is looked at: the link has then handled the two
    // error reports, and the zero after them, due a poll period later, has not come yet however long
    // this thread waits on a loaded machine.
    const fs::path hold = folder_ / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    manager.configure(
        hamlib_settings(fake("--answers '7074000;RPRT -5;RPRT -5;0;SILENT' --hold 4@'" + hold.string() + "'"),
                        "1035", "ttyA", "38400"));
    ASSERT_TRUE(wait_until([&] { return manager.state().connected; })) << manager.state().error;
    ASSERT_TRUE(wait_until([&] { return log().holding == 4; }));
    EXPECT_EQ(manager.state().frequency_hz, 7'074'000);
    EXPECT_TRUE(manager.state().connected);
    std::ofstream(hold).put('\n');
    ASSERT_TRUE(wait_until([&] { return manager.state().frequency_hz == 0.0; }));
    ASSERT_TRUE(wait_until([&] { return !manager.is_running(); }));
    const RadioState state = manager.state();
    EXPECT_EQ(state.error, "Hamlib接続: rigctldから0.7秒以内に応答がありません。");
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.frequency_hz, 0.0);
    EXPECT_EQ(log().starts.size(), 1u);
}

TEST_F(HamlibLink, FailuresEndTheRunWithTheirText) {
    const std::string no_answer =
        "Hamlib接続: "
        "Hamlibで無線機の応答を確認できません。COMポートまたは通信速度を指定して再確認してください。";
    struct Case {
        std::string name;
        std::string fake_options;  // empty: no fake, the path given below
        std::string path;
        std::string model;
        std::string port;
        Settings baud;
        bool relay = false;
        std::string error;
        std::size_t attempts = 0;
    };
    const fs::path not_executable = folder_ / "rigctld.txt";
    std::ofstream(not_executable) << "not a program\n";
    const std::vector<Case> cases = {
        {"model abc", "--answers 7074000", "", "abc", "COM5", "38400", false,
         "Hamlibの無線機が選択されていません。", 0},
        {"relay on", "--answers 7074000", "", "1035", "COM5", "38400", true,
         "仮想COM中継はCI-V接続時だけ使用できます。Hamlibでは仮想COMをOFFにしてください。", 0},
        {"no rigctld", "", "", "1035", "COM5", "38400", false,
         "rigctld.exeが見つかりません。Hamlibの場所を設定してください。", 0},
        {"configured rigctld missing", "", (folder_ / "gone" / "rigctld").string(), "1035", "COM5", "38400",
         false, "rigctld.exeが見つかりません。Hamlibの場所を設定してください。", 0},
        {"no port listed", "--answers 7074000", "", "1035", "AUTO", "38400", false,
         "使用できるCOMポートが見つかりません。", 0},
        {"speed not a number", "--answers 7074000", "", "1035", "COM5", "fast", false, no_answer, 0},
        {"error report first", "--answers 'RPRT -5'", "", "1035", "COM5", "38400", false, no_answer, 1},
        {"zero first", "--answers 0", "", "1035", "COM5", "38400", false, no_answer, 1},
        {"silent", "--answers SILENT", "", "1035", "COM5", "38400", false, no_answer, 1},
        {"exits at once", "--exit-unless none@0", "", "1035", "COM5", "38400", false, no_answer, 1},
        {"model unknown to rigctld", "--caps unknown", "", "99999", "COM5", "38400", false,
         "Hamlib接続: Hamlibの無線機番号99999は、このrigctldでは使用できません。"
         "Hamlibを更新するか、無線機番号を確認してください。",
         0},
        {"not a program", "", not_executable.string(), "1035", "COM5", "38400", false,
         "Hamlib接続: rigctldを起動できません（" + not_executable.string() + "）: Permission denied", 0},
    };
    recorder_->listed.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log_);
        const std::string path = c.fake_options.empty() ? c.path : fake(c.fake_options);
        Settings settings = hamlib_settings(path, c.model, c.port, c.baud);
        settings["radio_virtual_enabled"] = c.relay;
        const std::unique_ptr<RadioManager> owned = slow_manager();
        RadioManager& manager = *owned;
        manager.configure(settings);
        ASSERT_TRUE(wait_until([&] { return !manager.is_running(); }));
        EXPECT_EQ(manager.state().error, c.error);
        EXPECT_FALSE(manager.state().connected);
        const auto starts = log().starts;
        ASSERT_EQ(starts.size(), c.attempts);
        // An explicit port and speed are tried exactly once, as given.
        if (c.attempts == 1) {
            EXPECT_EQ(option(starts.front(), "-r"), "COM5");
            EXPECT_EQ(option(starts.front(), "-s"), "38400");
        }
        EXPECT_TRUE(test::rigctld_children().empty());
    }
}

// Both control lines held off where Hamlib takes it; DTR alone for a rig with hardware handshake (RTS
// is part of it, and Hamlib refuses the rig otherwise); nothing for a port without modem lines or a rig
// on no serial port, which Hamlib refuses to open with the setting.
TEST_F(HamlibLink, TheControlLinesFollowTheModelAndThePort) {
    struct Case {
        std::string caps;
        bool modem_lines;
        std::string setting;  // empty: no -C at all
    };
    const std::vector<Case> cases = {
        {"serial", true, "dtr_state=OFF,rts_state=OFF"},
        {"hardware", true, "dtr_state=OFF"},
        {"serial", false, ""},
        {"hardware", false, ""},
        {"none", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps + (c.modem_lines ? " with lines" : " without lines"));
        fs::remove(log_);
        recorder_->modem_lines = c.modem_lines;
        const std::unique_ptr<RadioManager> owned = slow_manager();
        RadioManager& manager = *owned;
        manager.configure(hamlib_settings(fake("--caps " + c.caps), "1035", "ttyA", "38400"));
        ASSERT_TRUE(wait_until([&] { return manager.state().connected; })) << manager.state().error;
        const auto starts = log().starts;
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(option(starts.front(), "-C"), c.setting);
        EXPECT_EQ(std::count(starts.front().begin(), starts.front().end(), "-C"), c.setting.empty() ? 0 : 1);
        manager.stop();
    }
}

TEST_F(HamlibLink, StopWhileAChildStartsEndsItQuietlyUnlessItWasTheLastAttempt) {
    struct Case {
        Settings baud;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"AUTO", ""},
        {"9600",
         "Hamlib接続: "
         "Hamlibで無線機の応答を確認できません。COMポートまたは通信速度を指定して再確認してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud.dump());
        fs::remove(log_);
        const std::unique_ptr<RadioManager> owned = slow_manager();
        RadioManager& manager = *owned;
        manager.configure(hamlib_settings(fake("--listen-after 30"), "1035", "ttyA", c.baud));
        ASSERT_TRUE(wait_until([&] { return log().starts.size() == 1; }));
        manager.stop();
        EXPECT_FALSE(manager.is_running());
        EXPECT_EQ(manager.state().error, c.error);
        EXPECT_EQ(log().starts.size(), 1u);
        EXPECT_TRUE(wait_until([] { return test::rigctld_children().empty(); }));
    }
}

// What the real rigctld says of its models: the handshake, the port, and a number it does not know.
TEST(RealRigctld, TellsTheHandshakeThePortAndAnUnknownModel) {
    const std::string rigctld = find_rigctld();
    ASSERT_FALSE(rigctld.empty());
    struct Case {
        int model;
        bool known, serial, hardware_handshake;
    };
    // FT-991 (hardware handshake, as six other listed Yaesu and Kenwood rigs), IC-7300, the dummy rig.
    const std::vector<Case> cases = {{1035, true, true, true},
                                     {3073, true, true, false},
                                     {1, true, false, false},
                                     {99999, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const RigctldModel model = ask_rigctld_model(rigctld, c.model);
        EXPECT_EQ(model.known, c.known);
        EXPECT_EQ(model.serial, c.serial);
        EXPECT_EQ(model.hardware_handshake, c.hardware_handshake);
    }
}

TEST_F(HamlibLink, RealRigctldRefusesAnUnknownModelWithItsNumber) {
    const std::unique_ptr<RadioManager> owned = slow_manager();
    RadioManager& manager = *owned;
    manager.configure(hamlib_settings(find_rigctld(), "99999", "ttyA", 9600));
    ASSERT_TRUE(wait_until([&] { return !manager.is_running(); }));
    EXPECT_EQ(manager.state().error,
              "Hamlib接続: Hamlibの無線機番号99999は、このrigctldでは使用できません。"
              "Hamlibを更新するか、無線機番号を確認してください。");
}

// Hamlib's dummy rig behind the real rigctld: the frequency another client sets reaches the link.
TEST_F(HamlibLink, RealRigctldWithTheDummyRig) {
    recorder_->modem_lines = true;
    const std::unique_ptr<RadioManager> owned = slow_manager();
    RadioManager& manager = *owned;
    manager.configure(hamlib_settings(find_rigctld(), "1", "/dev/null", 9600));
    ASSERT_TRUE(wait_until([&] { return manager.state().connected; })) << manager.state().error;
    const std::vector<int> children = test::rigctld_children();
    ASSERT_EQ(children.size(), 1u);
    const std::string tcp_port = option(test::command_line(children.front()), "-t");
    ASSERT_FALSE(tcp_port.empty());
    const platform::ProcessResult set =
        platform::run_process({"rigctl", "-m", "2", "-r", "127.0.0.1:" + tcp_port, "F", "7074000"}, {}, 10s);
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_TRUE(wait_until([&] { return manager.state().frequency_hz == 7'074'000.0; }));
    EXPECT_TRUE(manager.state().connected);
    manager.stop();
}

}  // namespace
}  // namespace kavlo::radio
