// The virtual pair's admin thread: one operation at a time in its own named thread, answers through
// queued signals on the GUI thread, and an admin object destroyed while its thread runs.
#include "radio/virtual_pair_admin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <fstream>
#include <future>

#include "platform/elevation.h"

namespace kavlo::radio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = platform::ElevatedResult::Outcome;

// The elevation prompt, held open until the test answers it.
struct HeldPrompt : platform::Elevator {
    // Fulfilled after the thread name is stored, so a test that has waited on it can read the name
    // without a race.
    std::promise<void> opened;
    std::promise<Outcome> answer;
    // Taken once at construction, because a promise hands out its future only once.
    std::future<Outcome> answered = answer.get_future();
    std::string thread_name;
    std::atomic<int> runs{0};
    platform::ElevatedResult run(const platform::ElevatedRequest&) override {
        ++runs;
        thread_name = QThread::currentThread()->objectName().toStdString();
        // A promise can be fulfilled only once, so each prompt object serves a single run; a
        // second would throw here.
        opened.set_value();
        // Blocks the calling thread until the test supplies an outcome, which holds the operation
        // in progress for as long as the test needs.
        return {answered.get(), 0, 0};
    }
};

// Runs the event loop in short slices until the condition holds, since signals queued to this
// thread are delivered only while it processes events. Returns false once the timeout has passed.
bool process_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class VirtualPairAdminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("kavlo_vadmin_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_ / "temp");
        setupc_ = (folder_ / "setupc.exe").string();
        // Creates an empty file so that the program path exists.
        std::ofstream(setupc_) << "";
    }
    void TearDown() override {
        // The error code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    VirtualComSystem system(std::shared_ptr<platform::Elevator> elevator) const {
        VirtualComSystem s;
        s.windows = true;
        s.elevator = std::move(elevator);
        s.system_folder = folder_ / "System32";
        s.temp_folder = folder_ / "temp";
        return s;
    }
    fs::path folder_;
    std::string setupc_;
};

TEST_F(VirtualPairAdminTest, OneOperationAtATimeAnsweredOnTheGuiThread) {
    auto prompt = std::make_shared<HeldPrompt>();
    VirtualPairAdmin admin(folder_, setupc_, system(prompt));
    std::vector<std::pair<bool, QString>> answers;
    std::vector<QString> shown;
    // Without a receiver object the lambda runs directly in the emitting thread, so the check
    // inside shows where the signal is emitted.
    QObject::connect(&admin, &VirtualPairAdmin::finished, [&](bool ok, const QString& text) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        answers.emplace_back(ok, text);
    });
    QObject::connect(&admin, &VirtualPairAdmin::prompting,
                     [&](const QString& program) { shown.push_back(program); });

    ASSERT_TRUE(admin.create("COM8"));
    // This wait processes no events, so the prompt can open only because the operation runs in
    // another thread. From here until the answer is set, the operation is certain to be
    // unfinished, which makes the busy and refusal checks below deterministic.
    prompt->opened.get_future().wait();
    EXPECT_EQ(prompt->thread_name, "KavloVirtualCOMAdmin");
    EXPECT_TRUE(admin.busy());
    EXPECT_FALSE(admin.create("COM8"));
    EXPECT_FALSE(admin.remove());
    ASSERT_TRUE(process_until([&] { return !shown.empty(); }));
    EXPECT_TRUE(shown.front().endsWith(QString::fromStdString(" → " + setupc_)));

    prompt->answer.set_value(Outcome::declined);
    ASSERT_TRUE(process_until([&] { return !answers.empty(); }));
    EXPECT_EQ(
        answers,
        (std::vector<std::pair<bool, QString>>{
            {false, QStringLiteral("仮想COM操作に失敗しました：管理者権限の確認がキャンセルされました。")}}));
    EXPECT_FALSE(admin.busy());
    // Still one run: the two refused requests never reached the elevator.
    EXPECT_EQ(prompt->runs, 1);

    // Removing without a pair asks for nothing.
    ASSERT_TRUE(admin.remove());
    ASSERT_TRUE(process_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.back(), std::make_pair(true, QStringLiteral("Kavloの仮想COMは作成されていません。")));
    EXPECT_EQ(prompt->runs, 1);
}

TEST_F(VirtualPairAdminTest, AnAdminDestroyedWhileItsThreadRunsIsNeverTouchedAgain) {
    auto prompt = std::make_shared<HeldPrompt>();
    // Held by pointer so that the test can destroy it midway.
    auto admin = std::make_unique<VirtualPairAdmin>(folder_, setupc_, system(prompt));
    bool answered = false;
    QObject::connect(admin.get(), &VirtualPairAdmin::finished, [&] { answered = true; });
    ASSERT_TRUE(admin->create("COM8"));
    prompt->opened.get_future().wait();
    // The thread is still blocked in the prompt here, and the answer comes only on the next line
    // from this same thread. A destructor that waited for the thread to end would therefore hang
    // the test.
    admin.reset();
    prompt->answer.set_value(Outcome::declined);
    // The thread removes its answer file as it ends; then its queued answer would be due.
    ASSERT_TRUE(process_until([&] { return fs::is_empty(folder_ / "temp"); }));
    // The condition is never true, so this processes events for the full 200 ms, giving a stray
    // answer time to arrive; the false result is expected and ignored.
    process_until([] { return false; }, 200ms);
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace kavlo::radio
