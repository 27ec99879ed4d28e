#include "store/search/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/kv_format.h"
#include "store/search/time_range.h"
#include "store/storage/repository.h"

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
using namespace storage;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t DATE = 0, TIME = 1, BAND = 2, MODE = 3, CALL = 4, HIS_QTH = 7, MY_QTH = 8, REMARKS = 9,
                      CODE = 10;
constexpr int SEARCH_MAX_DIGITS = 12;

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// Case folding with an in-place ASCII path: nearly every callsign, mode and code is ASCII, and folding
// those needs no Unicode tables and no temporary text.
void append_folded(std::string& out, std::string_view s) {
    if (text::is_ascii(s)) {
        const std::size_t at = out.size();
        out.append(s);
        for (std::size_t i = at; i < out.size(); ++i) {
            if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
        }
    } else {
        out += text::casefold(s);
    }
}

// The ASCII capitals of eight bytes lowered at once; every other byte stays as it is.
constexpr std::uint64_t lower_word(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
    const std::uint64_t seven = x & ~HIGH;
    // The high bit of a byte set from "A" on, and from the byte after "Z" on; no carry crosses bytes.
    const std::uint64_t from_a = seven + ONES * (0x80 - 'A'), after_z = seven + ONES * (0x80 - 'Z' - 1);
    const std::uint64_t capital = from_a & ~after_z & ~x & HIGH;
    return x | (capital >> 2);
}
static_assert(lower_word(0x405A41615B7A2FC1ULL) == 0x407A61615B7A2FC1ULL);

// `value` with its ASCII capitals lowered into `out` (room for its size); returns its bytes ORed, for
// the caller's check of bytes outside ASCII. Eight bytes at a time: a column of calls holds short
// values by the hundred thousand.
unsigned char lower_ascii(std::string_view value, char* out) {
    const std::size_t n = value.size();
    const char* in = value.data();
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    const auto half = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    };
    std::uint64_t seen = 0;
    if (n >= 8) {
        // The last word overlaps the one before when the size is not a multiple of eight.
        for (std::size_t i = 0;; i += 8) {
            const std::size_t at = std::min(i, n - 8);
            const std::uint64_t w = word(in + at);
            seen |= w;
            const std::uint64_t lowered = lower_word(w);
            std::memcpy(out + at, &lowered, 8);
            if (at == n - 8) break;
        }
    } else if (n >= 4) {
        const std::uint32_t head = half(in), tail = half(in + n - 4);
        seen = head | tail;
        const auto lowered_head = static_cast<std::uint32_t>(lower_word(head));
        const auto lowered_tail = static_cast<std::uint32_t>(lower_word(tail));
        std::memcpy(out, &lowered_head, 4);
        std::memcpy(out + n - 4, &lowered_tail, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
            seen |= c;
            out[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c + ('a' - 'A') : c);
        }
    }
    // Every byte's high bit ends up in the lowest byte's.
    seen |= seen >> 32;
    seen |= seen >> 16;
    seen |= seen >> 8;
    return static_cast<unsigned char>(seen);
}

// Field `field` of the given record lines lowered into `text`, each value's end offset appended to
// `ends`, when every value is ASCII; false as soon as one is not. One pass.
bool fold_ascii_column(const Log& log, const std::vector<std::uint32_t>& lines, std::size_t field,
                       std::string& text, std::vector<std::uint32_t>& ends) {
    std::size_t used = 0;
    text.resize(lines.size() * 8 + 64);
    unsigned char seen = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view value = log.field(lines[k], field);
        if (text.size() - used < value.size()) text.resize(std::max(text.size() * 2, used + value.size()));
        seen |= lower_ascii(value, text.data() + used);
        if (seen & 0x80) return false;
        used += value.size();
        ends.push_back(static_cast<std::uint32_t>(used));
    }
    text.resize(used);
    return true;
}

// YYYYMMDDhhmm of a parsed contact, whose date and time the log reader has checked.
using dates::minute_key;

// ---- the cache of parsed logs ---------------------------------------------------------------------

