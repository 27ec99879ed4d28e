#pragma once
// The updater's test harness: a fake old installation in a temporary parent folder, the next version's
// program tree and its signed package, and runs of the real hand-off (kavlo-tool update-launch) with the
// test build of KavloUpdater, every process reaped (this process is the subreaper of what they start).

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kavlo::updater::testing {

namespace fs = std::filesystem;

// Relative path to the SHA-256 of each file ("dir" for a folder, "link:…" for a link).
using Digests = std::map<std::string, std::string>;
Digests tree_digest(const fs::path& folder, const std::set<std::string>& skip_top = {});

inline const std::set<std::string> USER_FOLDERS = {"config", "logbook", "logbook_flr", "bak", "output"};

struct UpdateRun {
    int tool_exit = -1;
    int updater_exit = -1;  // -1 when it was not seen or was killed
    int updater_signal = 0;
    std::string out;  // standard output of the tool, the updater and what they started
    std::string err;
    fs::path session;
    std::string token;
};

// Hooks of a run: `before_updater_runs` sees the updater's pid while it still waits for the tool (the
// tool has ended but is not yet reaped); `after_updater` runs once the updater has been reaped.
struct RunHooks {
    std::function<void(long updater_pid)> before_updater_runs;
    std::function<void()> after_updater;
};

class Installation {
  public:
    Installation();
    ~Installation();

    fs::path parent;  // the folder that holds the installation
    fs::path root;    // the installation (data root) "Kavlo"
    fs::path tmp;     // TMPDIR of the runs, where the hand-off's temporary folder goes

    // fake.json beside kavlo.exe; updater-test.json for the test build of the updater.
    void fake(const nlohmann::json& config) const;
    void updater_config(const nlohmann::json& config) const;

    // The next version's program tree (kavlo.exe being the fake with other trailing bytes).
    fs::path new_tree() const { return parent / "new"; }
    // Packs new_tree() as version `version` (with USER_GUIDE.txt as remove root) and signs it unless
    // `sign` is false. Returns the ZIP.
    fs::path package(const std::string& version, bool sign = true) const;

    Digests program() const { return tree_digest(root, user_and_config()); }
    Digests user_data() const;
    // The new tree's files as the package installs them (both programs executable), and the installed
    // program without the package's manifest and signature.
    Digests new_program() const;
    Digests installed_program() const;

    // kavlo-tool update-launch ROOT ZIP 1.22 MODE, then every process reaped.
    UpdateRun launch(const fs::path& zip, const std::string& mode = "upgrade",
                     const RunHooks& hooks = {}) const;
    // The updater copy at `updater` run directly with `args`, reaped likewise.
    UpdateRun run_updater(const fs::path& updater, const std::vector<std::string>& args,
                          const RunHooks& hooks = {}) const;

    std::vector<std::string> events() const;
    // Entries of the parent whose names begin with `prefix`.
    std::vector<fs::path> beside(const std::string& prefix) const;

  private:
    static std::set<std::string> user_and_config();
    UpdateRun spawn(const std::vector<std::string>& argv, const RunHooks& hooks) const;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

}  // namespace kavlo::updater::testing
