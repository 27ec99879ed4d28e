#pragma once
// A serial library for widget tests of the radio link: every port answers each frequency poll to radio
// 94 with one frequency frame of 7,074,000 Hz. Header-only, so that any test program linking the radio
// logic can use it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "radio/civ_frames.h"
#include "radio/serial_port.h"

namespace kavlo::test {

class AnsweringPort final : public radio::SerialPort {
  public:
    void configure(const radio::PortSettings&) override {}
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    void open() override {}
    std::size_t bytes_waiting() override { return pending_.size(); }
    std::string read(std::size_t max) override {
        std::string out = pending_.substr(0, max);
        pending_.erase(0, max);
        return out;
    }
    void write(std::string_view data) override {
        if (data == radio::civ_poll(0x94))
            pending_ += std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x07\x00\xFD", 11);
    }
    void discard_input() override {}
    void close() noexcept override {}

  private:
    std::string pending_;
};

inline radio::SerialBackend answering_backend() {
    radio::SerialBackend backend;
    backend.name = "Answering";
    backend.list = [] { return std::vector<radio::PortInfo>{}; };
    backend.make = [] { return std::unique_ptr<radio::SerialPort>(std::make_unique<AnsweringPort>()); };
    return backend;
}

}  // namespace kavlo::test
