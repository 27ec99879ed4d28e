/*
 * Fills the blank Toyama forms with an entry and returns the PDF's bytes and page count. Control
 * starts in render: it checks the declarations, turns the selection into contacts, settles the
 * score to print and finds a Japanese font before any page is drawn. Sheets then draws the
 * summary, a second reference summary for a single-band entry, and the log and duplicate-check
 * sheets band by band. Contacts, working entries and score rows share one index, the position in
 * the selection, so their order must stay the same throughout. A failed check or a text that
 * cannot be fitted ends the whole render through fail.
 */
#include "contest/submission/toyama_pdf.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QMarginsF>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QPen>
#include <QtPdf/QPdfDocument>
#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "contest/conditions/station.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "platform/system_folders.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::contest::toyama_pdf {
namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
using detail::chosen_category;
using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;

// Page size in points. render sets the writer to 72 dpi, so one painter unit is one point and the
// cell coordinates below are points from the page's top left corner.
constexpr double PAGE_WIDTH = 595.32;
constexpr double PAGE_HEIGHT = 841.92;
constexpr std::size_t LOG_ROWS = 50;    // contacts on one log sheet
constexpr std::size_t CHECK_ROWS = 44;  // contacts on one duplicate-check sheet
// The last font size a cell tries before it refuses its text.
constexpr double SMALLEST_SIZE = 5.0;

QString qt_text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A value as the form shows it: texts as they are, numbers as their plain text, anything else empty.
std::string shown(const Document* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return numeric(*value);
    return {};
}

// ---- the contacts -------------------------------------------------------------------------------

// One working entry with the values the form prints, band and mode as their working values.
struct Contact {
    // Sorting happens on lists of these positions, so a contact still finds its own score row
    // afterwards.
    std::size_t index = 0;  // position in the selection (and in each score's evidence rows)
    std::string date, time, call, band, mode, rst_sent, sent, rst_received, exchange, area, operator_name;
};

std::vector<Contact> contacts_of(const Entries& working, const Document& rule) {
    const Document* event = member(&rule, "event");
    const bool with_event = event != nullptr && event->is_object();
    const auto value = [&working](std::size_t i, Key key) {
        // A value that has no text becomes an empty string, which a cell later leaves blank.
        return value_text(working.get(i, key)).value_or(std::string());
    };
    std::vector<Contact> out(working.size());
    for (std::size_t i = 0; i < working.size(); ++i) {
        Contact& c = out[i];
        c.index = i;
        c.date = value(i, Key::date);
        c.time = value(i, Key::time);
        c.call = value(i, Key::call);
        c.band = value(i, Key::band);
        c.mode = value(i, Key::mode);
        if (with_event) {
            // For a band the contact does not decide this throws std::invalid_argument. The row
            // filter of the submission scope catches that and keeps the row; here it passes on, so
            // no form is made.
            auto [band, mode] = working_values(*event, c.band, c.mode, value(i, Key::contest_band));
            c.band = std::move(band);
            c.mode = std::move(mode);
        }
        c.rst_sent = value(i, Key::rst_sent);
        c.sent = value(i, Key::sent);
        c.rst_received = value(i, Key::rst_received);
        c.exchange = value(i, Key::exchange);
        c.area = value(i, Key::area);
        c.operator_name = value(i, Key::operator_name);
    }
    return out;
}

// ---- checks and the reference score -------------------------------------------------------------

