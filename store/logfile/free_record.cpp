/*
 * Normalises and checks free-radio callsigns and model names, and converts between these parts and
 * a log's file name. free_filename runs its parts through the validators before joining them with
 * "_", and free_file_identity cuts such a name apart again. The cutting works because a validated
 * call can hold no "_", while a model may. Bad input is reported by std::invalid_argument with a
 * text for the user, except in free_file_identity, which answers nullopt.
 */
#include "store/logfile/free_record.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "store/kit/dates.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"

namespace kavlo::store::logfile {
using namespace kit;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".txt";

// The long vowel mark "ー" lies outside these ranges and the hiragana conversion leaves it alone,
// so a call with it is refused. So is "_", which the file names rely on as the end of the call.
bool free_call_char(char32_t cp) {
    return (cp >= U'ぁ' && cp <= U'ゖ') || cp == U'ゝ' || cp == U'ゞ' || (cp >= 'A' && cp <= 'Z') ||
           (cp >= '0' && cp <= '9');
}

bool is_free_type(std::string_view kind) {
    return std::find(FREE_TYPES.begin(), FREE_TYPES.end(), kind) != FREE_TYPES.end();
}

void require_free_type(std::string_view kind) {
    if (!is_free_type(kind)) throw std::invalid_argument(std::string(FREE_KIND_MESSAGE));
}

}  // namespace

// ---- callsigns, models and kinds ----------------------------------------------------------------

std::string katakana_to_hiragana(std::string_view value) {
    // NFKC has to run first: it turns half-width katakana into the full-width letters that the
    // conversion knows, so "ｻｲﾀﾏ" becomes "サイタマ" and then "さいたま".
    return text::katakana_to_hiragana(text::nfkc(value));
}

std::string normalize_free_call(std::string_view value) {
    // Trimming and upper-casing follow NFKC, which has by then turned full-width "ａ" into "a" and
    // the ideographic space into a plain blank.
    return text::ascii_upper(text::trim(katakana_to_hiragana(value)));
}

std::string validate_free_call(std::string_view value, std::string_view label) {
    // Built up front because both ill-formed UTF-8 and a forbidden character are refused with this
    // text.
    const std::string refused =
        std::string(label) + "は平仮名と英数字で入力してください。漢字・カナは使用しません。";
    std::string call;
    try {
        call = normalize_free_call(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(refused);  // bytes that are not UTF-8
    }
    if (call.empty()) throw std::invalid_argument(std::string(label) + "を入力してください。");
    std::size_t pos = 0;
    // Walks by code point, not by byte, as each hiragana takes three bytes in UTF-8.
    while (pos < call.size()) {
        if (!free_call_char(text::next_code_point(call, pos))) throw std::invalid_argument(refused);
    }
    return call;
}

std::string validate_model(std::string_view value) {
    std::string normalized;
    try {
        // The checks below see the NFKC form, so full-width "／" or "？" is refused just like "/" or
        // "?", and a final "…" counts as a full stop because it becomes "...".
        normalized = text::nfkc(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(std::string(MODEL_MESSAGE));
    }
    std::string model(text::trim(normalized));
    // An empty model returns here, so the look at the last character below has at least one to
    // read.
    if (model.empty()) return model;
    static constexpr std::string_view RESERVED = "<>:\"/\\|?*";
    // A byte scan is enough: the forbidden characters are ASCII, and the bytes of a multi-byte
    // UTF-8 character are all 0x80 or above. The cast keeps those bytes from comparing as
    // negative, and so below 0x20, where char is signed.
    for (char c : model) {
        if (RESERVED.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) {
            throw std::invalid_argument(std::string(MODEL_MESSAGE));
        }
    }
    std::size_t last = model.size();
    const char32_t end = text::prev_code_point(model, last);
    if (end == U'.' || text::is_space(end)) throw std::invalid_argument(std::string(MODEL_MESSAGE));
    return model;
}

std::pair<std::string, std::string> radio_values(std::string_view kind) {
    for (const RadioDefaults& r : TYPE_RADIO) {
        if (r.kind == kind) return {std::string(r.band), std::string(r.mode)};
    }
    throw std::invalid_argument(std::string(FREE_KIND_MESSAGE));
}

// ---- file names ------------------------------------------------------------------------------------

std::string free_filename(int year, std::string_view call, std::string_view kind, std::string_view model) {
    const std::string normalized_call = validate_free_call(call);
    const std::string normalized_model = validate_model(model);
    require_free_type(kind);
    // This range also protects the padding below: with five digits, 4 - digits.size() would wrap
    // round to a huge count. Year 26 gives "0026".
    if (year < 0 || year > 9999) throw std::invalid_argument("year out of range: " + std::to_string(year));
    std::string digits = std::to_string(year);
    std::string name =
        std::string(4 - digits.size(), '0') + digits + "_" + normalized_call + "_" + std::string(kind);
    if (!normalized_model.empty()) name += "_" + normalized_model;
    return name + std::string(EXTENSION);
}

// Only the shape of the name is tested; call and model do not pass the validators, so they come
// back as they stand in the name. "2026_さいたまXX000_DCR_A_1.txt" gives year "2026", kind "DCR" and
// model "A_1".
std::optional<FreeFileIdentity> free_file_identity(const fs::path& path) {
    const std::string name = path_utf8(path.filename());
    if (!text::valid_utf8(name) || !name.ends_with(EXTENSION)) return std::nullopt;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - EXTENSION.size());
    // The length test comes first so that stem[4] exists.
    if (stem.size() < 5 || !dates::is_digits(stem, 0, 4) || stem[4] != '_') return std::nullopt;
    const std::size_t call_end = stem.find('_', 5);
    if (call_end == std::string_view::npos || call_end == 5) return std::nullopt;
    const std::string_view rest = stem.substr(call_end + 1);
    for (std::string_view kind : FREE_TYPES) {
        if (!rest.starts_with(kind)) continue;
        // What follows the kind must be nothing or "_" and a model: "CBX" starts with "CB" but
        // leaves "X" and is passed over. No kind is the start of another, so the order of
        // FREE_TYPES does not affect the result.
        const std::string_view after = rest.substr(kind.size());
        // "_" with nothing after it would give a second name for the file without a model.
        if (!after.empty() && (after.size() < 2 || after[0] != '_')) continue;
        return FreeFileIdentity{std::string(stem.substr(0, 4)), std::string(stem.substr(5, call_end - 5)),
                                std::string(kind), std::string(after.empty() ? after : after.substr(1))};
    }
    return std::nullopt;
}

// ---- the record ---------------------------------------------------------------------------------

FreeQSO::FreeQSO(std::string date, std::string time, std::string band, std::string mode, std::string call,
                 std::string sent, std::string received, std::string his_qth, std::string my_qth,
                 std::string remarks, std::string code)
    : QSO{std::move(date),   std::move(time),    std::move(band),     std::move(mode),
          std::move(call),   std::move(sent),    std::move(received), std::move(his_qth),
          std::move(my_qth), std::move(remarks), std::move(code),     RecordRules::free_radio} {}

// The tag is set after the move because the record brings its own rules along; the fields are
// taken over without a check.
FreeQSO::FreeQSO(QSO record) : QSO(std::move(record)) { rules = RecordRules::free_radio; }

}  // namespace kavlo::store::logfile
