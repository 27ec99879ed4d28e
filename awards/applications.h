#pragma once
// The applied flags: for one own station, award ("DXCC", "JCC" or "JCG"), unit and band ("*" for all
// bands), whether that unit's credit has already been applied for. One small JSON file of its own,
// config/award_applications.json, independent of the logs and the award ledgers.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kavlo::awards {

inline constexpr std::string_view APPLICATIONS_FILE = "award_applications.json";
inline constexpr std::string_view APPLICATIONS_UNREADABLE = "アワード申請済データを読めません: ";
inline constexpr std::string_view NO_OWN_CALL = "自局コールを選択してください";

class Applications {
  public:
    // Remembers the file of the data root; no file work.
    explicit Applications(const std::filesystem::path& root);

    // The entry key: the JSON array of the own station's base call, award, unit and band, with ", "
    // between the elements and non-ASCII text as itself.
    static std::string key(std::string_view own, std::string_view award, std::string_view unit,
                           std::string_view band = "*");

    // The file's `entries` as read now (empty without the file). StorageError APPLICATIONS_UNREADABLE and
    // the fault for a file that is not UTF-8 JSON of schema 1 with an `entries` object; the file is left
    // as it is.
    nlohmann::ordered_json entries() const;
    // Whether the flag is set: in `cached` when given (nothing read), else in the file.
    bool checked(std::string_view own, std::string_view award, std::string_view unit,
                 std::string_view band = "*", const nlohmann::ordered_json* cached = nullptr) const;
    // Sets or clears the flag and writes the file, under the config folder's lock and against the file
    // as read under it. std::invalid_argument NO_OWN_CALL for an own call without a base call.
    void set(std::string_view own, std::string_view award, std::string_view unit, std::string_view band,
             bool wanted);

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kavlo::awards