// A field that is set: neither absent, null, false, empty nor zero (as the plan reads its flags).
bool set_value(const Document* value) {
    if (value == nullptr || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    // Only emptiness counts for texts, so the text "0" is set while the number 0 is not.
    if (value->is_string() || value->is_array() || value->is_object()) return !value->empty();
    if (value->is_number()) return value->get<double>() != 0.0;
    return true;
}

// check compares this text with the submitted power and the summary prints it before "W", so the
// sheet shows the value that was checked.
std::string power_text(const Document* context) {
    const Document* power = member(context, "power");
    return power != nullptr && power->is_number() ? numeric(*power) : shown(power);
}

// Stops at the first condition that fails, so the order here decides which message the entrant
// sees. The category may be null on entry; once this returns it is not, and render relies on that.
void check(const FormRequest& in, const Document* category, const std::string& own) {
    const Fields& fields = in.fields;
    // Static because the lambda returns a reference: an absent field must still refer to a live
    // value, and clean then judges it as empty text.
    static const Document EMPTY = "";
    const auto field = [&fields](std::string_view key) -> const Document& {
        const Document* v = member(&fields, key);
        return v != nullptr ? *v : EMPTY;
    };
    // Name, address, signature, date and operating place are required.
    for (std::string_view key : {"name", "address", "signature", "date", "opplace"})
        clean(field(key), key, true);
    if (!flag_true(member(&fields, "oath"))) fail("宣誓を確認してください。");
    // The station declarations, for the log's own call.
    station::check_submission(in.rule, in.context, fields, own);
    // The summary sheet has boxes for the equipment and the antenna, which only the entrant declares.
    const Document* declarations = member(in.context, "declarations");
    for (std::string_view key : {"equipment", "antenna"}) {
        if (text::trim(shown(member(declarations, key))).empty()) fail(std::string(DECLARATIONS_MESSAGE));
    }
    // Times in JST (the default).
    const Document* zone = member(&fields, "zone");
    // An absent zone passes as JST, but one that is given as empty text does not.
    if ((zone != nullptr ? shown(zone) : std::string("JST")) != "JST") fail("富山のログ時刻はJSTです。");
    // The contest's name as the rule gives it.
    const Document* submission = member(member(&in.rule, "event"), "submission");
    if (text_of(member(&fields, "contest")) != text_of(member(submission, "contest")))
        fail("大会名が異なります。");
    // The chosen category's submission code (its id by default).
    if (category == nullptr) fail("部門が異なります。");
    // A submission_code counts only when it is text. Otherwise the id is expected, and a numeric
    // id is compared by its plain text.
    const Document* code = member(category, "submission_code");
    const std::string expected =
        code != nullptr && code->is_string() ? code->get<std::string>() : shown(member(category, "id"));
    if (text_of(member(&fields, "category")) != expected) fail("部門が異なります。");
    // The power: the same text as the event context's power.
    if (shown(member(&fields, "power")) != power_text(in.context)) fail("提出出力と参加条件が異なります。");
    // A multi-op category lists every operator; a single-op one sets no multi-op.
    const std::string operators = text_of(member(category, "operator"));
    if (operators == "MO" &&
        (!flag_true(member(&fields, "multiop")) || text::trim(shown(member(&fields, "multioplist"))).empty()))
        fail("MOは全運用者を入力してください。");
    // The test is wider than a flag: any non-empty text or non-zero number in multiop contradicts
    // a single-operator category.
    if (operators == "SO" && set_value(member(&fields, "multiop"))) fail("SO部門と運用者設定が異なります。");
}

// A list of exactly one band makes the entry single-band. render then adds the reference summary
// and takes the log sheets' points from the reference score.
bool single_band(const Document* category) {
    const Document* bands = member(category, "bands");
    return bands != nullptr && bands->is_array() && bands->size() == 1;
}

// The score of every form band but 24 for a single-band entry.
Score reference_score(const FormRequest& in, const Entries& working) {
    // The bands are widened in a copy, because the caller's rule must keep the category's one band
    // for the main summary and its red frame.
    Document copy = in.rule;
    Document* category = nullptr;
    for (Document& c : copy["event"]["categories"]) {
        if (member(&c, "id") != nullptr && c["id"] == (*in.context)["category"]) category = &c;
    }
    (*category)["bands"] = Document::array({"21", "28", "50", "144", "430", "1200", "2400"});
    (*category)["max_bands"] = 7;
    // The same working entries are scored again, so the rows of this score can also be read by
    // Contact::index.
    Score reference = score(copy, working, in.context);
    if (!reference.problems.empty()) {
        std::string message = "他帯域の資料も確認してください: ";
        // At most three problems are quoted, joined by " / "; with five, the last two are left out
        // of the message.
        for (std::size_t i = 0; i < reference.problems.size() && i < 3; ++i)
            message += (i > 0 ? " / " : "") + reference.problems[i];
        fail(message);
    }
    return reference;
}

// ---- the font -----------------------------------------------------------------------------------

QString japanese_family() {
    static constexpr std::string_view FAMILIES[] = {"Yu Gothic",     "Yu Gothic UI", "Meiryo",
                                                    "Meiryo UI",     "MS Gothic",    "MS UI Gothic",
                                                    "BIZ UDPGothic", "Noto Sans JP", "Noto Sans CJK JP"};
    // The order of FAMILIES decides, not that of the installed list: with both MS Gothic and
    // Meiryo present, Meiryo is taken.
    const QStringList installed = QFontDatabase::families();
    for (std::string_view family : FAMILIES) {
        if (installed.contains(qt_text(family), Qt::CaseInsensitive)) return qt_text(family);
    }
    // The system's font files, each registered once per process.
    static std::mutex registered_mutex;
    static std::map<fs::path, QString> registered;
    // Held through the search and the registration, so two renders at once cannot both find a file
    // unregistered and add it twice.
    const std::lock_guard lock(registered_mutex);
    const fs::path folder = platform::windows_fonts_folder();
    for (std::string_view name : {"YuGothM.ttc", "YuGothR.ttc", "meiryo.ttc", "msgothic.ttc"}) {
        const fs::path file = folder / name;
        if (const auto known = registered.find(file); known != registered.end()) return known->second;
        std::error_code error;
        // The error_code form reports a missing or unreadable file as false instead of throwing,
        // so the next name is tried.
        if (!fs::is_regular_file(file, error)) continue;
        const int id = QFontDatabase::addApplicationFont(qt_text(store::kit::path_utf8(file)));
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) continue;
        // Only a file that yielded a family is remembered; one that failed is tried again on the
        // next call.
        registered.emplace(file, families.front());
        return families.front();
    }
    fail(std::string(FONT_MESSAGE));
}

