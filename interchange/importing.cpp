#include "interchange/importing.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "interchange/hamlog_import.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/diagnostics.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/settings/preferences.h"
#include "store/storage/batch_recovery.h"

namespace kavlo::interchange::importing {
using namespace store::kit;
using namespace store::logfile;
using namespace store::storage;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

std::string lower_extension(const fs::path& path) { return text::ascii_lower(path_utf8(path.extension())); }

bool is_received(std::string_view marker) { return marker.ends_with(".R") || marker.ends_with(".r"); }

// The canonical form of a marker as written: its received form when it is one, else its waiting form.
std::string canonical(std::string_view written) {
    const std::string folded = text::casefold(written);
    for (std::string_view m : qsl_marks::METHODS) {
        if (text::casefold(m) == folded) return std::string(m);
        if (text::casefold(qsl_marks::sent_form(m)) == folded) return std::string(qsl_marks::sent_form(m));
    }
    return std::string(written);
}

std::string joined_markers(const std::vector<std::string>& markers) {
    if (markers.empty()) return "なし";
    std::string out;
    for (const std::string& m : markers) {
        if (!out.empty()) out += ", ";
        out += m;
    }
    return out;
}

// A kept line with its RMKS column text replaced; `line` is the line without its ending.
std::string replaced_remarks(std::string_view line, std::string_view remarks) {
    const std::string_view core = text::trim_right(line);
    const std::string_view trailing = line.substr(core.size());
    if (!core.ends_with(TERMINATOR)) throw StorageError("QSLマージ対象の原本行を安全に更新できません。");
    const std::string_view body = core.substr(0, core.size() - TERMINATOR.size());
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = body.find('|', start);
        parts.push_back(
            body.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (parts.size() != 10 && parts.size() != 11) {
        throw StorageError("QSLマージ対象の原本行の項目数が不正です。");
    }
    const std::string_view column = parts[9];
    const std::size_t lead = column.size() - text::trim_left(column).size();
    const std::string_view rest = column.substr(lead);
    const std::string_view tail = rest.substr(text::trim_right(rest).size());
    std::string out;
    out.reserve(line.size() + remarks.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '|';
        if (i == 9) {
            out.append(column.substr(0, lead)).append(remarks).append(tail);
        } else {
            out.append(parts[i]);
        }
    }
    out.append(TERMINATOR).append(trailing);
    return out;
}

constexpr std::size_t REMARKS_FIELD = 9;

// The contact's line, its fields read in place from the plan's log.
void append_line(std::string& out, const Log& source, const Planned& planned, std::string_view newline) {
    for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
        if (f > 0) out += " | ";
        if (f == REMARKS_FIELD && planned.remarks) {
            out += *planned.remarks;
        } else {
            out += source.field(planned.line, f);
        }
        if (f == 1) out += " JST";
    }
    out += ' ';
    out.append(TERMINATOR).append(newline);
}

// ---- placement ----------------------------------------------------------------------------------

// A duplicate key as one text: its parts with their lengths, so that no two keys share a text.
std::string packed_key(const DuplicateKey& key) {
    std::string out;
    const auto part = [&](const std::string& s) {
        out += std::to_string(s.size());
        out += ':';
        out += s;
    };
    std::apply([&](const auto&... parts) { (part(parts), ...); }, key);
    return out;
}

struct Reader {
    Log log;
    ordered_json metadata;
    std::optional<adif_import::Records> records;
    std::optional<adif_import::NoticeTable> notices;
};

// `bytes` are the source snapshot's: the log and the ADIF records share them instead of a copy.
Reader read_source(const Repository& repo, const fs::path& source, const SharedBytes& bytes,
                   const std::string& call, const PrepareOptions& options) {
    const std::string ext = lower_extension(source);
    Reader out;
    if (ext == ".txt") {
        out.log = parse(bytes.shared());
        return out;
    }
    const bool adif = ext == ".adi" || ext == ".adif" || ext == ".adx";
    if (!adif && ext != ".csv") throw StorageError("対応形式はKVログTXT、ADI、ADIF、ADX、HAMLOG CSVです。");
    // Location assist is read afresh from the settings at every preparation.
    std::optional<store::refdata::countries::Countries> countries;
    std::optional<ordered_json> locations;
    const Settings settings = store::settings::validate(load_settings(repo.root));
    if (store::settings::flag(settings, store::settings::Flag::location_assist)) {
        countries.emplace(store::refdata::countries::load(repo.root));
        locations.emplace(store::refdata::locations::load(repo.root));
    }
    const auto* c = countries ? &*countries : nullptr;
    const auto* l = locations ? &*locations : nullptr;
    if (ext == ".csv") {
        auto converted =
            hamlog_import::convert(*bytes, options.encoding, options.timezone, options.century, l, c);
        out.log = std::move(converted.log);
        out.metadata = std::move(converted.metadata);
        return out;
    }
    // The records are needed again for the companion only: the tag form's are read again then from
    // the snapshot's bytes, which the plan keeps anyway, so no table of them is held beside the
    // contacts; the XML form's records stay with the plan.
    const bool xml = ext == ".adx";
    auto converted =
        adif_import::convert_from_bytes(*bytes, xml ? "adx" : "adi", call, options.override_station, c, l);
    out.log = std::move(converted.log);
    out.notices = std::move(converted.notice_table);
    // The records and the notices stay where they are (the source, the notice table) until the
    // companion is written: as a JSON tree they would cost many times the file.
    out.metadata = ordered_json::object();
    out.metadata["format"] = "ADIF";
    if (xml) out.records = std::move(converted.records);
    return out;
}

// Duplicate keys known to a target while the source is placed (nothing needs them once the plan is
// made): those of its file and of the accepted contacts, by the hash of their packed text, each with
// where it is held: the first line of the file holding it (index from 0) or, for a key the file does
// not hold, the index into `records` of the first accepted contact with it. A hash that matches is
// confirmed on the texts. Hashes, not the texts: a table of 300,000 texts would cost about half the
// source.
struct TargetKeys {
    struct KeyHolder {
        std::uint32_t at = 0;
        bool in_file = false;
    };
    std::unordered_multimap<std::uint64_t, KeyHolder> keys;
    // The first line (index from 0) of a key the file holds more than once -> its further lines
    // (numbers from 1).
    std::unordered_map<std::uint32_t, std::vector<int>> repeated_lines;
};

// Where the target holds `key` (its packed text, `hash` its hash), or null.
const TargetKeys::KeyHolder* find_key(const ImportPlan& plan, const Target& t, const TargetKeys& known,
                                      std::uint64_t hash, const std::string& key) {
    const auto [first, last] = known.keys.equal_range(hash);
    for (auto k = first; k != last; ++k) {
        const TargetKeys::KeyHolder& h = k->second;
        const QSO other = h.in_file ? t.session.log.qso(h.at) : plan.log.qso(t.records[h.at].line);
        if (packed_key(duplicate_key(other)) == key) return &h;
    }
    return nullptr;
}

void place(Repository& repo, ImportPlan& plan, const std::string& suffix) {
    std::map<std::string, fs::path> by_year;
    std::map<const Target*, TargetKeys> known_keys;
    // One contact at a time: a copy of every record at once would cost several times the source.
    for (const std::size_t index : plan.log.record_indexes()) {
        QSO qso = plan.log.qso(index);
        const std::string year = qso.date.substr(0, 4);
        auto known = by_year.find(year);
        if (known == by_year.end()) {
            fs::path target = resolved(repo.path_for(plan.call, suffix, qso.date));
            if (target == plan.source) {
                throw StorageError("入力ファイルと保存先が同じです。別の入力ファイルを選んでください。");
            }
            known = by_year.emplace(year, std::move(target)).first;
        }
        auto [it, first] = plan.targets.try_emplace(known->second);
        Target& t = it->second;
        TargetKeys& known_here = known_keys[&t];
        if (first) {
            t.session = repo.open(known->second);
            t.session._editable();
            for (std::size_t i : t.session.log.record_indexes()) {
                const std::string key = packed_key(duplicate_key(t.session.log.qso(i)));
                const std::uint64_t hash = std::hash<std::string>{}(key);
                if (const TargetKeys::KeyHolder* held = find_key(plan, t, known_here, hash, key)) {
                    known_here.repeated_lines[held->at].push_back(static_cast<int>(i + 1));
                } else {
                    known_here.keys.emplace(hash, TargetKeys::KeyHolder{static_cast<std::uint32_t>(i), true});
                }
            }
        }
        const std::string key = packed_key(duplicate_key(qso));
        const std::uint64_t hash = std::hash<std::string>{}(key);
        const TargetKeys::KeyHolder* holder = find_key(plan, t, known_here, hash, key);
        if (!holder) {
            known_here.keys.emplace(
                hash, TargetKeys::KeyHolder{static_cast<std::uint32_t>(t.records.size()), false});
            t.records.push_back({index, std::nullopt});
            continue;
        }
        // The lines of the file holding the key (numbers from 1), when it holds it.
        std::vector<int> held_lines;
        if (holder->in_file) {
            held_lines.push_back(static_cast<int>(holder->at + 1));
            if (const auto more = known_here.repeated_lines.find(holder->at);
                more != known_here.repeated_lines.end())
                held_lines.insert(held_lines.end(), more->second.begin(), more->second.end());
        }
        DuplicateDetail d;
        d.reason = holder->in_file ? REASON_EXISTING : REASON_SOURCE;
        d.incoming_qsl = qsl_markers(qso.remarks);
        if (plan.all_add) {
            d.merge_note = NOTE_ALL_ADD;
            d.line = index;
            t.duplicate_details.push_back(std::move(d));
            t.records.push_back({index, std::nullopt});
            continue;
        }
        ++t.skipped;
        if (held_lines.size() > 1) {
            d.merge_note = NOTE_AMBIGUOUS;
        } else if (!held_lines.empty()) {
            const int line = held_lines.front();
            const auto planned = t.merges.find(line);
            const std::string base =
                planned != t.merges.end()
                    ? planned->second
                    : std::string(t.session.log.field(static_cast<std::size_t>(line - 1), 9));
            d.existing_qsl = qsl_markers(base);
            auto [merged, added] = merge_qsl_remarks(base, qso.remarks);
            if (merged != base) {
                t.merges[line] = std::move(merged);
                d.merged_qsl = std::move(added);
                d.merge_note = NOTE_MERGED;
            } else {
                d.merge_note = NOTE_KEPT;
            }
        } else {
            Planned& first_seen = t.records[holder->at];
            const std::string_view seen_remarks = first_seen.remarks
                                                      ? std::string_view(*first_seen.remarks)
                                                      : plan.log.field(first_seen.line, REMARKS_FIELD);
            d.existing_qsl = qsl_markers(seen_remarks);
            auto [merged, added] = merge_qsl_remarks(seen_remarks, qso.remarks);
            if (merged != seen_remarks) {
                first_seen.remarks = std::move(merged);
                d.merged_qsl = std::move(added);
                d.merge_note = NOTE_MERGED_SOURCE;
            } else {
                d.merge_note = NOTE_KEPT_SOURCE;
            }
        }
        d.line = index;
        t.duplicate_details.push_back(std::move(d));
    }
}

// ---- the report ---------------------------------------------------------------------------------

struct FileRow {
    fs::path path;
    std::size_t added = 0, skipped = 0, merged = 0;
    std::string status = "pending";
    std::optional<std::string> before, after;
    bool backup_known = false;
    std::optional<fs::path> backup;
};

// The companion's text, the conversion metadata as its own compact document (one line, as the
// journals), given to `sink` in pieces: the ADIF records and notices are written one by one (a large
// file as one JSON tree, or as one text, would cost many times its size).
void metadata_text(const ImportPlan& plan, const ByteSink& sink) {
    // An ADIF source has its notices apart (a notice table); a CSV source's metadata is whole.
    if (!plan.adif_notices) {
        sink(json_text::dump(plan.metadata, json_text::COMPACT));
        return;
    }
    std::string piece = "{\"format\": ";
    json_text::append_quoted(piece, plan.metadata["format"].get_ref<const std::string&>());
    piece += ", \"records\": [";
    const auto flush = [&] {
        if (piece.size() < (1 << 16)) return;
        sink(piece);
        piece.clear();
    };
    bool first = true;
    const auto record = [&](std::size_t count, const auto& field_at) {
        piece += first ? "{" : ", {";
        first = false;
        for (std::size_t k = 0; k < count; ++k) {
            const adif_import::Records::Field field = field_at(k);
            if (k > 0) piece += ", ";
            json_text::append_quoted(piece, field.name);
            piece += ": ";
            if (text::valid_utf8(field.value)) {
                json_text::append_quoted(piece, field.value);
            } else {
                json_text::append_quoted(piece, text::utf8_lossy(field.value));
            }
        }
        piece += '}';
        flush();
    };
    if (plan.adif_records) {
        const adif_import::Records& records = *plan.adif_records;
        for (std::size_t r = 0; r < records.size(); ++r)
            record(records.field_count(r), [&](std::size_t k) { return records.field(r, k); });
    } else {
        // The tag form: its records read again from the source as the plan holds it.
        adif_import::each_adi_record(*plan.snapshot.data,
                                     [&](std::span<const adif_import::Records::Field> fields) {
                                         record(fields.size(), [&](std::size_t k) { return fields[k]; });
                                     });
    }
    // Each distinct notice text once, then the notices as [record, index of their texts].
    piece += "], \"notice_texts\": [";
    static const adif_import::NoticeTable no_notices;
    const adif_import::NoticeTable& notices = plan.adif_notices ? *plan.adif_notices : no_notices;
    for (std::size_t i = 0; i < notices.texts.size(); ++i) {
        piece += i == 0 ? "[" : ", [";
        json_text::append_quoted(piece, notices.texts[i].first);
        piece += ", ";
        json_text::append_quoted(piece, notices.texts[i].second);
        piece += ']';
        flush();
    }
    piece += "], \"notices\": [";
    for (std::size_t i = 0; i < notices.notices.size(); ++i) {
        if (i > 0) piece += ", ";
        piece += '[';
        piece += std::to_string(notices.notices[i].first);
        piece += ", ";
        piece += std::to_string(notices.notices[i].second);
        piece += ']';
        flush();
    }
    piece += "]}";
    sink(piece);
}

// The report's text as head (every key up to status, built once) and the changing rest.
class Report {
  public:
    // `metadata` is what the report's import_metadata holds: the companion's name and digest, or an
    // empty object for a source that needed no conversion.
    Report(const ImportPlan& plan, ordered_json metadata, std::vector<FileRow>& files) : files_(files) {
        ordered_json head = ordered_json::object();
        head["source"] = path_utf8(plan.source);
        head["own"] = plan.call;
        head["all_add"] = plan.all_add;
        head["import_metadata"] = std::move(metadata);
        ordered_json excluded = ordered_json::array();
        for (const Issue& i : plan.log.issues()) excluded.push_back({{"line", i.line}, {"reason", i.reason}});
        head["excluded_lines"] = std::move(excluded);
        head["source_sha256"] = *batch_recovery::digest(plan.snapshot.data);
        head_ = json_text::dump(head, json_text::INDENTED);
        head_.erase(head_.size() - 2);  // "\n}"
    }

