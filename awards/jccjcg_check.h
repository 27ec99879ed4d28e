#pragma once
// The JCC/JCG award checker: for one own station (optionally with its portable and area forms), which
// JCC units (cities, and the wards of Tokyo) and JCG units (counties) its logs show as worked and as
// confirmed, band by band, grouped by prefecture. Its list of units is the award master built from the
// location master of the data root (the AJA location list when that is of another version or shape).
// It never changes a log and keeps only the per-unit states, not the contacts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::awards::jccjcg {

inline constexpr std::string_view NO_OWN_CALL = "対象自局コールを選択してください。";
inline constexpr std::string_view MASTER_UNREADABLE = "JCC/JCG地域一覧を読めません: ";
inline constexpr std::string_view MASTER_MALFORMED = "JCC/JCG地域一覧の形式が不正です。";

enum State : std::uint8_t { STATE_NONE = 0, STATE_WORKED = 1, STATE_QSL = 2 };
inline constexpr std::array<std::string_view, 3> STATE_TEXT = {"—", "交信済", "QSL済"};

// The two-digit prefecture numbers and their names.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 47> PREFECTURES = {{
    {"01", "北海道"},   {"02", "青森県"}, {"03", "岩手県"}, {"04", "秋田県"}, {"05", "山形県"},
    {"06", "宮城県"},   {"07", "福島県"}, {"08", "新潟県"}, {"09", "長野県"}, {"10", "東京都"},
    {"11", "神奈川県"}, {"12", "千葉県"}, {"13", "埼玉県"}, {"14", "茨城県"}, {"15", "栃木県"},
    {"16", "群馬県"},   {"17", "山梨県"}, {"18", "静岡県"}, {"19", "岐阜県"}, {"20", "愛知県"},
    {"21", "三重県"},   {"22", "京都府"}, {"23", "滋賀県"}, {"24", "奈良県"}, {"25", "大阪府"},
    {"26", "和歌山県"}, {"27", "兵庫県"}, {"28", "富山県"}, {"29", "福井県"}, {"30", "石川県"},
    {"31", "岡山県"},   {"32", "島根県"}, {"33", "山口県"}, {"34", "鳥取県"}, {"35", "広島県"},
    {"36", "香川県"},   {"37", "徳島県"}, {"38", "愛媛県"}, {"39", "高知県"}, {"40", "福岡県"},
    {"41", "佐賀県"},   {"42", "長崎県"}, {"43", "熊本県"}, {"44", "大分県"}, {"45", "宮崎県"},
    {"46", "鹿児島県"}, {"47", "沖縄県"},
}};
// The prefecture's name; empty for a number outside the table.
std::string_view prefecture_name(std::string_view code);

// One unit of the award master.
struct Unit {
    std::string kind;  // "JCC" or "JCG"
    std::string code;  // 4 digits (city), 6 digits beginning 1001 (Tokyo ward), 5 digits (county)
    std::string name;
    std::string prefecture_code;
    std::string prefecture_name;
    bool operator==(const Unit&) const = default;
};

// The award master of the data root, ordered by prefecture code, then JCC before JCG, then code.
// StorageError MASTER_UNREADABLE + the fault when the file cannot be read or parsed, MASTER_MALFORMED
// for an AJA location list of the wrong shape.
std::vector<Unit> load_award_master(const std::filesystem::path& root);

// The unit's states: one per band column of the result (same order) and last the all-band state.
class LocationStatus {
  public:
    LocationStatus(Unit unit, std::shared_ptr<const std::vector<std::string>> bands,
                   std::vector<State> states)
        : unit(std::move(unit)), bands_(std::move(bands)), states_(std::move(states)) {}
    const Unit unit;
    // The state in one band key, or "*" for all bands; STATE_NONE for a key outside the result.
    State state(std::string_view band) const;
    State all_state() const;

  private:
    std::shared_ptr<const std::vector<std::string>> bands_;
    std::vector<State> states_;
};

struct PrefectureStatus {
    std::string code;
    std::string name;
    std::vector<LocationStatus> locations;  // master order

    // "全JCC-QSL済" / "全JCC-交信済", then the same for JCG, for the kinds the prefecture has.
    std::vector<std::string> badges() const;
    // (kind, units of that kind not yet at STATE_QSL), JCC then JCG, left out when 0.
    std::vector<std::pair<std::string, std::size_t>> cfm_remaining() const;
    // The badges and "（CFM 残JCC 3　残JCG 1）" joined by ideographic spaces; empty when nothing to say.
    std::string folded_summary() const;
};

struct AwardCheckResult {
    std::string own;
    bool portable = true;
    std::size_t files = 0;
    std::size_t qsos = 0;
    std::size_t matched = 0;
    std::shared_ptr<const std::vector<std::string>> bands;  // BAND_ORDER, then the extra bands
    std::vector<PrefectureStatus> prefectures;
    std::vector<std::string> problems;
};

// The station's scan. std::invalid_argument NO_OWN_CALL without a base call; the failures of
// load_award_master. A log that cannot be opened and every line that cannot be interpreted become
// problem lines.
AwardCheckResult aggregate(store::storage::Repository& repo, std::string_view own, bool portable = true);

}  // namespace kavlo::awards::jccjcg