// The columns a search compares case-folded: call, mode, HIS QTH, MY QTH, remarks and the normalised
// JCC/JCG code.
enum Column : std::size_t {
    CALL_COLUMN,
    MODE_COLUMN,
    HIS_QTH_COLUMN,
    MY_QTH_COLUMN,
    REMARKS_COLUMN,
    CODE_COLUMN,
    COLUMNS
};

// A parsed log with what searches derive from it: the record lines with their stamps, and the folded
// columns, each made on first use and then kept with the parse, so that repeated searches fold
// nothing but their criteria. Immutable once made, apart from the columns' one-time construction.
class ParsedLog {
  public:
    explicit ParsedLog(Log parsed) : log(std::move(parsed)) {
        const std::size_t n = log.record_count();
        lines.reserve(n);
        for (std::size_t i = 0; i < log.line_count(); ++i) {
            if (log.has_qso(i)) lines.push_back(static_cast<std::uint32_t>(i));
        }
    }

    // The minute key of every record (0-based among the records), made on the first call: the
    // exporters and the contest tools read a log through this cache without ever asking for them.
    const std::vector<std::uint64_t>& minutes() const {
        std::call_once(minutes_made_, [&] {
            // A failed attempt leaves the flag unset; the next one starts afresh.
            minutes_.clear();
            minutes_.reserve(lines.size());
            for (std::uint32_t i : lines)
                minutes_.push_back(minute_key(log.field(i, DATE), log.field(i, TIME)));
        });
        return minutes_;
    }

    struct Folded {
        std::once_flag made;
        std::string text;
        std::vector<std::uint32_t> ends;  // records + 1 offsets into text

        // The folded text of record r (0-based among the records).
        std::string_view at(std::size_t r) const {
            return std::string_view(text).substr(ends[r], ends[r + 1] - ends[r]);
        }
    };

    // One folded column, made on the first call.
    const Folded& column(Column c) const {
        Folded& f = columns_[c];
        std::call_once(f.made, [&] {
            static constexpr std::size_t FIELD[COLUMNS] = {CALL, MODE, HIS_QTH, MY_QTH, REMARKS, CODE};
            // A failed attempt leaves the flag unset; the next one starts afresh.
            f.text.clear();
            f.ends.clear();
            f.ends.reserve(lines.size() + 1);
            f.ends.push_back(0);
            // ASCII values are lowered straight into the column; a column with any other byte is
            // made again value by value with the Unicode folding.
            if (c != CODE_COLUMN && fold_ascii_column(log, lines, FIELD[c], f.text, f.ends)) return;
            f.text.clear();
            f.ends.resize(1);
            std::size_t total = 0;
            for (std::uint32_t i : lines) total += log.field(i, FIELD[c]).size();
            f.text.reserve(total + total / 8);
            for (std::uint32_t i : lines) {
                const std::string_view value = log.field(i, FIELD[c]);
                if (c == CODE_COLUMN) {
                    append_folded(f.text, jccjcg_code(value));
                } else {
                    append_folded(f.text, value);
                }
                f.ends.push_back(static_cast<std::uint32_t>(f.text.size()));
            }
        });
        return f;
    }

    const Log log;
    std::vector<std::uint32_t> lines;

  private:
    mutable std::once_flag minutes_made_;
    mutable std::vector<std::uint64_t> minutes_;
    mutable std::array<Folded, COLUMNS> columns_;
};

// Parsed logs kept by path. An entry is used only when the file is still what it was read as: the same
// identity stamp and the same bytes, so a stale entry can never stand for the file; the stamp alone is
// not trusted because a rewrite within one tick of the clock may keep it. Once an entry is settled (the
// file's last change, whose time no program can set back, lay well before the read or comparison that
// vouched for its bytes), any later write shows as a new change time, and the file's status alone
// vouches for it: a warm search then reads nothing but the files that changed. Entries are shared,
// read-only.
class LogCache {
  public:
    struct Read {
        std::shared_ptr<const Snapshot> snapshot;  // this read, shared with other readers
        std::shared_ptr<const ParsedLog> parsed;
    };

