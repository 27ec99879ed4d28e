/*
 * Finds contacts whose address field is blank or just "Japan", looks up each callsign and proposes
 * a completed record. lookup_batch takes the contacts from collect, asks once per callsign and
 * turns each address found into a row of its own, with either a proposal or a note saying why
 * there is none. The rows then go to commit, which passes the selected proposals on to the shared
 * batches::commit. Rows from one log share its session and snapshot, which stay alive as long as a
 * row refers to them.
 */
#include "batches/his_qth_batch.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/refdata/locations.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::batches::his_qth {

namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using nlohmann::ordered_json;
using store::kit::StorageError;
using store::logfile::QSO;
using SteadyClock = std::chrono::steady_clock;

// An empty text passes too, so validate_start checks the length first.
bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not guard against overflow; the callers here pass at most four
// characters.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// A missing or non-text member gives an empty code, the same as a blank one.
std::string source_code(const ordered_json& row) {
    const auto it = row.find("source_code");
    return it != row.end() && it->is_string() ? std::string(text::trim(it->get<std::string>()))
                                              : std::string();
}

// A callsign's answer: the failure text, or its addresses.
using Answer = std::variant<std::string, std::vector<LocationOption>>;

}  // namespace

// The argument is not used, since the choice about the code is already worked into `after`. Rows
// without a proposal give nullopt.
std::optional<QSO> Candidate::proposal(std::string_view) const { return after; }

std::vector<Candidate> collect(store::storage::Repository& repo, const std::vector<fs::path>& paths,
                               std::string_view own) {
    const std::string base = store::storage::base_station_call(own);
    if (base.empty()) throw std::invalid_argument(std::string(NO_STATION_MESSAGE));
    // Both this set and the chosen paths are keyed by the canonical path, so different spellings
    // of one file compare equal.
    std::set<std::string> allowed;
    for (const fs::path& path : store::storage::amateur_log_files(repo))
        allowed.insert(store::kit::path_utf8(fs::weakly_canonical(fs::absolute(path))));

    // A file chosen twice is kept once, and the map's order makes reading independent of the order
    // of choice.
    std::map<std::string, fs::path> chosen;
    for (const fs::path& path : paths) {
        const fs::path resolved = fs::weakly_canonical(fs::absolute(path));
        chosen.emplace(store::kit::path_utf8(resolved), resolved);
    }
    std::vector<Candidate> out;
    for (const auto& [key, path] : chosen) {
        // A single unsuitable log ends the whole collection with an exception; no partial list is
        // returned.
        const auto identity = store::storage::file_identity(path);
        if (!allowed.contains(key) || !identity ||
            store::storage::base_station_call(identity->station) != base)
            throw StorageError(std::string(FOREIGN_LOG_MESSAGE));
        // The snapshot pointer made below points into this session and shares its ownership, so
        // holding either one keeps both alive.
        auto session = std::make_shared<store::storage::Session>(repo.open(path));
        if (!session->log.issues().empty())
            throw StorageError(store::kit::path_utf8(path.filename()) + std::string(READ_PROBLEM_MESSAGE));
        // The batch never refreshes its sessions: the session's own snapshot is the one read here.
        std::shared_ptr<const store::storage::Snapshot> snapshot(session, &session->snapshot);
        for (const std::size_t index : session->log.record_indexes()) {
            QSO qso = session->log.qso(index);
            // Only a blank field or exactly "Japan" counts as unfilled; "japan" or a longer text
            // is left alone. Callsigns containing '/' are skipped altogether.
            const std::string_view his_qth = text::trim(qso.his_qth);
            if (qso.call.find('/') != std::string::npos || !domestic_call(qso.call) ||
                !(his_qth.empty() || his_qth == "Japan"))
                continue;
            Candidate c;
            c.session = session;
            c.snapshot = snapshot;
            c.path = session->path;
            // Record indexes start at 0 and lines at 1.
            c.line = static_cast<int>(index) + 1;
            c.raw = std::string(session->log.raw(index));
            c.own = identity->station;
            c.qso = std::move(qso);
            out.push_back(std::move(c));
        }
    }
    // Stable, so contacts with the same date and time keep the order of their files and records.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.qso.date, a.qso.time) < std::tie(b.qso.date, b.qso.time);
    });
    return out;
}

