// A stand-in for kavlo.exe in the updater's tests, started by the installation's kavlo.exe script with
// the installation's folder in KAVLO_FAKE_ROOT. "fake.json" there says how it behaves:
// "self_check" 0, 91 or "sleep" for "--update-self-check"; "ack" true or false: whether a start with
// "--update-launch-token T" removes the lock with T. Every start appends a line to "fake-events.log" in
// the folder above the installation: what kind of start it was and the installation's meta/BUILD_INFO.json.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "backup/update_state.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void event(const fs::path& root, const std::string& what) {
    std::string build = read_text(root / "meta" / "BUILD_INFO.json");
    while (!build.empty() && (build.back() == '\n' || build.back() == '\r')) build.pop_back();
    std::ofstream(root.parent_path() / "fake-events.log", std::ios::app) << what << " " << build << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Started through the installation's kavlo.exe, a script that names the folder it stands in.
    const char* given = std::getenv("KAVLO_FAKE_ROOT");
    const fs::path root = given != nullptr && *given != '\0'
                              ? fs::path(given)
                              : kavlo::platform::executable_path().parent_path();
    nlohmann::json config = nlohmann::json::object();
    const std::string text = read_text(root / "fake.json");
    if (!text.empty()) config = nlohmann::json::parse(text);
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--update-self-check") {
        event(root, "self-check");
        const nlohmann::json answer = config.value("self_check", nlohmann::json(0));
        if (answer.is_string()) {
            // Runs past any limit the tests give the updater; the updater kills it.
            std::this_thread::sleep_for(std::chrono::minutes(10));
            return 0;
        }
        return answer.get<int>();
    }
    if (first == "--update-launch-token" && argc > 2) {
        event(root, std::string("token ") + argv[2]);
        if (config.value("ack", true)) kavlo::backup::remove_lock(root, std::string(argv[2]));
        return 0;
    }
    event(root, "plain");
    return 0;
}
