#pragma once
// The reference lists the program cannot ship (the JCC/JCG location list, the registered-club list, the
// AJA location list): the one sentence a window shows where its work needs one that is empty or
// missing, naming the file and the folder of the data root it belongs in.

#include <filesystem>
#include <string>
#include <string_view>

namespace kavlo::store::refdata::reference_lists {

enum class List { locations, clubs, aja };

// "{list}がありません（Kavloには同梱していません）。{consequence}。{files} を {folder} に置いてください。"
// `consequence`: what the window cannot do without the list, without the final "。"; {folder} is the
// data root's config/db as an absolute path.
std::string missing_message(List list, const std::filesystem::path& root, std::string_view consequence);

}  // namespace kavlo::store::refdata::reference_lists
