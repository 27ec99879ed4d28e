/*
 * Builds a throwaway old installation and the next version's tree, packs that tree into an update
 * ZIP, and runs the hand-off as child processes whose exits and output it records. The constructor
 * writes both trees; package() then reads the new one, and launch() and run_updater() both end in
 * spawn(), which returns once this process has no children left. Tests take digests of the folders
 * before and after a run and compare them. Packages and copied programs are cached in static
 * folders shared by all installations of the process, so a cached ZIP stands for every
 * installation's new tree.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "backup/update_package.h"
#include "backup/update_state.h"
#include "platform/process.h"
#include "tests/store/support/child_process.h"

extern char** environ;

namespace kavlo::updater::testing {

// A file that cannot be opened reads as an empty string, just like an empty file; callers use this
// for a log, lock or /proc entry that may be absent.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes have left its
    // buffer before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Digests tree_digest(const fs::path& folder, const std::set<std::string>& skip_top) {
    Digests out;
    std::error_code error;
    // A missing folder gives an empty map instead of an exception, so a folder that vanished shows
    // up as a difference in the comparison.
    if (!fs::exists(folder, error)) return out;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        if (it.depth() == 0 && skip_top.count(relative)) {
            // Names are matched at depth 0 only, so without this the contents of a skipped folder
            // would still be listed from depth 1 on.
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        // Links are tested first because is_directory() follows them. The iterator does not
        // descend into linked folders, so a link stays one entry.
        if (it->is_symlink()) {
            out[relative] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[relative] = "dir";
        } else {
            struct stat st {};
            ::stat(it->path().c_str(), &st);
            // The owner's execute bit is part of the value: an executable file gives its 64 hex
            // digits and then " x". A lost permission therefore counts as a change, and "?" stands
            // in when the file cannot be hashed.
            out[relative] = backup::file_sha256(it->path()).value_or("?") + ((st.st_mode & 0100) ? " x" : "");
        }
    }
    return out;
}

namespace {

// A folder of this process's own, removed at its end.
struct MadeOnce {
    fs::path folder;
    explicit MadeOnce(const char* prefix) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        // mkdtemp() replaces the X's inside the buffer itself, which is why the pattern is a
        // writable string.
        folder = ::mkdtemp(pattern.data());
    }
    ~MadeOnce() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

fs::path copy_program(const fs::path& from, const fs::path& to, const std::string& trailer) {
    // The installations of one process start from the same few programs (megabytes each under the
    // sanitizers): each is made once with its trailer, and copied by the file system after that.
    static const MadeOnce programs("kavlo-updater-programs");
    static std::map<std::pair<std::string, std::string>, fs::path> made;
    // operator[] inserts an empty path for a new pair of source and trailer, so empty means "not
    // made yet".
    fs::path& program = made[{from.string(), trailer}];
    if (program.empty()) {
        // The new entry is already counted here, so the first program is stored as "1" and the
        // second as "2".
        program = programs.folder / std::to_string(made.size());
        write_file(program, read_file(from) + trailer);
    }
    fs::create_directories(to.parent_path());
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    // write_file() sets no execute bits and copy_file() carries the stored file's mode over, so
    // the copy has to be made executable here.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    return to;
}

// The fake kavlo.exe of an installation: a small script that starts the fake built for the tests,
// telling it the folder it stands in, with `trailer` after it (the bytes that tell the old program from
// the new one). Not a copy of the fake: under the sanitizers it weighs some 90 MB, which every kill
// point would hash, pack and unpack several times over.
fs::path fake_program(const fs::path& to, const std::string& trailer) {
    std::string script = "#!/bin/sh\nKAVLO_FAKE_ROOT=\"${0%/*}\" exec '";
    script += KAVLO_FAKE_KAVLO;
    script += "' \"$@\"\n";
    write_file(to, script + trailer);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    return to;
}

std::string comm_of(long pid) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

Installation::Installation() {
    // Orphans are then handed to this process instead of init, so spawn() can wait for an updater
    // that outlives the tool. The setting belongs to the process, hence one call for all
    // installations.
    static const bool subreaper = (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    EXPECT_TRUE(subreaper);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    char pattern[] = "/tmp/kavlo-updater-XXXXXX";
    parent = fs::path(::mkdtemp(pattern));
    root = parent / "Kavlo";
    tmp = parent / "tmp";
    fs::create_directories(tmp);

    fake_program(root / "kavlo.exe", "\nold program 1.22\n");
    copy_program(KAVLO_TEST_UPDATER, root / "exec" / "KavloUpdater.exe", "");
    write_file(root / "_internal" / "runtime.bin", std::string(5000, 'o'));
    // Absent from the new tree, as is USER_GUIDE.txt below: installed_program() equals
    // new_program() only if an update removes both.
    write_file(root / "_internal" / "sub" / "old_only.txt", "old only");
    write_file(root / "meta" / "BUILD_INFO.json", "{\"build\": \"1.22\"}");
    write_file(root / "docs" / "guide.txt", "old guide");
    write_file(root / "USER_GUIDE.txt", "retired guide");
    write_file(root / "config" / "conf.cfg", "{\"call\": \"JA1ABC\"}");
    write_file(root / "logbook" / "JA1ABC_2026.txt",
               "\xEF\xBB\xBF"
               "2026-01-02,10:00,7,CW,JA1XYZ,599,599\n");
    write_file(root / "logbook" / "JA1ABC_2025.txt",
               "\xEF\xBB\xBF"
               "2025-05-05,12:00,430,FM,JR2AAA,59,59\n");
    write_file(root / "logbook_flr" / "free.txt", "free radio");
    write_file(root / "bak" / "JA1ABC_2026.txt.bak", "backup");
    write_file(root / "output" / "contest" / "entry.txt", "entry");
    fake(nlohmann::json::object());

    const fs::path next = new_tree();
    fake_program(next / "kavlo.exe", "\nnew program 1.23\n");
    write_file(next / "exec" / "KavloUpdater.exe", "new updater 1.23");
    // Large enough to be staged in several writes: the kill sweep cuts such a file after its first.
    write_file(next / "_internal" / "runtime.bin", std::string(300000, 'n'));
    write_file(next / "_internal" / "new_only" / "lib.txt", "new only");
    write_file(next / "meta" / "BUILD_INFO.json", "{\"build\": \"1.23\"}");
    write_file(next / "docs" / "guide.txt", "new guide");
    write_file(next / "docs" / "使い方.txt", "新しい使い方");
}

Installation::~Installation() {
    std::error_code ignored;
    // After a failed test the whole parent folder stays on disk, with the trees and the output of
    // the last run.
    if (!::testing::Test::HasFailure()) fs::remove_all(parent, ignored);
}

void Installation::fake(const nlohmann::json& config) const { write_file(root / "fake.json", config.dump()); }

void Installation::updater_config(const nlohmann::json& config) const {
    write_file(tmp / "updater-test.json", config.dump());
}

std::set<std::string> Installation::user_and_config() {
    std::set<std::string> skip = USER_FOLDERS;
    // fake.json lies in the root among the program files; skipping it lets a test change the
    // fake's settings without changing program().
    skip.insert("fake.json");
    return skip;
}

Digests Installation::new_program() const {
    Digests out = tree_digest(new_tree());
    // The constructor writes this file without an execute bit, while the installed one has it;
    // kavlo.exe already carries its " x" from fake_program().
    out["exec/KavloUpdater.exe"] += " x";
    return out;
}

Digests Installation::installed_program() const {
    Digests out = program();
    // The new tree has neither of these two files, so they would spoil a comparison with
    // new_program(). Erasing an absent key does nothing.
    out.erase("meta/versionup.json");
    out.erase("meta/versionup.json.sig");
    return out;
}

Digests Installation::user_data() const {
    Digests out;
    // Keys get their folder back in front, as in "logbook/JA1ABC_2026.txt", so equal names in two
    // folders stay apart. The folder itself has no entry: an empty one and a missing one look
    // alike.
    for (const std::string& folder : USER_FOLDERS)
        for (const auto& [path, digest] : tree_digest(root / folder)) out[folder + "/" + path] = digest;
    // The update lock is the protocol's, not the user's.
    out.erase("bak/.kavlo-update-active.json");
    return out;
}

fs::path Installation::package(const std::string& version, bool sign) const {
    // The new tree is the same in every installation of this process: its packages are made once.
    static const MadeOnce cache("kavlo-updater-packages");
    const fs::path& folder = cache.folder;
    const fs::path made_zip = folder / ((sign ? "signed-" : "unsigned-") + version + ".zip");
    if (fs::exists(made_zip)) return made_zip;
    // Signing takes the unsigned ZIP as its input, so that one is built in either case and stays
    // in the cache for a later call with `sign` false.
    const fs::path unsigned_zip = folder / ("unsigned-" + version + ".zip");
    std::error_code ignored;
    fs::remove(unsigned_zip, ignored);
    const auto made = platform::run_process({kavlo::test::python3(), KAVLO_MAKE_PACKAGE, new_tree().string(),
                                             unsigned_zip.string(), version, "--remove", "USER_GUIDE.txt"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    if (!sign) return unsigned_zip;
    const fs::path signed_zip = folder / ("signed-" + version + ".zip");
    fs::remove(signed_zip, ignored);
    const auto signed_run = platform::run_process(
        {KAVLO_TOOL_PATH, "sign-package", KAVLO_UPDATER_KEY, unsigned_zip.string(), signed_zip.string()});
    EXPECT_EQ(signed_run.exit_code, 0) << signed_run.err;
    return signed_zip;
}

UpdateRun Installation::launch(const fs::path& zip, const std::string& mode, const RunHooks& hooks) const {
    return spawn({KAVLO_TOOL_PATH, "update-launch", root.string(), zip.string(), "1.22", mode}, hooks);
}

UpdateRun Installation::run_updater(const fs::path& updater, const std::vector<std::string>& args,
                                    const RunHooks& hooks) const {
    std::vector<std::string> argv{updater.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, hooks);
}

UpdateRun Installation::spawn(const std::vector<std::string>& argv, const RunHooks& hooks) const {
    const fs::path out_file = parent / "run.out";
    const fs::path err_file = parent / "run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    // The inherited TMPDIR is dropped before the new one is added, so the child finds a single
    // value.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    // These pointers lead into the strings of `env`, which must not grow or change from here until
    // the spawn.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t first = 0;
    const int rc = ::posix_spawn(&first, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    UpdateRun run;
    EXPECT_EQ(rc, 0);
    if (rc != 0) return run;
    // The whole path in argv[0] is searched, so the tool's own path must not contain this name.
    const bool first_is_updater = argv[0].find("KavloUpdater") != std::string::npos;
    bool hooked = false;
    // Every child and orphan comes back to this process: each is looked at (its name read while it is
    // a zombie) and then reaped, until none is left.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the process a zombie, which keeps its /proc entry readable. P_ALL takes
        // any child of this process, so a helper started by a hook is reaped here too.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing left
        }
        const long pid = info.si_pid;
        const std::string comm = comm_of(pid);
        if (pid == first && !first_is_updater && !hooked) {
            hooked = true;
            // The tool has ended, but while it is not reaped the updater still waits for it.
            const std::string session_path = read_file(out_file).substr(0, read_file(out_file).find('\n'));
            run.session = session_path;
            // With exceptions off, a missing or broken file parses to a discarded value, which is
            // no object, and the token stays empty.
            const auto session = nlohmann::json::parse(read_file(run.session), nullptr, false);
            if (session.is_object()) run.token = session.value("token", "");
            if (hooks.before_updater_runs) {
                const auto lock = backup::read_lock(root);
                // The hook gets 0 when there is no lock or the lock holds no pid.
                hooks.before_updater_runs(lock ? lock->value("updater_pid", 0L) : 0L);
            }
        }
        // For the tool, this reaping ends the updater's wait, so the hook above has to run before
        // it.
        int status = 0;
        ::waitpid(static_cast<pid_t>(pid), &status, 0);
        // The kernel cuts this name to 15 characters, so "KavloUpdater.exe" reads
        // "KavloUpdater.ex"; hence the comparison by prefix.
        const bool is_updater = (pid == first && first_is_updater) || comm.rfind("KavloUpdater", 0) == 0;
        if (pid == first && !first_is_updater) run.tool_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (is_updater) {
            // A killed updater gives exit -1 and its signal, for example 9 for SIGKILL. If several
            // updaters ran, the values are those of the last one reaped.
            run.updater_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.updater_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            if (hooks.after_updater) hooks.after_updater();
        }
    }
    // Read only after the loop, when the processes that inherited these files have ended and their
    // output is complete.
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

std::vector<std::string> Installation::events() const {
    std::vector<std::string> out;
    // The log lies in the parent, outside the digested root. If nothing was logged the file is
    // missing and the list is empty.
    std::istringstream in(read_file(parent / "fake-events.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<fs::path> Installation::beside(const std::string& prefix) const {
    std::vector<fs::path> out;
    // Looks one level deep, and the order of the results is unspecified.
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    return out;
}

}  // namespace kavlo::updater::testing
