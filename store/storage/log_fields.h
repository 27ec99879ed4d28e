#pragma once
// Lossless field patches: the maintenance batches change only the HIS QTH, JCCJCG or RMKS column of
// existing log lines. Re-serialising a line would normalise every field and lose its historical
// spacing, so patched_bytes replaces the text of just those columns inside the raw line, keeps every
// other byte of the file, and proves the result by parsing it again.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/logfile/model.h"

namespace kavlo::store::storage {

class Session;

// The eleven field names of a contact, in column order.
inline constexpr const std::array<std::string_view, logfile::QSO_FIELD_COUNT>& NAMES = logfile::QSO_FIELDS;

// New texts of one line's fields, applied in the order given: field name -> new text.
using FieldPatch = std::vector<std::pair<std::string, std::string>>;
// Line number (from 1, a line that holds a contact) -> the fields to change on it.
using LinePatches = std::map<int, FieldPatch>;

// The new bytes of the whole log file of an open session with the changes applied; nothing is written
// (the caller writes them under its lock and journal). Only his_qth, code and remarks can be changed.
// StorageError with the message to show; std::invalid_argument for a line number outside the log.
std::string patched_bytes(const Session& session, const LinePatches& changes);

}  // namespace kavlo::store::storage
