/*
 * Produces the texts that explain a QSO party or an award as three titled, coloured sections of
 * label and value rows. party_sections joins the party's own entry with the fixed texts of
 * PARTY_INFO, and award_sections joins the registry entry with a readable type label and a target
 * count. An unknown party or award throws std::invalid_argument, while a missing detail is
 * replaced by a fallback text so that the summary still appears.
 */
#include "awards/condition_summary.h"

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "awards/award_registry.h"
#include "awards/party.h"
#include "store/kit/errors.h"

namespace kavlo::awards::conditions {
namespace {

// Ties a party key to its texts. The texts are given in the order bands, exchange, handling of the
// same station.
struct PartyTexts {
    std::string_view key;
    PartyInfo info;
};

constexpr PartyInfo HAMTTE_INFO{"3.5 / 7 / 21 / 50 / 144 / 430 / 1200MHz以上（Kavlo登録条件）",
                                "HAMtteメンバーは HMT を判定します。",
                                "同一相手局は1日1回として集計します。"};

// A party without an entry here still gets a summary, with the fallback text in those three
// places. The array size is written by hand and has to grow with a new entry.
constexpr std::array<PartyTexts, 6> PARTY_INFO = {{
    {"nyp",
     {"アマチュア局に許可されたバンド（公式規約を確認）",
      "KavloではRMKSの交換内容を使用します。交換内容の詳細は公式規約を確認してください。",
      "同一相手局は1局として集計します。"}},
    {"hamtte_spring", HAMTTE_INFO},
    {"hamtte_summer", HAMTTE_INFO},
    {"hamtte_winter", HAMTTE_INFO},
    {"jag_warc",
     {"10 / 18 / 24 MHz", "Kavloでは会員交換内容 M を判定します。", "同一相手局は1局として集計します。"}},
    {"welcome",
     {"3.5 / 7 / 21 / 28 / 50 / 144 / 430 / 1200 MHz（Kavlo登録条件）",
      "参加区分 N / C / W / HN / HC / HW を判定します。",
      "同一相手局は同一日・同一バンドで1回として集計します。"}},
}};

// Types that start with "band:" are not listed, because award_sections builds their label from the
// type itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> AWARD_TYPE_LABELS = {{
    {"area", "コールエリア"},
    {"pref", "都道府県"},
    {"city", "市"},
    {"gun", "郡"},
    {"ward", "区"},
    {"aja", "AJA地域×バンド"},
    {"asia", "アジアのエンティティ"},
    {"grid_hf", "HFグリッド"},
    {"grid_vu", "V/U/SHFグリッド"},
    {"warc", "WARCバンド"},
    {"vu", "V/UHF局"},
    {"fuji", "ふじ対象衛星等"},
    {"station", "JARL局"},
    {"special", "専用条件"},
}};

constexpr std::string_view CHECK_OFFICIAL = "公式規約を確認";

std::string text_or_check(std::string_view text) { return std::string(text.empty() ? CHECK_OFFICIAL : text); }

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// must not free it. The loop has to bind by reference, or the address would be that of a passing
// copy.
const PartyInfo* party_info(std::string_view key) {
    for (const PartyTexts& entry : PARTY_INFO)
        if (entry.key == key) return &entry.info;
    return nullptr;
}

// An unknown type gives an empty view, which award_sections takes as the sign to show the raw
// type.
std::string_view award_type_label(std::string_view type) {
    for (const auto& [name, label] : AWARD_TYPE_LABELS)
        if (name == type) return label;
    return {};
}

std::string party_stamp(std::string_view stamp) {
    // Exactly twelve digits are read as year, month, day, hour and minute: "202401021900" becomes
    // "2024-01-02 19:00 JST". Another text comes back unchanged, and the time is labelled JST
    // without being converted.
    const bool digits = stamp.size() == 12 && stamp.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) return std::string(stamp);
    std::string out;
    out.append(stamp.substr(0, 4))
        .append("-")
        .append(stamp.substr(4, 2))
        .append("-")
        .append(stamp.substr(6, 2));
    out.append(" ").append(stamp.substr(8, 2)).append(":").append(stamp.substr(10, 2)).append(" JST");
    return out;
}

Summary party_sections(std::string_view key) {
    const party::Party* entry = party::find(key);
    if (entry == nullptr) throw std::invalid_argument("未対応のQSOパーティです: " + std::string(key));
    const PartyInfo none{};
    const PartyInfo* found = party_info(key);
    const PartyInfo& info = found != nullptr ? *found : none;
    return {
        {"基本情報",
         "#2f6fa7",
         {{"名称", std::string(entry->name), false},
          {"年度", std::string(entry->year), false},
          {"開催期間", party_stamp(entry->start) + " ～ " + party_stamp(entry->end), true},
          {"対象バンド", text_or_check(info.bands), false}}},
        {"参加・交信ルール",
         "#2f7d4a",
         {{"交換内容", text_or_check(info.exchange), true},
          {"同一局の扱い", text_or_check(info.same_station), true},
          {"提出・達成条件", "提出画面の登録条件と公式規約を確認してください。", false}}},
        {"補足",
         "#66727a",
         {{"注意", "開催条件は年度ごとに変更される可能性があります。公式規約を併せて確認してください。",
           false}}},
    };
}

Summary award_sections(const std::filesystem::path& root, std::string_view award) {
    const registry::Award* entry = registry::find(award);
    if (entry == nullptr) throw std::invalid_argument(std::string(registry::UNKNOWN_AWARD));
    std::string kind;
    // The prefix is five characters long, so "band:7" leaves "7" and reads "7 MHz帯の交信".
    if (entry->type.starts_with("band:")) {
        kind = std::string(entry->type.substr(5)) + " MHz帯の交信";
    } else {
        const std::string_view label = award_type_label(entry->type);
        kind = std::string(label.empty() ? entry->type : label);
    }
    // A region award counts the units of the location master; without a readable master there is no
    // figure to show.
    int target = 0;
    // These three kinds of failure leave the target at 0, which shows as "専用条件による" below instead
    // of a number. std::system_error also covers filesystem errors; other exceptions still reach
    // the caller.
    try {
        target = registry::target_count(root, award);
    } catch (const store::kit::StorageError&) {
        target = 0;
    } catch (const std::invalid_argument&) {
        target = 0;
    } catch (const std::system_error&) {
        target = 0;
    }
    return {
        {"基本条件",
         "#2f6fa7",
         {{"アワード", std::string(entry->name), false},
          {"Kavlo判定種別", std::move(kind), false},
          {"目標数", target > 0 ? std::to_string(target) : std::string("専用条件による"), true}}},
        {"達成条件",
         "#b56a16",
         {{"QSL条件", "通常はQSL受領済みを初期条件にします。100周年系など一部はQSL不要です。", false},
          {"重複整理", "アワードごとの単位・同一局条件に従ってKavloが候補を整理します。", false},
          {"特記", "バンド・モード・QRP等の特記は対応アワードで選択できます。", false}}},
        {"申請",
         "#7451a3",
         {{"申請用ログ", "候補抽出後、申請用カードリスト／帳票を作成できます。", false},
          {"過去実績", "提出済み・認定済みの実績をKavlo内のアワード実績DBで管理できます。", false},
          {"注意", "正式な申請条件・最新規約は発行団体の案内を確認してください。", true}}},
    };
}

}  // namespace kavlo::awards::conditions