    std::string text(const std::string& status,
                     const std::optional<std::string>& error = std::nullopt) const {
        ordered_json tail = ordered_json::object();
        tail["status"] = status;
        ordered_json rows = ordered_json::array();
        for (const FileRow& f : files_) {
            ordered_json row = ordered_json::object();
            row["path"] = path_utf8(f.path);
            row["added"] = f.added;
            row["skipped"] = f.skipped;
            row["qsl_merged"] = f.merged;
            row["status"] = f.status;
            row["before_sha256"] = f.before ? ordered_json(*f.before) : ordered_json(nullptr);
            row["after_sha256"] = f.after ? ordered_json(*f.after) : ordered_json(nullptr);
            if (f.backup_known)
                row["backup"] = f.backup ? ordered_json(path_utf8(*f.backup)) : ordered_json(nullptr);
            rows.push_back(std::move(row));
        }
        tail["files"] = std::move(rows);
        if (error) tail["error"] = *error;
        const std::string rest = json_text::dump(tail, json_text::INDENTED_NEWLINE);
        std::string out;
        out.reserve(head_.size() + rest.size());
        out.append(head_).append(",").append(rest.substr(1));  // the rest without its "{"
        return out;
    }

  private:
    std::vector<FileRow>& files_;
    std::string head_;
};

// "import-{stamp}-{8 hex}": the report adds ".json", its companion METADATA_END.
std::string report_stem(const Repository& repo) {
    using namespace std::chrono;
    const auto local = floor<seconds>(platform::to_local_time(repo.clock()));
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{local - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "import-%04d%02u%02u-%02d%02d%02d-", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(buffer) + random_hex(8);
}

constexpr std::string_view READ_BACK_MESSAGE =
    "取り込み後のログを検証できません（解釈できない行、または予定と異なる件数）。保存せず中止しました: ";

}  // namespace

// ---- plan ---------------------------------------------------------------------------------------

std::string ImportPlan::format() const {
    if (converted()) return metadata.value("format", std::string());
    return "KVログTXT";
}

void ImportPlan::each_notice(
    const std::function<void(int line, std::string_view reason, std::string_view detail)>& f) const {
    for (const Issue& n : log.notices()) f(n.line, n.reason, n.raw);
    if (!adif_notices) return;
    for (const auto& [record, index] : adif_notices->notices) {
        const auto& [reason, detail] = adif_notices->texts[index];
        f(record, reason, detail);
    }
}

std::vector<Issue> ImportPlan::section_lines() const {
    std::vector<Issue> out;
    each_notice([&](int line, std::string_view reason, std::string_view detail) {
        if (reason.find(SECTION_MARK) != std::string_view::npos)
            out.push_back(Issue{line, std::string(reason), std::string(detail)});
    });
    return out;
}

std::size_t ImportPlan::to_append() const {
    std::size_t n = 0;
    for (const auto& [path, t] : targets) n += t.records.size();
    return n;
}

std::size_t ImportPlan::to_merge() const {
    std::size_t n = 0;
    for (const auto& [path, t] : targets) n += t.merges.size();
    return n;
}

std::size_t ImportPlan::duplicates() const {
    std::size_t n = 0;
    for (const auto& [path, t] : targets) n += t.duplicate_details.size();
    return n;
}

QSO ImportPlan::contact(const Planned& planned) const {
    QSO q = log.qso(planned.line);
    if (planned.remarks) q.remarks = *planned.remarks;
    return q;
}

std::vector<fs::path> ImportPlan::displaced() const {
    std::vector<fs::path> out;
    for (const auto& [path, t] : targets)
        out.insert(out.end(), t.session.displaced.begin(), t.session.displaced.end());
    return out;
}

std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// ---- markers ------------------------------------------------------------------------------------

std::vector<std::string> qsl_markers(std::string_view remarks) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (std::string_view written : qsl_marks::occurrences(remarks)) {
        if (seen.insert(text::casefold(written)).second) out.push_back(canonical(written));
    }
    return out;
}