// An empty value means no start limit and is returned unchanged. Otherwise the form is checked
// before the value, each with its own message.
std::string validate_start(std::string_view value) {
    if (value.empty()) return {};
    if (value.size() != 12 || !digits(value)) throw std::invalid_argument(std::string(START_FORMAT_MESSAGE));
    const std::chrono::year_month_day day{
        std::chrono::year{number(value.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(number(value.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(number(value.substr(6, 2)))}};
    // "202602300730" has twelve digits but fails here because 30 February does not exist. Year 0
    // is valid to std::chrono and needs its own test.
    if (!day.ok() || number(value.substr(0, 4)) < 1 || number(value.substr(8, 2)) > 23 ||
        number(value.substr(10, 2)) > 59)
        throw std::invalid_argument(std::string(START_VALUE_MESSAGE));
    return std::string(value);
}

// "2026-01-05" with "07:30:15" becomes "202601050730". This is the layout of a validated start
// time, so comparing the two as text compares them in time.
std::string minute_key(const QSO& qso) {
    std::string date = qso.date, time = qso.time;
    std::erase(date, '-');
    std::erase(time, ':');
    return date + time.substr(0, 4);
}

// Starts from the code in the original record each time, so the option can be switched on and off
// repeatedly. A code already in the record wins over the obtained one.
void apply_include_code(Candidate& row, bool include_code) {
    if (!row.after) return;
    row.after->code = include_code && text::trim(row.qso.code).empty() ? row.obtained_code : row.qso.code;
}

// The options are checked before a log is opened or a request made. The second part of the result
// is the reason for an early end and stays empty when all contacts were handled.
std::pair<std::vector<Candidate>, std::string> lookup_batch(store::storage::Repository& repo,
                                                            const std::vector<fs::path>& paths,
                                                            std::string_view own,
                                                            const BatchOptions& options) {
    if (options.limit < 1 || options.limit > MAX_LIMIT)
        throw std::invalid_argument(std::string(LIMIT_MESSAGE));
    if (options.interval.count() < 0) throw std::invalid_argument(std::string(INTERVAL_MESSAGE));
    const std::string start = validate_start(options.start_at);
    const auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    const auto progress = [&](std::size_t done, std::size_t total, const std::string& call) {
        if (options.progress) options.progress(done, total, call);
    };
    const Lookup lookup =
        options.lookup ? options.lookup : [](std::string_view call) { return request_location(call); };

    // collect returns the contacts in time order, so the limit keeps the earliest ones from the
    // start time on. An empty start lets every contact through, as no text sorts before it.
    std::vector<Candidate> contacts;
    for (Candidate& c : collect(repo, paths, own)) {
        if (contacts.size() >= options.limit) break;
        if (minute_key(c.qso) >= start) contacts.push_back(std::move(c));
    }
    const ordered_json master = store::refdata::locations::load(repo.root);
    const std::map<std::string, std::string> prefectures = _prefecture_map(master);

    std::vector<Candidate> rows;
    std::string status;
    // Failures are kept as well as addresses, so a callsign that failed is not asked again in this
    // run.
    std::map<std::string, Answer> cache;
    // Empty until the first request, which therefore goes out without a pause.
    std::optional<SteadyClock::time_point> last_request;
    std::size_t used = 0;
    const std::size_t total = contacts.size();
    for (std::size_t i = 0; i < total; ++i) {
        Candidate& contact = contacts[i];
        contact.selected = false;
        // Rows finished before the cancellation are still returned.
        if (cancelled()) {
            status = std::string(CANCELLED_BEFORE_CONTACT);
            break;
        }
        progress(i, total, contact.qso.call);
        auto cached = cache.find(contact.qso.call);
        // A contact with a stored answer neither waits nor sends a request.
        if (cached == cache.end()) {
            if (last_request) {
                const auto due = *last_request + options.interval;
                while (!cancelled()) {
                    const auto now = SteadyClock::now();
                    if (now >= due) break;
                    // Sleeps at most 100 ms at a time so that a cancellation during a long
                    // interval is noticed soon.
                    std::this_thread::sleep_for(
                        std::min<SteadyClock::duration>(due - now, std::chrono::milliseconds(100)));
                }
                // The loop ends either because the time has come or because of a cancellation;
                // asking again tells which.
                if (cancelled()) {
                    status = std::string(CANCELLED_IN_PAUSE);
                    break;
                }
            }
            Answer answer;
            try {
                const ordered_json got = lookup(contact.qso.call);
                // Counted from the answer: the next request reaches the service at least the interval
                // after this one did, however long either took on the way.
                last_request = SteadyClock::now();
                answer = location_options(got, contact.qso.call, master);
            } catch (const StopLookup& stop) {
                // Ends the run, not just this contact: the row carries the reason, which also
                // becomes the status. No request follows, so no time is recorded.
                contact.note = stop.what();
                rows.push_back(contact);
                status = stop.what();
                break;
            } catch (const StorageError& e) {
                // A failed request still counts for the pause before the next one.
                last_request = SteadyClock::now();
                answer = std::string(e.what());
            } catch (const std::invalid_argument& e) {
                last_request = SteadyClock::now();
                answer = std::string(e.what());
            } catch (const nlohmann::json::exception& e) {
                last_request = SteadyClock::now();
                // An answer of a shape the reader did not expect concerns this callsign only; the
                // reader's own words are for the diagnostic log.
                store::kit::log_warning(std::string(SHAPE_MESSAGE) + " " + contact.qso.call + ": " +
                                        e.what());
                answer = std::string(SHAPE_MESSAGE);
            }
            cached = cache.emplace(contact.qso.call, std::move(answer)).first;
        }
        // Counts contacts, not requests: stored answers and failures are included, while a contact
        // that stopped the run is not.
        ++used;
        if (const auto* failure = std::get_if<std::string>(&cached->second)) {
            contact.note = *failure;
            rows.push_back(contact);
            continue;
        }
        const auto& found = std::get<std::vector<LocationOption>>(cached->second);
        // With several addresses each gets a row, and none is preselected.
        const bool ambiguous = found.size() > 1;
        const bool rtty = text::ascii_upper(contact.qso.mode).find("RTTY") != std::string::npos;
        // An empty expectation switches the prefecture check off, as happens for every RTTY
        // contact.
        const std::string expected =
            rtty ? std::string() : prefecture_qth_from_rmks(prefectures, contact.qso.remarks);
        for (const LocationOption& option : found) {
            Candidate row = contact;
            row.ambiguous = ambiguous;
            row.license_start = option.license_start;
            row.license_end = option.license_end;
            row.address = option.address;
            if (!option.row) {
                row.note = option.error;
            } else {
                // Set before the checks, so a refused row still shows the code that was found. The
                // checks run in order: the address must end with the expected prefecture, then a
                // code already in the record must agree with the obtained one in the second part
                // of jccjcg_parts. A difference in the first part alone is accepted.
                row.obtained_code = source_code(*option.row);
                const std::string qth = _row_qth(*option.row);
                if (!expected.empty() && !qth.ends_with(expected)) {
                    row.note = std::string(PREFECTURE_NOTE);
                } else if (!text::trim(row.qso.code).empty() &&
                           store::logfile::jccjcg_parts(row.qso.code).second !=
                               store::logfile::jccjcg_parts(row.obtained_code).second) {
                    row.note = std::string(CODE_NOTE);
                } else {
                    // A copy of the whole record, so the proposal differs from it in the address
                    // and at most the code.
                    row.after = row.qso;
                    row.after->his_qth = qth;
                    apply_include_code(row, options.include_code);
                    row.note = std::string(option.latest ? LATEST_NOTE : "") +
                               std::string(ambiguous ? CHOOSE_NOTE : OBTAINED_NOTE) + option.address;
                }
            }
            // The only place where a row becomes selected: it needs a proposal and must be the
            // sole address.
            row.selected = row.after.has_value() && !ambiguous;
            rows.push_back(std::move(row));
        }
    }
    // The calls in the loop come before each contact's work, so this one reports the final count.
    // After an early end it is below the total.
    progress(used, total, std::string());
    return {std::move(rows), std::move(status)};
}

Committed commit(store::storage::Repository& repo, const std::vector<Candidate>& rows,
                 const ReplacedHook& replaced) {
    std::vector<Selection> selections;
    std::set<std::pair<std::string, int>> keys;
    for (const Candidate& row : rows) {
        if (!row.after || !row.selected) continue;
        // Two selected addresses for the same contact would write one line twice. The exception
        // comes before anything is handed on for writing.
        if (!keys.insert(row.key()).second) throw StorageError(std::string(DUPLICATE_MESSAGE));
        // Holds a pointer into `rows`, which must stay unchanged until the call below returns.
        selections.push_back({&row, std::string()});
    }
    return batches::commit(repo, selections, replaced);
}

}  // namespace kavlo::batches::his_qth
