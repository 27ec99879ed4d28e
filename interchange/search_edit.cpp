/*
 * Builds the texts shown for a contact and for the state of a search, reads typed limits and
 * times, and finds a contact again after an edit. Nothing is kept between calls. The part with a
 * fixed order is `_fresh_hit`: it works out which year's file holds the record, opens it, converts
 * the record with `as_read_back` to what the reader would return, and then looks for that form
 * with `same_record`. The remaining functions turn hits, counts or typed text into display text, a
 * value or a refusal.
 */
#include "interchange/search_edit.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/logfile/mode_text.h"
#include "store/logfile/qsl_marks.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::interchange::search_edit {
namespace fs = std::filesystem;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::logfile::Log;
using store::logfile::QSO;
using store::storage::Session;

namespace {
// Counts with a comma every three digits ("1,500").
std::string grouped(std::size_t count) { return store::kit::text::grouped(static_cast<long long>(count)); }

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

// Returns a shorter view of the same bytes, so it is valid only as long as `raw` is.
std::string_view without_line_end(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    return raw;
}

// A name that is not in QSO_FIELDS gives the size of the list, which is no valid field, so the
// names in LABELS must match that list exactly.
std::size_t field_index(std::string_view field) {
    const auto& names = store::logfile::QSO_FIELDS;
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), field) - names.begin());
}

// The record as the log will hand it back once written: the writer validates it by the target's
// rules and keeps free text as typed, the reader trims every field. A record the writer would refuse
// cannot have been written; it is compared as given.
QSO as_read_back(const QSO& record, store::logfile::RecordRules rules, bool contest_log) {
    // The rules are replaced on a copy because the file now holding the record may follow other
    // rules than the record came with, as after a move to another year.
    QSO copy = record;
    copy.rules = rules;
    try {
        const Log log = store::logfile::parse(store::logfile::serialize_qso(copy, contest_log) + "\r\n");
        // Only a text that parses as exactly one readable line counts as the read-back form;
        // otherwise the record is compared as given.
        if (log.line_count() == 1 && log.has_qso(0)) return log.qso(0);
    } catch (const std::invalid_argument&) {
    }
    return record;
}

bool same_record(const Log& log, std::size_t index, const QSO& record) {
    // A line without a contact never matches, and `field` is not asked for its values.
    if (!log.has_qso(index)) return false;
    for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
        if (log.field(index, f) != record[f]) return false;
    }
    return true;
}

}  // namespace

std::string detail(const Hit& hit) {
    std::vector<std::string> lines = {"自局: " + hit.own(), "原本: " + path_utf8(hit.path()),
                                      "原本行: " + std::to_string(hit.line), ""};
    for (const Label& label : LABELS) {
        // The position in QSO_FIELDS is used directly as the enum value, so the order of that list
        // and of `QsoField` must stay the same.
        const auto field = static_cast<store::logfile::QsoField>(field_index(label.field));
        lines.push_back(std::string(label.caption) + ": " + std::string(hit.field(field)));
    }
    return joined(lines, "\n");
}

std::string detail_text(const Hit& hit) {
    const QSO q = hit.qso();
    const store::logfile::mode_text::ModeParts mode = store::logfile::mode_text::split_mode_value(q.mode);
    std::vector<std::string> lines = {
        "自局コール: " + hit.own(),
        "元ログファイル: " + path_utf8(hit.path().filename()),
        "元ログPATH: " + path_utf8(hit.path()),
        "原本行: " + std::to_string(hit.line),
        "",
        "DATE: " + q.date,
        "TIME: " + q.time + " JST",
        "BAND: " + q.band,
        "MODE: " + (mode.main.empty() ? q.mode : mode.main),
    };
    // The sub mode line appears only with a qualifier. When the split finds no main mode, the MODE
    // line above shows the whole stored value instead.
    if (!mode.qualifier.empty()) lines.push_back("Sub Mode: " + mode.qualifier);
    const std::vector<std::string> markers = store::logfile::qsl_marks::marker_texts(q.remarks);
    for (std::string line : {
             "相手コールサイン: " + q.call,
             "RSTs（送信）: " + q.sent,
             "RSTr（受信）: " + q.received,
             "HIS QTH: " + q.his_qth,
             "JCC / JCG: " + q.code,
             "MY QTH: " + q.my_qth,
             "RMKS: " + q.remarks,
             std::string(),
             std::string("QSL受領判定: ") + (q.confirmed() ? "あり" : "なし"),
             "QSL関連記録: " + (markers.empty() ? std::string("なし") : joined(markers, ", ")),
             std::string(),
             std::string("原本行内容:"),
             std::string(without_line_end(hit.raw())),
         }) {
        lines.push_back(std::move(line));
    }
    return joined(lines, "\n");
}