    // True when the file has an entry that its status alone may vouch for: a read of it is a stat.
    bool settled(const fs::path& path) {
        const std::string key = path_utf8(path);
        std::lock_guard guard(mutex_);
        const auto it = entries_.find(key);
        return it != entries_.end() && it->second.settled.has_value();
    }

    Read read(const fs::path& path) {
        const std::string key = path_utf8(path);
        std::shared_ptr<const Snapshot> known;
        std::shared_ptr<const ParsedLog> kept;
        std::optional<std::int64_t> settled;
        {
            std::lock_guard guard(mutex_);
            const auto it = entries_.find(key);
            if (it != entries_.end()) {
                known = it->second.snapshot;
                kept = it->second.parsed;
                settled = it->second.settled;
                it->second.used = ++clock_;
            }
        }
        if (known && settled && known->stamp) {
            const std::optional<platform::FileStatus> status = platform::status_of(path);
            if (status && status->stamp == *known->stamp && status->change_ns == *settled)
                return Read{std::move(known), std::move(kept)};
        }
        const std::int64_t start = now();
        // An unchanged file is compared in place (entries never change once made): nothing is read
        // into memory, copied or parsed.
        std::shared_ptr<const Snapshot> snapshot;
        if (known) {
            std::optional<Snapshot> fresh = Snapshot::read_unless(path, *known);
            if (!fresh) {
                settle(key, path, known, start);
                return Read{std::move(known), std::move(kept)};
            }
            snapshot = std::make_shared<const Snapshot>(std::move(*fresh));
        } else {
            snapshot = std::make_shared<const Snapshot>(Snapshot::read(path));
        }
        if (!snapshot->data) return Read{std::move(snapshot), std::make_shared<const ParsedLog>(Log())};

        // The parse shares the snapshot's bytes: the file is in memory once.
        auto parsed = std::make_shared<const ParsedLog>(parse(snapshot->data.shared()));
        parses_.fetch_add(1, std::memory_order_relaxed);
        // The parse with the bytes it shares (counted once, in the parse's own figure), and at most about
        // the bytes again for the folded columns.
        const std::size_t size = parsed->log.memory_bytes() +
                                 parsed->lines.size() * (sizeof(std::uint32_t) + sizeof(std::uint64_t));
        const std::optional<std::int64_t> change = settled_change(path, *snapshot, start);
        std::lock_guard guard(mutex_);
        const auto old = entries_.find(key);
        if (old != entries_.end()) {
            total_ -= old->second.size;
            entries_.erase(old);
        }
        if (size <= BUDGET) {
            while (total_ + size > BUDGET) evict_oldest();
            entries_[key] = Entry{snapshot, parsed, size, ++clock_, change};
            total_ += size;
        }
        return Read{std::move(snapshot), std::move(parsed)};
    }

    void set_clock(std::function<std::int64_t()> clock) {
        std::lock_guard guard(mutex_);
        clock_now_ = std::move(clock);
    }

    std::size_t parses() const { return parses_.load(std::memory_order_relaxed); }

    void clear() {
        std::lock_guard guard(mutex_);
        entries_.clear();
        total_ = 0;
    }

