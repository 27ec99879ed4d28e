/*
 * Shows received radio spots in a window of panels, one for each chosen band view. Spots from the
 * feed go through receive() into the store, and a timer then lets redraw_step() draw one panel at
 * a time. draw_panel() asks the store for a panel's spots and hands them to a BandPanel, which
 * paints them along a frequency axis, or to an FtPanel, which keeps cards with tables. Changes of
 * selection or scope, a start and a clear go through refresh(), which draws every panel at once.
 * The order of view_keys() governs the panels and the saved selection.
 */
#include "app/radio/band_site_ui.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "radio/spot_display.h"
#include "radio/spot_feed.h"
#include "store/storage/repository.h"

namespace kavlo::radio {

using Json = nlohmann::ordered_json;

namespace {

using app::kit::qt_text;

// The mode is upper-cased before the comparison, so "cw" and "CW" get one colour; this needs the
// names in MODE_COLORS to be in upper case. A mode not in the table gets OTHER_MODE_COLOR.
QColor mode_color(std::string_view mode) {
    const std::string upper = QString::fromStdString(std::string(mode)).toUpper().toStdString();
    for (const auto& [name, color] : MODE_COLORS) {
        if (name == upper) return QColor(qt_text(color));
    }
    return QColor(qt_text(OTHER_MODE_COLOR));
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// MHz with three decimals, trailing zeros and a trailing point removed: 7, 7.05, 7.1.
QString tick_label(double khz) {
    // 10000 kHz gives "10.000", then "10." and then "10". The point stops the loop, so zeros of
    // the whole part are kept.
    std::string text = fixed(khz / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return QString::fromStdString(text);
}

// Expects a bare label without the -FT suffix and throws for one that is not in DISPLAY_BANDS.
const DisplayBand& band_of(std::string_view label) {
    for (const DisplayBand& band : DISPLAY_BANDS) {
        if (band.label == label) return band;
    }
    throw std::invalid_argument("unknown band");
}

constexpr std::string_view SCOPES[] = {"all", "ja", "dx"};
constexpr std::string_view FT_SUFFIX = "-FT";

// The length must exceed 3, so that a band label is left once the suffix is cut off; "-FT" alone
// does not count.
bool is_ft_key(std::string_view key) { return key.size() > 3 && key.substr(key.size() - 3) == FT_SUFFIX; }

// The positions of the spots, newest first. Stable: spots of one stamp keep the store's order. Each
// stamp is read once, not at every comparison.
std::vector<std::size_t> newest_first(const std::vector<Spot>& spots) {
    // Each time is paired with the spot's original position, which is what the function returns in
    // the end.
    std::vector<std::pair<SpotTime, std::size_t>> timed;
    timed.reserve(spots.size());
    for (std::size_t i = 0; i < spots.size(); ++i) timed.emplace_back(spot_time(spots[i]), i);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> out;
    out.reserve(timed.size());
    for (const auto& [time, i] : timed) out.push_back(i);
    return out;
}

}  // namespace

const std::vector<std::string>& view_keys() {
    // Built once: first the plain views of the bands, then their -FT views, both in table order. A
    // key is the label, with the suffix for the second kind.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const DisplayBand& band : DISPLAY_BANDS) out.emplace_back(band.label);
        for (const DisplayBand& band : DISPLAY_BANDS)
            out.push_back(std::string(band.label) + std::string(FT_SUFFIX));
        return out;
    }();
    return keys;
}

std::string spot_description(const Spot& spot) {
    // Without a usable frequency the spot's own text is shown instead. 7041 kHz appears as 7.0410.
    const std::optional<double> khz = spot_frequency(spot);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal added to a string at -O3.
    std::string out = spot.call;
    for (const std::string& piece :
         {std::string("  "), khz ? fixed(*khz / 1000.0, 4) : spot.freq, std::string(" MHz  "),
          spot.mode.empty() ? std::string("不明") : spot.mode, std::string("\n"), jst_stamp(spot, false),
          std::string(" JST / "), spot.source, std::string(" / "), spot.reporter, std::string("\n"),
          spot.code, std::string(" "), spot.qth, std::string("\n"), spot.comment})
        out.append(piece);
    return out;
}

// ---- BandPanel ---------------------------------------------------------------------------------------

BandPanel::BandPanel(const DisplayBand& band, QWidget* parent) : QWidget(parent), band_(band) {
    setMinimumSize(170, 190);
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no tooltip.
    setMouseTracking(true);
}

// newest_ holds positions in spots_, so the two have to be replaced together. update() merely
// schedules the painting; until then hits_ still describes the picture on screen, with texts of
// its own.
void BandPanel::set_spots(std::vector<Spot> spots) {
    spots_ = std::move(spots);
    newest_ = newest_first(spots_);
    update();
}

// At least 19 pixels. paintEvent() uses the same height for how many labels fit and for their
// spacing, and its overlap handling relies on that.
int BandPanel::line_height() const { return std::max(19, fontMetrics().height() + 3); }

// Draws the axis, picks the newest spots that fit, sorts them by frequency and moves their labels
// apart. What does not fit is summed up in a line at the foot. The painting also rebuilds hits_,
// which mouseMoveEvent() searches.
void BandPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.fillRect(rect(), QColor(QStringLiteral("#fafbfd")));
    painter.setPen(QColor(QStringLiteral("#bac4cf")));
    // A one-pixel outline is drawn one pixel beyond the right and bottom of its rectangle; the
    // adjustment keeps it inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(QColor(QStringLiteral("#202c3a")));
    painter.drawText(10, 23,
                     qt_text(band_.label) + QStringLiteral(" MHz  ·  ") + QString::number(spots_.size()) +
                         QStringLiteral("局"));

