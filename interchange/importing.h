#pragma once
// The import of one source file (a KV log, ADIF in tag or XML form, HAMLOG CSV) into the annual logs of
// one own station. `prepare` only reads and builds the plan the preview shows: the contacts each target
// lacks, the duplicates, and the known QSL markers a duplicate brings to a kept line. `commit` carries
// out exactly that plan under the logbook lock: backups, an "import" batch journal, the report in bak/
// and the guarded replace of each target, so that a commit stopped half-way is rolled forward by the
// next lock instead of being run again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/adif_import.h"
#include "store/kit/errors.h"
#include "store/logfile/kv_format.h"
#include "store/storage/repository.h"

namespace kavlo::interchange::importing {

using store::logfile::QSO;
using store::storage::DuplicateKey;

inline constexpr std::string_view REASON_EXISTING = "既存ログ";
inline constexpr std::string_view REASON_SOURCE = "入力ファイル内";
inline constexpr std::string_view NOTE_MERGED = "既存ログのRMKSへQSL情報をマージ";
inline constexpr std::string_view NOTE_KEPT = "QSL追加なし（既存情報を保持）";
inline constexpr std::string_view NOTE_AMBIGUOUS = "既存ログに同一キーが複数あるためQSL自動マージなし";
inline constexpr std::string_view NOTE_MERGED_SOURCE = "先に読み込んだ同一交信へQSL情報をマージ";
inline constexpr std::string_view NOTE_KEPT_SOURCE = "QSL追加なし（先の入力を保持）";
inline constexpr std::string_view NOTE_ALL_ADD = "「全て追加」指定のためQSL自動マージなし";
// The notice reason of the section lines of a KV source contains this.
inline constexpr std::string_view SECTION_MARK = "年・運用";
inline constexpr std::size_t PREVIEW_DUPLICATE_LIMIT = 500;

// One duplicate met while placing the source, in source order. The duplicate is named by its line
// (index from 0) in the plan's log: a copy of each would cost as much as the source again when a file
// is imported a second time.
struct DuplicateDetail {
    std::size_t line = 0;
    std::string reason;
    std::vector<std::string> incoming_qsl;
    std::vector<std::string> existing_qsl;
    std::vector<std::string> merged_qsl;
    std::string merge_note;
};

// A text that may be absent, as an optional string, at the size of a pointer: a plan holds one per
// contact, and most contacts have none.
class HeldText {
  public:
    HeldText() = default;
    HeldText(std::nullopt_t) {}
    HeldText(const HeldText& other) { *this = other; }
    HeldText(HeldText&&) noexcept = default;
    HeldText& operator=(const HeldText& other) {
        if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    HeldText& operator=(HeldText&&) noexcept = default;
    HeldText& operator=(std::string text) {
        text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    explicit operator bool() const { return text_ != nullptr; }
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    friend bool operator==(const HeldText& held, std::string_view text) { return held && *held == text; }

  private:
    std::unique_ptr<std::string> text_;
};

// One contact to append: the line (index from 0) of the plan's log that holds it, and its remarks
// when a repeat later in the source merged QSL markers into them (else the line's own remarks count).
// An index instead of a copy: copies of every contact would cost about twice the source.
struct Planned {
    std::size_t line = 0;
    HeldText remarks;
};

// One target log file of the plan.
struct Target {
    store::storage::Session session;
    std::vector<Planned> records;  // to append, in source order
    std::size_t skipped = 0;
    std::vector<DuplicateDetail> duplicate_details;
    // Line of the file -> the remarks text to write into it.
    std::map<int, std::string> merges;

    bool has_work() const { return !records.empty() || !merges.empty(); }
};

struct ImportPlan {
    std::filesystem::path source;  // absolute, links resolved
    store::storage::Snapshot snapshot;
    store::logfile::Log log;
    std::map<std::filesystem::path, Target> targets;  // ascending path order
    std::string call;
    bool all_add = false;
    bool exclude_invalid = false;
    // Empty for a KV source; for ADIF and CSV the conversion metadata except the ADIF records and
    // notices, which stay in `adif_records` (the XML form; the tag form's are read again from the
    // snapshot) and `adif_notices` (a large file would cost several times its size as a JSON tree, and
    // its notices as one text each). The log of an ADIF source holds no notices: `each_notice` gives
    // them.
    nlohmann::ordered_json metadata;
    std::optional<adif_import::Records> adif_records;
    std::optional<adif_import::NoticeTable> adif_notices;

    bool converted() const { return !metadata.empty(); }
    // The name of the source's format: "ADIF", "HAMLOG CSV" or "KVログTXT".
    std::string format() const;
    std::vector<store::logfile::Issue> section_lines() const;
    // Every notice of the source in order: (line or record number, reason, detail).
    void each_notice(
        const std::function<void(int line, std::string_view reason, std::string_view detail)>& f) const;
    std::size_t to_append() const;
    std::size_t to_merge() const;
    std::size_t duplicates() const;
    // A contact of the plan as it will be appended (its merged remarks included).
    QSO contact(const Planned& planned) const;
    // The duplicate contact of a detail, as the source holds it.
    QSO contact(const DuplicateDetail& detail) const { return log.qso(detail.line); }
    // The backups of what a commit found changed outside right before it replaced a target.
    std::vector<std::filesystem::path> displaced() const;
};

// A commit that stopped after it had begun writing.
class ImportFailure : public store::kit::StorageError {
  public:
    ImportFailure(const std::string& message, std::filesystem::path report,
                  std::vector<std::filesystem::path> saved)
        : StorageError(message), report(std::move(report)), saved(std::move(saved)) {}
    std::filesystem::path report;
    std::vector<std::filesystem::path> saved;
};

struct PrepareOptions {
    std::string suffix;
    bool all_add = false;
    bool exclude_invalid = false;
    bool override_station = false;   // ADIF: every record for the own callsign
    std::string encoding = "cp932";  // CSV: "cp932" or "utf-8-sig"
    std::string timezone;            // CSV, times without J/U: "", "JST" or "UTC"
    int century = 2000;              // CSV, two-digit years: 2000 or 1900
};

// Reads the source and every target and builds the plan; writes nothing and takes no lock.
ImportPlan prepare(store::storage::Repository& repo, std::string_view source, std::string_view own,
                   const PrepareOptions& options = {});

// Called after each target log was replaced, with the count so far (progress; crash tests).
using SavedHook = std::function<void(std::size_t saved)>;

struct Committed {
    std::filesystem::path report;
    std::vector<std::filesystem::path> saved;
};

// Carries out the plan. StorageError (the checks, the lock, a re-check) and InvalidLog before anything
// is written; ImportFailure once writing had begun.
Committed commit(store::storage::Repository& repo, ImportPlan& plan, bool sections_confirmed = false,
                 bool conversions_confirmed = false, const SavedHook& after_saved = {});

// The markers of RMKS1 in their canonical forms, without case-insensitive repeats, in order.
std::vector<std::string> qsl_markers(std::string_view remarks);
// (the kept remarks with the duplicate's known markers added, the markers added).
std::pair<std::string, std::vector<std::string>> merge_qsl_remarks(std::string_view kept,
                                                                   std::string_view duplicate);
// The complete new bytes of a target: its bytes with the merged remarks, then the appended lines
// (`records`, lines of `source`, the plan's log).
std::string rendered_bytes(const store::storage::Session& session, const store::logfile::Log& source,
                           const std::vector<Planned>& records, const std::map<int, std::string>& merges);

// A converted source's metadata is kept in a companion file beside the report,
// "import-{stamp}-{8 hex}" METADATA_END, and the report's import_metadata holds {"file", "sha256"}:
// the companion's name and the SHA-256 of its bytes. An ADIF companion holds each distinct notice text
// once: "notice_texts" lists [reason, detail] pairs and "notices" [record, index into them].
inline constexpr std::string_view METADATA_END = ".metadata.json";
inline constexpr std::string_view COMPANION_MISMATCH_MESSAGE =
    "取り込み結果の変換情報ファイルが見つからないか、内容が一致しません: ";
// The report with its import_metadata as the companion holds it, the notices of an ADIF companion
// written out as objects {"record", "reason", "detail"} in order. StorageError
// COMPANION_MISMATCH_MESSAGE when the companion is missing, is not the one beside the report, or
// differs from its digest; std::invalid_argument for a report that is no JSON.
nlohmann::ordered_json read_report(const std::filesystem::path& report);

// The preview text of the plan; at most `limit` duplicates are listed.
std::string preview_text(const ImportPlan& plan, std::size_t limit = PREVIEW_DUPLICATE_LIMIT);
// The same text handed to `sink` in pieces: with a large file's notices it runs to hundreds of
// megabytes.
void write_preview(const ImportPlan& plan, const store::storage::ByteSink& sink,
                   std::size_t limit = PREVIEW_DUPLICATE_LIMIT);

// "1,234".
std::string grouped(std::size_t n);

}  // namespace kavlo::interchange::importing
