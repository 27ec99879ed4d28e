/*
 * Names the clip file of a sound identifier and works out a clip's playing time from its RIFF
 * chunk headers, without reading the samples.
 */
#include "radio/alert_sound.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace kavlo::radio {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::uint32_t le32(const char* p) {
    // Through unsigned char first, since a negative char would be sign-extended into the higher
    // bytes. The bytes 44 AC 00 00 (hex) give 44100.
    const auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

}  // namespace

std::string_view sound_file(std::string_view identifier) {
    return identifier == "terere" ? "terere.wav" : "standard.wav";
}

std::optional<milliseconds> wav_duration(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    char header[12];
    if (!in.read(header, 12) || std::string_view(header, 4) != "RIFF" ||
        std::string_view(header + 8, 4) != "WAVE")
        return std::nullopt;
    std::uint32_t byte_rate = 0;
    // Chunks are walked, not assumed at fixed places: writers put LIST and fact chunks in between.
    for (int chunks = 0; chunks < 64; ++chunks) {
        char chunk[8];
        if (!in.read(chunk, 8)) return std::nullopt;
        // The size excludes this 8-byte chunk header and the pad byte that follows an odd-sized
        // body.
        const std::uint32_t size = le32(chunk + 4);
        const std::string_view id(chunk, 4);
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            std::vector<char> body(size);
            if (!in.read(body.data(), size)) return std::nullopt;
            // Bytes 8 to 11 of the format body hold the average bytes per second; the size check
            // above guarantees that they exist.
            byte_rate = le32(body.data() + 8);
            if (size % 2 != 0) in.ignore(1);
        } else if (id == "data") {
            // The format chunk has to come before the data, or there is no rate to divide by.
            if (byte_rate == 0) return std::nullopt;
            // Widened to 64 bits before multiplying: 176400 bytes at 88200 bytes per second give
            // 2000 ms.
            return milliseconds(static_cast<std::int64_t>(size) * 1000 / byte_rate);
        } else {
            in.ignore(static_cast<std::streamsize>(size) + (size % 2));
        }
    }
    return std::nullopt;
}

}  // namespace kavlo::radio
