// The alert sounds as files: the file of each identifier and the playing time of a WAV clip, read
// from the shipped clips and from hand-made headers that writers produce.

#include "radio/alert_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using namespace std::chrono_literals;

namespace {

std::filesystem::path shipped(const char* name) {
    return std::filesystem::path(KAVLO_TEST_DATA).parent_path() / "assets" / "sounds" / name;
}

std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A RIFF WAVE of the given chunks (each "id" + body, padded to even length).
std::string wave(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }
std::string chunk(const std::string& id, const std::string& body) {
    return id + le32(body.size()) + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}
// "fmt " of 16-bit mono PCM at 8000 Hz: 16000 bytes a second.
std::string pcm_format() {
    return chunk("fmt ", std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
                             std::string("\x02\x00\x10\x00", 4));
}

}  // namespace

TEST(AlertSound, FileOfEachIdentifier) {
    EXPECT_EQ(radio::sound_file("terere"), "terere.wav");
    EXPECT_EQ(radio::sound_file("standard"), "standard.wav");
    EXPECT_EQ(radio::sound_file("unknown"), "standard.wav");
    for (const auto& [identifier, label] : radio::SOUNDS)
        EXPECT_TRUE(
            std::filesystem::is_regular_file(shipped(std::string(radio::sound_file(identifier)).c_str())))
            << identifier;
}

TEST(AlertSound, DurationOfTheShippedClips) {
    const auto standard = radio::wav_duration(shipped("standard.wav"));
    ASSERT_TRUE(standard.has_value());
    EXPECT_GT(*standard, 100ms);
    EXPECT_LT(*standard, 2s);
    EXPECT_EQ(radio::wav_duration(shipped("absent.wav")), std::nullopt);
}

TEST(AlertSound, DurationWalksTheChunks) {
    const kavlo::test::TempDir folder;
    const auto duration = [&](const std::string& bytes) {
        kavlo::test::spit(folder / "clip.wav", bytes);
        return radio::wav_duration(folder / "clip.wav");
    };
    EXPECT_EQ(duration(wave(pcm_format() + chunk("data", std::string(8000, '\0')))), 500ms);
    // A LIST chunk of odd length before the data, as some editors write it.
    EXPECT_EQ(duration(wave(pcm_format() + chunk("LIST", "INFOx") + chunk("data", std::string(16000, '\0')))),
              1000ms);
    EXPECT_EQ(duration(wave("")), std::nullopt);                                    // no chunk at all
    EXPECT_EQ(duration(wave(chunk("data", std::string(16, '\0')))), std::nullopt);  // data before its format
    EXPECT_EQ(duration("RIFX" + le32(4) + "WAVE"), std::nullopt);                   // not little-endian RIFF
    EXPECT_EQ(duration(wave(chunk("fmt ", "short") + chunk("data", ""))), std::nullopt);  // format too short
}
