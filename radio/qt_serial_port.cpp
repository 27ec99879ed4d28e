#include <QtSerialPort/QSerialPort>
#include <QtSerialPort/QSerialPortInfo>
#include <stdexcept>

#include "radio/serial_port.h"

namespace kavlo::radio {

namespace {

std::string utf8(const QString& value) { return value.toUtf8().toStdString(); }

class QtSerialPort final : public SerialPort {
  public:
    ~QtSerialPort() override { close(); }

    void configure(const PortSettings& settings) override { settings_ = settings; }

    bool set_dtr(bool high) override {
        dtr_ = high;
        return port_ == nullptr || accepted(port_->setDataTerminalReady(high));
    }

    bool set_rts(bool high) override {
        rts_ = high;
        return port_ == nullptr || accepted(port_->setRequestToSend(high));
    }

    void open() override {
        close();
        // Made here, on the worker's thread, so that its notifiers belong to that thread.
        auto port = std::make_unique<QSerialPort>();
        port->setPortName(QString::fromStdString(settings_.name));
        port->setBaudRate(settings_.baud);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        if (!port->open(QIODevice::ReadWrite)) throw std::runtime_error(utf8(port->errorString()));
        // The kernel may raise both lines as the device opens; they go down at once. A refusal (a
        // pseudo-terminal) leaves nothing to lower.
        port->setDataTerminalReady(dtr_);
        port->setRequestToSend(rts_);
        port->clearError();
        port_ = std::move(port);
    }

    std::size_t bytes_waiting() override {
        require_open();
        // Without an event loop the device is read into Qt's buffer only by a wait.
        port_->waitForReadyRead(0);
        fail_on_error();
        return static_cast<std::size_t>(port_->bytesAvailable());
    }

    std::string read(std::size_t max) override {
        require_open();
        if (port_->bytesAvailable() == 0 && settings_.read_timeout.count() > 0) {
            port_->waitForReadyRead(static_cast<int>(settings_.read_timeout.count()));
        }
        fail_on_error();
        const QByteArray data = port_->read(static_cast<qint64>(max));
        return std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }

    void write(std::string_view data) override {
        require_open();
        if (port_->write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) {
            fail_on_error();
            throw std::runtime_error(utf8(port_->errorString()));
        }
        const auto deadline = std::chrono::steady_clock::now() + settings_.write_timeout;
        while (port_->bytesToWrite() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("書き込みがタイムアウトしました。");
            port_->waitForBytesWritten(static_cast<int>(left.count()));
            fail_on_error();
        }
    }

    void discard_input() override {
        require_open();
        port_->clear(QSerialPort::Input);
    }

    void close() noexcept override {
        if (port_ == nullptr) return;
        port_->close();
        port_.reset();
    }

  private:
    // A refused line call leaves an error behind that is no failure of the port.
    bool accepted(bool done) {
        if (!done) port_->clearError();
        return done;
    }

    void require_open() const {
        if (port_ == nullptr) throw std::runtime_error("ポートが開いていません。");
    }

    // A time-out of a zero wait is no failure; an unplugged device or a read error is.
    void fail_on_error() {
        const QSerialPort::SerialPortError error = port_->error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
            port_->clearError();
            return;
        }
        throw std::runtime_error(utf8(port_->errorString()));
    }

    PortSettings settings_;
    bool dtr_ = false;
    bool rts_ = false;
    std::unique_ptr<QSerialPort> port_;
};

}  // namespace

SerialBackend qt_serial_backend() {
    SerialBackend backend;
    backend.name = "Qt SerialPort";
    backend.list = [] {
        std::vector<PortInfo> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            ports.push_back({utf8(info.portName()), utf8(info.description())});
        }
        return ports;
    };
    backend.make = [] { return std::unique_ptr<SerialPort>(std::make_unique<QtSerialPort>()); };
    return backend;
}

}  // namespace kavlo::radio
