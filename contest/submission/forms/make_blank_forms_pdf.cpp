// Draws the two blank forms of the regional PDF form, assets/config/templates/pdf/toyama_OSOSUMMARY.pdf
// and toyama_QSOLOG.pdf: project-drawn stand-ins whose boxes lie where the form writer
// (contest/toyama_pdf.cpp) fills them. Not part of the program; built on demand:
//   ninja -C build/dev make_blank_forms && build/dev/contest/make_blank_forms assets/config/templates/pdf
// Needs a Japanese font family (fonts-noto-cjk); the labels are embedded as a font subset.

#include <QtCore/QMarginsF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QPen>
#include <cstdio>
#include <functional>

namespace {

// Page size in points, 1/72 inch. With the zero margins and the resolution of 72 set in draw_form,
// the coordinates below are points measured from the top left corner of the sheet.
constexpr double WIDTH = 595.32;
constexpr double HEIGHT = 841.92;
const char* const FAMILY = "Noto Sans CJK JP";

// Makes a one-page PDF at `path`: the page is set up first, then `body` draws on it with a thin
// black pen already chosen. Returns false when the painter cannot start on the file, for example
// because the folder is not there.
bool draw_form(const QString& path, const QString& title, const std::function<void(QPainter&)>& body) {
    QPdfWriter writer(path);
    // ExactMatch keeps the given size; a looser match could swap it for a standard paper size that
    // is nearly the same and shift the boxes.
    writer.setPageSize(QPageSize(QSizeF(WIDTH, HEIGHT), QPageSize::Point, QString(), QPageSize::ExactMatch));
    // At 72 dots per inch one painter unit equals one point, so box coordinates and font sizes
    // share a scale.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Kavlo blank-form generator"));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    QPen pen(Qt::black);
    pen.setWidthF(0.6);
    painter.setPen(pen);
    body(painter);
    // Ending the painter completes the PDF, so it has to happen before the writer goes out of
    // scope.
    return painter.end();
}

// Sets the painter's font on each call and leaves it set, so a caller never relies on an earlier
// size. Long text wraps at the width of `r`.
void label(QPainter& p, const QRectF& r, const QString& text, double size = 7,
           int align = Qt::AlignLeft | Qt::AlignVCenter) {
    QFont font(QString::fromLatin1(FAMILY));
    font.setPointSizeF(size);
    p.setFont(font);
    // Two points are taken off at the left and right so that the text does not touch the box
    // lines.
    p.drawText(r.adjusted(2, 0, -2, 0), align | Qt::TextWordWrap, text);
}

void box(QPainter& p, const QRectF& r) { p.drawRect(r); }

// Sits at y 822 to 834, under the foot boxes of the log sheet, which end at 818, and still on the
// page.
void stand_in_note(QPainter& p) {
    label(p, QRectF(40, 822, 515, 12),
          QStringLiteral("Kavlo "
                         "が作成した代用様式です（主催者の用紙ではありません）。主催者の様式に差し替えて使用"
                         "してください。"),
          6, Qt::AlignCenter);
}

void summary(QPainter& p) {
    label(p, QRectF(40, 30, 515, 24), QStringLiteral("富山県非常無線通信訓練コンテスト　サマリーシート"), 13,
          Qt::AlignCenter);
    // The band table: one row per form band, 17.4 points apart from y = 88.
    const char* const bands[] = {"21", "24", "28", "50", "144", "430", "1200", "2400"};
    // Five edges bound four columns; the outer ones, 54 and 338, give the 284 points used as the
    // width of the table's boxes.
    const double columns[] = {54, 145, 200, 290, 338};
    const char* const heads[] = {"バンド", "交信数", "得点", "マルチ"};
    for (int c = 0; c < 4; ++c)
        label(p, QRectF(columns[c], 70, columns[c + 1] - columns[c], 18), QString::fromUtf8(heads[c]), 7,
              Qt::AlignCenter);
    box(p, QRectF(54, 70, 284, 18));
    for (int r = 0; r < 8; ++r) {
        // Row r = 7, the last, starts at 88 + 7 * 17.4 = 209.8 and ends at 227.2, which leaves a
        // gap before the totals row at 242.
        const double y = 88 + r * 17.4;
        box(p, QRectF(54, y, 284, 17.4));
        label(p, QRectF(54, y, 91, 17.4), QString::fromLatin1(bands[r]) + QStringLiteral(" MHz"), 8);
    }
    // Starts at c = 1 because the outer edges are already drawn by the boxes.
    for (int c = 1; c < 4; ++c) p.drawLine(QPointF(columns[c], 70), QPointF(columns[c], 88 + 8 * 17.4));
    // Totals.
    box(p, QRectF(54, 242, 284, 25));
    for (int c = 1; c < 4; ++c) p.drawLine(QPointF(columns[c], 242), QPointF(columns[c], 267));
    label(p, QRectF(54, 242, 91, 25), QStringLiteral("合計"), 8);
    label(p, QRectF(366, 228, 160, 14), QStringLiteral("総得点"));
    box(p, QRectF(366, 242, 161, 25));
    // The right-hand boxes: area number, category, callsign.
    box(p, QRectF(344, 88, 22, 17));
    label(p, QRectF(368, 88, 158, 17), QStringLiteral("← 県番号"));
    label(p, QRectF(366, 109, 161, 14), QStringLiteral("参加部門"));
    box(p, QRectF(364, 123, 163, 17));
    label(p, QRectF(366, 162, 161, 14), QStringLiteral("コールサイン"));
    box(p, QRectF(364, 176, 163, 15));
    // The entrant's fields: label on the left, box from x = 145 to 526.
    const struct {
        double y, height;
        const char* text;
    } fields[] = {
        {294, 12, "郵便番号"},         {309, 12, "住所"},           {324, 11, "電話番号"},
        {338, 20, "氏名・局名"},       {361, 20, "クラブ名"},       {384, 12, "電子メール"},
        {399, 11, "無線従事者資格"},   {413, 12, "使用機器"},       {428, 11, "アンテナ"},
        {443, 11, "空中線電力"},       {457, 11, "運用地"},         {471, 11, "運用者コール"},
        {486, 11, "運用者一覧"},       {500, 17, "登録クラブ番号"}, {521, 16, "登録クラブ名"},
        {540, 34, "意見・感想"},       {613, 20, "日付"},           {636, 20, "署名"},
        {659, 19, "提出コールサイン"},
    };
    // Label box and value box share the edge x = 145. The list leaves the space from 574 to 613
    // free, and the oath text below goes there.
    for (const auto& f : fields) {
        box(p, QRectF(54, f.y, 91, f.height));
        box(p, QRectF(145, f.y, 381, f.height));
        label(p, QRectF(54, f.y, 91, f.height), QString::fromUtf8(f.text));
    }
    label(p, QRectF(54, 580, 472, 28),
          QStringLiteral(
              "私は、電波法令およびコンテスト規約に従って運用し、このサマリーシートおよびログシートが事実と"
              "相違ないことを誓います。"),
          7);
    stand_in_note(p);
}

void log_sheet(QPainter& p) {
    label(p, QRectF(70, 22, 150, 23), QStringLiteral("ログシート"), 12);
    label(p, QRectF(229, 22, 64, 23), QStringLiteral("年度"));
    box(p, QRectF(295, 22, 68, 23));
    label(p, QRectF(70, 47, 74, 20), QStringLiteral("コールサイン"));
    box(p, QRectF(146, 47, 80, 20));
    label(p, QRectF(229, 47, 64, 20), QStringLiteral("バンド(MHz)"));
    box(p, QRectF(295, 47, 68, 20));
    label(p, QRectF(417, 47, 67, 20), QStringLiteral("ページ"));
    box(p, QRectF(486, 47, 30, 20));
    // Columns: date and time, callsign, sent, received, multiplier, points, operator, mode.
    const double edges[] = {68, 145, 227, 294, 364, 416, 448, 485, 518};
    const char* const heads[] = {"月日 時刻", "相手局", "送信RST/No", "受信RST/No",
                                 "マルチ",    "得点",   "運用者",     "モード"};
    // The header row runs from 80 to 99.6, then come 50 contact rows of 13.92 points.
    const double top = 80, first = 99.6, step = 13.92;
    // 99.6 + 50 * 13.92 = 795.6, just above the foot boxes at 796; a change of step or row count
    // moves the grid into them.
    const double bottom = first + 50 * step;
    for (int c = 0; c < 8; ++c)
        label(p, QRectF(edges[c], top, edges[c + 1] - edges[c], first - top), QString::fromUtf8(heads[c]), 6,
              Qt::AlignCenter);
    for (double x : edges) p.drawLine(QPointF(x, top), QPointF(x, bottom));
    p.drawLine(QPointF(edges[0], top), QPointF(edges[8], top));
    // Runs to 50 inclusive: 50 rows need 51 lines, the first of them being the one under the
    // header. The line above the header is drawn separately.
    for (int r = 0; r <= 50; ++r)
        p.drawLine(QPointF(edges[0], first + r * step), QPointF(edges[8], first + r * step));
    // The foot: contacts, new multipliers and points of the page.
    label(p, QRectF(68, 796, 77, 22), QStringLiteral("小計"));
    // The three foot boxes stand under the callsign, multiplier and points columns of the grid.
    box(p, QRectF(146, 796, 80, 22));
    box(p, QRectF(365, 796, 49, 22));
    box(p, QRectF(417, 796, 30, 22));
    stand_in_note(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_blank_forms FOLDER\n");
        // 64 is the customary exit code for wrong usage, distinct from the 1 returned when a form
        // cannot be written.
        return 64;
    }
    // Qt gets its own argument list: the offscreen platform lets the tool run without a display.
    // Qt keeps using these strings while the application lives and takes them as writable, hence
    // static arrays instead of literals.
    static char program[] = "make_blank_forms";
    static char option[] = "-platform";
    static char platform_name[] = "offscreen";
    static char* qt_argv[] = {program, option, platform_name, nullptr};
    int qt_argc = 3;
    // Must exist before draw_form, as fonts and text drawing need a QGuiApplication.
    QGuiApplication app(qt_argc, qt_argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The second form is not tried when the first one fails.
    const bool ok =
        draw_form(folder + QStringLiteral("/toyama_OSOSUMMARY.pdf"),
                  QStringLiteral("富山県非常無線通信訓練コンテスト サマリーシート（代用様式）"), summary) &&
        draw_form(folder + QStringLiteral("/toyama_QSOLOG.pdf"),
                  QStringLiteral("富山県非常無線通信訓練コンテスト ログシート（代用様式）"), log_sheet);
    if (!ok) std::fprintf(stderr, "make_blank_forms: cannot write the forms in %s\n", argv[1]);
    return ok ? 0 : 1;
}
