#pragma once
// One contest submission becomes one file: the scoring gate, the submission plan (checks, the
// submission hooks of the profiles and entry conditions in their fixed order, one writer, the file
// name), its save under a new name that never replaces a file, the registered writer of the regional
// PDF form, and the remembered submitter fields of config/contest_submit.cfg.
//
// Submission fields, event context and rule are JSON objects (the fields hold texts, flags and the
// list of award requests). Every refusal is a std::invalid_argument with the complete Japanese message;
// storage failures are the store's StorageError family. Stored contacts are only read.

#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/submission_text.h"
#include "store/kit/shared_bytes.h"
#include "store/storage/guarded_file.h"

namespace kavlo::contest {

using Sessions = decltype(Selection::sessions);

// ---- the submission -----------------------------------------------------------------------------

// The draft key of a log row: (its log's path text, its line).
DraftKey key(const store::search::LogRow& row);

// Whether the submission page sorts the log by band by default: the rule's event submission order is
// "band_time".
bool submission_band_sort_default(const Document& rule);

// The stricter required JARL summary fields the submission page checks before a plan (JARL formats
// only; nothing for the others).
void check_jarl_official_required(std::string_view format, const Fields& fields);

// The scoring gate of every plan: the own callsign and the Score, or the refusal (no rows, a log
// changed since it was read, mixed own callsigns, a pending exchange review, an open scoring problem).
std::pair<std::string, Score> check(const Selection& selection, const Document& rule, const Draft& draft,
                                    const Document* context = nullptr);

// A file the plan rests on and the state it was read in.
using Guard = std::pair<std::filesystem::path, store::storage::Snapshot>;

// One prepared submission file, complete in memory.
struct ContestPlan {
    Sessions sessions;          // re-checked by save
    std::vector<Guard> guards;  // re-checked by save
    std::string data;           // the file's bytes
    std::string filename;       // the name it is saved under (or the first free numbered one)
    std::string encoding;       // "cp932", a template's encoding, "utf-8-sig" or "binary"
    std::size_t qsos = 0;       // log rows in the file
    std::vector<std::string> warnings;

    // The text the submission page shows.
    std::string preview() const;
};

// Checks everything, runs the submission hooks and the format's writer, and names the file. Nothing is
// written. `templ` is the Cabrillo template for that format; `guards` the files the caller has read.
ContestPlan plan(const Selection& selection, const Document& rule, const Draft& draft,
                 std::string_view format, const Fields& fields, const Document* templ = nullptr,
                 std::vector<Guard> guards = {}, const Document* context = nullptr);

// The file name of a submission of `own` with the extension. With an entry set of the event, the
// category joins the name with every character a Windows file name cannot hold written "-".
std::string file_name(const Document& rule, std::string_view own, const Fields& fields,
                      std::string_view extension);

inline constexpr std::string_view NO_FOLDER_MESSAGE = "存在する保存先フォルダーを指定してください。";
inline constexpr std::string_view NO_NAME_MESSAGE = "空いている出力ファイル名を確保できません。";

// Re-checks every log and guard, then creates the plan's file, or the first free "{stem}_{NNN}" name,
// in the existing folder, and returns its path. Never creates the folder, never replaces a file.
std::filesystem::path save(const ContestPlan& plan, const std::filesystem::path& directory);

// ---- regional PDF form ---------------------------------------------------------------------------

// The shipped blank forms the regional PDF form is drawn over (below the program's runtime folder).
inline constexpr std::string_view PDF_FORMS_FOLDER = "config/templates/pdf";
inline constexpr std::string_view PDF_SUMMARY_FORM = "toyama_OSOSUMMARY.pdf";
inline constexpr std::string_view PDF_LOG_FORM = "toyama_QSOLOG.pdf";

// What the form's writer draws: the plan's narrowed selection, working rule, draft and score, the
// fields after the submission hooks, and the two blank forms as the plan read them into its guards
// (absent when the file is missing).
struct FormRequest {
    const Selection& selection;
    const Document& rule;
    const Draft& draft;
    const Score& score;
    const Fields& fields;
    const Document* context;
    store::kit::SharedBytes summary_form;
    store::kit::SharedBytes log_form;
};

// The filled form: the PDF's bytes and its page count.
struct FilledForm {
    std::string data;
    std::size_t pages = 0;
};

// The form is drawn with Qt Gui in a target of its own (kavlo_contest_pdf), which the program and
// kavlo-tool register here, so that this library stays free of Qt. Without a writer the format is
// refused.
using FormWriter = FilledForm (*)(const FormRequest& request);
void set_form_writer(FormWriter writer);

// ---- remembered submitter fields ----------------------------------------------------------------

class SubmitProfiles {
  public:
    struct Group {
        std::string_view kind;
        std::array<std::string_view, 7> fields;  // an empty name ends a shorter group
    };
    static constexpr std::array<Group, 2> KEYS = {{
        {"jarl", {"name", "address", "power", "signature", "clubnumber", "clubname", "email"}},
        {"cabrillo",
         {"NAME", "ADDRESS", "ADDRESS-CITY", "ADDRESS-STATE-PROVINCE", "ADDRESS-POSTALCODE",
          "ADDRESS-COUNTRY", "EMAIL"}},
    }};

    // Reads config/contest_submit.cfg of the data root. StorageError "提出者設定を読み込めません。" for
    // bytes that are not UTF-8 JSON, "提出者設定が不正です。" for a wrong shape.
    explicit SubmitProfiles(const std::filesystem::path& root);

    std::filesystem::path path;
    store::storage::Snapshot snapshot;  // as read, or as last written
    Document values;                    // the file's object

    // Stores group `kind` from the fields (a field missing there keeps its old value) under the config
    // folder's lock, against the kept snapshot. Values and snapshot change only when it succeeds.
    void remember(std::string_view kind, const Fields& fields);
};

}  // namespace kavlo::contest
