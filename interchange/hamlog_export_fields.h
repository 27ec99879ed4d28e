#pragma once
// The two derived columns of the HAMLOG CSV layout, read from RMKS1 only where it is unambiguous: the
// Name (which the HAMLOG import also uses to recognise a name the remarks hold already) and the QSL
// column of the paper cards.

#include <set>
#include <string>
#include <string_view>

namespace kavlo::interchange::hamlog_export_fields {

// The other operator's name from the one "OP:" of RMKS1 (before any carried-over import fields):
// a quoted name, or a single word followed by nothing, ";", "," or QSL markers only. Empty, with a
// warning added to the set, when there are several "OP:" or the name's end is unclear.
std::string name_from_remarks(std::string_view remarks, std::set<std::string>& warnings);

// The three-character QSL column from the paper-card markers: the route ("B" bureau, "D" direct, else a
// space), then "*" for our card sent and "*" for theirs received (else spaces). Empty when the remarks
// say nothing about paper cards. Two different routes give a space and a warning; the warnings of the
// paper-card fields join the set too.
std::string qsl_from_remarks(std::string_view remarks, std::set<std::string>& warnings);

}  // namespace kavlo::interchange::hamlog_export_fields