Hit _fresh_hit(store::storage::Repository& repo, const Hit& old, const QSO& record) {
    const fs::path& old_path = old.path();
    const std::string old_name = path_utf8(old_path.filename());
    const std::string year = record.date.substr(0, 4);
    fs::path target = old_path;
    // The first four characters of the file name are its year. For a record dated 2026, a name
    // starting with 2025 gets 2026 in front and keeps the rest; the `min` keeps `substr` from
    // throwing on a name shorter than four characters.
    if (old_name.substr(0, 4) != year) {
        target = old_path.parent_path() /
                 store::kit::utf8_path(year + old_name.substr(std::min<std::size_t>(4, old_name.size())));
    }
    auto session = std::make_shared<Session>(repo.open(target));
    auto snapshot = std::make_shared<const store::storage::Snapshot>(session->snapshot);
    const QSO wanted = as_read_back(record, session->rules(), store::storage::is_contest_log_file(old_path));
    const Log& log = session->log;
    const auto hit_at = [&](std::size_t index) {
        return store::search::make_hit(session, snapshot, index, old.own(), old.free_kind(),
                                       old.free_model());
    };
    if (target == old_path && old.line >= 1 && static_cast<std::size_t>(old.line) <= log.line_count() &&
        same_record(log, static_cast<std::size_t>(old.line - 1), wanted)) {
        return hit_at(static_cast<std::size_t>(old.line - 1));
    }
    // `i-- > 0` compares before it subtracts: a log of three lines is visited at 2, 1 and 0, and
    // the unsigned index is not used after it wraps.
    for (std::size_t i = log.line_count(); i-- > 0;) {
        if (same_record(log, i, wanted)) return hit_at(i);
    }
    throw StorageError(std::string(FRESH_HIT_MESSAGE));
}

std::size_t read_limit(std::string_view text) {
    const std::string value = store::search::normalize_time(text);
    const bool digits = store::kit::dates::is_digits(value);
    // Leading zeros are fine; a number too long to count is no sensible limit either.
    const std::size_t first = value.find_first_not_of('0');
    // `npos` covers an empty text and one of zeros only, so a limit of 0 is refused. At most nine
    // digits may follow the leading zeros, and 999999999 fits `unsigned long` even at 32 bits;
    // "000500" has first = 3 and gives 500.
    if (!digits || first == std::string::npos || value.size() - first > 9) {
        throw std::invalid_argument(std::string(LIMIT_MESSAGE));
    }
    return static_cast<std::size_t>(std::stoul(value.substr(first)));
}

std::string search_status_base(std::size_t total, std::size_t limit, std::size_t files,
                               std::size_t problems) {
    std::string count = grouped(total) + "件";
    // A total equal to the limit is shown in full and gets the short form. With 1500 hits and a
    // limit of 1000 the text starts "1,500件中 1,000件表示".
    if (total > limit) {
        count = grouped(total) + "件中 " + grouped(limit) + "件表示（最大表示件数 " + grouped(limit) + "）";
    }
    return count + " / 対象" + grouped(files) + "ファイル　要確認" + grouped(problems) +
           "件。一覧内をスクロールできます。";
}

std::string free_search_status(std::size_t total, std::size_t files, std::size_t problems) {
    return grouped(total) + "件 / 対象" + std::to_string(files) + "ファイル　要確認" +
           std::to_string(problems) + "件。";
}

std::string free_time_prefix(std::string_view typed) {
    std::string out;
    std::size_t pos = 0;
    while (pos < typed.size()) {
        const std::size_t start = pos;
        const char32_t cp = store::kit::text::next_code_point(typed, pos);
        // Only these characters are dropped. Anything else, letters included, stays in the result,
        // which is not checked to be digits here.
        if (cp == U'-' || cp == U':' || store::kit::text::is_space(cp)) continue;
        out.append(typed.substr(start, pos - start));
    }
    return out;
}

std::string search_status(std::string_view base, std::size_t rows, std::size_t checked) {
    std::string out(base);
    if (rows > 0) {
        out +=
            " 下部の削除・POTA・SOTA・QSOパーティー・コンテスト提出・エクスポートは、一覧に表示中のチェック済"
            "み " +
            grouped(checked) + "件だけを対象にします。";
    }
    return out;
}

std::optional<std::string> single_owner_refusal(const std::vector<Hit>& hits, std::string_view kind) {
    // Comes before the callsigns are counted: a single hit that is not editable refuses the whole
    // selection, whatever its station.
    if (std::any_of(hits.begin(), hits.end(), [](const Hit& hit) { return !hit.editable(); })) {
        return std::string(CHECKED_ISSUES_MESSAGE);
    }
    // The set merges repeated callsigns and sorts them, so the message names each station once in
    // a steady order.
    std::set<std::string> owners;
    for (const Hit& hit : hits) owners.insert(hit.own());
    if (owners.size() <= 1) return std::nullopt;
    return "チェック済みの検索結果に複数の自局コールが含まれています。\n" + std::string(kind) +
           "用は1つの運用コールだけにチェックしてから進んでください。\n\n" +
           joined(std::vector<std::string>(owners.begin(), owners.end()), ", ");
}

std::optional<std::string> log_file_choice(const fs::path& book, const fs::path& chosen) {
    // Both sides are made absolute and resolved, so a relative path or a link to the folder still
    // compares equal. A file in a subfolder has another parent and gives nothing.
    const fs::path file = fs::weakly_canonical(fs::absolute(chosen));
    if (file.parent_path() != fs::weakly_canonical(fs::absolute(book))) return std::nullopt;
    return path_utf8(file.filename());
}

}  // namespace kavlo::interchange::search_edit
