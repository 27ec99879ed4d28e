/*
 * Names, finds and creates the yearly logs of free radio, and builds their records. A log's file
 * name carries its whole identity: year, call, kind and an optional model, joined by "_".
 * free_filename writes that name from checked parts and free_file_identity takes it apart again,
 * so the two must change together. The listings (files, calls, models, profiles) each scan
 * repo.free_book afresh and never read a log's contents. ensure_free_logbook alone writes to disk,
 * and it records what it created in the repository's started and changed sets.
 */
#include "store/free_radio.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "store/guarded_file.h"
#include "store/input_normalization.h"
#include "store/kv_format.h"
#include "store/repository.h"
#include "store/text.h"

namespace kavlo::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".txt";

// Expects a call that is already normalised, so small Latin letters are refused here. "_" is
// refused too, which lets free_file_identity end the call at the first "_" after the year.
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

// True for an empty string as well, so the caller has to check the length first.
bool ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Case-folded first, the text itself breaking ties, so that the order never depends on the folder's.
bool folded_less(const std::string& a, const std::string& b) {
    const std::string fa = text::casefold(a), fb = text::casefold(b);
    return fa != fb ? fa < fb : a < b;
}

void sort_folded(std::vector<std::string>& values) { std::sort(values.begin(), values.end(), folded_less); }

// Every free-radio log of free_book with its identity, sorted by case-folded name.
std::vector<std::pair<fs::path, FreeFileIdentity>> identified_files(const Repository& repo) {
    // The folded name is stored beside each entry so that sorting doesn't fold it again at every
    // comparison.
    std::vector<std::tuple<std::string, std::string, fs::path, FreeFileIdentity>> found;
    std::error_code error;
    if (!fs::is_directory(repo.free_book, error)) return {};
    // A missing folder has already given an empty list; a folder that exists but can't be opened
    // throws here.
    for (const fs::directory_entry& entry : fs::directory_iterator(repo.free_book)) {
        std::optional<FreeFileIdentity> identity = free_file_identity(entry.path());
        if (!identity || !entry.is_regular_file(error)) continue;
        std::string name = path_utf8(entry.path().filename());
        // std::move(name) is only a cast at this point: the string is moved inside emplace_back,
        // after casefold has read it.
        found.emplace_back(text::casefold(name), std::move(name), entry.path(), std::move(*identity));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::pair<fs::path, FreeFileIdentity>> out;
    out.reserve(found.size());
    for (auto& f : found) out.emplace_back(std::move(std::get<2>(f)), std::move(std::get<3>(f)));
    return out;
}

}  // namespace

// ---- callsigns, models and kinds ----------------------------------------------------------------

std::string katakana_to_hiragana(std::string_view value) {
    // NFKC has to come first: it joins half-width "ｶﾞ" into "ガ", which can then become "が".
    return text::katakana_to_hiragana(text::nfkc(value));
}

