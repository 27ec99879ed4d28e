// KavloUpdater: started by the application's update hand-off from a temporary copy, never by the user.
// The test build (KAVLO_UPDATER_TEST_KEY) also trusts one key made for the tests and takes shorter waits
// and a rename fault from "updater-test.json" in the folder above its temporary folder; the shipped
// program has neither.

#include <string>
#include <vector>

#include "updater/updater.h"

#ifdef KAVLO_UPDATER_TEST_KEY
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
    updater::Updater program(test_limits(config), keys);
#else
    kavlo::updater::Updater program;
#endif
    return program.run(args);
}
