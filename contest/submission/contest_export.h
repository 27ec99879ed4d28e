#pragma once
// One contest submission becomes one file: the text rules every submission writer shares, the scoring
// gate, the submission plan (checks, the submission hooks of the profiles and entry conditions, one
// writer, the file name), its save under a new name that never replaces a file, the remembered
// submitter fields of config/contest_submit.cfg, and the league's JARL electronic log writer.
//
// Submission fields, event context and rule are JSON objects (the fields hold texts, flags and the
// list of award requests). Every refusal is a std::invalid_argument with the complete Japanese message;
// storage failures are the store's StorageError family. Stored contacts are only read.

#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "store/kit/shared_bytes.h"
#include "store/storage/guarded_file.h"

namespace kavlo::contest {

// The submission fields: an object of texts, flags and lists.
using Fields = Document;
using Sessions = decltype(Selection::sessions);

// ---- text rules ---------------------------------------------------------------------------------

// NFKC and trimmed. Not text: "{label}は文字列で指定してください。"; empty while required:
// "{label}を入力してください。"; a control character, U+007F, "<" or ">":
// "{label}には改行・制御文字・<・>を使用できません。"; with ascii_only, anything above U+007E:
// "{label}は半角英数字・記号で入力してください。".
std::string clean(const Document& value, std::string_view label, bool required = false,
                  bool ascii_only = false);
std::string clean(std::string_view value, std::string_view label, bool required = false,
                  bool ascii_only = false);
inline std::string clean(const std::string& value, std::string_view label, bool required = false,
                         bool ascii_only = false) {
    return clean(std::string_view(value), label, required, ascii_only);
}
// clean with ascii_only, and no white space inside: "{label}の途中に空白は入れられません。".
std::string token(const Document& value, std::string_view label, bool required = true);
std::string token(std::string_view value, std::string_view label, bool required = true);
inline std::string token(const std::string& value, std::string_view label, bool required = true) {
    return token(std::string_view(value), label, required);
}
// A number (or its text) as a plain decimal: 2.50 -> 2.5, 10.0 -> 10, 100 -> 100, never an exponent.
std::string numeric(const Document& value);
std::string numeric(const Decimal& value);
// A non-negative whole number as plain digits (007 -> 7). Not a number: "{label}は整数である必要があり
// ます。"; not whole or negative: "{label}は0以上の整数である必要があります。".
std::string integer(const Document& value, std::string_view label);
// The text and CR LF in the encoding ("cp932" or "utf-8"); a character it cannot hold:
// "選択した文字コードで出力できない文字があります: " and every such character once, each in single quotes.
std::string encoded(std::string_view text, std::string_view encoding);

// A copy of the fields whose `comments` is the existing comments (trimmed, left out when empty) and
// the lines, all joined by single blanks; the fields unchanged when there is no line.
Fields with_comments(const Fields& fields, const std::vector<std::string>& lines);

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
          "ADDRESS-COUNTRY"}},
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

// ---- JARL electronic log ------------------------------------------------------------------------

inline constexpr std::string_view OATH =
    "私は、JARL制定のコンテスト規約および電波法令にしたがい運用した結果、ここに提出するサマリーシートおよびロ"
    "グ"
    "シートなどが事実と相違ないものであることを、私の名誉において誓います。";

inline constexpr std::string_view NO_TOTAL_MESSAGE =
    "得点が確定していないため、JARL電子ログを作成できません。採点結果を確認してください。";

// The CP932 bytes of a JARL electronic log (version "R1.0" or "R2.1") of the scored selection. `own`
// defaults to the first row's own callsign; with `tx_ids` every row names its transmitter.
std::string jarl(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
                 const Fields& fields, std::string_view version, const std::vector<std::string>& tx_ids = {},
                 const std::optional<std::string>& own = std::nullopt);

// ---- Cabrillo log and zLog CSV --------------------------------------------------------------------

// A writer's file and the warnings the submission page shows after preparing.
struct Written {
    std::string data;
    std::vector<std::string> warnings;
};

// A Cabrillo log (version 2.0 or 3.0) laid out by the template `templ` (validated again here):
// "START-OF-LOG:", "CREATED-BY: Kavlo {VERSION}", the own callsign, CONTEST, the claimed score, the
// template's header lines and one fixed-width "QSO:" ("X-QSO:" for a check-log contact) line per row,
// times in UTC, lines ended by CR LF, encoded with the template's encoding.
Written cabrillo(const Selection& selection, const Draft& draft, const Score& score, const Fields& fields,
                 const Document* templ);

// The 34 column names of zLog's CSV, the zLog band of each log band it takes exactly, and its modes.
inline constexpr std::array<std::string_view, 34> ZLOG_HEADER = {
    "Date",      "Time",      "TimeZone", "CallSign", "RSTSent",  "NrSent",      "RSTRcvd",
    "NrRcvd",    "Serial",    "Mode",     "Band",     "Power",    "Multi1",      "Multi2",
    "NewMulti1", "NewMulti2", "Points",   "Operator", "Memo",     "CQ",          "Dupe",
    "Reserve",   "TX",        "Power2",   "Reserve2", "Reserve3", "Freq",        "QsyViolation",
    "PCName",    "Forced",    "QslState", "Invalid",  "Area",     "RBN Verified"};
struct ZlogBand {
    std::string_view band;
    std::string_view zlog;
};
inline constexpr std::array<ZlogBand, 27> ZLOG_BANDS = {{
    {"1.9", "1.9"},     {"3.5", "3.5"},     {"7", "7"},       {"10", "10"},     {"14", "14"},
    {"18", "18"},       {"21", "21"},       {"24", "24"},     {"28", "28"},     {"50", "50"},
    {"144", "144"},     {"430", "430"},     {"1200", "1200"}, {"2400", "2400"}, {"5600", "5600"},
    {"10.1G", "10.1G"}, {"10.4G", "10.4G"}, {"24G", "24G"},   {"47G", "47G"},   {"77G", "77G"},
    {"135G", "135G"},   {"248G", "248G"},   {"1.8", "1.9"},   {"3.8", "3.5"},   {"29", "28"},
    {"433", "430"},     {"24000", "24G"},
}};
inline constexpr std::array<std::string_view, 9> ZLOG_MODES = {"CW",  "SSB", "FM",    "AM", "RTTY",
                                                               "FT4", "FT8", "Other", "DV"};

// The CSV that zLog (Reiwa edition) imports: UTF-8 with a byte-order mark, every field quoted, CR LF.
// The new-multiplier flag follows the rule: the first row of each (band when per band, multiplier) of
// a schema-1 rule, and for schema 2 the first row that brings any (set, scope, token).
Written zlog(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
             const Fields& fields);

}  // namespace kavlo::contest
