/*
 * Turns stored radio settings into a consistent set, and a frequency into the band and remarks
 * text of the log. Settings pass through infer_radio_model, which settles on a name, and
 * radio_model_profile, which supplies the method, address or number belonging to it;
 * normalized_radio_settings joins the two. A frequency passes through band_for_frequency_hz and
 * append_frequency, and apply_radio_autoset decides which entry fields they reach. The functions
 * share no state, and empty text or an empty object stands for "no result".
 */
#include "radio/radio_control.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "store/kit/text.h"
#include "store/settings/preferences.h"

namespace kavlo::radio {

namespace text = store::kit::text;
namespace preferences = store::settings;
using store::storage::Settings;

namespace {

// The comparison is exact and case-sensitive, so the caller trims first. Empty text matches
// nothing, which sends infer_radio_model on to its guess.
bool listed_or_custom(std::string_view name) {
    if (name == CUSTOM_ICOM || name == CUSTOM_HAMLIB) return true;
    for (const IcomModel& model : ICOM_MODELS) {
        if (model.name == name) return true;
    }
    for (const HamlibModel& model : HAMLIB_MODELS) {
        if (model.name == name) return true;
    }
    return false;
}

}  // namespace

// Two digits and the terminating zero fill the buffer exactly. The padding matters to the
// comparison in infer_radio_model: 0x04 becomes "04".
std::string address_text(std::uint8_t address) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(address));
    return buffer;
}

// A listed radio also gets the key of the other method, as empty text, so that normalising wipes
// an address or number left from a radio chosen earlier.
Settings radio_model_profile(std::string_view model) {
    const std::string_view name = text::trim(model);
    Settings profile = Settings::object();
    for (const IcomModel& icom : ICOM_MODELS) {
        if (icom.name != name) continue;
        profile["method"] = "CI-V";
        profile["civ_address"] = address_text(icom.address);
        profile["hamlib_model"] = "";
        return profile;
    }
    for (const HamlibModel& hamlib : HAMLIB_MODELS) {
        if (hamlib.name != name) continue;
        profile["method"] = "Hamlib";
        profile["civ_address"] = "";
        profile["hamlib_model"] = std::to_string(hamlib.number);
        return profile;
    }
    // The custom choices carry no address or number key, which lets the user's own value survive
    // normalisation.
    if (name == CUSTOM_ICOM) profile["method"] = "CI-V";
    if (name == CUSTOM_HAMLIB) profile["method"] = "Hamlib";
    return profile;
}

// A known stored name wins over everything else. Without one the radio is guessed from the method
// and its address or number: " a4 " under CI-V becomes "A4" and gives IC-705.
std::string infer_radio_model(const Settings& settings) {
    const std::string stored(
        text::trim(preferences::text_or_number(settings, preferences::Text::radio_model)));
    if (listed_or_custom(stored)) return stored;

    const bool is_enabled = preferences::flag(settings, preferences::Flag::radio_enabled);
    const bool hamlib = preferences::text_or_number(settings, preferences::Text::radio_method) == "Hamlib";
    const std::string address = text::ascii_upper(
        text::trim(preferences::text_or_number(settings, preferences::Text::radio_civ_address)));
    const std::string port =
        text::ascii_upper(text::trim(preferences::text_or_number(settings, preferences::Text::radio_port)));
    // Address 94 alone would name the IC-7300, but on a disabled link with an automatic port it is
    // merely the untouched default. Once the link is enabled, the same address does give IC-7300.
    if (!is_enabled && !hamlib && address == "94" && (port.empty() || port == "AUTO")) return {};

    if (hamlib) {
        const std::string number(
            text::trim(preferences::text_or_number(settings, preferences::Text::radio_hamlib_model)));
        for (const HamlibModel& model : HAMLIB_MODELS) {
            if (std::to_string(model.number) == number) return std::string(model.name);
        }
        return number.empty() ? std::string() : std::string(CUSTOM_HAMLIB);
    }
    for (const IcomModel& model : ICOM_MODELS) {
        if (address_text(model.address) == address) return std::string(model.name);
    }
    return address.empty() ? std::string() : std::string(CUSTOM_ICOM);
}