  private:
    // Memory kept at most; the least recently used logs go first.
    static constexpr std::size_t BUDGET = std::size_t{256} << 20;
    // How long before a read the file's last change must lie for the read to settle its entry: the
    // coarse tick of the kernel's file clock, file systems that keep times in whole seconds (two on
    // FAT) and a margin.
    static constexpr std::int64_t SETTLE_NS = std::int64_t{5'000'000'000};

    struct Entry {
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const ParsedLog> parsed;
        std::size_t size = 0;
        std::uint64_t used = 0;
        std::optional<std::int64_t> settled;  // the change time that vouches for the entry
    };

    // The file's change time when the bytes of `seen`, read or compared from `start` on, are what the
    // file still holds and its last change lay well before `start`; else nullopt.
    static std::optional<std::int64_t> settled_change(const fs::path& path, const Snapshot& seen,
                                                      std::int64_t start) {
        const std::optional<platform::FileStatus> status = platform::status_of(path);
        if (!status || !seen.stamp || status->stamp != *seen.stamp || status->change_ns + SETTLE_NS >= start)
            return std::nullopt;
        return status->change_ns;
    }

    std::int64_t now() {
        {
            std::lock_guard guard(mutex_);
            if (clock_now_) return clock_now_();
        }
        return platform::file_clock_now_ns();
    }

    // After a comparison that found the entry's bytes unchanged: settles the entry if it may be.
    void settle(const std::string& key, const fs::path& path, const std::shared_ptr<const Snapshot>& known,
                std::int64_t start) {
        const std::optional<std::int64_t> change = settled_change(path, *known, start);
        if (!change) return;
        std::lock_guard guard(mutex_);
        const auto it = entries_.find(key);
        if (it != entries_.end() && it->second.snapshot == known) it->second.settled = change;
    }

    void evict_oldest() {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.used < oldest->second.used) oldest = it;
        }
        total_ -= oldest->second.size;
        entries_.erase(oldest);
    }

    std::mutex mutex_;
    std::atomic<std::size_t> parses_{0};
    std::unordered_map<std::string, Entry> entries_;
    std::size_t total_ = 0;
    std::uint64_t clock_ = 0;
    std::function<std::int64_t()> clock_now_;
};

LogCache& log_cache() {
    static LogCache cache;
    return cache;
}

// The checks of Repository::open: the file, links resolved, must lie directly in a log folder.
fs::path checked_log_path(const Repository& repo, const fs::path& path) {
    const fs::path file = resolved(path);
    const fs::path folder = file.parent_path();
    if (file.filename().empty() || (folder != resolved(repo.book) && folder != resolved(repo.free_book))) {
        throw StorageError("logbook または logbook_flr 直下のファイルを指定してください。");
    }
    return file;
}

// ---- criteria -----------------------------------------------------------------------------------

// The criteria as a search compares them: folded once.
struct Prepared {
    std::string own;
    std::string station_prefix;  // "OWN/" with portable, else empty
    bool exact_call = false;
    // Contact stamps (YYYYMMDDhhmm00) compared with the 14-digit bounds, inclusive.
    bool bounded = false;
    std::uint64_t low = 0;
    std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
    std::string filename;
    std::string band;
    std::array<std::string, COLUMNS> needles;  // case-folded; empty matches all
};

std::string bound(std::string_view value, bool upper, const char* field, const char* prefix) {
    try {
        return prefix_boundary(value, upper, SEARCH_MAX_DIGITS);
    } catch (const std::invalid_argument& e) {
        throw InputError(field, prefix + std::string(e.what()));
    }
}

std::string folded(std::string_view s) {
    std::string out;
    append_folded(out, s);
    return out;
}

// The tests of one contact: bounds and texts, not the station or the file name.
Prepared prepare_contact_tests(const Criteria& c) {
    Prepared p;
    const auto [start, end] = search_bounds(c.start, c.end);
    p.bounded = !start.empty() || !end.empty();
    if (!start.empty()) p.low = dates::number64(start);
    if (!end.empty()) p.high = dates::number64(end);
    p.exact_call = c.exact_call;
    p.band = c.band;
    p.needles[CALL_COLUMN] = folded(c.call);
    p.needles[MODE_COLUMN] = folded(c.mode);
    p.needles[HIS_QTH_COLUMN] = folded(c.his_qth);
    p.needles[MY_QTH_COLUMN] = folded(c.my_qth);
    p.needles[REMARKS_COLUMN] = folded(c.remarks);
    if (!c.jccjcg.empty()) p.needles[CODE_COLUMN] = folded(jccjcg_code(c.jccjcg));
    return p;
}

