#pragma once
// The remarks the operator wrote, for readers that take text out of them into a submission, an award
// list or an exchange proposal: RMKS1 up to the fields an import carried over (qsl_marks::marker_area:
// nothing from the first "ADIF_EXTRA:" or "HAMLOG_EXTRA:" on) and without the seconds block
// "ADIF_TIME_ON:" + six digits + "UTC" standing between white space or the ends (each removed with
// the blanks after it), trailing blanks removed. Sections after RMKS1 never belong to it.

#include <string>
#include <string_view>

namespace kavlo::store::logfile {

std::string own_remarks(std::string_view remarks);

}  // namespace kavlo::store::logfile
