#pragma once
// The text rules every submission writer shares: the submission fields' texts (field_text.h), a line in
// the file's encoding, and a writer's file with its warnings.
//
// Every refusal is a std::invalid_argument with the complete Japanese message.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/field_text.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"

namespace kavlo::contest {

// The text and CR LF in the encoding ("cp932" or "utf-8"); a character it cannot hold:
// "選択した文字コードで出力できない文字があります: " and every such character once, each in single quotes.
std::string encoded(std::string_view text, std::string_view encoding);

// A writer's file and the warnings the submission page shows after preparing.
struct Written {
    std::string data;
    std::vector<std::string> warnings;
};

}  // namespace kavlo::contest