// ---- drawing ------------------------------------------------------------------------------------

// The first page of a blank form as an opaque image of the fixed pixel size.
QImage form_image(const store::kit::SharedBytes& bytes, std::string_view name) {
    const std::string message = "支部様式を読み込めません: " + std::string(name);
    if (!bytes) fail(message);
    // fromRawData does not copy, so the form's bytes must outlive data and device. The caller's
    // shared bytes do, as they are used only within this call.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer device(&data);
    if (!device.open(QIODevice::ReadOnly)) fail(message);
    QImage page;
    {
        // The document reads through device, so this block ends it while the device still exists.
        // Only the rendered image leaves the block, and it stays null when the PDF is not ready or
        // has no page.
        QPdfDocument document;
        document.load(&device);
        if (document.status() == QPdfDocument::Status::Ready && document.pageCount() >= 1)
            page = document.render(0, QSize(FORM_WIDTH_PIXELS, FORM_HEIGHT_PIXELS));
        document.close();
    }
    if (page.isNull()) fail(message);
    QImage flat(FORM_WIDTH_PIXELS, FORM_HEIGHT_PIXELS, QImage::Format_RGB32);
    // A rendered PDF page can be transparent where nothing is printed; painting it over white
    // gives those places a definite colour.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, page);
    painter.end();
    return flat;
}

// The first `count` characters of a text.
std::string first_characters(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    // Advances by whole code points, so the cut cannot split a UTF-8 sequence: two characters of
    // "富山A" end at byte 6.
    for (std::size_t n = 0; n < count && pos < s.size(); ++n) text::next_code_point(s, pos);
    return std::string(s.substr(0, pos));
}

// The document being drawn: pages, cells, the fonts of each size.
class Sheets {
  public:
    // Keeps references to the writer and the painter, so both must outlive this object, and the
    // painter must have begun before the first page call.
    Sheets(QPdfWriter& writer, QPainter& painter, const QString& family)
        : writer_(writer), painter_(painter), family_(family) {}

    std::size_t pages() const { return pages_; }

    void page(const QImage* form) {
        // Beginning the painter already opens the first page. A newPage call there would leave an
        // empty sheet in front, so it is made from the second page on.
        if (pages_ > 0) writer_.newPage();
        ++pages_;
        painter_.setPen(QPen(Qt::black));
        // The image is scaled to the full page, so cell positions do not depend on the form's
        // pixel size. Without a form the page stays plain, as the duplicate-check sheets need.
        if (form != nullptr) painter_.drawImage(QRectF(0, 0, PAGE_WIDTH, PAGE_HEIGHT), *form);
    }

