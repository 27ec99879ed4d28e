/*
 * Holds the contacts of a station's log files as light references and selects those that match a
 * callsign. refresh_history builds the rows, reusing a session from the previous rows where the
 * file has not changed. Each row is a file index and a line index, and the accessors read the text
 * from the shared session when asked. select_history filters and sorts row indexes, which are
 * meaningful only for the HistoryRows they came from. The text helpers at the end report its
 * totals and the count of unreadable lines.
 */
#include "app/logic/history_rows.h"

#include <algorithm>

#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::app::logic {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DATE_FIELD = 0, TIME_FIELD = 1, BAND_FIELD = 2, CALL_FIELD = 4;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A printable ASCII character: no white space of any kind begins or ends with one.
bool plain_ascii(char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
}

// Log fields are nearly always trimmed already; only the others go through the Unicode-aware trim.
std::string_view trimmed(std::string_view s) {
    if (!s.empty() && plain_ascii(s.front()) && plain_ascii(s.back())) return s;
    return store::kit::text::trim(s);
}

// `upper` (already upper case) equals `base` or begins with `base` and "/".
bool base_matches(std::string_view upper, std::string_view base) {
    // With base "ABC", "ABC" and "ABC/P" match and "ABCD" does not. The length tests come first so
    // that no character past the end is read.
    return upper.size() >= base.size() && upper.substr(0, base.size()) == base &&
           (upper.size() == base.size() || upper[base.size()] == '/');
}

}  // namespace

// The sessions are taken by value so that their pointers can be moved into files_. A first pass
// counts the records, so refs_ is allocated once.
HistoryRows::HistoryRows(store::search::SessionMap sessions, std::string own) : own_(std::move(own)) {
    std::size_t records = 0;
    for (const auto& [path, session] : sessions) records += session->log.record_count();
    refs_.reserve(records);
    files_.reserve(sessions.size());
    for (auto& [path, session] : sessions) {
        // A path that yields no identity still contributes its rows, under an empty suffix.
        const std::optional<store::storage::LogFileIdentity> identity = store::storage::file_identity(path);
        // This is the index the file will get from the push_back after the loop, so the references
        // are already right when they are made.
        const auto file = static_cast<std::uint32_t>(files_.size());
        const store::logfile::Log& log = session->log;
        for (std::size_t i = 0; i < log.line_count(); ++i) {
            // Lines without a contact get no reference, so row indexes and line indexes drift
            // apart.
            if (log.has_qso(i)) refs_.push_back({file, static_cast<std::uint32_t>(i)});
        }
        files_.push_back({std::move(session), identity ? identity->suffix : std::string()});
    }
}

// Gives up this object's share of the sessions; views and rows taken from it earlier must not be
// used unless something else keeps those sessions alive. own_ stays.
void HistoryRows::clear() {
    refs_.clear();
    refs_.shrink_to_fit();
    files_.clear();
}

// Returns a view into the session's log, with the field as stored, so callers trim where it
// matters. The index is not checked and has to be below size().
std::string_view HistoryRows::call(std::size_t i) const {
    return files_[refs_[i].file].session->log.field(refs_[i].line, CALL_FIELD);
}

std::string_view HistoryRows::date(std::size_t i) const {
    return files_[refs_[i].file].session->log.field(refs_[i].line, DATE_FIELD);
}

std::string_view HistoryRows::time(std::size_t i) const {
    return files_[refs_[i].file].session->log.field(refs_[i].line, TIME_FIELD);
}

std::string_view HistoryRows::band(std::size_t i) const {
    return files_[refs_[i].file].session->log.field(refs_[i].line, BAND_FIELD);
}

const std::string& HistoryRows::suffix(std::size_t i) const { return files_[refs_[i].file].suffix; }

store::search::HistoryRow HistoryRows::row(std::size_t i) const {
    const File& file = files_[refs_[i].file];
    return store::search::HistoryRow{own_,
                                     file.suffix,
                                     file.session->log.qso(refs_[i].line),
                                     file.session.get(),
                                     static_cast<int>(refs_[i].line + 1),
                                     file.session->snapshot.stamp};
}

// Paths are compared as text, without asking the file system, so two spellings of one file do not
// match; refresh_history therefore canonicalises first.
std::shared_ptr<const store::storage::Session> HistoryRows::session_of(const fs::path& path) const {
    for (const File& file : files_) {
        if (file.session->path == path) return file.session;
    }
    return nullptr;
}