// Works on a copy, and anything but an object counts as empty settings. When no radio can be
// inferred the profile is empty and the method, address and number stay as they were.
Settings normalized_radio_settings(const Settings& settings) {
    Settings out = settings.is_object() ? settings : Settings::object();
    const std::string model = infer_radio_model(out);
    if (!model.empty()) out["radio_model"] = model;
    const Settings profile = radio_model_profile(model);
    if (!profile.empty()) {
        out["radio_method"] = profile["method"];
        if (profile.contains("civ_address")) out["radio_civ_address"] = profile["civ_address"];
        if (profile.contains("hamlib_model")) out["radio_hamlib_model"] = profile["hamlib_model"];
    }
    const std::string port(text::trim(preferences::text_or_number(out, preferences::Text::radio_port)));
    out["radio_port"] = port.empty() ? std::string("AUTO") : port;
    out["radio_baud"] = preferences::radio_baud(out);
    return out;
}

// 7074000 Hz is 7.074 MHz, lies within 7.0 to 7.3 and gives "7". Labels are not always the lower
// bound: 435 MHz gives "430".
std::string band_for_frequency_hz(std::optional<double> hz) {
    if (!hz || !std::isfinite(*hz)) return {};
    const double mhz = *hz / 1'000'000.0;
    for (const BandRange& range : BAND_RANGES) {
        if (range.low_mhz <= mhz && mhz <= range.high_mhz) return std::string(range.band);
    }
    return {};
}

std::string band_for_frequency_hz(std::string_view hz) {
    const std::string value(text::trim(hz));
    if (value.empty()) return {};
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The number must use up the whole text, so "7074000 Hz" gives nothing. Words that strtod
    // reads as infinity or NaN are turned away by the other overload.
    if (end != value.c_str() + value.size()) return {};
    return band_for_frequency_hz(std::optional<double>(number));
}

std::string frequency_text(std::optional<double> hz) {
    if (!hz || !std::isfinite(*hz)) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", *hz / 1'000'000.0);
    return buffer;
}

std::string append_frequency(std::string_view existing, std::optional<double> hz) {
    const std::string token = frequency_text(hz);
    if (token.empty()) return std::string(existing);
    const std::string_view stripped = text::trim_right(existing);
    // Only a whole token counts as the same frequency: "17.074" does not end with the value 7.074.
    if (stripped.ends_with(token)) {
        // After "CQ 7.074" the rest is "CQ ", which ends in a blank, so the token is already there
        // and only the closing space is renewed. After "17.074" the rest is "1", and 7.074 is
        // appended.
        const std::string_view before = stripped.substr(0, stripped.size() - token.size());
        if (before.empty() || text::trim_right(before).size() != before.size())
            return std::string(stripped) + " ";
    }
    std::string out(existing);
    if (!out.empty() && text::trim_right(out).size() == out.size()) out += ' ';
    return out + token + " ";
}

bool apply_radio_autoset(const RadioState& radio, std::string_view kind, const AutoSetBoxes& boxes,
                         AutoSetFields& fields) {
    if (!radio.connected || !radio.frequency_hz || kind == "free") return false;
    bool filled = false;
    if (boxes.band) {
        // Outside every band range the field keeps the band it had.
        if (std::string band = band_for_frequency_hz(radio.frequency_hz); !band.empty()) {
            fields.band = std::move(band);
            filled = true;
        }
    }
    if (boxes.rmks1 && kind != "contest") {
        fields.rmks1 = append_frequency(fields.rmks1, radio.frequency_hz);
        filled = true;
    }
    if (boxes.rmks2) {
        fields.rmks2 = append_frequency(fields.rmks2, radio.frequency_hz);
        filled = true;
    }
    return filled;
}

}  // namespace kavlo::radio