    void cell(double x, double y, double width, double height, const std::string& value, double size = 9,
              bool cover = false) {
        // The cover hides what the form shows there and is painted before the empty test, so a
        // covered cell without a value is still coloured.
        if (cover) painter_.fillRect(QRectF(x, y, width, height), QColor(0xcf, 0xff, 0xff));
        if (value.empty()) return;
        const QString shown_text = qt_text(value);
        // Two points stay free at the left and right and one above and below: a cell 381 by 11
        // leaves 377 by 9 for the text.
        const QRectF area(x + 2, y + 1, width - 4, height - 2);
        // Tries the wanted size and then goes down by half points, 5 included: a cell of size 7
        // tries 7, 6.5, 6, 5.5 and 5. Half steps are exact in a double, so the last size is really
        // reached.
        for (double s = size; s >= SMALLEST_SIZE; s -= 0.5) {
            const Face& face = face_of(s);
            if (!fits(face.metrics, shown_text, area)) continue;
            painter_.setFont(face.font);
            painter_.drawText(area, FLAGS, shown_text);
            return;
        }
        // No size fitted. The form is refused with the first 45 characters of the text, so that
        // the entrant can find the value, instead of being printed with it cut off.
        fail(std::string(CELL_MESSAGE) + first_characters(value, 45));
    }

    void frame(double x, double y, double width, double height) {
        // Saved and restored around the frame so that the red pen does not colour the cells drawn
        // after it.
        painter_.save();
        QPen pen(Qt::red);
        pen.setWidthF(1.5);
        painter_.setPen(pen);
        painter_.setBrush(Qt::NoBrush);
        painter_.drawRect(QRectF(x, y, width, height));
        painter_.restore();
    }

  private:
    static constexpr int FLAGS = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;
    struct Face {
        QFont font;
        QFontMetricsF metrics;
    };

    const Face& face_of(double size) {
        // Twice the size gives whole keys for half-point sizes: 9 becomes 18 and 8.5 becomes 17.
        // The added 0.5 rounds before the cast cuts off the fraction.
        const int key = static_cast<int>(size * 2 + 0.5);
        auto it = faces_.find(key);
        if (it == faces_.end()) {
            QFont font(family_);
            font.setPointSizeF(size);
            // Glyphs straight from the font's character map: shaped glyph variants (the Latin digits of
            // the CJK fonts in a run with letters) would lose their text in the PDF, so that a reader's
            // search or copy would not find the callsign.
            font.setStyleStrategy(QFont::PreferNoShaping);
            // Measured for the PDF writer rather than a screen, so the widths match what is drawn.
            // Adding to a std::map does not move its elements, so references handed out earlier
            // remain valid.
            it = faces_.emplace(key, Face{font, QFontMetricsF(font, &writer_)}).first;
        }
        return it->second;
    }