std::pair<std::string, std::vector<std::string>> merge_qsl_remarks(std::string_view kept,
                                                                   std::string_view duplicate) {
    std::string text(kept);
    std::vector<std::string> added;
    const std::vector<std::string> markers = qsl_markers(duplicate);
    for (const std::string& m : markers) {
        if (!is_received(m)) continue;
        std::string changed = qsl_marks::change(text, m).remarks;
        if (changed != text) {
            text = std::move(changed);
            added.push_back(m);
        }
    }
    for (const std::string& m : markers) {
        if (is_received(m)) continue;
        const std::set<std::string> present = qsl_marks::tokens(text);
        if (present.count(text::casefold(m)) || present.count(text::casefold(m + ".R"))) continue;
        text = qsl_marks::append_marks(text, m);
        added.push_back(m);
    }
    return {std::move(text), std::move(added)};
}

std::string rendered_bytes(const Session& session, const Log& source, const std::vector<Planned>& records,
                           const std::map<int, std::string>& merges) {
    std::string out;
    const bool exists = session.snapshot.data.has_value();
    if (!exists) {
        out.append(UTF8_BOM);
    } else if (merges.empty()) {
        out = *session.snapshot.data;
    } else {
        const Log& log = session.log;
        for (const auto& [line, remarks] : merges) {
            if (line < 1 || static_cast<std::size_t>(line) > log.line_count()) {
                throw StorageError("QSLマージ対象行が見つかりません。再度読み込んでください。");
            }
        }
        out.reserve(session.snapshot.data->size() + 64 * merges.size());
        if (log.bom()) out.append(UTF8_BOM);
        for (std::size_t i = 0; i < log.line_count(); ++i) {
            const auto merge = merges.find(static_cast<int>(i + 1));
            if (merge == merges.end()) {
                out.append(log.raw(i));
                continue;
            }
            const std::string_view raw = log.raw(i), ending = log.ending(i);
            out.append(replaced_remarks(raw.substr(0, raw.size() - ending.size()), merge->second))
                .append(ending);
        }
    }
    if (records.empty()) return out;
    const std::string newline = exists ? session.log.newline() : "\r\n";
    if (!out.empty() && out.back() != '\r' && out.back() != '\n' && std::string_view(out) != UTF8_BOM) {
        out += newline;
    }
    std::size_t estimate = 0;
    for (const Planned& p : records) {
        for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
            estimate +=
                (f == REMARKS_FIELD && p.remarks ? p.remarks->size() : source.field(p.line, f).size()) + 3;
        }
    }
    out.reserve(out.size() + estimate + records.size() * 8);
    for (const Planned& p : records) append_line(out, source, p, newline);
    return out;
}

