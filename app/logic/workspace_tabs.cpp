/*
 * Supplies the texts of tab commands and menus and picks the tab to activate after one closes.
 * Fixed texts are chosen by tab kind, menu entries are joined from the fields of a tab or profile,
 * and has_katakana walks UTF-8 text through next_code_point.
 */
#include "app/logic/workspace_tabs.h"

namespace kavlo::app::logic {

namespace {

// The code point at `at` of well-formed or not UTF-8; advances `at`. Bytes that start no sequence
// count as themselves.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // Read without a length check, so `at` must be below text.size(). At least one byte is
    // consumed per call, which is what ends the loop in has_katakana.
    const auto byte = static_cast<unsigned char>(text[at++]);
    int extra = 0;
    char32_t point = byte;
    if (byte >= 0xF0) {
        extra = 3;
        point = byte & 0x07U;
    } else if (byte >= 0xE0) {
        extra = 2;
        point = byte & 0x0FU;
    } else if (byte >= 0xC0) {
        extra = 1;
        point = byte & 0x1FU;
    }
    for (; extra > 0 && at < text.size(); --extra) {
        // Each following byte adds six bits: E3 82 A2 gives 0x3, then 0xC2, then 0x30A2. A
        // sequence cut short by the end of the text keeps the bits gathered so far.
        point = (point << 6U) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    return point;
}

}  // namespace

std::string_view workspace_limit_message(store::settings::TabKind kind) {
    using store::settings::TabKind;
    switch (kind) {
        case TabKind::standard:
            return "標準タブの上限に達しています。\n最大5個までです。";
        case TabKind::easy:
            return "EASYタブの上限に達しています。\n最大2個までです。";
        case TabKind::free:
            return "同時に開けるフリラタブは最大4個までです。\n既存のフリラタブを閉じてから呼び出してください"
                   "。";
        case TabKind::contest:
            // Falls to the return after the switch, so that a value outside the enumeration also
            // gets a text.
            break;
    }
    return "コンテストタブの上限に達しています。\n最大6個までです。";
}

std::string_view add_tab_text(store::settings::TabKind kind) {
    using store::settings::TabKind;
    switch (kind) {
        case TabKind::standard:
            return "標準タブを追加";
        case TabKind::easy:
            return "EASYタブを追加";
        case TabKind::free:
            return "フリラタブを追加…";
        case TabKind::contest:
            break;
    }
    return "コンテストタブを追加…";
}

bool has_katakana(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const char32_t point = next_code_point(text, at);
        // The ranges cover full-width ァ to ヶ and half-width ｦ to ﾟ. The full-width ー (0x30FC) lies
        // outside both, so it does not count on its own.
        if ((point >= 0x30A1 && point <= 0x30F6) || (point >= 0xFF66 && point <= 0xFF9F)) return true;
    }
    return false;
}

std::string recent_menu_text(const store::settings::Workspace& tab) {
    const std::string title = store::settings::session_title(tab);
    if (tab.kind != store::settings::TabKind::contest) return title;
    std::string ym = store::settings::text_or(tab.event_ym);
    // "202405" becomes "2024/05"; a text of another length is shown as stored.
    if (ym.size() == 6) ym = ym.substr(0, 4) + "/" + ym.substr(4);
    return title + " " + ym + " - " + store::settings::text_or(tab.call) + "（コンテスト）";
}

std::string free_profile_text(const store::freeradio::FreeProfile& profile) {
    std::string years;
    for (const std::string& year : profile.years) years += (years.empty() ? "" : "/") + year;
    const std::string separator = " ｜ ";
    return profile.call + separator + profile.kind + separator +
           (profile.model.empty() ? std::string("（機種名なし）") : profile.model) + separator + years;
}

std::size_t active_after_close(std::size_t closed, std::size_t before, bool active_closed,
                               std::optional<std::size_t> remembered) {
    // The check for 0 keeps the unsigned subtraction from wrapping around.
    const std::size_t left = before == 0 ? 0 : before - 1;
    if (left == 0) return 0;
    // With three tabs, closing index 0 gives 0, the tab that moved into its place; closing index 2
    // gives min(2, 1) = 1, the new last tab.
    if (active_closed) return std::min(closed, left - 1);
    return remembered.value_or(0);
}

}  // namespace kavlo::app::logic
