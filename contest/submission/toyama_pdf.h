#pragma once
// The regional PDF form of the rule "toyama_emergency" (富山県非常無線通信訓練コンテスト): the entrant's
// summary, a reference summary over every band, the log sheets and the duplicate-check sheets, drawn
// over images of the branch's two blank forms into one A4 PDF in memory. Qt Gui writes and measures,
// Qt Pdf renders the blank forms; this target (kavlo_contest_pdf) is the only contest code that links
// Qt, and the program and kavlo-tool register `render` as the plan's form writer.
//
// Page geometry: one drawing unit is one point (resolution 72), origin at the top left corner.

#include <array>
#include <memory>
#include <string_view>

#include "contest/submission/contest_export.h"

class QGuiApplication;

namespace kavlo::contest::toyama_pdf {

// The bands of the forms, in their order: the summary form has a row for each (24 MHz never filled).
inline constexpr std::array<std::string_view, 8> BANDS = {"21",  "24",  "28",   "50",
                                                          "144", "430", "1200", "2400"};

// The pixel size the blank forms are rendered at, once per call.
inline constexpr int FORM_WIDTH_PIXELS = 1786;
inline constexpr int FORM_HEIGHT_PIXELS = 2526;

inline constexpr std::string_view TITLE = "富山県非常無線通信訓練コンテスト 提出用";
inline constexpr std::string_view FONT_MESSAGE =
    "日本語PDF用フォント（メイリオ/游ゴシック/Noto Sans JP等）が必要です。";
inline constexpr std::string_view DECLARATIONS_MESSAGE =
    "所定様式PDFには使用機器とアンテナの申告が必要です。参加条件で入力してください。";
inline constexpr std::string_view CELL_MESSAGE =
    "指定用紙の欄に収まりません。省略せず提出情報を確認してください: ";

// Checks the submission, scores the reference over every band for a single-band category, chooses a
// Japanese font and draws the document. Every refusal is a std::invalid_argument with its message
// (or that of the text rules, the station checks or the scorer); nothing is written anywhere. Needs a
// Qt Gui application object (the program's, or an OffscreenGui).
FilledForm render(const FormRequest& request);

// A Qt Gui application on the offscreen platform for programs that have none (kavlo-tool, the tests,
// the benchmarks): fonts and painting work without a display. Does nothing when the process already
// has an application object.
class OffscreenGui {
  public:
    OffscreenGui();
    ~OffscreenGui();
    OffscreenGui(const OffscreenGui&) = delete;
    OffscreenGui& operator=(const OffscreenGui&) = delete;

  private:
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace kavlo::contest::toyama_pdf
