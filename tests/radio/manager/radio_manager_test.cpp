// The radio manager against recording ports (search order, control lines, failures, start/stop loops)
// and against a fake CI-V transceiver on a real socat pseudo-terminal pair.
#include "radio/radio_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/tcp_stream.h"
#include "radio/hamlib_link.h"
#include "tests/radio/manager/recording_port.h"
#include "tests/radio/manager/rigctld_support.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/manual_clock.h"

namespace kavlo::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::storage::Settings;
using test::PortRecorder;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `timeout` has passed; true when it held.
bool wait_for_manager(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

Settings icom(std::string port, Settings baud) {
    return {{"radio_enabled", true},
            {"radio_model", "IC-7300"},
            {"radio_port", std::move(port)},
            {"radio_baud", std::move(baud)}};
}

std::vector<std::string> speeds_of(const std::string& port, const std::vector<int>& bauds) {
    std::vector<std::string> out;
    for (const int baud : bauds) out.push_back(port + "@" + std::to_string(baud) + " r30 w500");
    return out;
}

TEST(RadioManagerPorts, PortChoicesAndCandidates) {
    SerialBackend serial;
    serial.name = "Listing";
    serial.list = [] {
        return std::vector<PortInfo>{
            {"COM3", " USB Serial Port "}, {"COM4", "N/A"}, {"COM5", "com5"}, {"COM6", " "}};
    };
    using Choices = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        list_serial_port_choices(serial),
        (Choices{{"COM3", "COM3 — USB Serial Port"}, {"COM4", "COM4"}, {"COM5", "COM5"}, {"COM6", "COM6"}}));
    EXPECT_EQ(candidate_ports(serial, "auto"), (std::vector<std::string>{"COM3", "COM4", "COM5", "COM6"}));
    EXPECT_EQ(candidate_ports(serial, ""), candidate_ports(serial, "AUTO"));
    EXPECT_EQ(candidate_ports(serial, " COM9 "), std::vector<std::string>{"COM9"});
    EXPECT_EQ(candidate_bauds("Auto"),
              (std::vector<int>{115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200}));
    EXPECT_EQ(candidate_bauds(9600), std::vector<int>{9600});
    EXPECT_EQ(candidate_bauds("19200"), std::vector<int>{19200});
    EXPECT_TRUE(candidate_bauds("fast").empty());

    // A listing that fails lists nothing.
    serial.list = []() -> std::vector<PortInfo> { throw std::runtime_error("no library"); };
    EXPECT_TRUE(list_serial_port_choices(serial).empty());
    EXPECT_TRUE(candidate_ports(serial, "AUTO").empty());
}

TEST(RadioManagerPorts, AutoSearchTriesEverySpeedFastestFirstWithTheLinesHeldLow) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->listed = {"ttyA", "ttyB"};
    recorder->answering = {{"ttyB", 38400}};
    RadioManager manager("/nonexistent", test::recording_backend(recorder));
    manager.configure(icom("AUTO", "AUTO"));
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    const RadioState state = manager.state();
    EXPECT_EQ(state.port, "ttyB");
    EXPECT_EQ(state.baud, 38400);
    EXPECT_EQ(state.frequency_hz, 14'074'000);
    EXPECT_EQ(state.error, "");

    std::vector<std::string> expected =
        speeds_of("ttyA", {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200});
    for (const std::string& probe : speeds_of("ttyB", {115200, 57600, 38400})) expected.push_back(probe);
    expected.push_back("ttyB@38400 r0 w1000");  // the port of the run
    EXPECT_EQ(recorder->configured(), expected);

    // Every open: both lines low before it and again after it; never high; refusals change nothing.
    const std::vector<std::string> calls = recorder->calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_NE(calls[i], "dtr high");
        EXPECT_NE(calls[i], "rts high");
        if (calls[i] != "open") continue;
        ASSERT_GE(i, 2u);
        ASSERT_LT(i + 2, calls.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(i) - 2,
                                           calls.begin() + static_cast<long>(i) + 3),
                  (std::vector<std::string>{"dtr low", "rts low", "open", "dtr low", "rts low"}));
    }
    manager.stop();
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(recorder->calls().back(), "close");
}

