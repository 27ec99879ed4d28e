/*
 * Checks a settings object against the DEFAULTS table and reads typed values out of it. validate
 * works on a copy: it walks the table in order, appends what is missing and hands each value to
 * check, which throws on a bad one and may rewrite the value in place. The typed readers fall back
 * on the same table when a value is absent or of another type, so they also work on settings that
 * validate has not seen. No state is kept between calls.
 */
#include "store/settings/preferences.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"

namespace kavlo::store::settings {
using namespace storage;
using namespace kit;

namespace {

using nlohmann::ordered_json;

[[noreturn]] void refuse(std::string_view message) { throw std::invalid_argument(std::string(message)); }

[[noreturn]] void refuse_type(std::string_view key) { refuse(std::string(key) + "の設定値が不正です。"); }

ordered_json default_json(const Default& d) {
    return std::visit(
        [](const auto& v) -> ordered_json {
            using T = std::decay_t<decltype(v)>;
            // Text becomes a std::string that the JSON value owns. The other kinds convert
            // directly and keep their JSON type, so a true default stays a boolean and passes the
            // kind test in check.
            if constexpr (std::is_same_v<T, std::string_view>) {
                return std::string(v);
            } else {
                return v;
            }
        },
        d.value);
}

// Checks one known key; may normalise the value in place.
void check(std::string_view key, ordered_json& v) {
    if (key == "alert_volume") {
        const auto n = json_text::whole_number(v);
        // The emptiness test comes first because the comparisons dereference n. Both 0 and 100
        // pass.
        if (!n || *n < 0 || *n > 100) refuse("通知音量は0〜100で指定してください。");
    } else if (key == "alert_sound") {
        if (!v.is_string() || (v != "standard" && v != "terere")) refuse("通知音の種類が不正です。");
    } else if (key == "backup_keep") {
        const auto n = json_text::whole_number(v);
        if (!n || (*n != 10 && *n != 30 && *n != 60 && *n != 100)) {
            refuse("バックアップ保持数は10・30・60・100から選択してください。");
        }
    } else if (key == "radio_method") {
        if (!v.is_string()) refuse_type(key);
        if (v != "CI-V" && v != "Hamlib") refuse("無線機の接続方式が不正です。");
    } else if (key == "radio_port") {
        if (!v.is_string()) refuse_type(key);
        // The trimmed view points into the text of v itself, so it is copied before the assignment
        // to v replaces that text. Blank text ends as "AUTO".
        const std::string port(text::trim(v.get_ref<const std::string&>()));
        v = port.empty() ? std::string("AUTO") : port;
    } else if (key == "radio_baud") {
        static constexpr std::array<std::int64_t, 8> RATES = {1200,  2400,  4800,  9600,
                                                              19200, 38400, 57600, 115200};
        const auto n = json_text::whole_number(v);
        // The only text accepted is "AUTO": the number 9600 passes, the text "9600" does not. A
        // value that is neither text nor a whole number leaves n empty and fails.
        const bool ok =
            v.is_string() ? v == "AUTO" : n && std::find(RATES.begin(), RATES.end(), *n) != RATES.end();
        if (!ok) refuse("無線機の通信速度が不正です。");
    } else if (key == "radio_civ_address") {
        if (!v.is_string()) refuse_type(key);
        const std::string& address = v.get_ref<const std::string&>();
        const std::string_view trimmed = text::trim(address);
        // Emptiness is tested on the untrimmed text, so "" passes while a text of blanks only is
        // refused. The size test must stay ahead of the two index accesses. The stored value is
        // not trimmed here.
        if (!address.empty() &&
            (trimmed.size() != 2 || dates::hex_value(trimmed[0]) < 0 || dates::hex_value(trimmed[1]) < 0)) {
            refuse("CI-Vアドレスは16進数2桁で入力してください。");
        }
    } else {
        // The remaining keys are checked by the kind of their default alone.
        for (const Default& d : DEFAULTS) {
            if (d.key != key) continue;
            // Two kinds are enough because both integer defaults, alert_volume and backup_keep,
            // have branches of their own above. A new integer key needs its own branch too, or it
            // would be required to be text.
            const bool ok = std::holds_alternative<bool>(d.value) ? v.is_boolean() : v.is_string();
            if (!ok) refuse_type(key);
        }
    }
}

const Default& default_of(std::string_view key) {
    for (const Default& d : DEFAULTS) {
        if (d.key == key) return d;
    }
    // Not reached through the readers as long as each Flag, Number and Text key has a row in
    // DEFAULTS. The Latest keys have none and must not be looked up here.
    throw std::logic_error("no default for " + std::string(key));
}

using json_text::member;

}  // namespace

bool flag(const Settings& settings, Flag key) {
    const ordered_json* v = member(settings, key_of(key));
    if (v != nullptr && v->is_boolean()) return v->get<bool>();
    // std::get throws when the row holds another kind, so a key listed under Flag must have a bool
    // default. The same tie binds Number to integers and Text to text.
    return std::get<bool>(default_of(key_of(key)).value);
}

std::int64_t number(const Settings& settings, Number key) {
    const ordered_json* v = member(settings, key_of(key));
    if (v != nullptr) {
        if (const auto n = json_text::whole_number(*v)) return *n;
    }
    return std::get<std::int64_t>(default_of(key_of(key)).value);
}

std::string text(const Settings& settings, Text key) {
    const ordered_json* v = member(settings, key_of(key));
    if (v != nullptr && v->is_string()) return v->get<std::string>();
    return std::string(std::get<std::string_view>(default_of(key_of(key)).value));
}

std::string text_or_number(const Settings& settings, Text key) {
    const ordered_json* v = member(settings, key_of(key));
    if (v != nullptr) {
        if (v->is_string()) return v->get<std::string>();
        // Must come before the signed test, which is also true for unsigned values; read as
        // signed, one above the signed maximum would come out negative. Floats match neither test
        // and give the default.
        if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
        if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    }
    return std::string(std::get<std::string_view>(default_of(key_of(key)).value));
}

Settings radio_baud(const Settings& settings) {
    const ordered_json* v = member(settings, "radio_baud");
    return v == nullptr || v->is_null() ? ordered_json("AUTO") : *v;
}

std::optional<std::string> latest(const Settings& settings, Latest key) {
    const ordered_json* v = member(settings, key_of(key));
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Settings window_geometry(const Settings& settings) {
    const ordered_json* v = member(settings, "window_geometry");
    return v == nullptr ? ordered_json() : *v;
}

std::string monthly_notice(const Settings& settings) {
    const ordered_json* v = member(settings, MONTHLY_NOTICE_KEY);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

Settings validate(const Settings& values) {
    if (!values.is_object()) refuse(SETTINGS_UNREADABLE_MESSAGE);
    Settings result = values;
    for (const Default& d : DEFAULTS) {
        const std::string key(d.key);
        // A new key goes to the end of the ordered object, so the saved keys keep their places.
        // The default then passes through check like a saved value.
        if (!result.contains(key)) result[key] = default_json(d);
        check(d.key, result[key]);
    }
    // These keys have no default, so they may be absent, but a present value must be text and null
    // is refused. They are tested after the known keys, whose messages therefore come first.
    for (const char* key : {"band", "mode", "my_qth"}) {
        if (result.contains(key) && !result[key].is_string()) {
            refuse(std::string(key) + "の最新値は文字列です。");
        }
    }
    return result;
}

}  // namespace kavlo::store::settings