Prepared prepare(const Criteria& c) {
    std::string own;
    try {
        own = validate_station(c.own, "");
    } catch (const InputError&) {
        throw;
    } catch (const std::invalid_argument& e) {
        throw InputError("own", e.what());
    }
    Prepared p = prepare_contact_tests(c);
    p.own = std::move(own);
    if (c.portable) p.station_prefix = p.own + "/";
    p.filename = folded(c.filename);
    return p;
}

// The criteria against one parse: the columns they need are taken once per file.
class Matcher {
  public:
    Matcher(const ParsedLog& parsed, const Prepared& p) : parsed_(parsed), p_(p) {
        for (std::size_t c = 0; c < COLUMNS; ++c) {
            if (!p.needles[c].empty())
                wanted_[count_++] = {&parsed.column(static_cast<Column>(c)), &p.needles[c]};
        }
        if (p.exact_call) call_ = &parsed.column(CALL_COLUMN);
        if (p.bounded) minutes_ = &parsed.minutes();
    }

    // Record r (0-based among the records): the cheap tests first, then the folded columns.
    bool operator()(std::size_t r) const {
        if (p_.bounded) {
            const std::uint64_t stamp = (*minutes_)[r] * 100;
            if (stamp < p_.low || stamp > p_.high) return false;
        }
        if (!p_.band.empty() && parsed_.log.field(parsed_.lines[r], BAND) != p_.band) return false;
        if (call_ && call_->at(r) != p_.needles[CALL_COLUMN]) return false;
        for (std::size_t k = 0; k < count_; ++k) {
            if (wanted_[k].first->at(r).find(*wanted_[k].second) == std::string_view::npos) return false;
        }
        return true;
    }

  private:
    const ParsedLog& parsed_;
    const Prepared& p_;
    std::array<std::pair<const ParsedLog::Folded*, const std::string*>, COLUMNS> wanted_{};
    std::size_t count_ = 0;
    const ParsedLog::Folded* call_ = nullptr;
    const std::vector<std::uint64_t>* minutes_ = nullptr;  // when the criteria are bounded in time
};

bool station_wanted(std::string_view station, const Prepared& p) {
    return station == p.own || (!p.station_prefix.empty() && station.starts_with(p.station_prefix));
}

bool same_contact(const Log& log, std::size_t i, const QSO& qso) {
    for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
        if (log.field(i, f) != qso[f]) return false;
    }
    return true;
}

std::string file_suffix(const fs::path& path) {
    const std::optional<LogFileIdentity> identity = file_identity(path);
    return identity ? identity->suffix : std::string();
}

std::shared_ptr<const HitSource> hit_source(Log log, std::string own, std::string free_kind = {},
                                            std::string free_model = {}) {
    return std::make_shared<const HitSource>(
        HitSource{std::move(log), std::move(own), std::move(free_kind), std::move(free_model)});
}

// One chosen file as read and matched.
struct Scanned {
    fs::path file;
    LogCache::Read read;
    std::optional<std::string> failure;  // the message when the file could not be read
    std::vector<std::uint32_t> matches;  // records (0-based among the records) that match
    // Only files with hits get a session of their own: it shares this read's bytes and parse, which
    // never change; its writes replace them with its own, never touching what other readers share.
    std::shared_ptr<Session> session;
    std::exception_ptr error;  // any other failure, passed on by the calling thread
};

// The file's checked path; a failure is kept for that file alone.
void check_path(Repository& repo, const SearchFile& candidate, Scanned& out) noexcept {
    try {
        try {
            out.file = checked_log_path(repo, candidate.path);
        } catch (const StorageError& e) {
            out.failure = e.what();
        } catch (const std::system_error& e) {
            out.failure = e.what();
        }
    } catch (...) {
        out.error = std::current_exception();
    }
}

