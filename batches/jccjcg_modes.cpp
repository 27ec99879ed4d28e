// The five maintenance modes and collect: which contacts of the chosen logs each mode proposes to
// change, and how.

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "batches/jccjcg_batch.h"
#include "batches/master_index.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/search/time_range.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using nlohmann::ordered_json;
using store::kit::StorageError;
using store::logfile::QSO;

// The text of a master row's member; empty for no row.
std::string row_text(const ordered_json* row, const char* key) {
    return row == nullptr ? std::string() : store::kit::json_text::member_text(*row, key);
}

// A null row gives empty text because row_text tests the pointer first; the trimmed master
// spelling is what proposals write into a contact's code.
std::string source_code(const Row& row) {
    return std::string(text::trim(row_text(row.get(), "source_code")));
}

bool blank(std::string_view value) { return text::trim(value).empty(); }

// The contact's JST minute as one number, for ordering and the period.
long long minute_of(const store::logfile::DateTime& at) {
    // Anything finer than a minute is cut off. Contacts and both period bounds go through this
    // same count from the epoch, so they compare directly.
    return std::chrono::duration_cast<std::chrono::minutes>(at.local.time_since_epoch()).count();
}

// The contact's minute straight from the stored date and time fields when they have their usual
// shape (most of a large log); through _stamp otherwise.
long long minute_at(const store::logfile::Log& log, std::size_t index) {
    // Fields 0 and 1 are read as date and time without building a QSO for the line.
    const std::string_view d = log.field(index, 0), t = log.field(index, 1);
    const auto digits = [](std::string_view s, std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            // A non-digit gives -1, which the range tests below turn into a fall-back to _stamp.
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    // The length tests come first, so neither the separator tests nor digits() can index past the
    // end of a field.
    if (d.size() == 10 && d[4] == '-' && d[7] == '-' && t.size() == 5 && t[2] == ':') {
        const int y = digits(d, 0, 4), mo = digits(d, 5, 2), da = digits(d, 8, 2), h = digits(t, 0, 2),
                  mi = digits(t, 3, 2);
        using namespace std::chrono;
        const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(da)}};
        // The sign tests must precede ymd.ok(), since a -1 cast to unsigned makes a meaningless
        // month or day. ok() then rejects dates such as 2023-02-30. For example, 1970-01-02 03:04
        // gives 1440 + 180 + 4 = 1624.
        if (y >= 0 && mo >= 0 && da >= 0 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && ymd.ok())
            return duration_cast<minutes>(local_days{ymd}.time_since_epoch()).count() + h * 60 + mi;
    }
    return minute_of(_stamp(log.qso(index)));
}

// One contact taken by the period: where it is; its QSO is read again only if it survives the cut.
struct Taken {
    long long minute;
    std::size_t file;   // index into the files, which are in path-text order
    std::size_t index;  // 0-based line index
};

// A log that passed the own-station filter; its position in the vector is what Taken::file holds.
// own keeps the station as the file name gives it, not the base call used for filtering.
struct OpenedFile {
    std::shared_ptr<store::storage::Session> session;
    std::shared_ptr<const store::storage::Snapshot> snapshot;
    std::string own;
};

// The look-ups of one collect call: each distinct code and QTH costs one master look-up; the
// prefecture map is built once.
class Lookups {
  public:
    // The table and the master are held by reference, so both must outlive this object; collect
    // declares them earlier in the same function.
    Lookups(const ordered_json& master, const store::refdata::countries::Countries& table)
        : index_(master), table_(table), master_(master) {}

    // The key is trimmed and upper-cased, so variants of one code share an entry. A code without a
    // unique row is cached as a null row, so a repeated unknown code is not searched again.
    Row code_row(std::string_view code) {
        const std::string key = text::to_upper(text::trim(code));
        if (key.empty()) return nullptr;
        auto it = codes_.find(key);
        if (it == codes_.end()) {
            Row row;
            if (auto found = index_.unique_row_for_code(key))
                row = std::make_shared<const ordered_json>(*found);
            it = codes_.emplace(key, std::move(row)).first;
        }
        return it->second;
    }

