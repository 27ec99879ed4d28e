#pragma once
// The preferences held in the settings file: its 22 known keys have defaults and are checked by
// `validate` before anybody uses the settings; every other key passes through unchanged and in its
// place. A file that holds a bad value is never repaired: the caller shows the message.

#include <array>
#include <cstdint>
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

// A copy of `values` with every key of DEFAULTS present (missing ones appended with their default,
// in DEFAULTS order) and radio_port normalised; every other key unchanged and in its place.
// std::invalid_argument with the message of the first failing check; `values` is never modified.
Settings validate(const Settings& values);

}  // namespace kavlo::store::settings
