// The QSL receipt batch's commit: the rows in "更新予定" written under the logbook lock as one "qsl"
// batch journal, with result.csv and journal.json kept in step with every stage, and the two text
// reports at the end. Every state a result file passes through on the way to success is registered
// with the batch journal when it is created; only a stop registers new ones.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "batches/qsl_batch.h"
#include "platform/files.h"
#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/log_fields.h"
#include "store/storage/repository.h"

namespace kavlo::batches::qsl {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace recovery = store::storage::batch_recovery;
using nlohmann::ordered_json;
using store::kit::ExternalChange;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::logfile::QSO;
using store::storage::Snapshot;

// The order is a contract with csv_bytes, which fills its cells by position: a column added,
// removed or moved here needs the same change in that list, or values land under the wrong
// heading.
const std::vector<std::string> COLUMNS = {"処理ID",
                                          "入力行",
                                          "入力原文",
                                          "入力時刻基準",
                                          "入力日時JST",
                                          "照合状態",
                                          "候補一覧JSON",
                                          "選択候補",
                                          "時刻差秒_ログ引く一覧",
                                          "初回QSL確認",
                                          "BURO発送記録なし",
                                          "確認理由",
                                          "実自局コール",
                                          "相手コール",
                                          "DATE_JST",
                                          "TIME_JST",
                                          "日時UTC",
                                          "BAND",
                                          "MODE",
                                          "RST送信",
                                          "RST受信",
                                          "HIS_QTH",
                                          "MY_QTH",
                                          "JCCJCG",
                                          "RMKS更新前",
                                          "RMKS更新予定",
                                          "受領方法",
                                          "原本パス",
                                          "原本行",
                                          "重複元入力行",
                                          "更新状態",
                                          "バックアップ",
                                          "原本SHA256更新前",
                                          "原本SHA256更新予定",
                                          "HIS_QTH更新予定",
                                          "JCCJCG更新予定"};

namespace {

// The key is the UTF-8 path text under which commit stores each target in state["files"], so both
// sides must build it with path_utf8. Null for a row without a contact and for a log that this run
// does not change. The pointer leads into `state` and lasts no longer than that entry.
const ordered_json* file_state(const ordered_json& state, const Decision& row) {
    if (!row.hit) return nullptr;
    const auto files = state.find("files");
    if (files == state.end()) return nullptr;
    const auto it = files->find(path_utf8(row.hit->path()));
    return it == files->end() ? nullptr : &*it;
}

// An empty string stands for "this log is not a target of the run", so comparing with FILE_SAVED
// is false for such rows without a separate test.
std::string file_status(const ordered_json& state, const Decision& row) {
    const ordered_json* file = file_state(state, row);
    return file ? file->value("status", "") : std::string();
}

std::string shown(std::string_view value) {
    return value.empty() ? std::string("(空欄)") : std::string(value);
}

std::string qso_short(const Hit& hit) {
    const QSO q = hit.qso();
    return q.date + " " + q.time + " " + q.call + " " + q.band + "/" + q.mode;
}

// The difference is signed, contact minus card: a card at 10:00 and a contact at 10:03 give
// "差+3分". It is left out when the card has no stamp.
std::string hit_short(const Entry& entry, const Hit& hit) {
    std::string out = qso_short(hit);
    if (const auto d = delta_minutes(entry, hit)) out += " 差" + signed_text(*d) + "分";
    const std::string_view call = hit.field(store::logfile::QsoField::call);
    // The logged call is upper-cased for the comparison alone; entry.call is taken as it stands,
    // and the difference text is built from the call as logged.
    if (text::to_upper(call) != entry.call) out += " / " + call_difference(entry.call, call);
    return out;
}

// Windows' forbidden name characters as "_", spaces and dots trimmed.
std::string report_stem(const fs::path& source) {
    // Working on single bytes of UTF-8 is sound here because every replaced character is ASCII,
    // and ASCII values do not occur inside a multi-byte sequence.
    const std::string name = path_utf8(source.stem());
    std::string out;
    bool in_run = false;
    for (char c : name) {
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            // A run of forbidden characters becomes one underscore: "a<>b" gives "a_b", while
            // "a<b>c" gives "a_b_c".
            if (!in_run) out += '_';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    const std::size_t first = out.find_first_not_of(" .");
    // A name made of nothing but spaces and dots would leave an empty stem, so a fixed one takes
    // its place.
    if (first == std::string::npos) return "qsl_receive";
    const std::size_t last = out.find_last_not_of(" .");
    return out.substr(first, last - first + 1);
}

// The result report's and the unprocessed file's paths of a run.
std::pair<fs::path, fs::path> report_names(const Plan& plan, const fs::path& folder, std::string_view ident) {
    // The offsets follow the ident that commit builds: characters 0-7 are the date, 9-14 the time,
    // and after the hyphen at 15 come the random digits, of which six are used. A change to the
    // ident's layout must be repeated here; an ident shorter than 16 characters makes substr
    // throw.
    const std::string date(ident.substr(0, 8)), time(ident.substr(9, 6)), tail(ident.substr(16, 6));
    const std::string stem = report_stem(plan.source);
    return {folder / store::kit::utf8_path(stem + "_result_" + date + "_" + time + "_" + tail + ".txt"),
            folder / store::kit::utf8_path(stem + "_unprocessed_" + date + "_" + time + "_" + tail + ".txt")};
}

// Input lines that are not processed, in file order.
std::vector<const Entry*> unprocessed_entries(const Plan& plan, const std::vector<Decision>& rows,
                                              const ordered_json& state) {
    // One input line can own several rows, one for each contact chosen for it. The flags are
    // joined with "and", so a line with one saved and one unsaved contact still counts as
    // unprocessed and is handed back to the user.
    std::map<int, bool> processed;
    for (const Decision& row : rows) {
        const bool done = row_processed(row, state);
        const auto [it, fresh] = processed.emplace(row.entry->number, done);
        if (!fresh) it->second = it->second && done;
    }
    std::vector<const Entry*> out;
    // Walking the plan's entries instead of the rows keeps the order of the list and yields each
    // line once. An entry that has no row is passed over.
    for (const Entry& entry : plan.entries) {
        const auto it = processed.find(entry.number);
        if (it != processed.end() && !it->second) out.push_back(&entry);
    }
    return out;
}

// Builds the whole result report in memory: a header with the counts, one block for each decision
// row, then the log lines as they now stand on disk. It has to run after the logs were replaced,
// because the last section reads them again.
std::string report_text(const Plan& plan, const std::vector<Decision>& rows, const ordered_json& state,
                        std::string_view ident, const fs::path& result,
                        const std::optional<fs::path>& unprocessed) {
    const ordered_json counts = report_counts(rows, state);
    const auto n = [&counts](const char* key) { return std::to_string(counts.value(key, 0)); };
    std::vector<std::string> lines = {
        "Kavlo Ver" + std::string(store::kit::VERSION) + " QSL一括受領 処理結果",
        "処理ID: " + std::string(ident),
        "受領方法: " + plan.method,
        "対象基本コール: " + plan.own,
        "入力TXT: " + path_utf8(plan.source),
        "入力 " + n("input") + "件 / 更新 " + n("updated") + "件 / 既受領等スキップ " + n("skipped") +
            "件 / 重複入力処理済 " + n("duplicate") + "件 / 未処理 " + n("unprocessed") + "件",
        "結果レポート: " + path_utf8(result),
        "未処理(のこり): " +
            (unprocessed ? path_utf8(*unprocessed) : std::string("0件（未処理TXTは作成しません）")),
        "",
        "--- 詳細 ---"};
    for (const Decision& row : rows) {
        const bool processed = row_processed(row, state);
        // The order of the tests matters: an update whose log was not saved must show as 未処理, so
        // the processed flag is asked before the state.
        const std::string kind = !processed ? "未処理" : row.state == STATE_UPDATE ? "更新" : "処理済";
        lines.push_back("[" + kind + "] 入力行" + std::to_string(row.entry->number) + ": " + row.entry->raw);
        lines.push_back("  状態: " + row.state);
        if (!row.reason.empty()) lines.push_back("  理由: " + row.reason);
        if (row.hit) {
            lines.push_back("  QSO: " + qso_short(*row.hit));
            if (row.after != row.hit->field(store::logfile::QsoField::remarks))
                lines.push_back("  RMKS: " + shown(row.hit->field(store::logfile::QsoField::remarks)) +
                                " -> " + shown(row.after));
            if (const std::string status = file_status(state, row); !status.empty())
                lines.push_back("  保存状態: " + status);
        }
        // Nearby contacts are listed for unprocessed rows alone, as hints for finding the right
        // contact by hand.
        if (!processed) {
            if (!row.entry->nearby.empty())
                lines.push_back("  同一コールの近いログ: " +
                                hit_short(*row.entry, row.entry->nearby.front()));
            if (!row.entry->around.empty()) {
                lines.push_back("  入力時刻±3分のQSO:");
                for (const Hit& hit : row.entry->around)
                    lines.push_back("    - " + hit_short(*row.entry, hit));
            }
        }
        lines.push_back("");
    }
    lines.push_back("===== QSL対象となったKavlo原本行 =====");
    // Keyed by file and line, so a contact reached from two rows is printed once.
    std::set<std::pair<std::string, int>> shown_lines;
    // Each log is read once and its lines are kept for later rows. A failed read is kept too, as
    // an empty list, so it is not tried again.
    std::map<fs::path, std::vector<std::string>> files;
    std::size_t written = 0;
    for (const Decision& row : rows) {
        if (row.state != STATE_UPDATE || file_status(state, row) != FILE_SAVED) continue;
        // Reading row.hit without a test relies on a rule that commit shares: a row in
        // STATE_UPDATE has a contact.
        if (!shown_lines.insert(identity(*row.hit)).second) continue;
        auto it = files.find(row.hit->path());
        if (it == files.end()) {
            std::vector<std::string> file_lines;
            // The logs are already saved at this point, so a failure to read one back must not
            // cost the user the report; its lines are just missing from this section.
            try {
                const Snapshot now = Snapshot::read(row.hit->path());
                std::string_view bytes = now.data ? std::string_view(*now.data) : std::string_view();
                // Without this the byte order mark at the start of the log would end up in the
                // middle of the report when the first line is quoted.
                if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
                // The split lines are views into `now`, which ends with this block, so they are
                // copied into strings.
                for (std::string_view line : text::split_lines(bytes)) file_lines.emplace_back(line);
            } catch (const std::exception&) {
            }
            it = files.emplace(row.hit->path(), std::move(file_lines)).first;
        }
        // Hit lines count from 1 and the vector from 0. The range test also covers the empty list
        // left by a failed read.
        if (row.hit->line >= 1 && static_cast<std::size_t>(row.hit->line) <= it->second.size()) {
            lines.push_back(it->second[static_cast<std::size_t>(row.hit->line - 1)]);
            ++written;
        }
    }
    if (written == 0) lines.push_back("（今回、Kavlo原本を書き換えたQSOはありません）");
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\r\n" : "") + lines[i];
    // The trim removes the blank line that a last section may leave, so that the file ends in
    // exactly one CRLF.
    return "\xEF\xBB\xBF" + std::string(text::trim_right(body)) + "\r\n";
}

// The output is meant to serve as a receipt list again under the same encoding: the original bytes
// of each line are repeated without re-encoding, and the byte order mark is written for UTF-8 but
// not for cp932. Line endings become CRLF whatever they were in the source.
std::string unprocessed_bytes(const Plan& plan, const std::vector<const Entry*>& entries) {
    std::string out = plan.encoding == "cp932" ? std::string() : std::string("\xEF\xBB\xBF");
    for (const Entry* entry : entries) out += entry->raw_bytes + "\r\n";
    return out;
}

// Compares whole path components, not text, so "data/logbook2" is not inside "data/logbook". A
// path equal to the folder counts as inside. Both arguments should come from resolved(), since
// ".." or a link would defeat the comparison.
bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// weakly_canonical follows links in the part of the path that exists and accepts a tail that does
// not, which a result folder still to be created needs. If it reports an error, the absolute path
// is cleaned up by its text alone.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : out;
}

// One target log of a run.
struct Target {
    fs::path path;
    // The session whose snapshot the edit was built from; the same snapshot is the expected state
    // when the log is replaced.
    std::shared_ptr<store::storage::Session> session;
    // Contacts to write, keyed by their line in the log, counted from 1.
    std::map<int, QSO> changes;
    // The complete new content of the log, prepared before the lock is taken.
    std::string data;
};

// The result files written in step: each write expects the previous one's snapshot.
class ResultFiles {
  public:
    ResultFiles(fs::path csv, fs::path journal) : csv(std::move(csv)), journal(std::move(journal)) {}
    fs::path csv, journal;
    // Null until commit has created the batch journal. Writes before that point are not
    // registered, and the pointed-to object must outlive every later write.
    recovery::Intent* intent = nullptr;
    std::set<std::string> allowed;  // digests the batch journal knows, of both files