// Turns "ｶﾅｶﾞﾜab12" into "かながわAB12". Nothing is refused for its characters, so free_files can use
// it on a search value; validate_free_call adds the check.
std::string normalize_free_call(std::string_view value) {
    std::string out(text::trim(katakana_to_hiragana(value)));
    // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character falls in the
    // range 'a' to 'z'.
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string validate_free_call(std::string_view value, std::string_view label) {
    const std::string refused =
        std::string(label) + "は平仮名と英数字で入力してください。漢字・カナは使用しません。";
    std::string call;
    try {
        call = normalize_free_call(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(refused);  // bytes that are not UTF-8
    }
    // Tested after trimming, so a call of spaces alone gets this message and not the one about
    // characters.
    if (call.empty()) throw std::invalid_argument(std::string(label) + "を入力してください。");
    std::size_t pos = 0;
    while (pos < call.size()) {
        if (!free_call_char(text::next_code_point(call, pos))) throw std::invalid_argument(refused);
    }
    return call;
}

// An empty result is valid and means "no model". Unlike a call, a model keeps its letter case and
// may contain "_", because it is the last part of the file name.
std::string validate_model(std::string_view value) {
    std::string normalized;
    try {
        normalized = text::nfkc(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(std::string(MODEL_MESSAGE));
    }
    std::string model(text::trim(normalized));
    if (model.empty()) return model;
    // Characters that Windows doesn't allow in file names. They are looked for after NFKC, which
    // turns a full-width "／" or "：" into the plain one.
    static constexpr std::string_view RESERVED = "<>:\"/\\|?*";
    for (char c : model) {
        // Without the cast, the bytes of Japanese text would be negative where char is signed, and
        // would count as control characters.
        if (RESERVED.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) {
            throw std::invalid_argument(std::string(MODEL_MESSAGE));
        }
    }
    std::size_t last = model.size();
    // Reads the last whole code point and not the last byte, as a wide space takes several bytes
    // in UTF-8.
    const char32_t end = text::prev_code_point(model, last);
    if (end == U'.' || text::is_space(end)) throw std::invalid_argument(std::string(MODEL_MESSAGE));
    return model;
}

// Looks in TYPE_RADIO, while file names are checked against FREE_TYPES; a kind added only to the
// latter would get a log but throw here.
std::pair<std::string, std::string> radio_values(std::string_view kind) {
    for (const RadioDefaults& r : TYPE_RADIO) {
        if (r.kind == kind) return {std::string(r.band), std::string(r.mode)};
    }
    throw std::invalid_argument(std::string(FREE_KIND_MESSAGE));
}

// ---- file names and discovery -------------------------------------------------------------------

std::string free_filename(int year, std::string_view call, std::string_view kind, std::string_view model) {
    const std::string normalized_call = validate_free_call(call);
    const std::string normalized_model = validate_model(model);
    require_free_type(kind);
    // Keeps the year within four digits; with five, the count of padding zeros below would wrap
    // round to a huge number. Year 987 becomes "0987".
    if (year < 0 || year > 9999) throw std::invalid_argument("year out of range: " + std::to_string(year));
    std::string digits = std::to_string(year);
    std::string name =
        std::string(4 - digits.size(), '0') + digits + "_" + normalized_call + "_" + std::string(kind);
    if (!normalized_model.empty()) name += "_" + normalized_model;
    return name + std::string(EXTENSION);
}

// Only the year of the date reaches the name, so all days of one year share a log for the same
// call, kind and model.
fs::path free_path(const Repository& repo, std::string_view call, std::string_view kind,
                   std::string_view model, std::string_view date) {
    // date_text accepts "YYYY-MM-DD" and refuses what names no day, with its own message.
    const std::string day = date_text(date);
    return repo.free_book / utf8_path(free_filename(std::stoi(day.substr(0, 4)), call, kind, model));
}

// Splits "2024_AB12_K_M_1.txt", were K a kind, into year "2024", call "AB12", kind "K" and model
// "M_1". Call and model are returned as spelled, without normalising, so a file named by hand with
// a small-letter call is listed but not matched by free_files' call filter.
std::optional<FreeFileIdentity> free_file_identity(const fs::path& path) {
    const std::string name = path_utf8(path.filename());
    if (!text::valid_utf8(name) || !name.ends_with(EXTENSION)) return std::nullopt;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - EXTENSION.size());
    // The length is tested first, which keeps substr and stem[4] within the string.
    if (stem.size() < 5 || !ascii_digits(stem.substr(0, 4)) || stem[4] != '_') return std::nullopt;
    const std::size_t call_end = stem.find('_', 5);
    if (call_end == std::string_view::npos || call_end == 5) return std::nullopt;
    const std::string_view rest = stem.substr(call_end + 1);
    // A kind that is only the beginning of a longer one fails the "_" test below, and the loop
    // goes on to the next.
    for (std::string_view kind : FREE_TYPES) {
        if (!rest.starts_with(kind)) continue;
        const std::string_view after = rest.substr(kind.size());
        // "_" with nothing after it would give a second name for the file without a model.
        if (!after.empty() && (after.size() < 2 || after[0] != '_')) continue;
        return FreeFileIdentity{std::string(stem.substr(0, 4)), std::string(stem.substr(5, call_end - 5)),
                                std::string(kind), std::string(after.empty() ? after : after.substr(1))};
    }
    return std::nullopt;
}

// A filter left unset matches everything, whereas a model of "" matches only files without a
// model. The call is normalised before comparing; kind and model must be given exactly as in the
// file name.
std::vector<fs::path> free_files(const Repository& repo, const std::optional<std::string>& call,
                                 const std::optional<std::string>& kind,
                                 const std::optional<std::string>& model) {
    const std::optional<std::string> wanted_call =
        call ? std::optional(normalize_free_call(*call)) : std::nullopt;
    std::vector<fs::path> out;
    for (auto& [path, identity] : identified_files(repo)) {
        if (wanted_call && identity.call != *wanted_call) continue;
        if (kind && identity.kind != *kind) continue;
        if (model && identity.model != *model) continue;
        out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> free_station_calls(const Repository& repo) {
    std::set<std::string> calls;
    for (const auto& [path, identity] : identified_files(repo)) calls.insert(identity.call);
    std::vector<std::string> out(calls.begin(), calls.end());
    // The set has removed duplicates but holds byte order, so the list is sorted again by folded
    // text.
    sort_folded(out);
    return out;
}

std::vector<std::string> free_models(const Repository& repo, std::string_view kind) {
    std::set<std::string> models;
    for (const auto& [path, identity] : identified_files(repo)) {
        if (identity.kind == kind && !identity.model.empty()) models.insert(identity.model);
    }
    std::vector<std::string> out(models.begin(), models.end());
    sort_folded(out);
    return out;
}

// A kind whose logs all lack a model has no key in the result, not an empty list.
std::map<std::string, std::vector<std::string>> free_models(const Repository& repo) {
    std::map<std::string, std::set<std::string>> by_kind;
    for (const auto& [path, identity] : identified_files(repo)) {
        if (!identity.model.empty()) by_kind[identity.kind].insert(identity.model);
    }
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [kind, models] : by_kind) {
        std::vector<std::string> list(models.begin(), models.end());
        sort_folded(list);
        out.emplace(kind, std::move(list));
    }
    return out;
}

// Gathers the logs of one call, kind and model into one profile, with its years newest first. The
// years are four-digit strings, so text order is also number order.
std::vector<FreeProfile> free_profiles(const Repository& repo) {
    std::map<std::tuple<std::string, std::string, std::string>, std::set<std::string>> years;
    for (const auto& [path, identity] : identified_files(repo)) {
        years[{identity.call, identity.kind, identity.model}].insert(identity.year);
    }
    std::vector<FreeProfile> out;
    out.reserve(years.size());
    for (const auto& [key, set] : years) {
        out.push_back(FreeProfile{std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                  std::vector<std::string>(set.rbegin(), set.rend())});
    }
    std::sort(out.begin(), out.end(), [](const FreeProfile& a, const FreeProfile& b) {
        const std::string ca = text::casefold(a.call), cb = text::casefold(b.call);
        if (ca != cb) return ca < cb;
        if (a.call != b.call) return a.call < b.call;
        if (a.kind != b.kind) return a.kind < b.kind;
        return folded_less(a.model, b.model);
    });
    return out;
}

fs::path ensure_free_logbook(Repository& repo, std::string_view call, std::string_view kind,
                             std::string_view model, std::string_view date) {
    const fs::path path = free_path(repo, call, kind, model, date);
    // symlink_status doesn't follow links, so a link whose target is gone still counts as present.
    // Errors other than "no such file" throw, so that an unreadable path isn't taken for a free
    // one.
    const auto present = [&] {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("stat", path, error);
        return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
    };
    // Any existing name, a link included, is left exactly as it is.
    if (present()) return path;
    // Checks again under the lock, as the file may have appeared since the first test. The return
    // inside leaves only the lambda: the path is still handed back, but a log found here isn't
    // marked as started.
    operation_lock(repo.free_book, [&] {
        const Snapshot snapshot = Snapshot::read(path);
        if (snapshot.data || present()) return;
        // A new log holds nothing but the byte order mark. If this throws, neither set below is
        // touched.
        replace_bytes(path, UTF8_BOM, snapshot);
        // The sets hold the canonical path, while the function returns the path as built; looking
        // the log up in them needs the same conversion.
        const fs::path written = fs::weakly_canonical(path);
        repo.started.insert(written);
        repo.changed.insert(written);
    });
    return path;
}

// ---- the record ---------------------------------------------------------------------------------

FreeQSO::FreeQSO(std::string date, std::string time, std::string band, std::string mode, std::string call,
                 std::string sent, std::string received, std::string his_qth, std::string my_qth,
                 std::string remarks, std::string code)
    : QSO{std::move(date),   std::move(time),    std::move(band),     std::move(mode),
          std::move(call),   std::move(sent),    std::move(received), std::move(his_qth),
          std::move(my_qth), std::move(remarks), std::move(code),     RecordRules::free_radio} {}

// Replaces whatever rules the record carried, so a FreeQSO starts out under the free radio rules
// by either constructor.
FreeQSO::FreeQSO(QSO record) : QSO(std::move(record)) { rules = RecordRules::free_radio; }

}  // namespace kavlo::store