TEST(RadioManagerPorts, StopDuringTheSearchEndsItWithTheStoppedText) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->listed = {"ttyA", "ttyB", "ttyC"};
    RadioManager manager("/nonexistent", test::recording_backend(recorder));
    manager.configure(icom("AUTO", "AUTO"));
    ASSERT_TRUE(wait_for_manager([&] { return recorder->configured().size() >= 2; }));
    EXPECT_TRUE(manager.is_running());
    manager.stop();
    EXPECT_FALSE(manager.is_running());
    const RadioState state = manager.state();
    EXPECT_EQ(state.error, "無線機接続: 接続を中止しました。");
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.port, "");
    // The search went no further than the probe that was running.
    EXPECT_LE(recorder->configured().size(), 3u);
}

TEST(RadioManagerPorts, ExplicitPortAndSpeedOpenAtOnceWithoutProbing) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->answering = {{"ttyS3", 9600}};
    RadioManager manager("/nonexistent", test::recording_backend(recorder));
    manager.configure(icom("ttyS3", 9600));
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    EXPECT_EQ(recorder->configured(), std::vector<std::string>{"ttyS3@9600 r0 w1000"});
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
}

// The poll schedule on a clock that moves only when the test moves it: the first poll at once, then
// one a period and never two; a radio silent for more than three periods is no longer connected.
TEST(RadioManagerPorts, PollsAtOnceThenOncePerPeriodAndLosesASilentRadioAfterThreePeriods) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->answering = {{"ttyS3", 9600}};
    test::ManualClock clock;
    RadioManager manager("/nonexistent", test::recording_backend(recorder), {}, clock.now_function());
    manager.configure(icom("ttyS3", 9600));
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    EXPECT_EQ(recorder->polls.load(), 1);
    for (int polls = 1; polls <= 3; ++polls) {
        clock.advance(POLL_PERIOD - 1ms);
        ASSERT_TRUE(clock.wait_turn());
        EXPECT_EQ(recorder->polls.load(), polls) << "never two polls in one period";
        clock.advance(1ms);
        ASSERT_TRUE(wait_for_manager([&] { return recorder->polls.load() == polls + 1; }));
        ASSERT_TRUE(clock.wait_turn());  // the answer to it is read
    }

    recorder->silent = true;
    clock.advance(ANSWER_LOST_AFTER);
    ASSERT_TRUE(clock.wait_turn());
    EXPECT_TRUE(manager.state().connected);
    clock.advance(1ms);
    ASSERT_TRUE(wait_for_manager([&] { return !manager.state().connected; }));
    // The last frequency stays for the grey display, and the link goes on asking.
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
    EXPECT_TRUE(manager.is_running());
    recorder->silent = false;
    clock.advance(POLL_PERIOD);
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
}

TEST(RadioManagerPorts, FailuresEndTheRunWithTheirText) {
    struct Case {
        std::string name;
        Settings settings;
        std::vector<std::string> listed;
        bool library = true;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"disabled", {{"radio_enabled", false}, {"radio_model", "IC-7300"}}, {}, true, ""},
        {"no model",
         {{"radio_enabled", true}, {"radio_civ_address", ""}},
         {},
         true,
         "無線機が選択されていません。"},
        {"no ports", icom("AUTO", "AUTO"), {}, true, "無線機接続: 使用できるCOMポートが見つかりません。"},
        {"bad speed", icom("ttyA", "fast"), {}, true, "無線機接続: 通信速度の設定が不正です。"},
        {"bad address",
         {{"radio_enabled", true}, {"radio_model", "その他ICOM"}, {"radio_civ_address", "ZZ"}},
         {},
         true,
         "CI-Vアドレスは16進数2桁で設定してください。"},
        {"open fails", icom("gone", 9600), {}, true, "無線機接続: デバイスがありません"},
        {"no library", icom("ttyA", 9600), {}, false, "Recordingが利用できないため無線機へ接続できません。"},
        // A listed Hamlib radio runs the rigctld link, which needs the configured program.
        {"hamlib",
         {{"radio_enabled", true}, {"radio_model", "TS-890S"}},
         {},
         true,
         "rigctld.exeが見つかりません。Hamlibの場所を設定してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<PortRecorder>();
        recorder->listed = c.listed;
        recorder->missing = "gone";
        SerialBackend backend = test::recording_backend(recorder);
        if (!c.library) backend.make = nullptr;
        RadioManager manager("/nonexistent", backend);
        manager.configure(c.settings);
        ASSERT_TRUE(wait_for_manager([&] { return !manager.is_running(); }));
        EXPECT_EQ(manager.state().error, c.error);
        EXPECT_FALSE(manager.state().connected);
        // stop keeps the error; configure clears it.
        manager.stop();
        EXPECT_EQ(manager.state().error, c.error);
        manager.configure({{"radio_enabled", false}});
        EXPECT_EQ(manager.state().error, "");
    }
}

