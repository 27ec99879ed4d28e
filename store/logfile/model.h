#pragma once
// The contact record and the amateur entry rules. One record type serves the amateur and the
// free-radio logs; the rules it is validated with travel with it as data (`rules`), so that a copy
// or a FreeQSO passed as a QSO keeps them, and a Session overrides them with those of its folder.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/kit/errors.h"

namespace kavlo::store::logfile {

inline constexpr std::size_t QSO_FIELD_COUNT = 11;

// Field names, in field order (also the column order of a log line).
inline constexpr std::array<std::string_view, QSO_FIELD_COUNT> QSO_FIELDS = {
    "date", "time", "band", "mode", "call", "sent", "received", "his_qth", "my_qth", "remarks", "code"};

// A field by name, for reads that take one field without building a QSO (`Log::field`, `LogRow::field`).
enum class QsoField : std::uint8_t {
    date,
    time,
    band,
    mode,
    call,
    sent,
    received,
    his_qth,
    my_qth,
    remarks,
    code
};

// The received-QSL markers. Membership is always tested with full Unicode case folding.
inline constexpr std::array<std::string_view, 9> QSL_FLAGS = {
    "QRZ.R", "1way.R", "BURO.R", "CARD.R", "LoTW.R", "eQSL.R", "hQSL.R", "Other.R", "Direct.R"};

// Which entry rules validate a record: the amateur ones of this module or the free-radio ones
// (store/free_radio.h).
enum class RecordRules : unsigned char { amateur, free_radio };

struct QSO {
    std::string date;  // "YYYY-MM-DD", JST
    std::string time;  // "HH:MM", JST
    std::string band;  // MHz as text: "7", "430"
    std::string mode;
    std::string call;
    std::string sent;
    std::string received;
    std::string his_qth;
    std::string my_qth;
    std::string remarks;    // the RMKS column: RMKS1 and optional sections
    std::string code = {};  // JCC/JCG code
    // Not a field: the rules validate() applies. Log files never store it; a record read back is amateur.
    RecordRules rules = RecordRules::amateur;

    // Normalises the fields in place by `rules`; throws InputError at the first rule broken. Fields
    // normalised before the failure stay changed. The report tolerance concerns the amateur rules
    // only (the free-radio rules have no report rule).
    void validate(bool allow_nonstandard_rst = false);
    // validate(), then the log line without its ending.
    std::string to_kv(bool allow_nonstandard_rst = false);
    // True when RMKS1 holds a received-QSL marker.
    bool confirmed() const;

    std::string& operator[](std::size_t i);
    const std::string& operator[](std::size_t i) const;
    // Equal when the eleven fields are equal; the rules are no part of the contact.
    bool operator==(const QSO& other) const;
};

// A wall-clock date and time; utc_offset is set for an aware value (JST: +9 h).
struct DateTime {
    std::chrono::local_time<std::chrono::microseconds> local;
    std::optional<std::chrono::minutes> utc_offset;
};

// The fixed zone UTC+9, never the machine's zone.
inline constexpr std::chrono::minutes JST_OFFSET{9 * 60};
DateTime to_jst(std::chrono::system_clock::time_point t);
DateTime now_jst();

// The own callsign, normalised; std::invalid_argument with the message shown to the user when the
// callsign or the log-file suffix is unusable.
std::string validate_station(std::string_view call, std::string_view suffix);

// "FREEDV", "FT8", "FT4", "FT2", "RTTY", "SSTV", "SSB", "CW", "FM", "AM" or nullopt.
std::optional<std::string_view> mode_family(std::string_view mode);
std::optional<std::string_view> default_rst(std::string_view mode);
// Keeps a Maidenhead locator that begins `old` in front of `replacement`.
std::string preserve_grid(std::string_view old, std::string_view replacement);

}  // namespace kavlo::store::logfile
