// KavloUpdater: started by the application's update hand-off from a temporary copy, never by the user.
// The test build (KAVLO_UPDATER_TEST_KEY) also trusts one key made for the tests and takes shorter waits,
// a rename fault and a virtual clock for the acknowledgement wait from "updater-test.json" in the folder
// above its temporary folder; the shipped program has none of them.

#include <string>
#include <vector>

#include "updater/updater.h"

#ifdef KAVLO_UPDATER_TEST_KEY
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "backup/update_state.h"
#include "platform/files.h"
#include "store/kit/json_text.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::optional<kavlo::platform::File> file = kavlo::platform::File::open_read(path);
    return file ? file->read_all() : std::string();
}

kavlo::updater::Limits test_limits(const nlohmann::ordered_json& config) {
    kavlo::updater::Limits limits;
    const auto set = [&](const char* key, std::chrono::milliseconds& limit) {
        if (config.contains(key)) limit = std::chrono::milliseconds(config[key].get<long long>());
    };
    set("application_exit_ms", limits.application_exit);
    set("self_check_ms", limits.self_check);
    set("acknowledgement_ms", limits.acknowledgement);
    return limits;
}

// "virtual_clock": the acknowledgement wait's sleeps move a clock on instead of taking real time; the
// time that clock shows at the end is written to standard error, so that a test sees the whole wait
// without waiting it out.
struct VirtualClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::milliseconds passed{0};
};

}  // namespace
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#ifdef KAVLO_UPDATER_TEST_KEY
    using namespace kavlo;
    namespace fs = std::filesystem;
    backup::TrustedKeys keys = backup::built_in_update_keys();
    keys.push_back(read_text(KAVLO_UPDATER_TEST_KEY));
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    const std::string text =
        read_text(platform::executable_path().parent_path().parent_path() / "updater-test.json");
    if (!text.empty()) config = store::kit::json_text::parse(text);
    if (config.contains("fail_rename_back")) {
        // Moving this root back out of the rollback folder fails, as a file held open by another program
        // does.
        const std::string root = config["fail_rename_back"].get<std::string>();
        platform::inject_rename_fault([root](const fs::path& from, const fs::path&) -> std::error_code {
            if (from.filename() == root &&
                from.parent_path().filename().string().rfind(std::string(backup::ROLLBACK_PREFIX), 0) == 0)
                return std::make_error_code(std::errc::device_or_resource_busy);
            return {};
        });
    }
    updater::Limits limits = test_limits(config);
    const auto clock = std::make_shared<VirtualClock>();
    const bool virtual_clock = config.value("virtual_clock", false);
    if (virtual_clock) {
        limits.clock.now = [clock] { return clock->start + clock->passed; };
        limits.clock.sleep = [clock](std::chrono::milliseconds step) { clock->passed += step; };
    }
    updater::Updater program(limits, keys);
    const int code = program.run(args);
    if (virtual_clock)
        std::fprintf(stderr, "updater-test: virtual clock at %lld ms\n",
                     static_cast<long long>(clock->passed.count()));
    return code;
#else
    kavlo::updater::Updater program;
    return program.run(args);
#endif
}