    constexpr int axis = 63;
    constexpr int top = 47;
    // Leaves 30 pixels below the axis for the line about the remaining spots, but keeps the axis
    // at least 45 pixels long. A height of 190 gives 160.
    const int bottom = std::max(top + 45, height() - 30);
    const double low = static_cast<double>(band_.low_khz);
    const double high = static_cast<double>(band_.high_khz);
    painter.setPen(QColor(QStringLiteral("#65778a")));
    painter.drawLine(axis, top, axis, bottom);
    // Five ticks bound four equal parts: a band from 7000 to 7200 kHz is labelled 7, 7.05, 7.1,
    // 7.15 and 7.2.
    for (int i = 0; i <= 4; ++i) {
        const int y = top + (bottom - top) * i / 4;
        painter.drawLine(axis - 4, y, axis + 4, y);
        painter.drawText(QRect(axis - 4 - 56, y - 9, 56, 18), Qt::AlignRight | Qt::AlignVCenter,
                         tick_label(low + (high - low) * i / 4));
    }

    hits_.clear();
    const int line = line_height();
    // With an axis from 47 to 160 and lines of 19 pixels, 113 / 19 gives 5 labels. At least one is
    // shown, however short the axis.
    const std::size_t capacity = static_cast<std::size_t>(std::max(1, (bottom - top) / line));
    std::vector<const Spot*> shown;
    // The cut is made on the newest-first order, before the sort by frequency, so the oldest spots
    // are the ones left out. The pointers go into spots_, which does not change during the
    // painting.
    for (std::size_t i = 0; i < newest_.size() && i < capacity; ++i) shown.push_back(&spots_[newest_[i]]);
    // A spot without a frequency counts as 0 and sorts first, which suits its place at the low end
    // of the axis below.
    std::stable_sort(shown.begin(), shown.end(), [](const Spot* a, const Spot* b) {
        return spot_frequency(*a).value_or(0) < spot_frequency(*b).value_or(0);
    });

    // truth is the height on the axis that belongs to the frequency, place the centre of the label
    // after overlaps are removed.
    std::vector<double> truth(shown.size());
    std::vector<double> place(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const double khz = spot_frequency(*shown[i]).value_or(low);
        truth[i] = top + (khz - low) / (high - low) * (bottom - top);
        // Downward pass: each label sits at its true height or one line below the previous label,
        // whichever is lower. With lines of 19 pixels, true heights 50, 52 and 100 become 50, 69
        // and 100.
        place[i] = std::max(truth[i], i == 0 ? static_cast<double>(top) : place[i - 1] + line);
    }
    double ceiling = bottom;
    // Upward pass: labels pushed past the bottom move back up and take their neighbours along.
    // With the bottom at 160, places 150 and 169 become 141 and 160. Because the count was limited
    // to the capacity, no label is pushed above the top. Nothing runs for an empty list.
    for (std::size_t i = shown.size(); i-- > 0;) {
        place[i] = std::min(place[i], ceiling);
        ceiling = place[i] - line;
    }

