// The radio tables and pure helpers, and the CI-V frame cutter and decoder.
#include "radio/radio_control.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "radio/civ_frames.h"

namespace kavlo::radio {
namespace {

using store::storage::Settings;

// Appends byte by byte, so a 0x00 inside a frame survives; a std::string made from a plain literal
// would stop there. The list holds unsigned because 0xFE in a list of char is a narrowing error
// where char is signed.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(RadioTables, AddressesAndNumbersAreDistinctAndProfilesFollowThem) {
    std::set<unsigned> addresses;
    // A set drops repeats, so the two sizes agree only while no two rows share an address. The
    // inference tested below goes from an address back to a single model and relies on that.
    for (const IcomModel& model : ICOM_MODELS) addresses.insert(model.address);
    EXPECT_EQ(addresses.size(), ICOM_MODELS.size());

    // The name is trimmed before the look-up. A listed model gives all three keys, the one it has
    // no use for as empty text, so that applying the profile also clears a stale value.
    EXPECT_EQ(radio_model_profile(" IC-705 "),
              Settings({{"method", "CI-V"}, {"civ_address", "A4"}, {"hamlib_model", ""}}));
    EXPECT_EQ(radio_model_profile("IC-735")["civ_address"], "04");
    EXPECT_EQ(radio_model_profile("FT-991 / FT-991A"),
              Settings({{"method", "Hamlib"}, {"civ_address", ""}, {"hamlib_model", "1035"}}));
    // The custom entries give the method alone. An address or number key here, even an empty one,
    // would overwrite what the user typed in.
    EXPECT_EQ(radio_model_profile(CUSTOM_ICOM), Settings({{"method", "CI-V"}}));
    EXPECT_EQ(radio_model_profile(CUSTOM_HAMLIB), Settings({{"method", "Hamlib"}}));
    EXPECT_TRUE(radio_model_profile("IC-9999").empty());
}

TEST(RadioTables, InferRadioModel) {
    struct Case {
        Settings settings;
        std::string model;
    };
    // A known saved name wins over the address; an unknown one is passed over, and with the radio
    // enabled the result is then IC-7300. While the radio is disabled, CI-V with address 94 and
    // port AUTO names no model, but address 94 with COM3 does. Hex case does not matter (a4 is
    // A4). An address or number outside the tables gives the custom entry, an empty one gives no
    // model.
    const std::vector<Case> cases = {
        {Settings::object(), ""},
        {{{"radio_enabled", false},
          {"radio_method", "CI-V"},
          {"radio_civ_address", "94"},
          {"radio_port", "AUTO"}},
         ""},
        {{{"radio_enabled", true},
          {"radio_method", "CI-V"},
          {"radio_civ_address", "94"},
          {"radio_port", "AUTO"}},
         "IC-7300"},
        {{{"radio_enabled", false}, {"radio_civ_address", "94"}, {"radio_port", "COM3"}}, "IC-7300"},
        {{{"radio_enabled", true}, {"radio_civ_address", "a4"}}, "IC-705"},
        {{{"radio_enabled", true}, {"radio_civ_address", "A5"}}, std::string(CUSTOM_ICOM)},
        {{{"radio_enabled", true}, {"radio_civ_address", ""}}, ""},
        {{{"radio_method", "Hamlib"}, {"radio_hamlib_model", "1035"}}, "FT-991 / FT-991A"},
        {{{"radio_method", "Hamlib"}, {"radio_hamlib_model", "9999"}}, std::string(CUSTOM_HAMLIB)},
        {{{"radio_method", "Hamlib"}, {"radio_hamlib_model", ""}}, ""},
        {{{"radio_model", " IC-705 "}, {"radio_civ_address", "94"}}, "IC-705"},
        {{{"radio_model", "unknown"}, {"radio_enabled", true}}, "IC-7300"},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_radio_model(c.settings), c.model) << c.settings.dump();
}

TEST(RadioTables, NormalizedSettingsTakeTheListedProfileAndKeepCustomValues) {
    // Address 94 and number 1 contradict the model on purpose: the profile must turn them into A4
    // and empty text. Port and baud are missing, so both must come back as AUTO.
    const Settings listed = {
        {"radio_model", "IC-705"}, {"radio_civ_address", "94"}, {"radio_hamlib_model", "1"}};
    const Settings out = normalized_radio_settings(listed);
    EXPECT_EQ(out["radio_civ_address"], "A4");
    EXPECT_EQ(out["radio_method"], "CI-V");
    EXPECT_EQ(out["radio_hamlib_model"], "");
    EXPECT_EQ(out["radio_port"], "AUTO");
    EXPECT_EQ(out["radio_baud"], "AUTO");
    EXPECT_EQ(listed["radio_civ_address"], "94");  // the argument is left alone

    // The custom profile has no address key, so A5 stays. The port loses its outer blanks, and a
    // baud given as a number stays a number.
    const Settings custom = normalized_radio_settings({{"radio_model", std::string(CUSTOM_ICOM)},
                                                       {"radio_civ_address", "A5"},
                                                       {"radio_port", "  /dev/ttyUSB0 "},
                                                       {"radio_baud", 19200}});
    EXPECT_EQ(custom["radio_civ_address"], "A5");
    EXPECT_EQ(custom["radio_port"], "/dev/ttyUSB0");
    EXPECT_EQ(custom["radio_baud"], 19200);
    // No model is given here, so it is inferred from the Hamlib number and written into the
    // result.
    EXPECT_EQ(normalized_radio_settings(
                  {{"radio_method", "Hamlib"}, {"radio_hamlib_model", "2041"}})["radio_model"],
              "TS-890S");
}

TEST(RadioTables, BandForFrequency) {
    struct Case {
        std::optional<double> hz;
        std::string band;
    };
    // Both band edges belong to the band: 7'300'000 is still in, one hertz more is out. A result
    // is the band's name and not the rounded frequency, so 433 MHz gives 430 and 10368 MHz gives
    // 10000. No frequency gives no band.
    const std::vector<Case> cases = {
        {7'300'000, "7"},
        {7'300'001, ""},
        {7'000'000, "7"},
        {135'700, "0.135"},
        {5'000'000, ""},
        {5'300'000, "5"},
        {6'000'000, ""},
        {433'000'000, "430"},
        {10'368'000'000.0, "10000"},
        {24'250'000'000.0, "24000"},
        {14'074'000, "14"},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(band_for_frequency_hz(c.hz), c.band) << c.hz.value_or(-1);
    // The text form is read as hertz too; text that is not a number, or is empty, gives no band
    // instead of an exception.
    EXPECT_EQ(band_for_frequency_hz(std::string_view("7074000")), "7");
    EXPECT_EQ(band_for_frequency_hz(std::string_view("abc")), "");
    EXPECT_EQ(band_for_frequency_hz(std::string_view("")), "");
}

TEST(RadioTables, FrequencyTextAndAppend) {
    // Hertz become megahertz with three decimals, and trailing zeros stay: 145'000'000 is 145.000.
    EXPECT_EQ(frequency_text(7'074'000), "7.074");
    EXPECT_EQ(frequency_text(145'000'000), "145.000");
    EXPECT_EQ(frequency_text(std::nullopt), "");

    struct Case {
        std::string text;
        std::optional<double> hz;
        std::string result;
    };
    // A blank is put before the number only where the text does not end in one, so "CQ" and "CQ "
    // give the same result. When the last word already is this number, only the blanks after it
    // are brought down to one. Without a frequency the text comes back as it was, with no blank
    // added.
    const std::vector<Case> cases = {
        {"", 7'074'000, "7.074 "},
        {"CQ", 7'074'000, "CQ 7.074 "},
        {"CQ ", 7'074'000, "CQ 7.074 "},
        {"7.074", 7'074'000, "7.074 "},
        {"7.074   ", 7'074'000, "7.074 "},
        {"7.074 ", 14'074'000, "7.074 14.074 "},
        {"CQ", std::nullopt, "CQ"},
        // Another number that merely ends in the same digits is not a repeat.
        {"17.074 ", 7'074'000, "17.074 7.074 "},
        {"QRG7.074", 7'074'000, "QRG7.074 7.074 "},
    };
    for (const Case& c : cases) EXPECT_EQ(append_frequency(c.text, c.hz), c.result) << c.text;
}

TEST(CivFrames, FrequencyDecoding) {
    struct Case {
        std::string frame;
        std::optional<double> hz;
    };
    // The five data bytes hold two decimal digits each, lowest pair first. 00 40 07 14 00 read
    // backwards is 00 14 07 40 00, or 14'074'000 Hz. Commands 00, 03 and 05 are decoded here.
    // Refused are a half-byte above 9 (1A), a frame without data, command 04 and a frame with four
    // data bytes.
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
    for (const Case& c : cases) EXPECT_EQ(parse_civ_frequency(c.frame), c.hz);
    // This is the same frame the table above decodes to nothing, so a poll that is read back
    // cannot pass for a frequency.
    EXPECT_EQ(civ_poll(0x94), bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}));
}

TEST(CivFrames, CutterSeparatesRawBytesAndWaitsForTheEndOfAFrame) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    CivStream stream;
    // One read carries two stray bytes, a whole frame and the first four bytes of the next. Those
    // four must be held back, neither lost nor given out as raw.
    CivStream::Received out = stream.feed(bytes({0x00, 0x11}) + frame + frame.substr(0, 4));
    EXPECT_EQ(out.raw, std::vector<std::string>{bytes({0x00, 0x11})});
    EXPECT_EQ(out.frames, std::vector<std::string>{frame});
    // The frame has 11 bytes. This brings numbers 4 to 9, everything but the closing FD, so
    // nothing may come out yet.
    out = stream.feed(frame.substr(4, 6));
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.raw.empty());
    out = stream.feed(frame.substr(10));
    EXPECT_EQ(out.frames, std::vector<std::string>{frame});
    EXPECT_EQ(stream.pending(), 0u);
}

TEST(CivFrames, ALoneFeAtTheEndOfAReadBeginsTheNextFrame) {
    const std::string frame = bytes({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    CivStream stream;
    // The last FE may be the first half of a frame's opening pair, so only 0x42 may be given out
    // as raw.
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
    // The opening FE FE makes this look like a frame whose FD never comes, which is what would let
    // the buffer grow without a limit.
    const std::string noise = bytes({0xFE, 0xFE}) + std::string(1000, '\x55');
    for (int i = 0; i < 10; ++i) {
        for (const std::string& piece : stream.feed(noise).raw) raw += piece.size();
        EXPECT_LE(stream.pending(), CIV_MAX_PENDING);
    }
    // Ten feeds of 1002 bytes make 10020, and each byte must either have come out as raw or still
    // be pending; cutting the buffer down may not lose any.
    EXPECT_EQ(raw + stream.pending(), 10 * noise.size());
    const CivStream::Received out = stream.feed(frame);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames.front(), frame);
}

}  // namespace
}  // namespace kavlo::radio