    Row qth_row(std::string_view qth) {
        const std::string key = text::casefold(text::trim(qth));
        // A blank QTH or a bare "Japan" names no place within the country and gets no row, without
        // a search.
        if (key.empty() || key == "japan") return nullptr;
        auto it = qths_.find(key);
        if (it == qths_.end()) {
            Row row;
            // The search uses the text as typed while the cache key is case-folded, so the first
            // spelling met decides the result for every spelling that folds alike.
            if (auto found = index_.unique_row_for_qth(text::trim(qth)))
                row = std::make_shared<const ordered_json>(*found);
            it = qths_.emplace(key, std::move(row)).first;
        }
        return it->second;
    }

    // Combines the country hint of the call with the QTH. The QTH test goes through the qth_row
    // cache, so selected() can reuse a row found here.
    bool domestic(const QSO& qso) {
        // The prefix table is itself one hash look-up per call: a cache of calls would only grow.
        return _domestic_with(_country_hint(table_, qso.call), qso.his_qth,
                              [this](std::string_view qth) { return qth_row(qth) != nullptr; });
    }

    // Built on first use, because just the remarks-to-prefecture mode asks for it.
    const std::map<std::string, std::string>& prefectures() {
        if (!prefectures_) prefectures_ = _prefecture_map(master_);
        return *prefectures_;
    }

  private:
    MasterIndex index_;
    const store::refdata::countries::Countries& table_;
    const ordered_json& master_;
    std::unordered_map<std::string, Row> codes_;
    std::unordered_map<std::string, Row> qths_;
    std::optional<std::map<std::string, std::string>> prefectures_;
};

// The mode's selection rule; fills the rows and RMKS results of a selected contact.
bool selected(Candidate& c, Lookups& lookups, bool force) {
    const QSO& q = c.qso;
    const bool japan_or_blank = _japan_or_blank(q.his_qth);
    // Both rows are overwritten for every contact, which matters because collect reuses one
    // Candidate and a row left from the previous contact would be proposed here.
    c.qth_row = lookups.qth_row(q.his_qth);
    c.code_row = lookups.code_row(q.code);
    // force lets a QTH that is already filled in be replaced; without it, just a blank or "Japan"
    // QTH qualifies.
    if (c.mode == MODE_CODE_TO_QTH) return (force || japan_or_blank) && c.code_row;
    if (c.mode == MODE_RMKS_TO_BOTH) {
        if (!(force || japan_or_blank)) return false;
        c.rmks_code = code_from_rmks(q.remarks);
        // The row of the contact's own code is replaced by that of the code in the remarks, so
        // proposal() can read code_row in both modes.
        c.code_row = c.rmks_code.empty() ? nullptr : lookups.code_row(c.rmks_code);
        return c.code_row != nullptr;
    }
    if (c.mode == MODE_RMKS_TO_PREF) {
        // force is ignored here: a prefecture is coarser than a municipality and must not replace
        // a QTH that is already given.
        if (!japan_or_blank) return false;
        c.prefecture_qth = prefecture_qth_from_rmks(lookups.prefectures(), q.remarks);
        return !c.prefecture_qth.empty();
    }
    if (c.mode == MODE_QTH_TO_CODE) return blank(q.code) && c.qth_row;
    // Mismatch.
    return !blank(q.code) && !blank(q.his_qth) && (c.qth_row || c.code_row) &&
           !_consistent(c.qth_row.get(), c.code_row.get());
}

}  // namespace

// An unknown mode gives an empty label, which collect uses as its test for a valid mode. MODES and
// MODE_LABELS are parallel and must keep the same order.
std::string_view mode_label(std::string_view mode) {
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        if (MODES[i] == mode) return MODE_LABELS[i];
    }
    return {};
}

// The commit uses this pair to drop repeated selections and its first part to group changes by
// file. The line counts from 1.
std::pair<std::string, int> FieldCandidate::key() const { return {store::kit::path_utf8(path), line}; }