    const int label_left = 77;
    // Keeps a positive width for the label boxes even if the widget is narrower than its minimum.
    const int label_width = std::max(10, width() - 5 - label_left);
    const QFontMetrics metrics = fontMetrics();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Spot& spot = *shown[i];
        const QColor color = mode_color(spot.mode);
        painter.setPen(color);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(axis, truth[i]), 2.0, 2.0);
        // The dot stays at the true frequency, and this line leads from it to the label, which may
        // have been moved.
        painter.drawLine(QPointF(axis, truth[i]), QPointF(label_left - 2, place[i]));
        const QString text = QString::fromStdString(abbreviation(spot, band_.label)) + QStringLiteral("  ") +
                             (spot.mode.empty() ? QStringLiteral("?") : QString::fromStdString(spot.mode)) +
                             QStringLiteral("  ") + QString::fromStdString(spot.call);
        // place is the middle of the label, so the box begins half a line above it.
        const QRect box(label_left, static_cast<int>(std::lround(place[i] - line / 2.0)), label_width, line);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, box.width()));
        // The hit keeps the whole text, while the drawn one may have been shortened to the box.
        hits_.push_back({box, text, QString::fromStdString(description(spot))});
    }
    painter.setBrush(Qt::NoBrush);

    if (spots_.empty()) {
        painter.setPen(QColor(QStringLiteral("#708090")));
        painter.drawText(QRect(label_left, top, label_width, bottom - top),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("このバンドの新しい情報はありません"));
    }
    if (newest_.size() > shown.size()) {
        // With 12 spots and 5 labels this is 7.
        const std::size_t rest = newest_.size() - shown.size();
        const QString text = QStringLiteral("他 %1局（ここにマウスを置く）").arg(rest);
        const QRect box(10, height() - 24, width() - 20, 20);
        painter.setPen(QColor(QStringLiteral("#404c5a")));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, box.width()));
        QStringList more;
        // Goes on in newest_ where the labels stopped. The tooltip lists at most 40 spots, while
        // the line itself counts all that remain.
        for (std::size_t i = shown.size(); i < newest_.size() && more.size() < 40; ++i)
            more << QString::fromStdString(description(spots_[newest_[i]]));
        hits_.push_back({box, text, more.join(QStringLiteral("\n\n"))});
    }
}

void BandPanel::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Searches the areas of the last painting; the first one that contains the pointer wins.
    for (const Hit& hit : hits_) {
        if (hit.area.contains(at)) {
            QToolTip::showText(event->globalPosition().toPoint(), app::kit::plain_tooltip(hit.tooltip), this);
            return;
        }
    }
    QToolTip::hideText();
}

// No move event follows once the pointer has left, so the tooltip is hidden here.
void BandPanel::leaveEvent(QEvent*) { QToolTip::hideText(); }

// ---- FtCardModel ---------------------------------------------------------------------------------------

class FtCardModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Formats the texts of all cells in advance, so that data() has only to look them up while the
    // view paints or measures. The reset around it tells the view to drop what it knew about the
    // old rows.
    void set_rows(const std::vector<Spot>& rows) {
        beginResetModel();
        rows_ = rows;
        texts_.clear();
        texts_.reserve(rows_.size() * COLUMNS);
        for (const Spot& spot : rows_) {
            const std::optional<double> khz = spot_frequency(spot);
            // The order of these three must match the titles in headerData(), and their number
            // must match COLUMNS.
            texts_.push_back(QString::fromStdString(spot.call));
            texts_.push_back(QString::fromStdString(khz ? fixed(*khz / 1000.0, 4) : spot.freq));
            texts_.push_back(QString::fromStdString(jst_stamp(spot, false)));
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A table's cells have no children, so a valid parent has no rows.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : COLUMNS; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMNS) return {};
        const auto row = static_cast<std::size_t>(index.row());
        // The texts lie in one list, row after row: row 2, column 1 is at 2 * 3 + 1 = 7.
        if (role == Qt::DisplayRole) return texts_[row * COLUMNS + static_cast<std::size_t>(index.column())];
        // Made on request from the kept spots, as a tooltip is needed for few rows.
        if (role == Qt::ToolTipRole)
            return app::kit::plain_tooltip(QString::fromStdString(spot_description(rows_[row])));
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COLUMNS) {
            static const QString titles[COLUMNS] = {
                QStringLiteral("コールサイン"), QStringLiteral("周波数 MHz"), QStringLiteral("最終受信 JST")};
            return titles[section];
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

  private:
    static constexpr int COLUMNS = 3;
    std::vector<Spot> rows_;
    std::vector<QString> texts_;
};

// ---- FtPanel -------------------------------------------------------------------------------------------

FtPanel::FtPanel(const DisplayBand& band, QWidget* parent) : QWidget(parent), band_(band) {
    setMinimumSize(170, 190);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    column_ = new QVBoxLayout(holder);
    empty = new QLabel(QStringLiteral("このバンドのFT8／FT4情報はありません"));
    empty->setWordWrap(true);
    // This label holds position 0 of the column and the stretch its end; set_spots() inserts the
    // cards between them. The stretch keeps a few cards together at the top.
    column_->addWidget(empty);
    column_->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    // Gives the title its count of 0 and the label its visibility before any spots come.
    set_spots({});
}

// Brings the existing cards into line with the new groups instead of building them anew: cards
// without a group go, missing ones are made, and a table is refilled only if its rows changed. A
// reader's scroll position and selection thus survive redraws that bring nothing new for a card.
void FtPanel::set_spots(std::vector<Spot> spots) {
    spots_ = std::move(spots);
    const std::vector<FtCard> groups = ft_groups(spots_);
    std::size_t count = 0;
    for (const FtCard& card : groups) count += card.rows.size();
    title->setText(qt_text(band_.label) + QStringLiteral("-FT  ·  ") + QString::number(count) +
                   QStringLiteral("局"));
    empty->setVisible(groups.empty());

    std::map<std::pair<std::int64_t, std::string>, bool> wanted;
    for (const FtCard& card : groups) wanted[{card.bucket, card.mode}] = true;
    for (auto it = cards.begin(); it != cards.end();) {
        if (wanted.count(it->first) == 0) {
            // Deleting the frame also deletes its header and table, and with the table its model;
            // the column's layout lets go of the frame by itself.
            delete it->second.frame;
            it = cards.erase(it);
        } else {
            ++it;
        }
    }

    int position = 1;  // after the empty label
    for (const FtCard& group : groups) {
        // An unknown key adds an empty Card here, and its null frame tells the code below to build
        // the widgets.
        Card& card = cards[{group.bucket, group.mode}];
        if (card.frame == nullptr) {
            card.frame = new QFrame;
            card.frame->setObjectName(QStringLiteral("ftcard"));
            card.frame->setStyleSheet(QStringLiteral(
                "QFrame#ftcard { background:#fafbfd; border:1px solid #bac4cf; border-radius:4px; }"));
            auto* inner = new QVBoxLayout(card.frame);
            inner->setContentsMargins(6, 5, 6, 5);
            card.header = new QLabel;
            card.header->setTextFormat(Qt::PlainText);
            card.header->setWordWrap(true);
            inner->addWidget(card.header);
            card.table = new QTableView;
            card.model = new FtCardModel(card.table);
            card.table->setModel(card.model);
            card.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            card.table->setSelectionBehavior(QAbstractItemView::SelectRows);
            card.table->setAlternatingRowColors(true);
            card.table->verticalHeader()->setVisible(false);
            card.table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            // Fitted to the first rows (the newest-first order puts the stations that matter there),
            // not to every row: a card of hundreds of stations fitted whole at every redraw held the
            // window up. The frequency and time columns have one width anyway.
            card.table->horizontalHeader()->setResizeContentsPrecision(FT_FIT_ROWS);
            card.table->setMinimumHeight(85);
            inner->addWidget(card.table);
            // The mode is part of the card's key: its colour never changes, and a style sheet set
            // again at every redraw polished the label anew each time.
            card.header->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }")
                                           .arg(mode_color(group.mode).name()));
        }
        // Moved only when its place changed: a move makes the whole column lay out again.
        if (column_->indexOf(card.frame) != position) {
            // A new card is at index -1 and so comes here too; removeWidget() has nothing to take
            // out for it. An existing card is taken out first, so that the position is counted
            // without it.
            column_->removeWidget(card.frame);
            column_->insertWidget(position, card.frame);
        }
        ++position;
        // Set at each redraw, even if the table is skipped below. A bucket of 7070 kHz is shown as
        // 7.07.
        card.header->setText(QString::fromStdString(fixed(static_cast<double>(group.bucket) / 1000.0, 2)) +
                             QStringLiteral(" MHz台 ｜ ") + QString::fromStdString(group.mode) +
                             QStringLiteral(" ｜ ") + QString::number(group.rows.size()) +
                             QStringLiteral("局"));

        // One string per row, from the spot's key and its changing fields. The separator character
        // keeps neighbouring fields apart: without it "ab" and "c" would equal "a" and "bc".
        std::vector<std::string> signature;
        signature.reserve(group.rows.size());
        for (const Spot& spot : group.rows) {
            const SpotKey key = spot.key();
            signature.push_back(key.source + '\x1f' + key.ident + '\x1f' + key.stamp + '\x1f' + key.call +
                                '\x1f' + key.freq + '\x1f' + key.mode + '\x1f' + spot.stamp + '\x1f' +
                                spot.freq + '\x1f' + spot.reporter + '\x1f' + spot.comment);
        }
        // Rows that are the same, in the same order, leave the table untouched.
        if (signature == card.signature) continue;
        card.signature = std::move(signature);
        QTableView* table = card.table;
        // Read before the model's reset, which may lose the position, and put back once the new
        // height is set. If fewer rows remain, the scroll bar limits the value to its range.
        const int scrolled = table->verticalScrollBar()->value();
        card.model->set_rows(group.rows);
        // Fitted now rather than at the header's next turn, so that the card is whole when drawn.
        table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        const int wanted_height =
            table->horizontalHeader()->height() +
            static_cast<int>(group.rows.size()) * table->verticalHeader()->defaultSectionSize() + 5;
        // With a header of 25 and rows of 30 pixels, 3 rows need 25 + 90 + 5 = 120. One row is
        // raised to 85, and ten rows are held at 215 and scroll inside the card.
        table->setFixedHeight(std::clamp(wanted_height, 85, 215));
        table->verticalScrollBar()->setValue(scrolled);
    }
}