    static bool fits(const QFontMetricsF& metrics, const QString& s, const QRectF& area) {
        for (qsizetype i = 0; i < s.size();) {
            // A surrogate pair is measured as one character, since half of it has no width of its
            // own.
            const qsizetype length = s.at(i).isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
            // Word wrap cannot break inside a character, so one that is wider than the cell rules
            // this size out.
            if (metrics.horizontalAdvance(s.mid(i, length)) > area.width()) return false;
            i += length;
        }
        // Lays the text out at the cell's width with nearly unlimited height, which gives the
        // height its wrapped lines really need.
        const QRectF needed =
            metrics.boundingRect(QRectF(0, 0, area.width(), 1e6), FLAGS & ~Qt::AlignVCenter, s);
        return needed.height() <= area.height();
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    QString family_;
    std::map<int, Face> faces_;
    std::size_t pages_ = 0;
};

// What the summary, log and check pages read.
struct Filling {
    // The references point to objects that render keeps alive until the last page is drawn.
    const FormRequest& in;
    const std::vector<Contact>& contacts;
    const Document* category;
    std::string own;
    bool single;
    const QImage& summary_form;
    const QImage& log_form;
};

std::vector<std::size_t> positions_on(const std::vector<Contact>& contacts, std::string_view band) {
    std::vector<std::size_t> out;
    for (const Contact& c : contacts) {
        // An exact text match on the working band, so aliases must already be resolved in
        // contacts_of. The positions come back in selection order.
        if (c.band == band) out.push_back(c.index);
    }
    return out;
}

// Draws both summaries. The main one takes the entry's own score; with reference set, the caller
// passes the score over the widened bands, and the title and comments say so.
void summary_page(Sheets& sheets, const Filling& f, const Score& result, bool reference) {
    const Fields& fields = f.in.fields;
    const Document* declarations = member(f.in.context, "declarations");
    sheets.page(&f.summary_form);
    sheets.cell(346, 88, 18, 17, "49", 10);
    sheets.cell(366, 123, 161, 17, reference ? "参考 全運用帯域" : shown(member(f.category, "name")), 8);
    sheets.cell(367, 176, 160, 15, f.own, 12);
    for (std::size_t p = 0; p < BANDS.size(); ++p) {
        if (BANDS[p] == "24") continue;
        // The row follows the band's place in BANDS, 17.4 points apart, so index 2 lies at 122.8.
        // Band 24 is skipped after the index has counted it, so the bands behind it keep their
        // lines.
        const double y = 88 + static_cast<double>(p) * 17.4;
        const std::vector<std::size_t> rows = positions_on(f.contacts, BANDS[p]);
        // A band without contacts stays blank rather than showing zeros.
        if (rows.empty()) continue;
        Decimal points;
        std::set<std::string, std::less<>> multis;
        for (std::size_t i : rows) {
            // A row without points adds zero but still counts as a contact.
            points += result.rows[i].points.value_or(Decimal{});
            // The set counts each multiplier once per band: rows with A, A and B give 2.
            if (result.rows[i].multi) multis.insert(*result.rows[i].multi);
        }
        sheets.cell(145, y, 55, 16, std::to_string(rows.size()));
        sheets.cell(201, y, 65, 16, numeric(points));
        sheets.cell(291, y, 45, 16, std::to_string(multis.size()));
    }
    // The totals for points and multipliers come from the score itself, not from adding up the
    // band lines above.
    sheets.cell(145, 242, 54, 25, std::to_string(f.contacts.size()), 12, true);
    sheets.cell(202, 242, 64, 25, numeric(result.points), 12, true);
    sheets.cell(291, 242, 45, 25, std::to_string(result.multi1), 12, true);
    sheets.cell(368, 242, 158, 25, result.total ? numeric(*result.total) : std::string(), 12, true);
    if (f.single && !reference) {
        // single already proved that bands is an array of exactly one item, so the pointer and the
        // first element exist here.
        const std::string band = shown(&(*member(f.category, "bands"))[0]);
        const auto at = std::find(BANDS.begin(), BANDS.end(), band);
        // Uses the same row formula as the band lines. The frame runs from 54 to 338, just past
        // the multiplier column that ends at 336.
        if (at != BANDS.end()) sheets.frame(54, 88 + static_cast<double>(at - BANDS.begin()) * 17.4, 284, 17);
    }
    const auto value = [&fields](std::string_view key) { return shown(member(&fields, key)); };
    std::string comments = value("comments");
    if (reference) comments += " / 参考資料: 全運用帯域の集計。参加帯は主サマリー赤枠。";
    std::string callsign = clean(value("callsign"), "callsign");
    // The log's own call stands in when the entrant gave no callsign.
    if (callsign.empty()) callsign = f.own;
    // One entry per line of the form, with its top, height and text; left edge and width are
    // shared. The club name is listed twice because it goes into two places.
    const struct {
        double y, height;
        std::string text;
    } entrant[] = {
        {294, 12, shown(member(declarations, "postcode"))},
        {309, 12, value("address")},
        {324, 11, value("tel")},
        {338, 20, value("name")},
        {361, 20, value("clubname")},
        {384, 12, value("email")},
        {399, 11, value("licenseclass")},
        {413, 12, shown(member(declarations, "equipment"))},
        {428, 11, shown(member(declarations, "antenna"))},
        {443, 11, power_text(f.in.context) + " W"},
        {457, 11, value("opplace")},
        {471, 11, value("opcall")},
        {486, 11, value("multioplist")},
        {500, 17, value("clubnumber")},
        {521, 16, value("clubname")},
        {540, 34, comments},
        {613, 20, value("date")},
        {636, 20, value("signature")},
        {659, 19, callsign},
    };
    for (const auto& e : entrant) sheets.cell(145, e.y, 381, e.height, e.text, 8);
}

// The letters after the last digit of the callsign's part before its first "/".
std::string suffix_of(std::string_view call) {
    // Cuts at the slash first, as the digit of a portable sign would otherwise be the last one:
    // "JA1ABC/9" gives "ABC", not an empty suffix. A call without a digit is returned whole.
    const std::string_view base = call.substr(0, call.find('/'));
    const std::size_t digit = base.find_last_of("0123456789");
    return std::string(digit == std::string_view::npos ? base : base.substr(digit + 1));
}

void band_pages(Sheets& sheets, const Filling& f, const Score& reference, std::string_view band) {
    std::vector<std::size_t> rows = positions_on(f.contacts, band);
    if (rows.empty()) return;
    const auto& c = f.contacts;
    // Orders by date and time as text, and contacts of the same minute keep their selection order.
    // This order also decides which contact is shown as bringing a new multiplier.
    std::stable_sort(rows.begin(), rows.end(), [&c](std::size_t a, std::size_t b) {
        return std::tie(c[a].date, c[a].time) < std::tie(c[b].date, c[b].time);
    });
    const std::string year = shown(member(&f.in.rule, "year"));
    // Lives across the band's sheets but starts empty for the next band, so a multiplier is new
    // once per band and not once per page.
    std::set<std::string, std::less<>> seen;
    // Sheets are numbered from 1 within the band: 120 contacts give three, with 50, 50 and 20
    // rows.
    for (std::size_t first = 0, page = 1; first < rows.size(); first += LOG_ROWS, ++page) {
        sheets.page(&f.log_form);
        sheets.cell(295, 22, 68, 23, year);
        sheets.cell(146, 47, 80, 20, f.own);
        sheets.cell(295, 47, 68, 20, std::string(band), 10);
        sheets.cell(486, 47, 30, 20, std::to_string(page));
        // These start again on every sheet, so the bottom line shows the sheet's own sums, not a
        // running total.
        std::size_t on_page = 0, new_multis = 0;
        Decimal points;
        for (std::size_t n = 0; n < LOG_ROWS && first + n < rows.size(); ++n, ++on_page) {
            const Contact& contact = c[rows[first + n]];
            const ScoreRow& evidence = reference.rows[contact.index];
            // The last of the 50 rows starts at 781.68 and ends at 795.48, just above the totals
            // at 796. Changing LOG_ROWS or the step would break that fit.
            const double y = 99.6 + static_cast<double>(n) * 13.92;
            std::string multi = "-";
            // The score's multiplier decides whether it is new, but the contact's area is what
            // gets printed. A repeated or absent multiplier shows "-".
            if (evidence.multi && seen.insert(*evidence.multi).second) multi = contact.area;
            if (multi != "-") ++new_multis;
            points += evidence.points.value_or(Decimal{});
            // Drops the first five characters, so "2024-05-06" prints as "05-06". The length test
            // is needed because substr throws when the start lies past the end.
            const std::string day = contact.date.size() >= 5 ? contact.date.substr(5) : contact.date;
            sheets.cell(70, y, 74, 13.8, day + " " + contact.time, 7);
            sheets.cell(146, y, 80, 13.8, contact.call, 7);
            sheets.cell(229, y, 64, 13.8, contact.rst_sent + " " + contact.sent, 7);
            sheets.cell(295, y, 68, 13.8, contact.rst_received + " " + contact.exchange, 7);
            sheets.cell(365, y, 50, 13.8, multi, 7);
            sheets.cell(417, y, 30, 13.8, evidence.points ? numeric(*evidence.points) : std::string(), 7);
            sheets.cell(450, y, 34, 13.8, contact.operator_name, 7);
            sheets.cell(486, y, 31, 13.8, contact.mode, 7);
        }
        sheets.cell(146, 796, 80, 22, std::to_string(on_page));
        sheets.cell(365, 796, 49, 22, std::to_string(new_multis));
        sheets.cell(417, 796, 30, 22, numeric(points));
    }
    // A band gets duplicate-check sheets only when it overflows one log sheet: 50 contacts give
    // none, while 51 give two, with 44 and 7 rows.
    if (rows.size() <= LOG_ROWS) return;
    // Sized for the whole selection because it is indexed by selection position; only this band's
    // places are filled. Working the suffixes out here saves doing it in each comparison.
    std::vector<std::string> suffixes(c.size());
    for (std::size_t i : rows) suffixes[i] = suffix_of(c[i].call);
    // Equal suffixes are ordered by the full call and then by time, so repeated contacts with one
    // station stand next to each other.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(suffixes[a], c[a].call, c[a].date, c[a].time) <
               std::tie(suffixes[b], c[b].call, c[b].date, c[b].time);
    });
    for (std::size_t first = 0; first < rows.size(); first += CHECK_ROWS) {
        sheets.page(nullptr);
        sheets.cell(45, 35, 510, 25, "重複チェック表 " + std::string(band) + " MHz / " + f.own, 13);
        sheets.cell(45, 66, 510, 20, "サフィックス先頭順 / CALL  日時  MODE  得点  判定");
        for (std::size_t n = 0; n < CHECK_ROWS && first + n < rows.size(); ++n) {
            const Contact& contact = c[rows[first + n]];
            const ScoreRow& evidence = reference.rows[contact.index];
            const std::string points = evidence.points ? numeric(*evidence.points) : std::string();
            // The last of the 44 rows starts at 779 and ends at 795, inside the page. A long
            // reason makes only its own line smaller.
            sheets.cell(45, 91 + static_cast<double>(n) * 16, 510, 16,
                        contact.call + "   " + contact.date + " " + contact.time + "   " + contact.mode +
                            "   " + points + "   " + evidence.reason);
        }
    }
}