TEST(RadioManagerPorts, RelayWithoutAPairRunsTheLinkAndSaysWhy) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->answering = {{"ttyS3", 9600}};
    RadioManager manager("/nonexistent", test::recording_backend(recorder));
    Settings settings = icom("ttyS3", 9600);
    settings["radio_virtual_enabled"] = true;
    manager.configure(settings);
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    EXPECT_EQ(manager.state().virtual_status,
              "仮想COMが未作成です。設定 → 無線機設定から「仮想COMを作成」を実行してください。");
    EXPECT_EQ(manager.state().virtual_port, "");
}

// Configure and stop in a loop while another thread reads the state, and a manager destroyed while
// its worker runs: the run of the ThreadSanitizer build looks at exactly these.
TEST(RadioManagerThreads, StartStopLoopsWhileTheStateIsRead) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->listed = {"ttyA"};
    recorder->answering = {{"ttyA", 19200}, {"ttyS3", 9600}};
    RadioManager manager("/nonexistent", test::recording_backend(recorder));
    std::atomic<bool> done{false};
    std::atomic<int> connected_reads{0};
    std::thread reader([&] {
        while (!done) {
            if (manager.state().connected) ++connected_reads;
        }
    });
    for (int i = 0; i < 20; ++i) {
        manager.configure(i % 2 == 0 ? icom("ttyS3", 9600) : icom("AUTO", "AUTO"));
        if (i % 4 == 0) {
            ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
            // The reader must meet the connected state too, not only this thread: on a loaded machine
            // it may not run at all in the moment before the next stop.
            const int seen = connected_reads.load();
            ASSERT_TRUE(wait_for_manager([&] { return connected_reads.load() > seen; }));
        }
        if (i % 3 == 0) manager.stop();
    }
    manager.stop();
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(manager.state().connected);
    done = true;
    reader.join();
    EXPECT_GT(connected_reads.load(), 0);

    for (int i = 0; i < 5; ++i) {
        auto dying = std::make_unique<RadioManager>("/nonexistent", test::recording_backend(recorder));
        dying->configure(icom("AUTO", "AUTO"));
        if (i % 2 == 0) wait_for_manager([&] { return dying->state().connected; });
        dying.reset();
    }
}

// ---- a fake transceiver on a pseudo-terminal pair ---------------------------------------------------

std::string hex(std::initializer_list<unsigned> values) {
    std::ostringstream out;
    for (const unsigned v : values) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X", v);
        out << buffer;
    }
    return out.str();
}

struct Received {
    std::string frame;
};

class FakeTransceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("kavlo_civ_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
        radio_end_ = folder_ / "radio";
        program_end_ = folder_ / "program";
        socat_.emplace(test::Child::spawn({"socat", "pty,raw,echo=0,link=" + radio_end_.string(),
                                           "pty,raw,echo=0,link=" + program_end_.string()}));
        ASSERT_TRUE(wait_for_manager([&] { return fs::exists(radio_end_) && fs::exists(program_end_); }));
        fake_.emplace(test::Child::spawn(
            {test::python3(), (fs::path(KAVLO_TEST_DATA) / "radio" / "data" / "fake_civ.py").string(),
             radio_end_.string()}));
        ASSERT_EQ(fake_->read_line(), "READY");
    }

    void TearDown() override {
        fake_.reset();
        socat_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Sends a command and collects the frames logged up to its acknowledgement.
    void command(const std::string& line) {
        fake_->write(line + "\n");
        while (const auto reply = fake_->read_line()) {
            if (reply->starts_with("OK ")) return;
            take(*reply);
        }
        FAIL() << "the fake transceiver did not answer " << line;
    }

    // The next frame the fake receives.
    Received next_frame() {
        while (const auto line = fake_->read_line()) {
            if (take(*line)) return received_.back();
        }
        ADD_FAILURE() << "the fake transceiver received nothing";
        return {};
    }

    bool take(const std::string& line) {
        if (!line.starts_with("RX ")) return false;
        received_.push_back({line.substr(3)});
        return true;
    }

    Settings program_end_settings() const {
        Settings settings = icom(program_end_.string(), 19200);
        return settings;
    }

    fs::path folder_, radio_end_, program_end_;
    std::optional<test::Child> socat_;
    std::optional<test::Child> fake_;
    std::vector<Received> received_;
};

TEST_F(FakeTransceiver, ReadsTheFrequencyAndPollsOncePerPeriod) {
    test::ManualClock clock;
    RadioManager manager(folder_, qt_serial_backend(), {}, clock.now_function());
    manager.configure(program_end_settings());
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; })) << manager.state().error;
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
    EXPECT_EQ(manager.state().port, program_end_.string());
    EXPECT_EQ(manager.state().baud, 19200);
    // The first poll went out before the clock moved; each period brings one more.
    EXPECT_EQ(next_frame().frame, "FE FE 94 E0 03 FD");
    for (int i = 0; i < 3; ++i) {
        clock.advance(POLL_PERIOD);
        EXPECT_EQ(next_frame().frame, "FE FE 94 E0 03 FD");
    }
}

TEST_F(FakeTransceiver, FramesInPiecesCountOnlyWhenCompleteAndASilentRadioIsNoLongerConnected) {
    test::ManualClock clock;
    RadioManager manager(folder_, qt_serial_backend(), {}, clock.now_function());
    manager.configure(program_end_settings());
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().frequency_hz == 14'074'000.0; }));
    command("silent");
    const auto two_polls_later = [&] {
        // Two polls the manager sent after the bytes were written: it has read them at least once.
        for (int polls = 0; polls < 2;) {
            clock.advance(POLL_PERIOD);
            Received frame = next_frame();
            while (!frame.frame.empty() && frame.frame != "FE FE 94 E0 03 FD") frame = next_frame();
            if (frame.frame.empty()) return;
            ++polls;
        }
    };

    // 7,074,000 Hz broadcast in three pieces, the first ending on a lone FE.
    command("send " + hex({0x11, 0xFE}));
    command("send " + hex({0xFE, 0x00, 0x94, 0x00, 0x00, 0x40}));
    two_polls_later();
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
    command("send " + hex({0x07, 0x07, 0x00, 0xFD}));
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().frequency_hz == 7'074'000.0; }));
    EXPECT_TRUE(manager.state().connected);

    // A digit above 9 never becomes a frequency.
    command("send " + hex({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x1A, 0x07, 0x21, 0x00, 0xFD}));
    two_polls_later();
    EXPECT_EQ(manager.state().frequency_hz, 7'074'000);

    // No answer for more than three periods: no longer connected, the last frequency kept for the
    // display.
    clock.advance(ANSWER_LOST_AFTER + 1ms);
    ASSERT_TRUE(wait_for_manager([&] { return !manager.state().connected; }));
    EXPECT_EQ(manager.state().frequency_hz, 7'074'000);
    EXPECT_TRUE(manager.is_running());

    command("answer");
    clock.advance(POLL_PERIOD);
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
}

