#pragma once
// POTA activator export: the contacts of one operating callsign as one ADIF file per park and UTC
// date, every contact copied into the file of each park of a several-park activation with unchanged
// times. Also the output of several new files that never overwrites, shared with the SOTA export.
// The source logs are never changed.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/exporting.h"
#include "store/kit/errors.h"

namespace kavlo::interchange::pota_export {

using exporting::LogRow;
using exporting::Sessions;

// File name -> bytes, in the order of writing. A taken name gets its counter before the extension.
using Files = std::vector<std::pair<std::string, std::string>>;

// The prepared files.
struct PotaPlan {
    Sessions sessions;                  // their snapshots guard every file written
    Files files;                        // by park and then UTC date
    std::vector<std::string> warnings;  // notes to show after writing
    std::size_t qsos = 0;               // contacts used, each once however many parks
};

// A failure in the middle of writing several files: the message tells how many were written, and
// `saved` names them. Those files stay.
class PotaSaveFailure : public store::kit::StorageError {
  public:
    PotaSaveFailure(const std::string& message, std::vector<std::filesystem::path> saved)
        : StorageError(message), saved(std::move(saved)) {}
    std::vector<std::filesystem::path> saved;
};

// NFKC, trimmed, upper-cased.
std::string normalize(std::string_view text);

// The park references typed (split at commas, semicolons and white space), in the order typed.
// Value errors for no reference, one not of the form JA-1222, and a reference given twice.
std::vector<std::string> park_numbers(std::string_view text);

// Refuses hits from a log with a line that cannot be read (InvalidLog "{file}:{line} 要確認行があります。…"):
// the contacts of that line would be left out unseen. Search hits reach the plans without the check
// the selections make.
void refuse_unreadable_lines(const Sessions& sessions);

// The plan for rows already chosen (the search hand-off). Value errors for the callsigns, parks and
// state, for rows of another own callsign or none, and "{file}:{line} {message}" for a contact that
// cannot be written.
PotaPlan prepare_selected(Sessions sessions, const std::vector<LogRow>& rows, std::string_view source_own,
                          std::string_view operating, std::string_view operator_call, std::string_view parks,
                          std::string_view state = {});

// The plan from log files: the inputs are checked before any file is read, then the contacts between
// start and end (leading parts of YYYYMMDDhhmmss), optionally only those whose remarks contain
// `remarks` (Unicode case folding).
PotaPlan prepare(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                 std::string_view source_own, std::string_view operating, std::string_view operator_call,
                 std::string_view parks, std::string_view start = {}, std::string_view end = {},
                 std::string_view remarks = {}, std::string_view state = {});

// Writes each file (name -> bytes, in order) as a new file of `folder`, a taken name getting _001 ...
// _9999 before its extension, and returns the paths written. Value errors for an empty folder text
// and a folder that does not exist; ExternalChange when a source log changed before the first file;
// PotaSaveFailure for any failure after that, naming the files already written.
std::vector<std::filesystem::path> save_files(const Sessions& sessions, const Files& files,
                                              std::string_view folder);
std::vector<std::filesystem::path> save(const PotaPlan& plan, std::string_view folder);

}  // namespace kavlo::interchange::pota_export