HistoryRefresh refresh_history(store::storage::Repository& repo, std::string_view call,
                               const HistoryRows& previous) {
    store::search::SessionMap fresh;
    std::size_t issues = 0;
    for (const fs::path& listed : repo.files(call)) {
        const fs::path path = fs::weakly_canonical(fs::absolute(listed));
        std::shared_ptr<store::storage::Session> session;
        // Every file is read again; a parse is kept only for exactly the bytes and identity it was made
        // from. That session may be a writer (rows made at a reload read the writers): the new rows are
        // then stale after its next write, like every set of rows, and are rebuilt after it.
        if (const std::shared_ptr<const store::storage::Session> before = previous.session_of(path)) {
            if (store::storage::Snapshot::read(path) == before->snapshot) {
                // The previous rows hand out const sessions while the map takes non-const ones;
                // the cast shares the same object and copies nothing.
                session = std::const_pointer_cast<store::storage::Session>(before);
            }
        }
        // Reached with no session both for a file that is new to the rows and for one whose
        // snapshot differs.
        if (!session)
            session = std::make_shared<store::storage::Session>(store::search::cached_open(repo, path));
        // Reused sessions are counted too, so the total covers every listed file. It has to be
        // read before the move below empties the pointer.
        issues += session->log.issues().size();
        fresh.emplace_back(session->path, std::move(session));
    }
    return {HistoryRows(std::move(fresh), std::string(call)), issues};
}

// "abc/p" gives "ABC". A text that starts with a slash gives an empty base, which matches no
// contact.
std::string callsign_base(std::string_view call_text) {
    std::string upper = store::kit::text::to_upper(store::kit::text::trim(call_text));
    const std::size_t slash = upper.find('/');
    if (slash != std::string::npos) upper.resize(slash);
    return upper;
}

// The base has to be upper case already, as callsign_base returns it, because only the contact's
// letters are raised here. For "ABC", "abc/1" matches.
bool history_call_matches(std::string_view contact_call, std::string_view base) {
    if (base.empty()) return false;
    const std::string_view call = trimmed(contact_call);
    // Nearly every callsign is ASCII, and nearly every one differs from the base within its first
    // characters: compare in place, and upper-case the whole text only where a non-ASCII character
    // could change the outcome.
    const auto full = [&] { return base_matches(store::kit::text::to_upper(call), base); };
    const std::size_t n = std::min(call.size(), base.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(call[i]) >= 0x80) return full();
        if (ascii_upper(call[i]) != base[i]) return false;
    }
    // All compared characters agree by now. An equal length is a full match; a shorter call such
    // as "AB" against "ABC" is only a beginning and fails.
    if (call.size() <= base.size()) return call.size() == base.size();
    const char next = call[base.size()];
    if (static_cast<unsigned char>(next) >= 0x80) return full();
    return next == '/';
}

HistorySelection select_history(const HistoryRows& rows, std::string_view base, const HistoryFilter& filter,
                                std::size_t limit) {
    HistorySelection selection;
    if (base.empty()) return selection;
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!history_call_matches(rows.call(i), base)) continue;
        if (filter.suffix && rows.suffix(i) != *filter.suffix) continue;
        // The year is compared as a prefix of the stored date, so "2024" takes "2024-05-01".
        if (filter.year && !rows.date(i).starts_with(*filter.year)) continue;
        matches.push_back(i);
    }
    // Newest first. Text order equals time order for dates written as YYYY-MM-DD and times with
    // leading zeros. Equal entries keep the order of files and lines, because the sort is stable
    // and the comparison is strict.
    std::stable_sort(matches.begin(), matches.end(), [&rows](std::size_t a, std::size_t b) {
        const std::string_view da = rows.date(a), db = rows.date(b);
        if (da != db) return da > db;
        return rows.time(a) > rows.time(b);
    });
    // Counted before the cut: 120 matches with a limit of 50 give a total of 120 and 50 shown,
    // which history_overflow_text turns into 70 others.
    selection.total = matches.size();
    if (matches.size() > limit) matches.resize(limit);
    selection.shown = std::move(matches);
    return selection;
}

// The base comes from typed text and goes into markup, so it is escaped; the total can only be
// digits.
std::string history_summary_html(std::string_view base, std::size_t total) {
    return "<span style=\"color:#185f38; background-color:#dff0e4; font-weight:600;\">&nbsp;" +
           store::kit::text::markup_escaped(base) + "&nbsp;</span> *\u3000過去交信 " + std::to_string(total) +
           "件";
}

std::optional<std::string> history_overflow_text(std::size_t total, std::size_t shown) {
    // This test also protects the unsigned subtraction below, which would wrap to a huge number if
    // shown were larger.
    if (total <= shown) return std::nullopt;
    return "他 " + std::to_string(total - shown) + "件";
}

std::string history_issues_status(std::size_t issues) {
    return std::string(HISTORY_ISSUES_PREFIX) + std::to_string(issues) +
           "件があります。「全件表示」で理由を確認してください。元のTXTは保持しています。";
}

}  // namespace kavlo::app::logic