void scan(Repository& repo, const Prepared& p, Scanned& out) noexcept {
    if (out.failure || out.error) return;
    try {
        try {
            out.read = log_cache().read(out.file);
        } catch (const StorageError& e) {
            out.failure = e.what();
            return;
        } catch (const std::system_error& e) {
            out.failure = e.what();
            return;
        }
        const ParsedLog& parsed = *out.read.parsed;
        const Matcher matches(parsed, p);
        for (std::size_t r = 0; r < parsed.lines.size(); ++r) {
            if (matches(r)) out.matches.push_back(static_cast<std::uint32_t>(r));
        }
        if (!out.matches.empty()) {
            out.session =
                std::make_shared<Session>(Session{&repo, out.file, *out.read.snapshot, Log(parsed.log), {}});
        }
    } catch (...) {
        out.error = std::current_exception();
    }
}

// Reads, parses and matches the files in their order. The cache is shared safely.
std::vector<Scanned> scan_all(Repository& repo, const std::vector<SearchFile>& chosen, const Prepared& p) {
    std::vector<Scanned> scanned(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        check_path(repo, chosen[i], scanned[i]);
        scan(repo, p, scanned[i]);
    }
    return scanned;
}

// Searches the chosen files in their order: each counts in `files`, is read through the cache, and
// reports what cannot be read or interpreted; the hits come newest first.
Results search_chosen(Repository& repo, const std::vector<SearchFile>& chosen, const Prepared& p) {
    Results results;

    struct File {
        std::string name;
        std::shared_ptr<Session> session;
        std::shared_ptr<const Snapshot> snapshot;
        std::shared_ptr<const HitSource> source;
    };
    struct Match {
        std::uint64_t minute;
        std::uint32_t file;
        std::uint32_t index;
    };
    std::vector<Scanned> scanned = scan_all(repo, chosen, p);
    std::size_t total = 0;
    for (const Scanned& s : scanned) total += s.matches.size();
    std::vector<File> files;
    files.reserve(chosen.size());
    std::vector<Match> found;
    found.reserve(total);

    for (std::size_t c = 0; c < chosen.size(); ++c) {
        const SearchFile& candidate = chosen[c];
        Scanned& s = scanned[c];
        if (s.error) std::rethrow_exception(s.error);
        std::string name = path_utf8(candidate.path.filename());
        ++results.files;
        if (s.failure) {
            results.problems.push_back(name + ": " + *s.failure);
            results.unreadable.push_back(results.problems.back());
            continue;
        }
        const ParsedLog& parsed = *s.read.parsed;
        for (const Issue& issue : parsed.log.issues()) {
            results.problems.push_back(name + ":" + std::to_string(issue.line) + " " + issue.reason);
        }
        if (s.matches.empty()) continue;  // ranks only order the files that have hits
        const auto number = static_cast<std::uint32_t>(files.size());
        if (p.bounded) {
            const std::vector<std::uint64_t>& minutes = parsed.minutes();
            for (std::uint32_t r : s.matches) found.push_back({minutes[r], number, parsed.lines[r]});
        } else {
            // The keys of the matches alone: a search by text leaves the rest of the log alone.
            for (std::uint32_t r : s.matches) {
                const std::uint32_t i = parsed.lines[r];
                found.push_back(
                    {minute_key(parsed.log.field(i, DATE), parsed.log.field(i, TIME)), number, i});
            }
        }
        // The hits of a file share the session's parse as the search read it.
        files.push_back(
            File{std::move(name), std::move(s.session), std::move(s.read.snapshot),
                 hit_source(parsed.log, candidate.own, candidate.free_kind, candidate.free_model)});
    }

    std::vector<std::uint32_t> rank(files.size());
    {
        std::vector<std::uint32_t> order(files.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return files[a].name < files[b].name; });
        for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    }
    std::sort(found.begin(), found.end(), [&](const Match& a, const Match& b) {
        if (a.minute != b.minute) return a.minute > b.minute;
        if (a.file != b.file) return rank[a.file] > rank[b.file];
        return a.index > b.index;
    });

    results.hits.reserve(found.size());
    for (const Match& m : found) {
        const File& f = files[m.file];
        results.hits.emplace_back(f.session, f.snapshot, static_cast<int>(m.index + 1), f.source);
    }
    return results;
}

}  // namespace

