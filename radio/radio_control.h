#pragma once
// The transceiver link's fixed tables and pure helpers: the supported radios with their CI-V addresses
// or Hamlib model numbers, the speeds of the automatic search, the band table, and the functions that
// infer the radio from the settings, normalise them and turn a frequency into log fields. Nothing here
// touches a port, a file or a thread; the worker that reads the radio is radio_manager.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/storage/settings_file.h"

namespace kavlo::radio {

// A copy of the link's state; the manager hands out copies only.
struct RadioState {
    // True while the transceiver answers.
    bool connected = false;
    std::optional<double> frequency_hz;
    std::string error;
    // The external side of the virtual pair while the relay runs.
    std::string virtual_port;
    std::string port;
    std::optional<int> baud;
    std::string virtual_status;
};

inline constexpr std::string_view CUSTOM_ICOM = "その他ICOM";
inline constexpr std::string_view CUSTOM_HAMLIB = "その他Hamlib対応機";

// Fastest first: the order of the automatic search.
inline constexpr std::array<int, 8> AUTO_BAUDS{115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200};

struct IcomModel {
    std::string_view name;
    std::uint8_t address;
};
inline constexpr std::array<IcomModel, 52> ICOM_MODELS{{
    {"IC-705", 0xA4},     {"IC-7300", 0x94},     {"IC-7300MK2", 0xB6},       {"IC-905", 0xAC},
    {"IC-7100", 0x88},    {"IC-9700", 0xA2},     {"IC-7610", 0x98},          {"IC-7760", 0xB2},
    {"IC-7851", 0x8E},    {"IC-7200", 0x76},     {"IC-7410", 0x80},          {"IC-7600", 0x7A},
    {"IC-9100", 0x7C},    {"IC-756PRO", 0x5C},   {"IC-756PROII", 0x64},      {"IC-756PROIII", 0x6E},
    {"IC-703", 0x68},     {"IC-7000", 0x70},     {"IC-746", 0x56},           {"IC-7400 / IC-746PRO", 0x66},
    {"IC-7700", 0x74},    {"IC-7800", 0x6A},     {"IC-910 / IC-910H", 0x60}, {"IC-706", 0x48},
    {"IC-706MkII", 0x4E}, {"IC-706MkIIG", 0x58}, {"IC-707", 0x3E},           {"IC-78", 0x62},
    {"IC-718", 0x5E},     {"IC-725", 0x28},      {"IC-726", 0x30},           {"IC-728", 0x38},
    {"IC-729", 0x3A},     {"IC-735", 0x04},      {"IC-736", 0x40},           {"IC-737", 0x3C},
    {"IC-738", 0x44},     {"IC-756", 0x50},      {"IC-761", 0x1E},           {"IC-765", 0x2C},
    {"IC-775", 0x46},     {"IC-781", 0x26},      {"IC-271", 0x20},           {"IC-275", 0x10},
    {"IC-375", 0x12},     {"IC-471", 0x22},      {"IC-475", 0x14},           {"IC-575", 0x16},
    {"IC-820H", 0x42},    {"IC-821H", 0x4C},     {"IC-970", 0x2E},           {"IC-1275", 0x18},
}};

struct HamlibModel {
    std::string_view name;
    int number;
};
inline constexpr std::array<HamlibModel, 13> HAMLIB_MODELS{{
    {"FT-817 / FT-817ND", 1020},
    {"FT-818ND", 1041},
    {"FT-857 / FT-857D", 1022},
    {"FT-991 / FT-991A", 1035},
    {"FTX-1", 1051},
    {"FT-710", 1049},
    {"FTDX10", 1042},
    {"FTDX101D", 1040},
    {"FTDX101MP", 1044},
    {"FTDX3000", 1037},
    {"TS-590SG", 2037},
    {"TS-890S", 2041},
    {"TS-990S", 2039},
}};

// Both bounds inclusive, searched in this order; the label is the log's band text.
struct BandRange {
    double low_mhz;
    double high_mhz;
    std::string_view band;
};
inline constexpr std::array<BandRange, 24> BAND_RANGES{{
    {0.1357, 0.1378, "0.135"}, {0.472, 0.479, "0.475"},     {1.8, 2.0, "1.8"},
    {3.5, 4.0, "3.5"},         {5.06, 5.45, "5"},           {7.0, 7.3, "7"},
    {10.1, 10.15, "10"},       {14.0, 14.35, "14"},         {18.068, 18.168, "18"},
    {21.0, 21.45, "21"},       {24.89, 24.99, "24"},        {28.0, 29.7, "28"},
    {50.0, 54.0, "50"},        {70.0, 71.0, "70"},          {144.0, 148.0, "144"},
    {222.0, 225.0, "222"},     {420.0, 450.0, "430"},       {902.0, 928.0, "902"},
    {1240.0, 1300.0, "1200"},  {2300.0, 2450.0, "2400"},    {3300.0, 3500.0, "3300"},
    {5650.0, 5925.0, "5600"},  {10000.0, 10500.0, "10000"}, {24000.0, 24250.0, "24000"},
}};

// The address as it is shown and stored: two upper-case hexadecimal digits.
std::string address_text(std::uint8_t address);

// {"method", "civ_address", "hamlib_model"} of a listed radio; only "method" for the two custom choices;
// an empty object for anything else. The name is trimmed.
store::storage::Settings radio_model_profile(std::string_view model);

// The radio the settings describe: a listed name, CUSTOM_ICOM, CUSTOM_HAMLIB, or empty text when no
// radio was chosen (untouched defaults, an empty address or model number).
std::string infer_radio_model(const store::storage::Settings& settings);

// A copy with `radio_model` inferred, the method, address and model number taken from a listed
// radio's profile, `radio_port` trimmed ("AUTO" when missing or empty) and `radio_baud` "AUTO" when
// missing.
store::storage::Settings normalized_radio_settings(const store::storage::Settings& settings);

// The band label of the first range holding the frequency; empty outside every range or for a value
// that is not a number.
std::string band_for_frequency_hz(std::optional<double> hz);
std::string band_for_frequency_hz(std::string_view hz);

// MHz with exactly three decimals ("7.074"); empty for none or a value that is not finite.
std::string frequency_text(std::optional<double> hz);

// The text followed by the frequency token and one space, never repeating a token the text already
// ends with; the text unchanged when there is no usable frequency.
std::string append_frequency(std::string_view text, std::optional<double> hz);

// The auto-set check boxes of the main window's radio box, and the fields of the entry page a contact
// was started on: the band, the RMKS1 text (the remarks field) and the RMKS2 text.
struct AutoSetBoxes {
    bool rmks1 = false;
    bool rmks2 = false;
    bool band = false;
};
struct AutoSetFields {
    std::string band;
    std::string rmks1;
    std::string rmks2;
};

// Fills the fields from the radio when a contact is started on a tab of `kind` ("standard", "easy",
// "contest", "free"): nothing unless the radio answers with a frequency and the tab is not a free-radio
// tab; the band of the frequency when the Band box is checked and the frequency lies in a band; the
// frequency appended to RMKS1 and RMKS2 as their boxes say, never to RMKS1 on a contest tab (the contest
// number). True when anything was filled.
bool apply_radio_autoset(const RadioState& radio, std::string_view kind, const AutoSetBoxes& boxes,
                         AutoSetFields& fields);

}  // namespace kavlo::radio
