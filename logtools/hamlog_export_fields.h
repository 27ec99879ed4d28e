#pragma once
// The derived columns of the HAMLOG CSV layout. So far the Name column, which the HAMLOG import also
// uses to recognise a name that the remarks hold already.

#include <set>
#include <string>
#include <string_view>

namespace kavlo::logtools::hamlog_export_fields {

// The other operator's name from the one "OP:" of RMKS1 (before any carried-over import fields):
// a quoted name, or a single word followed by nothing, ";", "," or QSL markers only. Empty, with a
// warning added to the set, when there are several "OP:" or the name's end is unclear.
std::string name_from_remarks(std::string_view remarks, std::set<std::string>& warnings);

}  // namespace kavlo::logtools::hamlog_export_fields