// ---- Criteria and Hit ---------------------------------------------------------------------------

void Criteria::validate() const { (void)prepare(*this); }

const fs::path& Hit::path() const { return session->path; }

bool Hit::editable() const { return session->log.issues().empty(); }

std::optional<fs::path> Hit::apply(std::optional<QSO> qso) const {
    if (!(session->snapshot == *snapshot)) throw ExternalChange(std::string(SEARCH_STALE_MESSAGE));
    session->snapshot.check(session->path);
    const Log& log = session->log;
    if (line < 1 || static_cast<std::size_t>(line) > log.line_count() ||
        log.raw(static_cast<std::size_t>(line - 1)) != raw()) {
        throw ExternalChange(std::string(LINE_CHANGED_MESSAGE));
    }
    return session->edit(line, qso ? &*qso : nullptr, is_contest_log_file(session->path));
}

Hit make_hit(std::shared_ptr<Session> session, std::shared_ptr<const Snapshot> snapshot, std::size_t index,
             std::string own, std::string free_kind, std::string free_model) {
    std::shared_ptr<const HitSource> source =
        hit_source(session->log, std::move(own), std::move(free_kind), std::move(free_model));
    return Hit(std::move(session), std::move(snapshot), static_cast<int>(index + 1), std::move(source));
}

// ---- search -------------------------------------------------------------------------------------

Results search(Repository& repo, const Criteria& criteria) {
    const Prepared p = prepare(criteria);
    std::vector<SearchFile> chosen;
    for (const fs::path& path : amateur_log_files(repo)) {
        const std::optional<LogFileIdentity> identity = file_identity(path);
        if (!identity || !station_wanted(identity->station, p)) continue;
        const std::string folded_name = folded(path_utf8(path.filename()));
        if (criteria.exact_filename && folded_name != p.filename) continue;
        if (folded_name.find(p.filename) == std::string::npos) continue;
        chosen.push_back(SearchFile{path, identity->station, {}, {}});
    }
    return search_chosen(repo, chosen, p);
}

Results search_files(Repository& repo, const std::vector<SearchFile>& files, const Criteria& criteria) {
    return search_chosen(repo, files, prepare_contact_tests(criteria));
}

std::pair<std::string, std::string> search_bounds(std::string_view start, std::string_view end) {
    std::string low = bound(start, false, "start", "開始");
    std::string high = bound(end, true, "end", "終了");
    if (!low.empty() && !high.empty() && low > high) {
        throw InputError("start", "開始日時は終了日時以前にしてください。");
    }
    return {std::move(low), std::move(high)};
}

// ---- history rows and selections ------------------------------------------------------------------

std::vector<HistoryRow> session_rows(const SessionMap& sessions, std::string_view own) {
    std::vector<HistoryRow> rows;
    for (const auto& [path, session] : sessions) {
        const std::string suffix = file_suffix(path);
        const Log& log = session->log;
        for (std::size_t i = 0; i < log.line_count(); ++i) {
            if (!log.has_qso(i)) continue;
            rows.push_back(HistoryRow{std::string(own), suffix, log.qso(i), session.get(),
                                      static_cast<int>(i + 1), session->snapshot.stamp});
        }
    }
    return rows;
}

std::optional<Hit> embedded_history_hit(const SessionMap& sessions, const HistoryRow& row) {
    std::vector<const std::shared_ptr<Session>*> group;
    for (const auto& [path, session] : sessions) {
        if (file_suffix(path) == row.suffix) group.push_back(&session);
    }
    const auto current = [](const std::shared_ptr<Session>& s) {
        return std::make_shared<const Snapshot>(s->snapshot);
    };

    // The very record: read from this session, which has not been rewritten since.
    for (const std::shared_ptr<Session>* s : group) {
        const Session& session = **s;
        if (row.session != &session || row.stamp != session.snapshot.stamp || row.line < 1) continue;
        const auto index = static_cast<std::size_t>(row.line - 1);
        if (index < session.log.line_count() && session.log.has_qso(index) &&
            same_contact(session.log, index, row.qso)) {
            return make_hit(*s, current(*s), index, row.own);
        }
    }

    const std::shared_ptr<Session>* where = nullptr;
    std::size_t at = 0, equal = 0;
    for (const std::shared_ptr<Session>* s : group) {
        const Log& log = (*s)->log;
        for (std::size_t i = 0; i < log.line_count(); ++i) {
            if (!log.has_qso(i) || !same_contact(log, i, row.qso)) continue;
            if (++equal > 1) return std::nullopt;
            where = s;
            at = i;
        }
    }
    if (equal != 1) return std::nullopt;
    return make_hit(*where, current(*where), at, row.own);
}