// ---- BandSiteDialog ------------------------------------------------------------------------------

BandSiteDialog::BandSiteDialog(const store::storage::Repository& repository, QWidget* parent,
                               SpotWindowOptions options)
    : FeedWindow(repository, parent, std::move(options), "band_site.json") {
    own_scroll_area_ = true;

    setWindowTitle(QStringLiteral("バンドサイト"));
    QVBoxLayout* layout = open_column(
        QStringLiteral("要インターネット。バンドを選択／解除（最大8）。国内クラスタは5分間隔、RBNは受信時に"
                       "更新。直近30分を表示し、この画面を閉じると受信を停止します。"));

    auto* button_scroll = new QScrollArea;
    button_scroll->setFixedHeight(94);
    button_scroll->setWidgetResizable(true);
    auto* button_holder = new QWidget;
    auto* button_grid = new QGridLayout(button_holder);
    button_grid->setContentsMargins(3, 3, 3, 3);
    for (std::size_t i = 0; i < DISPLAY_BANDS.size(); ++i) {
        // Each band has a column of its own, with the plain view in row 0 and the -FT view in row
        // 1. The key serves as caption, as part of the object name and as index into buttons.
        for (int row = 0; row < 2; ++row) {
            const std::string key =
                std::string(DISPLAY_BANDS[i].label) + (row == 1 ? std::string(FT_SUFFIX) : "");
            auto* b = new QPushButton(QString::fromStdString(key));
            b->setCheckable(true);
            b->setAutoDefault(false);
            b->setMinimumWidth(65);
            b->setObjectName(QStringLiteral("band_") + QString::fromStdString(key));
            // clicked comes from the user's action and not from setChecked(), so setting a button
            // in toggle_band() or rebuild() does not call back here.
            connect(b, &QPushButton::clicked, this,
                    app::kit::guarded([this, key](bool checked) { toggle_band(key, checked); }));
            button_grid->addWidget(b, row, static_cast<int>(i));
            buttons[key] = b;
        }
    }
    button_scroll->setWidget(button_holder);
    layout->addWidget(button_scroll);

    auto* filters = new QHBoxLayout;
    add_source_switches(*filters);
    filters->addStretch(1);
    filters->addWidget(new QLabel(QStringLiteral("運用局")));
    scope = new QComboBox;
    scope->setObjectName(QStringLiteral("scope"));
    // The second value is what the settings file and the store work with; the visible text can
    // change without touching either.
    scope->addItem(QStringLiteral("すべて"), QStringLiteral("all"));
    scope->addItem(QStringLiteral("JA局のみ"), QStringLiteral("ja"));
    scope->addItem(QStringLiteral("DX局のみ"), QStringLiteral("dx"));
    scope->setToolTip(QStringLiteral(
        "運用局のコールサインで選択。日本のコール（JD1等を含む）と明示的な移動先表記で判定。判定"
        "不能は「すべて」にだけ表示します。"));
    filters->addWidget(scope);
    layout->addLayout(filters);

    auto* legend =
        new QLabel(QStringLiteral("通常：CW 青 / SSB 緑 / FM 紫 / RTTY 青緑") + QString(2, QChar(0x3000)) +
                   QStringLiteral("○-FT：FT8 橙 / FT4 桃（周波数別カード）"));
    legend->setWordWrap(true);
    layout->addWidget(legend);

    add_connection(*layout);

    auto* panel_scroll = new QScrollArea;
    panel_scroll->setWidgetResizable(true);
    auto* panel_holder = new QWidget;
    grid = new QGridLayout(panel_holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    panel_scroll->setWidget(panel_holder);
    layout->addWidget(panel_scroll, 1);

    auto* hint = new QLabel(QStringLiteral(
        "上段は通常表示（周波数軸に局を表示）、下段は-FT表示（FT8／FT4のみを10kHzごとのカードで"
        "表示）です。通常と-FTを合わせて8枠まで選べます。FTカードには各局の実際の周波数と最終"
        "受信時刻（JST）を表示します。マウスを置くと詳細を表示します。表示範囲は送信可能な"
        "周波数を示すものではありません。"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    add_controls(*layout, QStringLiteral("停止中"), QStringLiteral("受信開始"), QStringLiteral("受信停止"),
                 true);

    listen();
    feed_links_.push_back(
        connect(&feed_, &SpotFeed::updated, this,
                app::kit::guarded([this](const std::vector<Spot>& spots) { receive_update(spots); })));

    read_settings();
    // Connected after read_settings(): otherwise setting the saved scope would run
    // scope_changed(), which saves the settings while they are still being read.
    connect(scope, &QComboBox::currentIndexChanged, this, app::kit::guarded([this] { scope_changed(); }));
    // Runs before the timers exist, which is why refresh() tests redraw for null.
    rebuild();
    // Needed even when nothing arrives, because the store drops expired spots when a redraw asks
    // it to.
    timer = new QTimer(this);
    timer->setInterval(static_cast<int>(BAND_SITE_REFRESH.count()));
    // Drawn panel by panel too, so that dropping what has expired never holds a busy window up.
    connect(timer, &QTimer::timeout, this, app::kit::guarded([this] {
                // A redraw that is waiting or under way is left alone; it does the same work.
                if (!redraw->isActive()) redraw->start(0);
            }));
    timer->start();
    redraw = new QTimer(this);
    redraw->setSingleShot(true);
    redraw->setInterval(static_cast<int>(BAND_SITE_REDRAW.count()));
    connect(redraw, &QTimer::timeout, this, app::kit::guarded([this] { redraw_step(); }));

    finish_look(1150, 780);
}

BandSiteDialog::~BandSiteDialog() = default;

// Applies the saved values. A missing key leaves the present value, and a value of the wrong type
// throws to the handler below. Values applied before the failure stay in force.
void BandSiteDialog::read_settings() {
    try {
        const Json doc = file_.document();
        const auto wrong = [](const char* key) {
            return std::invalid_argument(std::string(key) + "の値が不正です");
        };
        if (doc.contains("bands")) {
            if (!doc["bands"].is_array()) throw wrong("bands");
            std::vector<std::string> chosen;
            for (const Json& item : doc["bands"]) {
                if (!item.is_string()) throw wrong("bands");
                chosen.push_back(item.get<std::string>());
            }
            // Cleared once the whole list has been checked, so a bad entry leaves the earlier
            // selection intact.
            selected.clear();
            // Walks the known keys rather than the saved ones: this drops unknown keys, merges
            // duplicates, restores the fixed order and stops at MAX_PANELS.
            for (const std::string& key : view_keys()) {
                if (selected.size() < MAX_PANELS &&
                    std::find(chosen.begin(), chosen.end(), key) != chosen.end())
                    selected.push_back(key);
            }
        }
        if (doc.contains("scope")) {
            if (!doc["scope"].is_string()) throw wrong("scope");
            const int index = scope->findData(QString::fromStdString(doc["scope"].get<std::string>()));
            // An unknown scope is found at -1 and becomes 0, the entry for all stations.
            scope->setCurrentIndex(std::max(index, 0));
        }
        connection->load_values(doc);
        if (doc.contains("local")) {
            if (!doc["local"].is_boolean()) throw wrong("local");
            local->setChecked(doc["local"].get<bool>());
        }
        if (doc.contains("rbn")) {
            if (!doc["rbn"].is_boolean()) throw wrong("rbn");
            rbn->setChecked(doc["rbn"].get<bool>());
        }
    } catch (const std::exception& failure) {
        // From now on save_settings() refuses to write, so the file that could not be read is not
        // overwritten.
        settings_error = true;
        report(std::string("設定を読めません。元ファイルを保持します：") + failure.what());
    }
}

// Returns whether the settings were written; start() goes no further without that.
bool BandSiteDialog::save_settings() {
    if (settings_error) return false;
    const auto [host, port, own] = connection->values();
    // The keys and types must match what read_settings() checks, since it rejects a value of
    // another type.
    const Json doc{{"bands", selected},
                   {"scope", scope->currentData().toString().toStdString()},
                   {"local", local->isChecked()},
                   {"rbn", rbn->isChecked()},
                   {"host", host},
                   {"port", port},
                   {"own", own}};
    if (const std::optional<std::string> failure = file_.save(doc)) {
        report("設定を保存できません：" + *failure);
        return false;
    }
    return true;
}

void BandSiteDialog::toggle_band(const std::string& key, bool checked) {
    const auto found = std::find(selected.begin(), selected.end(), key);
    if (checked && found == selected.end()) {
        if (selected.size() >= MAX_PANELS) {
            // The click has already checked the button, so this is taken back before the message
            // appears.
            buttons[key]->setChecked(false);
            prompter_->tell(app::kit::Tone::information, "バンド選択", "通常とFTを合わせて8枠までです。");
            return;
        }
        selected.push_back(key);
    } else if (!checked && found != selected.end()) {
        selected.erase(found);
    }
    // Puts the selection back into the order of view_keys(): a band chosen last still comes before
    // those that follow it there.
    std::vector<std::string> ordered;
    for (const std::string& k : view_keys()) {
        if (std::find(selected.begin(), selected.end(), k) != selected.end()) ordered.push_back(k);
    }
    selected = std::move(ordered);
    rebuild();
    save_settings();
}

// Replaces all panels with new ones for the present selection and sets the buttons to match. The
// new panels are empty until the refresh() at the end fills them.
void BandSiteDialog::rebuild() {
    // takeAt() hands over the layout item alone, so its widget has to be deleted separately.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The pointers in the map went invalid with the widgets deleted above.
    panels.clear();
    // The grid keeps the stretch of rows and columns that no longer hold anything; left as it was,
    // it would reserve space for them.
    for (int i = 0; i < static_cast<int>(MAX_PANELS); ++i) {
        grid->setRowStretch(i, 0);
        grid->setColumnStretch(i, 0);
    }
    const int n = static_cast<int>(selected.size());
    // Up to three panels share one row; more are spread over two: 5 panels give 3 columns, 8 give
    // 4. At least 1, as the places below are found by dividing by it.
    const int columns = n <= 3 ? std::max(n, 1) : (n + 1) / 2;
    for (auto& [key, b] : buttons) {
        const QSignalBlocker quiet(b);
        b->setChecked(std::find(selected.begin(), selected.end(), key) != selected.end());
    }
    for (int i = 0; i < n; ++i) {
        const std::string& key = selected[static_cast<std::size_t>(i)];
        const bool ft = is_ft_key(key);
        const DisplayBand& band =
            band_of(ft ? std::string_view(key).substr(0, key.size() - 3) : std::string_view(key));
        // draw_panel() casts the panel by the same is_ft_key() test, so the two have to agree on
        // which keys get which class.
        QWidget* panel = ft ? static_cast<QWidget*>(new FtPanel(band)) : new BandPanel(band);
        panel->setObjectName(QStringLiteral("panel_") + QString::fromStdString(key));
        // Filled row by row: with 3 columns, index 4 goes to row 1, column 1.
        grid->addWidget(panel, i / columns, i % columns);
        grid->setRowStretch(i / columns, 1);
        grid->setColumnStretch(i % columns, 1);
        panels[key] = panel;
    }
    if (n == 0) {
        auto* none = new QLabel(QStringLiteral("上のボタンで表示するバンドを選択してください。"));
        none->setObjectName(QStringLiteral("no_panel"));
        grid->addWidget(none, 0, 0);
    }
    refresh();
}

void BandSiteDialog::scope_changed() {
    refresh();
    save_settings();
}

// Draws every panel within this call. A stepwise redraw under way is dropped, since its remaining
// panels are drawn here as well.
void BandSiteDialog::refresh() {
    ++redraws;
    redraw_pending_.clear();
    if (redraw != nullptr) redraw->stop();
    if (running) show_status();
    store.expire();
    for (const auto& [key, panel] : panels) draw_panel(key, panel);
}

void BandSiteDialog::draw_panel(const std::string& key, QWidget* panel) {
    const bool ft = is_ft_key(key);
    const std::string band = ft ? key.substr(0, key.size() - 3) : key;
    // The two source switches and the scope are read at each draw, so a change takes effect with
    // the next one.
    std::vector<Spot> spots = store.for_band(band, local->isChecked(), rbn->isChecked(), ft,
                                             scope->currentData().toString().toStdString());
    if (ft) {
        static_cast<FtPanel*>(panel)->set_spots(std::move(spots));
    } else {
        static_cast<BandPanel*>(panel)->set_spots(std::move(spots));
    }
}

// A redraw of arriving spots draws one panel at a turn of the event loop (and the window paints what
// changed in between), so that eight full panels never hold the window up at once.
void BandSiteDialog::redraw_step() {
    // An empty list means that a new round begins: expired spots are dropped once, and every
    // present panel is noted.
    if (redraw_pending_.empty()) {
        if (running) show_status();
        store.expire();
        for (const auto& [key, panel] : panels) redraw_pending_.push_back(key);
    }
    if (!redraw_pending_.empty()) {
        const std::string key = redraw_pending_.front();
        redraw_pending_.erase(redraw_pending_.begin());
        // A panel removed since the redraw began is skipped.
        if (const auto found = panels.find(key); found != panels.end()) draw_panel(key, found->second);
    }
    if (redraw_pending_.empty()) {
        // Counts finished rounds, not single panels. Without any panel the list stays empty and
        // the round ends at once.
        ++redraws;
    } else {
        // With three panels this runs twice. start(0) also changes the timer's interval to 0,
        // which is why receive() passes the usual delay explicitly.
        redraw->start(0);
    }
}

void BandSiteDialog::receive(const std::vector<Spot>& spots, bool) {
    if (!running || closing) return;
    // Storing is separate from drawing: a burst of deliveries fills the store while one pending
    // redraw covers them together.
    store.add(spots);
    // A redraw under way takes these spots into the panels it has still to draw, and the next one
    // the rest.
    if (!redraw->isActive()) redraw->start(static_cast<int>(BAND_SITE_REDRAW.count()));
}

void BandSiteDialog::receive_update(const std::vector<Spot>& spots) { receive(spots, false); }

void BandSiteDialog::start() {
    if (running) return;
    const bool want_local = local->isChecked();
    const bool want_rbn = rbn->isChecked();
    if (!want_local && !want_rbn) {
        report("受信する情報種別を選択してください。");
        return;
    }
    // The connection's values are checked only if RBN is wanted, so a mistake there does not hold
    // back the local source alone.
    if (want_rbn) {
        try {
            connection->validate();
        } catch (const std::exception& failure) {
            report(failure.what());
            return;
        }
    }
    // A failed save ends the start before the feed is touched.
    if (!save_settings()) return;
    // Set before subscribing, because receive() discards spots while it is false; a failed
    // subscription takes it back.
    running = true;
    try {
        feed_.subscribe(this, want_local, want_rbn);
    } catch (const std::exception& failure) {
        running = false;
        report(failure.what());
        return;
    }
    show_started();
    // The feed's count runs on across starts, so the value at the start is kept for subtraction:
    // 120 then and 135 now are shown as 15.
    dropped_at_start_ = feed_.dropped_spots();
    report("受信中。情報がないバンドには局を表示しません。");
    // Taken after subscribing, so that no gap lies between the snapshot and the first update.
    store.add(feed_.snapshot(want_local, want_rbn));
    refresh();
}

void BandSiteDialog::stop() { leave_feed(); }

void BandSiteDialog::clear() {
    // Reception goes on, and spots that arrive later fill the panels again.
    store = BandSpots{};
    refresh();
}

void BandSiteDialog::report(const std::string& line) {
    if (closing) return;
    // Kept apart from the label, so that show_status() can add the current count of dropped spots
    // anew without piling up earlier ones.
    status_text_ = line;
    show_status();
}

// The last report, and while spots had to be dropped on their way here, how many.
void BandSiteDialog::show_status() {
    std::string line = status_text_;
    const std::uint64_t dropped = feed_.dropped_spots() - dropped_at_start_;
    if (running && dropped > 0)
        line += "（受信が速すぎるため古いスポット" + std::to_string(dropped) + "件を表示せずに破棄）";
    status->setText(QString::fromStdString(line));
}

void BandSiteDialog::wind_down() {
    // Both have to stop, as a timeout of this timer would start the redraw again.
    timer->stop();
    redraw->stop();
}

}  // namespace kavlo::radio
