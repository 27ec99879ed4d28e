/*
 * Turns one text into the bytes of a file line, building UTF-8 directly and handing ascii and
 * cp932 to their line writers.
 */
#include "contest/submission/submission_text.h"

#include "contest/submission/line_writers.h"
#include "contest/submission/writer_support.h"
#include "store/kit/text.h"

namespace kavlo::contest {

using namespace writer_support;

std::string encoded(std::string_view s, std::string_view encoding) {
    std::string line(s);
    line += "\r\n";
    if (encoding == "utf-8") return line;
    if (encoding == "ascii") {
        LineWriter writer(encoding);
        // The writer gets the bare text, not the line that already ends in CR LF.
        writer.line(s);
        return writer.finish();
    }
    if (encoding == "utf-8-sig") return "\xEF\xBB\xBF" + line;
    if (encoding != "cp932") fail("未対応の文字コードです: " + std::string(encoding));
    Cp932Writer writer;
    writer.line(s);
    return writer.finish();
}

}  // namespace kavlo::contest