// Ends the painter and closes the buffer however drawing ends.
struct DocumentScope {
    QPainter& painter;
    QBuffer& buffer;
    ~DocumentScope() {
        // Ending the painter makes the writer complete the PDF, so it must come before the buffer
        // closes. It is not active yet when a blank form could not be loaded.
        if (painter.isActive()) painter.end();
        buffer.close();
    }
};

}  // namespace

FilledForm render(const FormRequest& in) {
    // Comes first because the log's own call is read from the first row just below.
    if (in.selection.rows.empty()) fail("対象交信がありません。");
    const std::string own = in.selection.rows.front().own();
    const Document* category = chosen_category(member(&in.rule, "event"), in.context);
    check(in, category, own);

    const Entries working = entries(in.selection, in.draft);
    const std::vector<Contact> contacts = contacts_of(working, in.rule);
    // Every later lookup reads a score row by a contact's index, so a score with a different
    // number of rows cannot be used.
    if (in.score.rows.size() != contacts.size())
        fail("得点が確定していないため、所定様式PDFを作成できません。採点結果を確認してください。");
    const bool single = single_band(category);
    std::optional<Score> all_bands;
    if (single) all_bands = reference_score(in, working);
    // The log sheets need points for contacts outside the entered band too, so a single-band entry
    // uses the wider score. Otherwise this is the entry's own score.
    const Score& reference = all_bands ? *all_bands : in.score;

    const QString family = japanese_family();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(
        QPageSize(QSizeF(PAGE_WIDTH, PAGE_HEIGHT), QPageSize::Point, QString(), QPageSize::ExactMatch));
    // Makes one painter unit one point; with the zero margins below, the origin is the corner of
    // the page.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    writer.setTitle(qt_text(TITLE));
    QPainter painter;
    std::size_t pages = 0;
    {
        // Declared before the forms are loaded, so a failure in loading or drawing still ends the
        // painter and closes the buffer while both exist.
        const DocumentScope scope{painter, buffer};
        const QImage summary_form = form_image(in.summary_form, "OSOSUMMARY");
        const QImage log_form = form_image(in.log_form, "QSOLOG");
        if (!painter.begin(&writer)) fail("所定様式PDFを作成できません。");
        Sheets sheets(writer, painter, family);
        const Filling filling{in, contacts, category, own, single, summary_form, log_form};
        // The order of these calls is the order of the pages: summary, reference summary, then the
        // log and check sheets of each band.
        summary_page(sheets, filling, in.score, false);
        if (single) summary_page(sheets, filling, reference, true);
        for (std::string_view band : BANDS) band_pages(sheets, filling, reference, band);
        pages = sheets.pages();
    }
    // Read only after the scope has closed, because the end of the PDF is written when the painter
    // ends.
    return {bytes.toStdString(), pages};
}

OffscreenGui::OffscreenGui() {
    // Qt allows one application object per process, so an existing one is used as it is and app_
    // stays empty.
    if (QCoreApplication::instance() != nullptr) return;
    // Qt keeps the count and the arguments for the application's life.
    static int argc = 3;
    // Writable arrays, because Qt takes the arguments as char pointers and may rearrange them.
    static char program[] = "kavlo";
    static char option[] = "-platform";
    static char platform_name[] = "offscreen";
    static char* argv[] = {program, option, platform_name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
}

// Ends the application only if this object created it; otherwise app_ holds nothing.
OffscreenGui::~OffscreenGui() = default;

}  // namespace kavlo::contest::toyama_pdf
