/*
 * Builds a serial backend whose ports log their calls as text into one shared recorder and imitate
 * a radio that answers a frequency poll. The factory's lambdas share ownership of the recorder, so
 * all ports made from one backend append to the same log and obey the same switches. A port is
 * configured before it is opened or written, since its stored name and speed decide whether
 * opening throws and whether a poll is answered. An answered poll queues its reply in that port's
 * own buffer, which reading drains.
 */
#include "tests/radio/manager/recording_port.h"

#include <stdexcept>

#include "radio/civ_frames.h"

namespace kavlo::test {

void PortRecorder::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> PortRecorder::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> PortRecorder::configured() const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
        // The prefix is 10 characters long, so "configure COM8@19200 r50 w50" yields "COM8@19200
        // r50 w50".
        if (call.starts_with("configure ")) out.push_back(call.substr(10));
    }
    return out;
}

namespace {

class RecordingPort final : public radio::SerialPort {
  public:
    explicit RecordingPort(std::shared_ptr<PortRecorder> recorder) : recorder_(std::move(recorder)) {}

    void configure(const radio::PortSettings& settings) override {
        settings_ = settings;
        recorder_->add("configure " + settings.name + "@" + std::to_string(settings.baud) + " r" +
                       std::to_string(settings.read_timeout.count()) + " w" +
                       std::to_string(settings.write_timeout.count()));
    }
    bool set_dtr(bool high) override {
        recorder_->add(high ? "dtr high" : "dtr low");
        // The attempt is logged even when refused; success needs both an open port and the
        // recorder's switch.
        return open_ && recorder_->modem_lines;
    }
    bool set_rts(bool high) override {
        recorder_->add(high ? "rts high" : "rts low");
        return open_ && recorder_->modem_lines;
    }
    void open() override {
        recorder_->add("open");
        // Throwing before the flag is set leaves the port closed: "open" is in the log, but a
        // later write throws and close logs nothing.
        if (settings_.name == recorder_->missing) throw std::runtime_error("デバイスがありません");
        open_ = true;
    }
    std::size_t bytes_waiting() override { return pending_.size(); }
    std::string read(std::size_t max) override {
        // A request larger than the buffer returns what is there, and an empty buffer returns an
        // empty string at once, without waiting for the read timeout.
        std::string out = pending_.substr(0, max);
        pending_.erase(0, max);
        return out;
    }
    void write(std::string_view data) override {
        if (!open_) throw std::runtime_error("not open");
        // Data other than the poll is dropped without being logged or counted.
        if (data != radio::civ_poll(0x94)) return;
        ++recorder_->polls;
        // The reply carries the frequency as digit pairs, lowest first: 00 40 07 14 00 reads
        // backwards as 0014074000. Its explicit length of 11 is needed because the literal
        // contains zero bytes, where the string would otherwise end.
        if (recorder_->silent || !recorder_->answering.contains({settings_.name, settings_.baud})) return;
        // 14,074,000 Hz from radio 94 to E0.
        pending_ += std::string("\xFE\xFE\xE0\x94\x03\x00\x40\x07\x14\x00\xFD", 11);
    }
    void discard_input() override { recorder_->add("discard"); }
    void close() noexcept override {
        if (open_) recorder_->add("close");
        open_ = false;
    }

  private:
    std::shared_ptr<PortRecorder> recorder_;
    radio::PortSettings settings_;
    bool open_ = false;
    std::string pending_;
};

}  // namespace

radio::SerialBackend recording_backend(const std::shared_ptr<PortRecorder>& recorder) {
    radio::SerialBackend backend;
    backend.name = "Recording";
    // The names are read at each listing, so a test can change them after the backend is built.
    backend.list = [recorder] {
        std::vector<radio::PortInfo> ports;
        for (const std::string& name : recorder->listed) ports.push_back({name, ""});
        return ports;
    };
    backend.make = [recorder] { return std::unique_ptr<radio::SerialPort>(new RecordingPort(recorder)); };
    return backend;
}

}  // namespace kavlo::test