    // Renders both files from the same state and replaces them, the journal first. Once a batch
    // journal exists, a pair with an unknown digest is registered before any byte reaches the
    // disk, so the disk does not hold a state the batch journal has not heard of.
    void write(const Plan& plan, const std::vector<Decision>& rows, const ordered_json& state) {
        const std::string journal_data = journal_bytes(state);
        const std::string csv_data = csv_bytes(plan, rows, state);
        if (intent) {
            const std::string jd = *recovery::digest(journal_data), cd = *recovery::digest(csv_data);
            // On the way to success the digests were all entered beforehand, so this branch is for
            // the states of a stopped run.
            if (!allowed.contains(jd) || !allowed.contains(cd)) {
                intent->allow({{journal, journal_data}, {csv, csv_data}});
                allowed.insert(jd);
                allowed.insert(cd);
            }
        }
        fs::create_directories(journal.parent_path());
        // Each snapshot is updated right after its own file. If the CSV write then throws, the
        // journal's snapshot already matches the disk, and a later write from the failure handling
        // can go on from there.
        journal_snapshot_ = replaced(journal, journal_data, journal_snapshot_);
        csv_snapshot_ = replaced(csv, csv_data, csv_snapshot_);
    }

  private:
    static Snapshot replaced(const fs::path& path, const std::string& data, const Snapshot& expected) {
        const store::storage::Replaced done = store::storage::replace_bytes(path, data, expected);
        // The new expectation is made from the bytes just written and the returned stamp, not from
        // reading the file back, so a change made by someone else in between is not taken for our
        // own.
        return Snapshot{store::kit::SharedBytes(data), done.stamp};
    }
    // Both start empty, as the run folder is new and neither file exists yet.
    Snapshot journal_snapshot_, csv_snapshot_;
};

std::string failure_message(std::size_t saved, std::string_view what) {
    return "処理を停止しました。保存済み " + std::to_string(saved) +
           "ファイル。結果CSVと回復記録を確認し「ログを再読込」で回復してください。同じ受領一覧を再実行しない"
           "でください。\n" +
           std::string(what);
}

}  // namespace

// Every digest of the journal and every write of it go through this one function. Another format
// at any one place would make the registered digests miss the bytes on disk.
std::string journal_bytes(const ordered_json& state) {
    return store::kit::json_text::dump(state, store::kit::json_text::INDENTED);
}

std::string utc_text(Minute stamp) {
    // JST is nine hours ahead of UTC, with no daylight saving: 2025-01-01 08:59 JST becomes
    // 2024-12-31 23:59.
    const Minute utc = stamp - 9 * 60;
    static const Minute first = [] {
        QSO q;
        q.date = "0001-01-01";
        q.time = "00:00";
        return *contact_minute(q);
    }();
    // The subtraction can fall before year 1. 0001-01-01 08:59 JST has no UTC date in this
    // calendar and gives the fixed text; 09:00 gives 0001-01-01 00:00.
    return utc < first ? std::string("変換範囲外") : minute_text(utc);
}

// Decides whether a row needs nothing more from the user. Skipped and already recorded rows need
// no write; an update counts when its log is saved. States such as several candidates, unmatched
// or malformed fall through to false. The reports, the counts and the unprocessed list all rest on
// this answer.
bool row_processed(const Decision& row, const ordered_json& state) {
    if (row.state == STATE_SKIP || row.state == STATE_RECORDED) return true;
    if (row.state == STATE_UPDATE) return file_status(state, row) == FILE_SAVED;
    // A duplicate is settled when it would leave the remarks as they are, or when the log it
    // shares with the first entry was saved.
    if (row.state == STATE_DUPLICATE)
        return (row.hit && row.after == row.hit->field(store::logfile::QsoField::remarks)) ||
               file_status(state, row) == FILE_SAVED;
    return false;
}

// Input and unprocessed count lines of the list, while updated, skipped and duplicate count rows,
// so the figures need not add up. One line with two contacts, one saved and one not, gives input
// 1, updated 1 and unprocessed 1.
ordered_json report_counts(const std::vector<Decision>& rows, const ordered_json& state) {
    std::map<int, bool> lines;
    int updated = 0, skipped = 0, duplicate = 0;
    for (const Decision& row : rows) {
        const bool done = row_processed(row, state);
        const auto [it, fresh] = lines.emplace(row.entry->number, done);
        if (!fresh) it->second = it->second && done;
        if (row.state == STATE_UPDATE && done) ++updated;
        if (row.state == STATE_SKIP || row.state == STATE_RECORDED) ++skipped;
        if (row.state == STATE_DUPLICATE && done) ++duplicate;
    }
    const auto unprocessed =
        std::count_if(lines.begin(), lines.end(), [](const auto& line) { return !line.second; });
    return ordered_json{{"input", lines.size()},
                        {"updated", updated},
                        {"skipped", skipped},
                        {"duplicate", duplicate},
                        {"unprocessed", unprocessed}};
}

// The result depends on the plan, the rows, and the id and files of the state, and on nothing read
// from disk or clock. commit needs that: it renders future states in advance and expects the same
// bytes later.
std::string csv_bytes(const Plan& plan, const std::vector<Decision>& rows, const ordered_json& state) {
    std::string out = "\xEF\xBB\xBF";
    store::kit::csv::append_minimal_record(out, COLUMNS);
    const std::string ident = state.value("id", "");
    for (const Decision& row : rows) {
        const Entry& entry = *row.entry;
        ordered_json listed = ordered_json::array();
        for (const auto* list : {&entry.candidates, &entry.manual_candidates})
            for (const Hit& hit : *list) {
                const QSO q = hit.qso();
                listed.push_back(ordered_json{{"own", hit.own()},
                                              {"date", q.date},
                                              {"time", q.time},
                                              {"call", q.call},
                                              {"band", q.band},
                                              {"mode", q.mode},
                                              {"his_qth", q.his_qth},
                                              {"my_qth", q.my_qth},
                                              {"jccjcg", q.code},
                                              {"rmks", q.remarks},
                                              {"path", path_utf8(hit.path())},
                                              {"line", hit.line}});
            }
        std::string choice;
        if (row.hit) {
            const auto key = identity(*row.hit);
            // The number is the contact's place in its own list, counted from 1, and the ordinary
            // candidates are tried first. With two candidates, "手動1" is the first manual one and
            // therefore the third element of the JSON column.
            for (std::size_t i = 0; i < entry.candidates.size() && choice.empty(); ++i)
                if (identity(entry.candidates[i]) == key) choice = std::to_string(i + 1);
            for (std::size_t i = 0; i < entry.manual_candidates.size() && choice.empty(); ++i)
                if (identity(entry.manual_candidates[i]) == key) choice = "手動" + std::to_string(i + 1);
        }
        std::string why = row.reason;
        const auto add = [&why](std::string_view part) {
            if (part.empty()) return;
            why += (why.empty() ? "" : " / ") + std::string(part);
        };
        if (row.first) add("更新前に既知の受領記録なし");
        if (row.buro) add("更新前にBURO発送・受領記録なし");
        const ordered_json* file = file_state(state, row);
        std::string progress = "更新対象外";
        if (row.state == STATE_UPDATE) {
            // A target whose state has no entry yet is shown as pending rather than blank.
            progress = file ? file->value("status", "") : std::string(FILE_PENDING);
        } else if (row.state == STATE_DUPLICATE) {
            // A duplicate has no write of its own, so it repeats the status of its log; when that
            // log is not a target, nothing changes.
            progress = "重複元に従う：" + (file ? file->value("status", "") : std::string("変更なし"));
        }
        const Hit* hit = row.hit ? &*row.hit : nullptr;
        const auto of = [hit](const std::string& value) { return hit ? value : std::string(); };
        std::string delta, utc;
        if (hit) {
            // The difference is held in whole minutes and the column is in seconds, so +3 minutes
            // is written as "180".
            if (const auto d = delta_minutes(entry, *hit)) delta = std::to_string(*d * 60);
            if (const auto m = contact_minute(*hit)) utc = utc_text(*m);
        }
        const std::vector<std::string> cells = {
            ident,
            std::to_string(entry.number),
            entry.raw,
            plan.zone,
            entry.stamp ? minute_text(*entry.stamp) : std::string(),
            row.state,
            store::kit::json_text::dump(listed, store::kit::json_text::COMPACT),
            choice,
            delta,
            row.first ? "1" : "0",
            row.buro ? "1" : "0",
            why,
            hit ? hit->own() : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::call)) : entry.call,
            hit ? std::string(hit->field(store::logfile::QsoField::date)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::time)) : std::string(),
            utc,
            hit ? std::string(hit->field(store::logfile::QsoField::band)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::mode)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::sent)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::received)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::his_qth)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::my_qth)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::code)) : std::string(),
            hit ? std::string(hit->field(store::logfile::QsoField::remarks)) : std::string(),
            row.after,
            plan.method,
            hit ? path_utf8(hit->path()) : std::string(),
            hit ? std::to_string(hit->line) : std::string(),
            row.duplicate_of,
            progress,
            file ? file->value("backup", "") : std::string(),
            file ? file->value("before", "") : std::string(),
            file ? file->value("after", "") : std::string(),
            of(row.qso_after ? row.qso_after->his_qth : std::string()),
            of(row.qso_after ? row.qso_after->code : std::string()),
        };
        store::kit::csv::append_minimal_record(out, cells);
    }
    return out;
}

