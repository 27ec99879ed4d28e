#include "radio/civ_frames.h"

namespace kavlo::radio {

namespace {

const std::string PREAMBLE{static_cast<char>(CIV_PREAMBLE), static_cast<char>(CIV_PREAMBLE)};

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

}  // namespace

std::string civ_poll(std::uint8_t radio, std::uint8_t own) {
    return {
        static_cast<char>(CIV_PREAMBLE), static_cast<char>(CIV_PREAMBLE),       static_cast<char>(radio),
        static_cast<char>(own),          static_cast<char>(CIV_READ_FREQUENCY), static_cast<char>(CIV_END)};
}

std::optional<double> parse_civ_frequency(std::string_view frame) {
    if (frame.size() < 11 || byte_at(frame, 0) != CIV_PREAMBLE || byte_at(frame, 1) != CIV_PREAMBLE ||
        byte_at(frame, frame.size() - 1) != CIV_END) {
        return std::nullopt;
    }
    const unsigned char command = byte_at(frame, 4);
    if (command != 0x00 && command != 0x03 && command != 0x05) return std::nullopt;
    double hz = 0;
    double scale = 1;
    for (std::size_t i = 0; i < 5; ++i) {
        const unsigned char value = byte_at(frame, 5 + i);
        const unsigned low = value & 0x0F;
        const unsigned high = value >> 4;
        if (low > 9 || high > 9) return std::nullopt;
        hz += low * scale + high * scale * 10;
        scale *= 100;
    }
    return hz;
}

CivStream::Received CivStream::feed(std::string_view bytes) {
    Received out;
    buffer_.append(bytes);
    while (!buffer_.empty()) {
        const std::size_t start = buffer_.find(PREAMBLE);
        if (start == std::string::npos) {
            // A lone FE at the end may be the first half of the next preamble: it waits for the next read.
            const bool keep_last = byte_at(buffer_, buffer_.size() - 1) == CIV_PREAMBLE;
            const std::size_t cut = buffer_.size() - (keep_last ? 1 : 0);
            if (cut > 0) out.raw.push_back(buffer_.substr(0, cut));
            buffer_.erase(0, cut);
            break;
        }
        if (start > 0) {
            out.raw.push_back(buffer_.substr(0, start));
            buffer_.erase(0, start);
        }
        // A frame is FE FE and then the addresses: in a longer run of FE (a radio that sends an extra
        // one, or noise before a frame) the last two are the preamble and the rest is outside any frame.
        std::size_t run = 2;
        while (run < buffer_.size() && byte_at(buffer_, run) == CIV_PREAMBLE) ++run;
        if (run > 2) {
            out.raw.push_back(buffer_.substr(0, run - 2));
            buffer_.erase(0, run - 2);
        }
        const std::size_t end = buffer_.find(static_cast<char>(CIV_END), 2);
        if (end == std::string::npos) {
            if (buffer_.size() <= CIV_MAX_PENDING) break;
            // No FD in sight: let go of everything before the next preamble (or all of it), so that the
            // buffer stays bounded and a real frame after the noise is still found.
            const std::size_t next = buffer_.find(PREAMBLE, 1);
            std::size_t cut = next;
            if (next == std::string::npos) {
                cut = buffer_.size() - (byte_at(buffer_, buffer_.size() - 1) == CIV_PREAMBLE ? 1 : 0);
            }
            out.raw.push_back(buffer_.substr(0, cut));
            buffer_.erase(0, cut);
            continue;
        }
        out.frames.push_back(buffer_.substr(0, end + 1));
        buffer_.erase(0, end + 1);
    }
    return out;
}

}  // namespace kavlo::radio