// ---- prepare ------------------------------------------------------------------------------------

ImportPlan prepare(Repository& repo, std::string_view source, std::string_view own,
                   const PrepareOptions& options) {
    ImportPlan plan;
    plan.call = validate_station(own, options.suffix);
    plan.all_add = options.all_add;
    plan.exclude_invalid = options.exclude_invalid;
    plan.source = resolved(utf8_path(std::string(source)));
    plan.snapshot = Snapshot::read(plan.source);
    if (!plan.snapshot.data) throw StorageError("入力ファイルが見つかりません。");
    Reader read = read_source(repo, plan.source, plan.snapshot.data, plan.call, options);
    // The conversion's helpers freed most of what they allocated; placing and the commit need room.
    platform::release_free_memory();
    plan.log = std::move(read.log);
    plan.metadata = std::move(read.metadata);
    plan.adif_records = std::move(read.records);
    plan.adif_notices = std::move(read.notices);
    place(repo, plan, options.suffix);
    // And placing's tables of keys are gone.
    platform::release_free_memory();
    return plan;
}

// ---- commit -------------------------------------------------------------------------------------

Committed commit(Repository& repo, ImportPlan& plan, bool sections_confirmed, bool conversions_confirmed,
                 const SavedHook& after_saved) {
    if (plan.converted() && !conversions_confirmed)
        throw StorageError("インポートの変換内容を確認してください。");
    if (!plan.log.issues().empty() && !plan.exclude_invalid) {
        throw InvalidLog("要確認行があります。除外を選んで再確認してください。");
    }
    if (!plan.section_lines().empty() && !sections_confirmed) {
        throw StorageError("運用区切りがあります。全件を指定自局へ取り込むことを確認してください。");
    }
    // Every new image is built and read back before anything is written: a target that would hold a
    // line the parser cannot read, or another number of contacts than planned, is never written.
    // The images are made again where they are needed (the journal, the replace) instead of being
    // held: together they cost about the size of the source.
    std::vector<FileRow> files;
    for (const auto& [path, t] : plan.targets) {
        if (!t.has_work()) continue;
        const std::string image = rendered_bytes(t.session, plan.log, t.records, t.merges);
        const Log check = parse(image);
        bool sound =
            check.issues().empty() && check.record_count() == t.session.log.record_count() + t.records.size();
        for (auto m = t.merges.begin(); sound && m != t.merges.end(); ++m) {
            const auto index = static_cast<std::size_t>(m->first - 1);
            sound = index < check.line_count() && check.has_qso(index) && check.field(index, 9) == m->second;
        }
        if (!sound) throw InvalidLog(std::string(READ_BACK_MESSAGE) + path_utf8(path));
        FileRow row;
        row.path = path;
        row.added = t.records.size();
        row.skipped = t.skipped;
        row.merged = t.merges.size();
        row.before = batch_recovery::digest(t.session.snapshot.data);
        row.after = batch_recovery::digest(image);
        files.push_back(std::move(row));
    }
    const auto image_of = [&plan](const fs::path& path) {
        const Target& t = plan.targets.at(path);
        return rendered_bytes(t.session, plan.log, t.records, t.merges);
    };
    if (files.empty()) throw StorageError("追加またはQSLマージする交信がありません。");
    // The images and their read-back were freed: their room goes back before the writing.
    platform::release_free_memory();

    const std::string stem = report_stem(repo);
    const fs::path report = repo.bak / utf8_path(stem + ".json");
    // The bulky conversion metadata is written once, beside the report, which names it with its digest
    // and so stays small through all its rewrites.
    const std::string companion_name = stem + std::string(METADATA_END);
    std::optional<Report> texts;
    std::vector<fs::path> saved;

    OperationLock lock(repo.book);
    plan.snapshot.check(plan.source);
    for (const auto& [path, t] : plan.targets) t.session.snapshot.check(path);

    std::optional<Snapshot> written;  // the report as last written by this commit
    std::optional<batch_recovery::Intent> intent;
    bool allowed = false;  // every state the report passes through is allowed by the journal already
    const auto write_report = [&](const std::string& text) {
        if (intent && !allowed) intent->allow({{report, text}});
        const Replaced replaced = replace_bytes(report, text, *written);
        written = Snapshot{text, replaced.stamp};
    };
    const auto guarded = [&] {
        fs::create_directories(repo.bak);
        ordered_json reference = ordered_json::object();
        if (plan.converted()) {
            reference["file"] = companion_name;
            reference["sha256"] =
                write_new_file_streamed(repo.bak / utf8_path(companion_name),
                                        [&](const ByteSink& sink) { metadata_text(plan, sink); });
        }
        texts.emplace(plan, std::move(reference), files);
        const std::string first = texts->text("prepared");
        write_new_file(report, first);
        written = Snapshot::read(report);
        {
            // The journal keeps its own copies; these go before the writing starts.
            std::vector<batch_recovery::SourcedTarget> targets;
            for (std::size_t i = 0; i < files.size(); ++i) {
                const Session& s = plan.targets.at(files[i].path).session;
                files[i].backup = repo.backup(s.path, s.snapshot.data);
                files[i].backup_known = true;
                targets.push_back(
                    {s.path, s.snapshot,
                     [&image_of, &path = files[i].path](const ByteSink& sink) { sink(image_of(path)); }});
            }
            // The report is rewritten twice per target; each of those states is known now and
            // allowed from the start, so the journal (which holds every new log) is written once.
            std::vector<std::string> states;
            for (FileRow& f : files) {
                f.status = "attempting";
                states.push_back(*batch_recovery::digest(texts->text("prepared")));
                f.status = "saved";
                states.push_back(*batch_recovery::digest(texts->text("prepared")));
            }
            const std::string final_text = texts->text("completed");
            for (FileRow& f : files) f.status = "pending";
            intent = batch_recovery::create(repo, "import", targets, {{report, final_text}},
                                            {{report, std::move(states)}});
        }
        allowed = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            Target& t = plan.targets.at(files[i].path);
            files[i].status = "attempting";
            write_report(texts->text("prepared"));
            const Replaced replaced =
                replace_bytes(t.session.path, image_of(files[i].path), t.session.snapshot);
            saved.push_back(t.session.path);
            repo.record_write(t.session.path);
            if (auto kept = keep_displaced(repo, t.session.path, replaced))
                t.session.displaced.push_back(*kept);
            files[i].status = "saved";
            write_report(texts->text("prepared"));
            if (after_saved) after_saved(saved.size());
        }
        write_report(texts->text("completed"));
        intent->finish();
    };
    const auto stopped = [&](const std::string& error) -> ImportFailure {
        if (written) {
            allowed = false;
            store::kit::best_effort("取り込み結果の報告を書き込めません",
                                    [&] { write_report(texts->text("interrupted", error)); });
        }
        return ImportFailure("取り込みを停止しました。保存済み " + std::to_string(saved.size()) +
                                 "ファイル。結果を確認し「ログを再読込」で回復してください。同じインポートを"
                                 "再実行しないでください。\n" +
                                 error,
                             report, saved);
    };
    try {
        guarded();
    } catch (const StorageError& e) {
        throw stopped(e.what());
    } catch (const std::system_error& e) {
        throw stopped(e.what());
    }
    return {report, saved};
}

