#pragma once
// A long-running child program that this process owns: started with its standard streams on the null
// device, ended politely (terminate, a bounded wait, then kill) and always reaped. POSIX and Windows
// forms; the object ends its child when it goes away, so no child outlives its owner's scope. A child
// never outlives the program either, even one killed outright: on Linux it is killed when the thread
// that started it ends (PR_SET_PDEATHSIG), so a child must be started by the thread that owns it; on
// Windows it runs in a job object of the program's that kills its processes when the program's last
// handle to it closes.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kavlo::platform {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends the child (as end() with no grace) when it still runs.
    ~ChildProcess();

    // Starts argv[0], which must be a path (no search of the program search path), with standard
    // input, output and error on the null device and no other inherited descriptor. Throws
    // std::system_error when it cannot be started.
    static ChildProcess start(const std::vector<std::string>& argv);

    // True while the child has not ended. Never blocks; reaps an ended child.
    bool running();
    // Waits at most `timeout` for the child to end; true when it has ended.
    bool wait_for(std::chrono::milliseconds timeout);
    // Asks the child to end (SIGTERM; TerminateProcess on Windows), waits at most `grace`, then kills
    // it and waits for it. Harmless on an ended or empty child.
    void end(std::chrono::milliseconds grace) noexcept;

    std::int64_t id() const { return id_; }
    bool valid() const { return id_ > 0; }

  private:
    std::int64_t id_ = 0;
    std::intptr_t handle_ = 0;  // the process handle on Windows
    bool ended_ = true;
};

// The first existing regular file called `name` in a folder of the program search path (PATH), as a
// full path, or empty.
std::string find_on_search_path(const std::string& name);

}  // namespace kavlo::platform