// The real rigctld for an IC-7300 (Hamlib model 3073) on the same pseudo-terminal: the link reads the
// fake's frequency, and rigctld listens on the loopback address only. The pseudo-terminal has no modem
// lines, so the link leaves them alone (Hamlib cannot open it when told to set them).
TEST_F(FakeTransceiver, RigctldReadsTheTransceiverAndListensOnLoopbackOnly) {
    RadioManager manager(folder_, qt_serial_backend());
    manager.configure(test::hamlib_settings(find_rigctld(), "3073", program_end_.string(), 19200));
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }, 20s)) << manager.state().error;
    EXPECT_EQ(manager.state().frequency_hz, 14'074'000);
    EXPECT_EQ(manager.state().port, program_end_.string());
    EXPECT_EQ(manager.state().baud, 19200);
    const std::vector<int> children = test::rigctld_children();
    ASSERT_EQ(children.size(), 1u);
    const std::vector<std::string> arguments = test::command_line(children.front());
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "-C"), arguments.end());
    const std::vector<std::string> listening = test::listening_addresses(children.front());
    ASSERT_FALSE(listening.empty());
    for (const std::string& address : listening) EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
    manager.stop();
    EXPECT_FALSE(manager.state().connected);
    EXPECT_TRUE(wait_for_manager([] { return test::rigctld_children().empty(); }));
}

// A rig with hardware handshake (FT-991, model 1035): told to hold both lines off, Hamlib refuses its
// configuration; with DTR alone it gets past that step (and then meets the pseudo-terminal, which has
// no DTR line to set).
TEST_F(FakeTransceiver, RigctldTakesAHardwareHandshakeRigWithDtrAloneHeldOff) {
    struct Case {
        RigctldLines lines;
        bool refused;
    };
    for (const Case& c : {Case{RigctldLines::both_off, true}, Case{RigctldLines::dtr_off, false}}) {
        SCOPED_TRACE(c.refused ? "both lines" : "DTR alone");
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" -vvvv 2>&1", "sh"};
        for (std::string& argument : rigctld_command(find_rigctld(), 1035, program_end_.string(), 38400,
                                                     kavlo::platform::free_loopback_port(), c.lines))
            argv.push_back(std::move(argument));
        test::Child rigctld = test::Child::spawn(argv);
        std::optional<std::string> opened;
        while (const auto line = rigctld.read_line(20s)) {
            if (line->find("rig_open returning") != std::string::npos) {
                opened = line;
                break;
            }
        }
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->find("Invalid configuration") != std::string::npos, c.refused) << *opened;
    }
}

// ---- the relay: the fake transceiver on one pair, the other program on a second pair -------------------

std::string bytes_of(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned v : values) out += static_cast<char>(v);
    return out;
}