// ---- reading a report -----------------------------------------------------------------------------

ordered_json read_report(const fs::path& report) {
    const store::kit::SharedBytes bytes = Snapshot::read(report).data;
    if (!bytes) throw StorageError("取り込み結果の報告が見つかりません: " + path_utf8(report));
    ordered_json out = json_text::parse(*bytes);
    ordered_json& metadata = out["import_metadata"];
    if (!metadata.is_object() || !metadata.contains("file") || !metadata.contains("sha256")) return out;
    // Only the companion named after the report is read: the text can point nowhere else.
    const std::string expected = path_utf8(report.stem()) + std::string(METADATA_END);
    const fs::path companion = report.parent_path() / utf8_path(expected);
    const store::kit::SharedBytes text =
        metadata["file"] == expected ? Snapshot::read(companion).data : store::kit::SharedBytes();
    if (!text || metadata["sha256"] != *batch_recovery::digest(text)) {
        throw StorageError(std::string(COMPANION_MISMATCH_MESSAGE) + path_utf8(companion));
    }
    metadata = json_text::parse(*text);
    if (metadata.contains("notice_texts")) {
        // Each notice written out with its texts, as readers of a report expect them.
        const ordered_json texts = std::move(metadata["notice_texts"]);
        metadata.erase("notice_texts");
        ordered_json notices = ordered_json::array();
        for (const ordered_json& n : metadata["notices"]) {
            const ordered_json& pair = texts.at(n.at(1).get<std::size_t>());
            notices.push_back({{"record", n.at(0)}, {"reason", pair.at(0)}, {"detail", pair.at(1)}});
        }
        metadata["notices"] = std::move(notices);
    }
    return out;
}

