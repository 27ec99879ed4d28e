#pragma once
// Icom CI-V frames: FE FE, destination, source, command, data, FD. The stream cutter separates frames
// from the bytes between them (a longer run of FE resynchronises on its last two); the decoder reads the
// frequency of the frames that carry one (command 00 transceive broadcast, 03 read answer, 05 set frequency)
// from five BCD bytes, least significant first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::radio {

inline constexpr unsigned char CIV_PREAMBLE = 0xFE;
inline constexpr unsigned char CIV_END = 0xFD;
inline constexpr std::uint8_t CIV_OWN_ADDRESS = 0xE0;
// Our address while the relay runs: the radio's answers to it are ours and are not relayed.
inline constexpr std::uint8_t CIV_RELAY_ADDRESS = 0xE1;
inline constexpr unsigned char CIV_READ_FREQUENCY = 0x03;

// An incomplete frame longer than this is noise on a line that never sends FD: it leaves the buffer as
// bytes outside any frame. Frequency frames are 11 bytes; the longest frames of the radios are far
// below this.
inline constexpr std::size_t CIV_MAX_PENDING = 64;

// FE FE, radio, own, 03, FD.
std::string civ_poll(std::uint8_t radio, std::uint8_t own = CIV_OWN_ADDRESS);

// The frequency in Hz of a frequency frame; none for any other frame or a digit above 9.
std::optional<double> parse_civ_frequency(std::string_view frame);

class CivStream {
  public:
    struct Received {
        std::vector<std::string> raw;     // bytes outside any frame, in arrival order
        std::vector<std::string> frames;  // complete frames, in arrival order
    };
    Received feed(std::string_view bytes);
    // Bytes held back: an incomplete frame, or a lone FE at the end that may begin one.
    std::size_t pending() const { return buffer_.size(); }

  private:
    std::string buffer_;
};

}  // namespace kavlo::radio