// Turns the proposed contacts into field patches against the session's own reading of the log.
// Remarks, his_qth and code are the fields compared; a difference in any other field of a proposal
// is not carried over.
std::string edited_bytes(const store::storage::Session& session, const std::map<int, QSO>& changes) {
    store::storage::LinePatches patches;
    for (const auto& [line, proposal] : changes) {
        // Log lines count from 1 but has_qso and qso take an index from 0. The lower bound is
        // tested first so that line - 1 cannot wrap around when it becomes unsigned.
        if (line < 1 || static_cast<std::size_t>(line) > session.log.line_count() ||
            !session.log.has_qso(static_cast<std::size_t>(line - 1)))
            throw ExternalChange(std::string(TARGET_LINE_MESSAGE));
        const QSO read = session.log.qso(static_cast<std::size_t>(line - 1));
        store::storage::FieldPatch patch;
        if (proposal.remarks != read.remarks) patch.emplace_back("remarks", proposal.remarks);
        if (proposal.his_qth != read.his_qth) patch.emplace_back("his_qth", proposal.his_qth);
        if (proposal.code != read.code) patch.emplace_back("code", proposal.code);
        // A contact that already holds the proposed values gets no patch, so its line is not
        // listed for change.
        if (!patch.empty()) patches.emplace(line, std::move(patch));
    }
    return store::storage::patched_bytes(session, patches);
}

