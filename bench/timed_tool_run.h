#pragma once
// One run of kavlo-tool as a user's script starts it: a shell command line, its wall time, and its peak
// resident memory read from /usr/bin/time when that is there.

#include <chrono>
#include <string>

#include "platform/process.h"

namespace kavlo::bench {

struct TimedToolRun {
    int exit_code = 0;
    std::string err;
    double seconds = 0;
    double peak_bytes = 0;  // 0 when not measured
};

// `command` is run by /bin/sh after "exec", under /usr/bin/time when `timed`.
inline TimedToolRun run_timed_tool(const std::string& command, bool timed) {
    const std::string line = std::string("exec ") + (timed ? "/usr/bin/time -f peak_kb=%M " : "") + command;
    const auto start = std::chrono::steady_clock::now();
    const auto r = kavlo::platform::run_process({"/bin/sh", "-c", line}, {}, std::chrono::minutes(10));
    TimedToolRun out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.exit_code = r.exit_code;
    out.err = r.err;
    if (const std::size_t at = r.err.rfind("peak_kb="); at != std::string::npos)
        out.peak_bytes = std::stod(r.err.substr(at + 8)) * 1024;
    return out;
}

}  // namespace kavlo::bench
