#pragma once
// A serial library for the radio manager's tests whose ports record every call and answer the
// frequency poll only on chosen (port, speed) pairs. Ports refuse the control-line calls, as a
// pseudo-terminal does, unless told to take them.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "radio/serial_port.h"

namespace kavlo::test {

struct PortRecorder {
    std::vector<std::string> listed;
    std::set<std::pair<std::string, int>> answering;
    // Opening this name fails with "デバイスがありません".
    std::string missing;
    // Frequency polls written to any port, answered or not; while `silent`, none is answered.
    std::atomic<int> polls{0};
    std::atomic<bool> silent{false};
    // Ports take the control-line calls once open, as a real serial port does (refused otherwise).
    bool modem_lines = false;

    void add(std::string call);
    std::vector<std::string> calls() const;
    // The "configure" calls only: "{name}@{speed} r{read ms} w{write ms}".
    std::vector<std::string> configured() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

radio::SerialBackend recording_backend(const std::shared_ptr<PortRecorder>& recorder);

}  // namespace kavlo::test