std::pair<fs::path, std::optional<fs::path>> write_human_reports(const Plan& plan,
                                                                 const std::vector<Decision>& rows,
                                                                 const ordered_json& state,
                                                                 const fs::path& folder,
                                                                 std::string_view ident) {
    const auto [result, unprocessed_path] = report_names(plan, folder, ident);
    // Computed before the report is written, because the report names the unprocessed file or says
    // that there is none.
    const std::vector<const Entry*> left = unprocessed_entries(plan, rows, state);
    const std::optional<fs::path> unprocessed =
        left.empty() ? std::nullopt : std::optional<fs::path>(unprocessed_path);
    fs::create_directories(folder);
    // The empty snapshot is the expected state of a file not there yet. A second call with the
    // same ident would meet its own earlier files, which is why commit remembers whether the
    // reports were made.
    store::storage::replace_bytes(result, report_text(plan, rows, state, ident, result, unprocessed),
                                  Snapshot{});
    if (unprocessed) store::storage::replace_bytes(*unprocessed, unprocessed_bytes(plan, left), Snapshot{});
    return {result, unprocessed};
}

// Meant for display after a run, so nothing is thrown: a missing, unreadable or malformed journal
// gives two empty values. An empty string counts as no path, which is how commit records that no
// line was left.
std::pair<std::optional<fs::path>, std::optional<fs::path>> report_paths(const fs::path& journal) {
    try {
        const Snapshot read = Snapshot::read(journal);
        if (!read.data) return {};
        const ordered_json state = store::kit::json_text::parse(*read.data);
        const auto path_of = [&state](const char* key) -> std::optional<fs::path> {
            const auto it = state.find(key);
            if (it == state.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
            return store::kit::utf8_path(it->get<std::string>());
        };
        return {path_of("result_report"), path_of("unprocessed_report")};
    } catch (const std::exception&) {
        return {};
    }
}

// Runs in three stages. Everything that can be refused is checked and all new log contents are
// built; then, under the logbook lock, the inputs are checked against the matching; then results,
// backups, batch journal and logs are written in that order. Refusals before the first write
// arrive as plain errors; a storage or system error after it arrives as BatchFailure.
Committed commit(store::storage::Repository& repo, Plan& plan, const fs::path& folder_text,
                 const ReplacedHook& hook) {
    if (plan.consumed) throw StorageError(std::string(CONSUMED_MESSAGE));
    if (text::trim(path_utf8(folder_text)).empty()) throw StorageError(std::string(NO_FOLDER_MESSAGE));
    const fs::path folder = resolved(folder_text);
    // Both sides are resolved first, so that a link or ".." leading into the logbook or config
    // folder is seen as such.
    if (inside(folder, resolved(repo.book)) || inside(folder, resolved(repo.root / "config")))
        throw StorageError(std::string(BAD_FOLDER_MESSAGE));
    const std::vector<Decision> rows = decisions(plan);
    if (rows.empty()) throw StorageError(std::string(NO_LINES_MESSAGE));

    // Two cards for one contact may carry different codes. Rows of any state take part, duplicates
    // included, since a duplicate is not written and its differing location would otherwise vanish
    // silently. The first proposal is kept and each later one must equal it.
    std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> locations;
    for (const Decision& row : rows) {
        if (!row.hit || row.entry->code.empty() || !row.qso_after) continue;
        const std::pair<std::string, std::string> proposed{row.qso_after->his_qth, row.qso_after->code};
        const auto [it, fresh] = locations.emplace(identity(*row.hit), proposed);
        if (!fresh && it->second != proposed) throw StorageError(std::string(LOCATION_CONFLICT_MESSAGE));
    }

    std::vector<std::string> order;  // files as they first occur among the rows
    std::map<std::string, Target> targets;
    for (const Decision& row : rows) {
        if (row.state != STATE_UPDATE) continue;
        const std::string key = path_utf8(row.hit->path());
        auto [it, fresh] = targets.try_emplace(key);
        if (fresh) {
            order.push_back(key);
            it->second.path = row.hit->path();
            it->second.session = row.hit->session;
        }
        const auto [line, added] = it->second.changes.emplace(row.hit->line, *row.qso_after);
        // The same contact may be reached twice if both rows propose an identical result;
        // otherwise the run stops here, before anything is written.
        if (!added && !(line->second == *row.qso_after))
            throw StorageError(std::string(LINE_CONFLICT_MESSAGE));
    }
    // Done before the lock, so a contact that is no longer on its line stops the run with nothing
    // on disk.
    for (auto& [key, target] : targets) target.data = edited_bytes(*target.session, target.changes);

    const std::string stamp = store::kit::dates::backup_stamp_text(platform::to_local_time(repo.clock()));
    // report_names cuts this text by position, so the 15 leading characters and the hyphen must
    // stay.
    const std::string ident = stamp.substr(0, 15) + "-" + store::storage::random_hex(32);
    const fs::path run = folder / store::kit::utf8_path("qsl-" + ident);
    ResultFiles files(run / "result.csv", run / "journal.json");

    ordered_json state = {{"id", ident},
                          {"source", path_utf8(plan.source)},
                          {"source_sha256", *recovery::digest(*plan.snapshot.data)},
                          {"method", plan.method},
                          {"own", plan.own},
                          {"zone", plan.zone},
                          {"status", RUN_PREPARED},
                          {"files", ordered_json::object()}};
    // Inserting in row order fixes the order of the files in journal.json, since ordered_json
    // keeps insertion order.
    for (const std::string& key : order) {
        const Target& target = targets.at(key);
        state["files"][key] = {{"status", FILE_PENDING},
                               {"before", *recovery::digest(*target.session->snapshot.data)},
                               {"after", *recovery::digest(target.data)}};
    }

    std::vector<fs::path> saved;
    const auto set_status = [&state](const std::string& key, std::string_view status) {
        state["files"][key]["status"] = status;
    };
    store::storage::operation_lock(repo.book, [&] {
        plan.snapshot.check(plan.source);
        std::vector<fs::path> scope = scope_files(repo, plan.own);
        std::vector<fs::path> known;
        for (const auto& [path, snapshot] : plan.snapshots) known.push_back(path);
        // The two lists can be compared directly because scope_files returns sorted paths and the
        // map's keys are in path order too. A log added since the matching could hold a further
        // candidate, so it stops the run just as a removed one does.
        if (scope != known) throw ExternalChange(std::string(SCOPE_CHANGED_MESSAGE));
        for (const auto& [path, snapshot] : plan.snapshots) snapshot.check(path);
        // The edits were built from the sessions, while the checks above cover the plan's
        // snapshots. Equal content ties the two together; without it an edit could rest on bytes
        // that were not checked.
        for (const auto& [key, target] : targets)
            if (!(target.session->snapshot.data == plan.snapshots.at(target.path).data))
                throw ExternalChange(std::string(CHANGED_WHILE_MATCHING_MESSAGE));
        // Set after the last check and before the first write: a refused check leaves the plan
        // unconsumed, but once anything may be on disk the same plan cannot be committed again.
        plan.consumed = true;

        // Declared outside the try block because files.intent points into it and the handler below
        // still writes the result files.
        std::optional<recovery::Intent> intent;
        bool reports_written = false;
        std::optional<fs::path> made_result, made_unprocessed;
        try {
            files.write(plan, rows, state);
            // Backups come before the future states are rendered, because their paths appear in
            // both result files and so change every digest.
            for (const std::string& key : order) {
                const Target& target = targets.at(key);
                const auto backup = repo.backup(target.path, target.session->snapshot.data);
                if (backup) state["files"][key]["backup"] = path_utf8(*backup);
            }
            files.write(plan, rows, state);

            // Every state of the result files on the way to success, known now: one journal holds them.
            std::vector<std::string> journal_states, csv_states;
            std::vector<std::pair<std::string, std::string>> kept_states;
            // A copy is played forward through the run while the real state stays at its present
            // stage.
            ordered_json ahead = state;
            const auto foresee = [&] {
                journal_states.push_back(*recovery::digest(journal_bytes(ahead)));
                csv_states.push_back(*recovery::digest(csv_bytes(plan, rows, ahead)));
            };
            // This loop and the writing loop below must visit the logs in the same order, here the
            // map's, and pass through the same statuses, or the digests would not fit. Two logs
            // give writing A, saved A, writing B, saved B and then done: five states for each
            // file.
            for (const auto& [key, target] : targets) {
                ahead["files"][key]["status"] = FILE_WRITING;
                foresee();
                ahead["files"][key]["status"] = FILE_SAVED;
                foresee();
            }
            ahead["status"] = RUN_DONE;
            foresee();
            // The final state holds the report keys, so that a run rolled forward after its reports
            // were written keeps them (recovery writes the journal's final bytes).
            {
                const auto [result, unprocessed_path] = report_names(plan, folder, ident);
                const bool left = !unprocessed_entries(plan, rows, ahead).empty();
                // These three keys must be added in the same order and with the same values as
                // after the real reports, because the digest covers the order of keys as well.
                ahead["result_report"] = path_utf8(result);
                ahead["unprocessed_report"] = left ? path_utf8(unprocessed_path) : std::string();
                ahead["report_counts"] = report_counts(rows, ahead);
            }
            const std::string final_journal = journal_bytes(ahead);
            const std::string final_csv = csv_bytes(plan, rows, ahead);
            std::vector<recovery::Target> logs;
            for (const auto& [key, target] : targets)
                logs.push_back({target.path, target.session->snapshot, target.data});
            intent =
                recovery::create(repo, "qsl", logs, {{files.journal, final_journal}, {files.csv, final_csv}},
                                 {{files.journal, journal_states}, {files.csv, csv_states}});
            files.intent = &*intent;
            // Both lists go into one set, so that write() finds each expected state known and does
            // not register it again.
            for (const auto& digests : {journal_states, csv_states})
                files.allowed.insert(digests.begin(), digests.end());
            files.allowed.insert(*recovery::digest(final_journal));
            files.allowed.insert(*recovery::digest(final_csv));
            if (hook) hook(0);

            for (const auto& [key, target] : targets) {
                // The uncertain status reaches the disk before the log is touched. If the run
                // breaks off in between, the result files say that this log has to be looked at,
                // not that it is untouched.
                set_status(key, FILE_WRITING);
                files.write(plan, rows, state);
                const auto done =
                    store::storage::replace_bytes(target.path, target.data, target.session->snapshot);
                saved.push_back(target.path);
                repo.record_write(target.path);
                if (auto kept = store::storage::keep_displaced(repo, target.path, done))
                    target.session->displaced.push_back(*kept);
                set_status(key, FILE_SAVED);
                files.write(plan, rows, state);
                if (hook) hook(saved.size());
            }
            state["status"] = RUN_DONE;
            files.write(plan, rows, state);
            // Made after the last log is saved, as the report quotes the new log lines and its
            // counts depend on the saved status.
            const auto [result, unprocessed] = write_human_reports(plan, rows, state, folder, ident);
            // From here a failure must reuse the paths instead of writing the reports again under
            // the same names.
            reports_written = true;
            made_result = result;
            made_unprocessed = unprocessed;
            state["result_report"] = path_utf8(result);
            state["unprocessed_report"] = unprocessed ? path_utf8(*unprocessed) : std::string();
            state["report_counts"] = report_counts(rows, state);
            files.write(plan, rows, state);
            // Comes last, after the result files have reached their final state; on a stop it is
            // not reached, and the message to the user asks for recovery by reloading the log.
            intent->finish();
        } catch (const std::exception& failure) {
            // Storage and system errors, which include std::filesystem's, are turned into a
            // stopped run. Any other exception passes on as it is, without a stopped status or
            // reports.
            if (!dynamic_cast<const StorageError*>(&failure) &&
                !dynamic_cast<const std::system_error*>(&failure))
                throw;
            const std::string what = failure.what();
            state["status"] = RUN_STOPPED;
            for (const auto& [key, target] : targets) {
                // Only a log caught between its two statuses is in doubt. Its content decides: the
                // old bytes mean unsaved, the new bytes mean saved. Any other content, or a failed
                // read, leaves the status that asks for a check by hand.
                if (state["files"][key]["status"] != FILE_WRITING) continue;
                try {
                    const Snapshot now = Snapshot::read(target.path);
                    if (now.data == target.session->snapshot.data) {
                        set_status(key, FILE_UNSAVED);
                    } else if (now.data == target.data) {
                        set_status(key, FILE_SAVED);
                        saved.push_back(target.path);
                        repo.record_write(target.path);
                    }
                } catch (const std::exception&) {
                }
            }
            state["error"] = what;
            // A second failure while recording the first is swallowed, so that the original reason
            // still reaches the caller in BatchFailure.
            try {
                files.write(plan, rows, state);
            } catch (const std::exception&) {
            }
            std::optional<fs::path> result, unprocessed;
            // Reports are made for a stopped run too, so the lines whose logs were not saved are
            // listed as unprocessed. If that fails, the paths stay empty.
            if (!reports_written) {
                try {
                    const auto made = write_human_reports(plan, rows, state, folder, ident);
                    result = made.first;
                    unprocessed = made.second;
                    state["result_report"] = path_utf8(made.first);
                    state["unprocessed_report"] = made.second ? path_utf8(*made.second) : std::string();
                    state["report_counts"] = report_counts(rows, state);
                    files.write(plan, rows, state);
                } catch (const std::exception&) {
                }
            } else {
                result = made_result;
                unprocessed = made_unprocessed;
            }
            throw BatchFailure(failure_message(saved.size(), what), files.csv, files.journal, saved, result,
                               unprocessed);
        }
    });
    return {files.csv, files.journal, saved};
}

}  // namespace kavlo::batches::qsl
