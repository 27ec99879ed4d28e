// The CI-V frame cutter and the frequency decoder.
#include "radio/civ_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavlo::radio {
namespace {

// Built byte by byte because frames hold zero bytes, at which a std::string made from a plain
// literal would end.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(CivFrames, FrequencyDecoding) {
    struct Case {
        std::string frame;
        std::optional<double> hz;
    };
    // The five data bytes hold two decimal digits each, lowest pair first: 00 40 07 14 00 is read
    // backwards as 00 14 07 40 00, so 14,074,000 Hz. Commands 00, 03 and 05 carry a frequency
    // here. The refused rows have a digit above nine (1A), no data, command 04, and four data
    // bytes.
    const std::vector<Case> cases = {
        {bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}), 14'074'000},
        {bytes({0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x07, 0x00, 0xFD}), 7'074'000},
        {bytes({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x96, 0x12, 0xFD}), 1'296'000'000},
        // A sixth data byte is ignored.
        {bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0x99, 0xFD}), 14'074'000},
        {bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x1A, 0x07, 0x14, 0x00, 0xFD}), std::nullopt},
        {bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}), std::nullopt},
        {bytes({0xFE, 0xFE, 0xE0, 0x94, 0x04, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}), std::nullopt},
        {bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0xFD}), std::nullopt},
    };
    // Comparing optionals makes a refused frame differ from one decoded as some number.
    for (const Case& c : cases) EXPECT_EQ(parse_civ_frequency(c.frame), c.hz);
    EXPECT_EQ(civ_poll(0x94), bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
}

TEST(CivFrames, CutterSeparatesRawBytesAndWaitsForTheEndOfAFrame) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    CivStream stream;
    // One read holds two stray bytes, a whole frame and the first four bytes of the next, which
    // must stay inside the stream.
    CivStream::Received out = stream.feed(bytes({0x00, 0x11}) + frame + frame.substr(0, 4));
    EXPECT_EQ(out.raw, std::vector<std::string>{bytes({0x00, 0x11})});
    EXPECT_EQ(out.frames, std::vector<std::string>{frame});
    // Bytes 4 to 9 still lack the closing FD, so nothing may come out, neither as a frame nor as
    // raw bytes.
    out = stream.feed(frame.substr(4, 6));
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.raw.empty());
    // Index 10 is the FD alone; it completes the frame collected over three reads.
    out = stream.feed(frame.substr(10));
    EXPECT_EQ(out.frames, std::vector<std::string>{frame});
    EXPECT_EQ(stream.pending(), 0u);
}

TEST(CivFrames, ALoneFeAtTheEndOfAReadBeginsTheNextFrame) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    CivStream stream;
    // Only 42 comes out as raw. The FE is held back, since it may be the first half of a preamble.
    CivStream::Received out = stream.feed(bytes({0x42, 0xFE}));
    EXPECT_EQ(out.raw, std::vector<std::string>{bytes({0x42})});
    out = stream.feed(frame.substr(1));
    EXPECT_TRUE(out.raw.empty());
    EXPECT_EQ(out.frames, std::vector<std::string>{frame});
}

TEST(CivFrames, NoiseWithoutAnEndStaysBoundedAndAFrameAfterItIsFound) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    CivStream stream;
    std::size_t raw = 0;
    // The leading FE FE opens a frame that gets no FD, so the stream has to give up bytes as raw
    // to stay within CIV_MAX_PENDING.
    const std::string noise = bytes({0xFE, 0xFE}) + std::string(1000, '\x55');
    for (int i = 0; i < 10; ++i) {
        for (const std::string& piece : stream.feed(noise).raw) raw += piece.size();
        EXPECT_LE(stream.pending(), CIV_MAX_PENDING);
    }
    // Of the 10,020 bytes fed, each is either handed out or still pending: none is lost or counted
    // twice.
    EXPECT_EQ(raw + stream.pending(), 10 * noise.size());
    const CivStream::Received out = stream.feed(frame);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames.front(), frame);
}

TEST(CivFrames, ALongerRunOfFeResynchronisesOnTheLastTwo) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    struct Case {
        std::string name;
        std::vector<std::string> reads;
        std::string raw;  // all raw pieces, joined
    };
    // The last two FE belong to the frame and the earlier ones are raw. In the split case 11 FE
    // FE, FE and FE E0 make a run of four, which leaves 11 FE FE as raw.
    const std::vector<Case> cases = {
        {"one extra FE", {bytes({0xFE}) + frame}, bytes({0xFE})},
        {"three extra FE", {bytes({0xFE, 0xFE, 0xFE}) + frame}, bytes({0xFE, 0xFE, 0xFE})},
        {"the run split over reads",
         {bytes({0x11, 0xFE, 0xFE}), bytes({0xFE}), frame.substr(1)},
         bytes({0x11, 0xFE, 0xFE})},
        {"a run alone, then the frame",
         {bytes({0xFE, 0xFE, 0xFE, 0xFE}), frame.substr(2)},
         bytes({0xFE, 0xFE})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CivStream stream;
        std::vector<std::string> frames;
        // Joined over the reads, so the test does not depend on how the raw bytes are divided into
        // pieces.
        std::string raw;
        for (const std::string& read : c.reads) {
            const CivStream::Received out = stream.feed(read);
            frames.insert(frames.end(), out.frames.begin(), out.frames.end());
            for (const std::string& piece : out.raw) raw += piece;
        }
        EXPECT_EQ(frames, std::vector<std::string>{frame});
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(stream.pending(), 0u);
        EXPECT_EQ(parse_civ_frequency(frames.front()), 14'074'000);
    }
}

}  // namespace
}  // namespace kavlo::radio