// ---- preview ------------------------------------------------------------------------------------

std::string preview_text(const ImportPlan& plan, std::size_t limit) {
    std::string text;
    write_preview(
        plan, [&](std::string_view piece) { text.append(piece); }, limit);
    return text;
}

void write_preview(const ImportPlan& plan, const ByteSink& sink, std::size_t limit) {
    // The text goes out in pieces; the last byte is held back, for the text ends without the newline
    // of its last line.
    std::string out;
    const auto flush = [&] {
        if (out.size() < (1 << 16)) return;
        sink(std::string_view(out).substr(0, out.size() - 1));
        out.erase(0, out.size() - 1);
    };
    const auto line = [&](std::string_view s) {
        out.append(s).append("\n");
        flush();
    };
    std::size_t skipped = 0;
    for (const auto& [path, t] : plan.targets) skipped += t.skipped;
    const std::size_t duplicates = plan.duplicates();
    line("形式: " + plan.format());
    line("入力: " + path_utf8(plan.source));
    line("自局: " + plan.call);
    line("読取: " + grouped(plan.log.record_count()) + "交信 / 追加予定: " + grouped(plan.to_append()) +
         " / 重複候補: " + grouped(duplicates) + "（" +
         (plan.all_add ? grouped(duplicates) + "件も追加対象" : grouped(skipped) + "件を除外") +
         "） / 既存QSLマージ予定: " + grouped(plan.to_merge()));
    line("要確認行: " + std::to_string(plan.log.issues().size()));
    line("");
    for (const auto& [path, t] : plan.targets) {
        line(path_utf8(path));
        line("  追加予定 " + grouped(t.records.size()) + " / 重複候補 " +
             grouped(t.duplicate_details.size()) + " / 重複除外 " + grouped(t.skipped) + " / 既存QSLマージ " +
             grouped(t.merges.size()));
    }
    if (duplicates > 0) {
        line("");
        line("重複候補の詳細（" + grouped(duplicates) + "件）— " +
             (plan.all_add ? "全て追加指定だが重複する交信" : "除外される重複（QSL情報だけ安全に補完）"));
        std::size_t shown = 0;
        for (const auto& [path, t] : plan.targets) {
            const std::string name = path_utf8(path.filename());
            for (const DuplicateDetail& d : t.duplicate_details) {
                if (shown == limit) break;
                ++shown;
                const QSO q = plan.contact(d);
                line(q.date + " " + q.time + " " + q.call + "  " + q.band + "MHz " + q.mode + "  [" +
                     d.reason + "] → " + name);
                line("    QSL 既存/先行: " + joined_markers(d.existing_qsl) +
                     " / 入力: " + joined_markers(d.incoming_qsl) +
                     " / マージ追加: " + joined_markers(d.merged_qsl) + " — " + d.merge_note);
            }
        }
        if (duplicates > shown) {
            line("... 残り " + grouped(duplicates - shown) + "件（表示は先頭" + std::to_string(limit) +
                 "件まで）");
        }
    }
    line("");
    line("要確認箇所（TXTは行番号、ADIF/CSVは交信番号）");
    for (const Issue& i : plan.log.issues()) line(std::to_string(i.line) + ": " + i.reason);
    const std::vector<Issue> sections = plan.section_lines();
    if (!sections.empty()) {
        line("");
        line("運用区切り：自局を自動判定しません。");
        for (const Issue& s : sections) line(std::to_string(s.line) + ": " + s.raw);
    }
    if (plan.converted()) {
        line("");
        line(plan.format() + "の変換内容");
        plan.each_notice([&](int number, std::string_view reason, std::string_view detail) {
            out.append(std::to_string(number))
                .append(": ")
                .append(reason)
                .append(" ")
                .append(detail)
                .append("\n");
            flush();
        });
        line("");
        line("先頭5交信（変換後）");
        std::size_t n = 0;
        for (std::size_t i : plan.log.record_indexes()) {
            if (n++ == 5) break;
            const QSO q = plan.log.qso(i);
            line(q.date + " " + q.time + " JST " + q.call + " " + q.band + " " + q.mode + "  " + q.remarks);
        }
    }
    if (!out.empty()) out.pop_back();
    sink(out);
}

}  // namespace kavlo::interchange::importing