// Works on a copy, so the contact as read stays available for comparison. No value means the row
// or text the mode needs is absent; choice is read in the mismatch mode alone.
std::optional<QSO> Candidate::proposal(std::string_view choice) const {
    QSO out = qso;
    if (mode == MODE_CODE_TO_QTH) {
        if (!code_row) return std::nullopt;
        out.his_qth = _row_qth(*code_row);
    } else if (mode == MODE_RMKS_TO_BOTH) {
        if (!code_row) return std::nullopt;
        out.code = source_code(code_row);
        out.his_qth = _row_qth(*code_row);
    } else if (mode == MODE_RMKS_TO_PREF) {
        if (prefecture_qth.empty()) return std::nullopt;
        out.his_qth = prefecture_qth;
    } else if (mode == MODE_QTH_TO_CODE) {
        if (!qth_row) return std::nullopt;
        out.code = source_code(qth_row);
    } else if (mode == MODE_MISMATCH && choice == CHOICE_HIS_QTH && qth_row) {
        // Choosing the QTH means it is taken as right, so the code is the field rewritten; the
        // next branch does the reverse.
        out.code = source_code(qth_row);
    } else if (mode == MODE_MISMATCH && choice == CHOICE_JCCJCG && code_row) {
        out.his_qth = _row_qth(*code_row);
    } else {
        return std::nullopt;
    }
    return out;
}

bool _consistent(const ordered_json* qth_row, const ordered_json* code_row) {
    // A missing row counts as inconsistent. That is how the mismatch mode also picks contacts
    // where just one of the two fields finds a row.
    if (qth_row == nullptr || code_row == nullptr) return false;
    const std::string qth_source = text::to_upper(row_text(qth_row, "source_code"));
    const std::string code_source = text::to_upper(row_text(code_row, "source_code"));
    if (qth_source == code_source) return true;
    const std::string qth_code = row_text(qth_row, "code");
    const std::string code_code = row_text(code_row, "code");
    // Equal short codes suffice only if one row's source_code is that bare code. With code "1001"
    // in both rows, source codes "1001" and "1001A" agree, while "1001A" and "1001B" do not.
    return qth_code == code_code && !qth_code.empty() &&
           (row_text(qth_row, "source_code") == code_code || row_text(code_row, "source_code") == qth_code);
}

