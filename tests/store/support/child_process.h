#pragma once
// Interactive child processes for the storage tests: a program or a forked function whose standard
// input the test writes, whose standard output it reads line by line as a handshake, and whose process
// group it can kill with SIGKILL. Every wait is bounded; nothing sleeps to synchronise.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::test {

// The interpreter of the tests' Python helpers: the system's /usr/bin/python3 where there is one, else
// "python3" as PATH finds it. A version manager's "python3" early on PATH can be a shell script that
// takes most of a second to start, paid again by every test that starts a helper.
const std::string& python3();

struct ChildResult {
    int exit_code = -1;  // -1 when ended by a signal or still running at the deadline
    int signal = 0;
    std::string out;  // standard output not yet read by read_line
    std::string err;
};

// Sanitizer settings for the child programs of a kill sweep, for as long as it lives: no leak check (a
// killed program never reaches it, and a traced one cannot run it) and no poisoned margins around
// global variables, whose set-up is most of a sanitizer build's start (the undefined-behaviour checker
// alone adds over a million such variables to kavlo-tool). Only children read it: this process read
// its own settings at its start. A sweep that measures one whole run to spread its kills over keeps it
// for that run too, so that the run it measures starts as fast as the ones it kills.
class KilledChildSanitizers {
  public:
    KilledChildSanitizers();
    ~KilledChildSanitizers();
    KilledChildSanitizers(const KilledChildSanitizers&) = delete;
    KilledChildSanitizers& operator=(const KilledChildSanitizers&) = delete;

    // "ASAN_OPTIONS=…" as strace -E takes it.
    static std::string assignment();

  private:
    std::optional<std::string> before_;
};

class Child {
  public:
    // Starts argv[0] (searched in PATH) in a process group of its own.
    static Child spawn(const std::vector<std::string>& argv);
    // Runs `body` in a forked copy of this process; `body` may write handshake lines to `notify`
    // (a file descriptor that is the child's standard output as the parent reads it).
    static Child fork(const std::function<void(int notify)>& body);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    int pid() const { return pid_; }
    void write(std::string_view text);
    void close_input();
    // The next line of standard output without its "\n"; nullopt at end of output or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // SIGKILL to the whole process group, then reaps the child.
    void kill_group();
    // Closes standard input, collects the rest of the output and the exit status; kills the group
    // after `timeout`.
    ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

  private:
    Child() = default;
    void drain(std::chrono::steady_clock::time_point deadline, bool until_eof);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    ChildResult result_;
};

}  // namespace kavlo::test
