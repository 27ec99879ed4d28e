#pragma once
// The preferences held in the settings file: its 22 known keys have defaults and are checked by
// `validate` before anybody uses the settings; every other key passes through unchanged and in its
// place. A file that holds a bad value is never repaired: the caller shows the message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/storage/settings_file.h"

namespace kavlo::store::settings {

using storage::Settings;

struct Default {
    std::string_view key;
    std::variant<bool, std::int64_t, std::string_view> value;
};

// The known keys with their defaults, in the order validation runs: the first bad key in this
// order gives the message. After a first start the file holds them in this order.
inline constexpr std::array<Default, 22> DEFAULTS{{
    {"alert_volume", std::int64_t{50}},
    {"alert_sound", std::string_view{"standard"}},
    {"keep_band", true},
    {"keep_mode", true},
    {"auto_rst", true},
    {"confirm_record", true},
    {"location_assist", true},
    {"monthly_backup", true},
    {"backup_keep", std::int64_t{30}},
    {"radio_enabled", false},
    {"radio_model", std::string_view{""}},
    {"radio_method", std::string_view{"CI-V"}},
    {"radio_port", std::string_view{"AUTO"}},
    {"radio_baud", std::string_view{"AUTO"}},
    {"radio_civ_address", std::string_view{"94"}},
    {"radio_hamlib_model", std::string_view{""}},
    {"radio_hamlib_path", std::string_view{""}},
    {"radio_virtual_enabled", false},
    {"radio_setupc_path", std::string_view{""}},
    {"radio_autoset_rmks1", false},
    {"radio_autoset_rmks2", false},
    {"radio_autoset_band", false},
}};

// ---- typed reads --------------------------------------------------------------------------------
// Every reader of the settings outside this module reads through these: each key is spelled once,
// here, with its type; its default is the one of DEFAULTS, taken when the value is absent or of
// another type.

enum class Flag {
    keep_band,
    keep_mode,
    auto_rst,
    confirm_record,
    location_assist,
    monthly_backup,
    radio_enabled,
    radio_virtual_enabled,
    radio_autoset_rmks1,
    radio_autoset_rmks2,
    radio_autoset_band,
};
inline constexpr std::array<std::string_view, 11> FLAG_KEYS = {
    "keep_band",           "keep_mode",           "auto_rst",          "confirm_record",
    "location_assist",     "monthly_backup",      "radio_enabled",     "radio_virtual_enabled",
    "radio_autoset_rmks1", "radio_autoset_rmks2", "radio_autoset_band"};

enum class Number { alert_volume, backup_keep };
inline constexpr std::array<std::string_view, 2> NUMBER_KEYS = {"alert_volume", "backup_keep"};

enum class Text {
    alert_sound,
    radio_model,
    radio_method,
    radio_port,
    radio_civ_address,
    radio_hamlib_model,
    radio_hamlib_path,
    radio_setupc_path,
};
inline constexpr std::array<std::string_view, 8> TEXT_KEYS = {
    "alert_sound",       "radio_model",        "radio_method",      "radio_port",
    "radio_civ_address", "radio_hamlib_model", "radio_hamlib_path", "radio_setupc_path"};

// The station's latest values, which the settings keep beside the tabs (the primary tab's); they have
// no default.
enum class Latest { own, suffix, band, mode, my_qth };
inline constexpr std::array<std::string_view, 5> LATEST_KEYS = {"own", "suffix", "band", "mode", "my_qth"};

constexpr std::string_view key_of(Flag key) { return FLAG_KEYS[static_cast<std::size_t>(key)]; }
constexpr std::string_view key_of(Number key) { return NUMBER_KEYS[static_cast<std::size_t>(key)]; }
constexpr std::string_view key_of(Text key) { return TEXT_KEYS[static_cast<std::size_t>(key)]; }
constexpr std::string_view key_of(Latest key) { return LATEST_KEYS[static_cast<std::size_t>(key)]; }

bool flag(const Settings& settings, Flag key);
std::int64_t number(const Settings& settings, Number key);
std::string text(const Settings& settings, Text key);
// The value as text as the radio settings of older files may hold it: a string as it is, a whole
// number in decimal (a model number or an address once stored as a number), anything else the default.
std::string text_or_number(const Settings& settings, Text key);
// radio_baud as it was stored (a rate as a number, or a text such as "AUTO"); "AUTO" when absent or null.
Settings radio_baud(const Settings& settings);
// The latest value, or nothing when the settings hold none (or no text).
std::optional<std::string> latest(const Settings& settings, Latest key);
// The saved window geometry as it was written; null when there is none.
Settings window_geometry(const Settings& settings);
// The JST month ("YYYY-MM") in which the monthly full-backup reminder last ran; empty when it never ran.
inline constexpr std::string_view MONTHLY_NOTICE_KEY = "monthly_notice";
std::string monthly_notice(const Settings& settings);

// A copy of `values` with every key of DEFAULTS present (missing ones appended with their default,
// in DEFAULTS order) and radio_port normalised; every other key unchanged and in its place.
// std::invalid_argument with the message of the first failing check; `values` is never modified.
Settings validate(const Settings& values);

}  // namespace kavlo::store::settings
