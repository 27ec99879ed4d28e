#pragma once
// One run of kavlo-tool as a user's script starts it: a shell command line, its wall time, and its peak
// resident memory and processor time read from /usr/bin/time when that is there.

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace kavlo::bench {

struct TimedToolRun {
    int exit_code = 0;
    std::string err;
    double seconds = 0;
    double peak_bytes = 0;   // 0 when not measured
    double cpu_seconds = 0;  // user + system; 0 when not measured
};

// The program measured: this build's (`built`), or another named by KAVLO_BENCH_TOOL (a build of an
// earlier head, for figures before and after a change in one run).
inline std::string bench_tool(const char* built) {
    const char* other = std::getenv("KAVLO_BENCH_TOOL");
    return other ? other : built;
}

// `command` is run by /bin/sh after "exec", under /usr/bin/time when `timed`.
inline TimedToolRun run_timed_tool(const std::string& command, bool timed) {
    const std::string line =
        std::string("exec ") + (timed ? "/usr/bin/time -f 'peak_kb=%M cpu=%U+%S' " : "") + command;
    const auto start = std::chrono::steady_clock::now();
    const auto r = kavlo::platform::run_process({"/bin/sh", "-c", line}, {}, std::chrono::minutes(10));
    TimedToolRun out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.exit_code = r.exit_code;
    out.err = r.err;
    if (const std::size_t at = r.err.rfind("peak_kb="); at != std::string::npos)
        out.peak_bytes = std::stod(r.err.substr(at + 8)) * 1024;
    if (const std::size_t at = r.err.rfind("cpu="); at != std::string::npos) {
        const std::size_t plus = r.err.find('+', at);
        out.cpu_seconds = std::stod(r.err.substr(at + 4)) + std::stod(r.err.substr(plus + 1));
    }
    return out;
}

}  // namespace kavlo::bench
