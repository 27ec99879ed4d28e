#pragma once
// The serial port as the radio link uses it: a small interface in front of the serial library, so that
// the CI-V reader runs against Qt SerialPort in the program and against recording or pseudo-terminal
// ports in tests. A port is made, used and closed on one thread (the radio worker's).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::radio {

struct PortSettings {
    std::string name;
    int baud = 0;
    // 0: a read returns at once with what is waiting.
    std::chrono::milliseconds read_timeout{0};
    std::chrono::milliseconds write_timeout{1000};
};

// Failures throw std::runtime_error with the library's text; close() never fails.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // Name, speed, time-outs; 8 data bits, no parity, one stop bit, no flow control of any kind.
    virtual void configure(const PortSettings& settings) = 0;
    // The control lines. Before open the level is remembered and applied as the port opens. False when
    // the device refuses the call (a pseudo-terminal has no modem lines); that is never a failure.
    virtual bool set_dtr(bool high) = 0;
    virtual bool set_rts(bool high) = 0;
    virtual void open() = 0;
    virtual std::size_t bytes_waiting() = 0;
    // At most `max` bytes, without waiting longer than the read time-out.
    virtual std::string read(std::size_t max) = 0;
    // All of `data` within the write time-out.
    virtual void write(std::string_view data) = 0;
    virtual void discard_input() = 0;
    virtual void close() noexcept = 0;
};

struct PortInfo {
    std::string name;
    std::string description;
};

// The serial library: its name (for the message when it is missing), the ports it lists and a maker
// of ports. An empty `make` stands for a library that cannot be loaded.
struct SerialBackend {
    std::string name;
    std::function<std::vector<PortInfo>()> list;
    std::function<std::unique_ptr<SerialPort>()> make;
};

// Qt SerialPort. Its listing leaves out pseudo-terminals; they open by their device path.
SerialBackend qt_serial_backend();

}  // namespace kavlo::radio