// Cheap checks of mode and period come before any file is read. Then each log is cut to the period
// as small Taken entries, these are limited and sorted across files, and a full QSO is built for
// the survivors, which pass the domestic test and the mode's rule.
std::vector<Candidate> collect(store::storage::Repository& repo, const std::vector<fs::path>& paths,
                               std::string_view own, std::string_view mode, std::string_view start,
                               std::string_view end, bool force, const CollectProgress& progress) {
    if (mode_label(mode).empty()) throw std::invalid_argument(std::string(BAD_MODE_MESSAGE));
    const auto from =
        store::search::boundary_datetime(text::trim(start), false, store::search::MAX_BOUNDARY_DIGITS);
    const auto to =
        store::search::boundary_datetime(text::trim(end), true, store::search::MAX_BOUNDARY_DIGITS);
    if (from && to && from->local > to->local) throw std::invalid_argument(std::string(PERIOD_ORDER_MESSAGE));
    // The numeric limits stand for an open side, so one range test serves every combination of
    // bounds.
    const long long first = from ? minute_of(*from) : std::numeric_limits<long long>::min();
    const long long last = to ? minute_of(*to) : std::numeric_limits<long long>::max();

    const ordered_json master = store::refdata::locations::load(repo.root);
    const store::refdata::countries::Countries table = store::refdata::countries::load(repo.root);

    const std::string own_base = store::storage::base_station_call(text::to_upper(text::trim(own)));
    std::map<std::string, fs::path> chosen;  // by path text: the order files are walked and sorted in
    for (const fs::path& path : paths) {
        // Resolving first makes two spellings of one path the same map key, so a log is not read
        // twice.
        const fs::path resolved = fs::weakly_canonical(fs::absolute(path));
        chosen.emplace(store::kit::path_utf8(resolved), resolved);
    }

    std::vector<OpenedFile> files;
    std::vector<Taken> taken;
    std::size_t done = 0;
    for (const auto& [key, path] : chosen) {
        // Reports the files finished before this one, starting at 0. Files skipped by the station
        // filter count too, so the total still fits.
        if (progress) progress(done++, chosen.size());
        const auto identity = store::storage::file_identity(path);
        // Tested before the station filter, so a single file whose name yields no station fails
        // the whole call, whatever own holds.
        if (!identity) {
            throw std::invalid_argument(std::string(NO_STATION_NAME_MESSAGE) +
                                        store::kit::path_utf8(path.filename()));
        }
        // Base calls are compared, and an empty own switches the filter off. Skipping here avoids
        // opening the log.
        if (!own_base.empty() && store::storage::base_station_call(identity->station) != own_base) continue;
        std::error_code missing;
        // The error_code form turns a file system error into false, so it ends in the same message
        // instead of another exception type.
        if (!fs::is_regular_file(path, missing)) throw StorageError(std::string(MISSING_LOG_MESSAGE));
        auto session = std::make_shared<store::storage::Session>(repo.open(path));
        if (!session->snapshot.data) throw StorageError(std::string(MISSING_LOG_MESSAGE));
        if (!session->log.issues().empty())
            throw StorageError(store::kit::path_utf8(path.filename()) + std::string(LOG_ISSUES_MESSAGE));
        // Taken before the push_back below, so it equals the slot this file is about to fill.
        const std::size_t file = files.size();
        for (const std::size_t index : session->log.record_indexes()) {
            const long long minute = minute_at(session->log, index);
            if (minute >= first && minute <= last) taken.push_back({minute, file, index});
        }
        // The batch never refreshes its sessions, so the session's own snapshot stays the one read
        // here: shared rather than copied with every byte of the file.
        std::shared_ptr<const store::storage::Snapshot> snapshot(session, &session->snapshot);
        files.push_back({std::move(session), std::move(snapshot), identity->station});
    }
    if (progress) progress(chosen.size(), chosen.size());

    // Files are in path-text order, so (minute, file, index) orders as (stamp, path text, line).
    const auto before = [](const Taken& a, const Taken& b) {
        // File and index together are unique, so no two entries tie and the cut and the sort give
        // the same result on every run.
        return std::tie(a.minute, a.file, a.index) < std::tie(b.minute, b.file, b.index);
    };
    // The limit applies when neither bound is given, and before the domestic and mode tests, so
    // fewer candidates may result. With a limit of 3, minutes 5, 1, 9, 7, 2 leave 5, 7 and 9.
    if (!from && !to && taken.size() > DEFAULT_RECENT_LIMIT) {
        std::nth_element(taken.begin(), taken.end() - DEFAULT_RECENT_LIMIT, taken.end(), before);
        taken.erase(taken.begin(), taken.end() - DEFAULT_RECENT_LIMIT);
    }
    std::sort(taken.begin(), taken.end(), before);

    Lookups lookups(master, table);
    std::vector<Candidate> out;
    Candidate c;
    for (const Taken& t : taken) {
        const OpenedFile& file = files[t.file];
        c.qso = file.session->log.qso(t.index);
        if (!lookups.domestic(c.qso)) continue;
        c.mode = std::string(mode);
        // selected() writes these two texts in their own modes and can return early, so values
        // from the previous contact must be cleared first.
        c.rmks_code.clear();
        c.prefecture_qth.clear();
        if (!selected(c, lookups, force)) continue;
        c.session = file.session;
        c.snapshot = file.snapshot;
        c.path = file.session->path;
        c.line = static_cast<int>(t.index) + 1;
        // A copy of the line as read; the commit refuses the change if the session's line no
        // longer equals it.
        c.raw = std::string(file.session->log.raw(t.index));
        c.own = file.own;
        out.push_back(c);
    }
    return out;
}

}  // namespace kavlo::batches