std::shared_ptr<const RowSource> row_source(std::string own, fs::path path, Log log) {
    auto source = std::make_shared<RowSource>();
    source->own = std::move(own);
    source->path_text = path_utf8(path);
    source->path = std::move(path);
    source->log = std::move(log);
    return source;
}

LogRow make_row(std::string own, const QSO& qso, fs::path path, int line) {
    if (line < 1) throw std::invalid_argument("line must be 1 or more");
    Log::Builder builder(false, "\r\n");
    builder.reserve(static_cast<std::size_t>(line), 0);
    for (int i = 1; i < line; ++i) builder.add({}, nullptr);
    builder.add({}, &qso);
    return LogRow(row_source(std::move(own), std::move(path), builder.finish({}, {})),
                  static_cast<std::size_t>(line) - 1);
}

std::pair<std::vector<std::shared_ptr<Session>>, std::vector<LogRow>> hits_to_rows(
    const std::vector<Hit>& hits) {
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<fs::path> seen;
    // One row source per hit source: the rows of a file share the parse its hits were read from, which
    // holds each hit's contact as the search found it, whatever the session wrote since.
    std::map<const HitSource*, std::shared_ptr<const RowSource>> sources;
    std::vector<LogRow> rows;
    rows.reserve(hits.size());
    std::set<const Session*> known;  // sessions whose path is in `seen`: no path compared again
    for (const Hit& hit : hits) {
        const fs::path& path = hit.path();
        if (known.insert(hit.session.get()).second &&
            std::find(seen.begin(), seen.end(), path) == seen.end()) {
            seen.push_back(path);
            sessions.push_back(hit.session);
        }
        if (!hit.on_found_line()) {
            // A caller moved the hit's line: the row keeps the contact the hit was found with.
            rows.push_back(make_row(hit.own(), hit.qso(), path, hit.line));
            continue;
        }
        auto& source = sources[hit.source.get()];
        if (!source) source = row_source(hit.own(), path, hit.source->log);
        rows.emplace_back(source, static_cast<std::size_t>(hit.line - 1));
    }
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const LogRow &ra = rows[a], &rb = rows[b];
        const std::string_view da = ra.field(QsoField::date), db = rb.field(QsoField::date);
        if (da != db) return da < db;
        const std::string_view ta = ra.field(QsoField::time), tb = rb.field(QsoField::time);
        if (ta != tb) return ta < tb;
        if (ra.path_text() != rb.path_text()) return ra.path_text() < rb.path_text();
        return ra.line() < rb.line();
    });
    std::vector<LogRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return {std::move(sessions), std::move(sorted)};
}

std::vector<std::string> station_call_candidates(const Repository& repo, std::string_view preferred) {
    return amateur_station_calls(repo, preferred);
}

std::string normalize_time(std::string_view value) { return normalize_prefix(value); }

Session cached_open(Repository& repo, const fs::path& path) {
    const fs::path file = checked_log_path(repo, path);
    LogCache::Read read = log_cache().read(file);
    return Session{&repo, file, *read.snapshot, Log(read.parsed->log), {}};
}

void clear_search_cache() { log_cache().clear(); }

void set_search_cache_clock(std::function<std::int64_t()> now) { log_cache().set_clock(std::move(now)); }

std::size_t search_cache_parses() { return log_cache().parses(); }

}  // namespace kavlo::store::search