std::string spaced(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

class RelayedTransceiver : public FakeTransceiver {
  protected:
    void SetUp() override {
        FakeTransceiver::SetUp();
        if (HasFatalFailure()) return;
        internal_end_ = folder_ / "internal";
        outside_end_ = folder_ / "outside";
        cable_.emplace(test::Child::spawn({"socat", "pty,raw,echo=0,link=" + internal_end_.string(),
                                           "pty,raw,echo=0,link=" + outside_end_.string()}));
        ASSERT_TRUE(wait_for_manager([&] { return fs::exists(internal_end_) && fs::exists(outside_end_); }));
        outside_ = open_serial_safe(qt_serial_backend(), outside_end_.string(), 19200);
    }

    void TearDown() override {
        if (outside_) outside_->close();
        cable_.reset();
        FakeTransceiver::TearDown();
    }

    VirtualPairProvider pair_provider() const {
        return [internal = internal_end_.string()](const fs::path&, const std::string&) {
            return std::optional<VirtualPair>(VirtualPair{0, "COM208", internal, ""});
        };
    }

    Settings relay_settings() const {
        Settings settings = program_end_settings();
        settings["radio_virtual_enabled"] = true;
        return settings;
    }

    // Reads what the relay gave the other program until `wanted` has arrived (or the time-out passed).
    bool outside_receives(const std::string& wanted, std::chrono::milliseconds timeout = 5s) {
        return wait_for_manager(
            [&] {
                if (const std::size_t waiting = outside_->bytes_waiting(); waiting > 0) {
                    outside_bytes_ += outside_->read(waiting);
                }
                return outside_bytes_.find(wanted) != std::string::npos;
            },
            timeout);
    }

    fs::path internal_end_, outside_end_;
    std::optional<test::Child> cable_;
    std::unique_ptr<SerialPort> outside_;
    std::string outside_bytes_;
};

TEST_F(RelayedTransceiver, PassesTheOtherProgramsTrafficBothWaysAndKeepsItsOwnAnswers) {
    test::ManualClock clock;
    RadioManager manager(folder_, qt_serial_backend(), pair_provider(), clock.now_function());
    manager.configure(relay_settings());
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; })) << manager.state().error;
    EXPECT_EQ(manager.state().virtual_port, "COM208");
    EXPECT_EQ(manager.state().virtual_status, "");
    // Our polls carry the relay's own address.
    Received poll = next_frame();
    while (!poll.frame.empty() && poll.frame != "FE FE 94 E1 03 FD") poll = next_frame();
    EXPECT_EQ(poll.frame, "FE FE 94 E1 03 FD");

    // A set-frequency command of the other program reaches the radio unchanged and at once (the clock
    // stands still, so no poll period passes), and the shown frequency follows it.
    const std::string set_7100 = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD});
    outside_->write(set_7100);
    Received frame = next_frame();
    while (!frame.frame.empty() && frame.frame != spaced(set_7100)) frame = next_frame();
    ASSERT_EQ(frame.frame, spaced(set_7100));
    EXPECT_TRUE(wait_for_manager([&] { return manager.state().frequency_hz == 7'100'000.0; }));
    // The radio's echo and its answer to the other program go back to it.
    EXPECT_TRUE(outside_receives(set_7100 + bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD})));

    // The answer to the other program's poll passes; the answers to ours never do.
    outside_->write(bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
    EXPECT_TRUE(
        outside_receives(bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD})));

    // Bytes outside a frame arrive first, then the transceive broadcast, unchanged; it also sets the
    // frequency.
    const std::string broadcast =
        bytes_of({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x00, 0x20, 0x14, 0x00, 0xFD});
    command("send 0011" + hex({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x00, 0x20, 0x14, 0x00, 0xFD}));
    EXPECT_TRUE(outside_receives(bytes_of({0x00, 0x11}) + broadcast));
    EXPECT_TRUE(wait_for_manager([&] { return manager.state().frequency_hz == 14'200'000.0; }));

    // Two more of our polls answered by the radio, and none of the answers reached the other program.
    for (int polls = 0; polls < 2; ++polls) {
        clock.advance(POLL_PERIOD);
        Received ours = next_frame();
        while (!ours.frame.empty() && ours.frame != "FE FE 94 E1 03 FD") ours = next_frame();
        if (ours.frame.empty()) break;
    }
    EXPECT_TRUE(outside_receives(bytes_of({0xFE, 0xFE, 0x94, 0xE1, 0x03, 0xFD})));
    // Whatever else is on its way arrives within a few loop turns.
    outside_receives("never sent", 200ms);
    EXPECT_EQ(outside_bytes_.find(bytes_of({0xFE, 0xFE, 0xE1, 0x94})), std::string::npos);

    manager.stop();
    EXPECT_EQ(manager.state().virtual_port, "");
}

TEST(RadioManagerPorts, AnUnusablePairLeavesTheLinkRunningWithoutRelayAndSaysWhy) {
    auto recorder = std::make_shared<PortRecorder>();
    recorder->answering = {{"ttyS3", 9600}};
    RadioManager manager("/nonexistent", test::recording_backend(recorder),
                         [](const fs::path&, const std::string&) -> std::optional<VirtualPair> {
                             throw VirtualPortError("保存されているKavlo仮想COMをWindowsで確認できません。");
                         });
    Settings settings = icom("ttyS3", 9600);
    settings["radio_virtual_enabled"] = true;
    manager.configure(settings);
    ASSERT_TRUE(wait_for_manager([&] { return manager.state().connected; }));
    EXPECT_EQ(manager.state().virtual_status,
              "仮想COM中継を開始できません：保存されているKavlo仮想COMをWindowsで確認できません。");
    EXPECT_EQ(manager.state().virtual_port, "");
}

}  // namespace
}  // namespace kavlo::radio
