#pragma once
// The band site: a modeless window of up to eight band panels that show who is active where, from
// the spots of the last 30 minutes. BandPanel draws a band's frequency axis with one labelled line per
// station; FtPanel shows the FT8 and FT4 stations of a band as cards of 10 kHz. The window joins the
// shared spot feed while started; its view choices live in config/band_site.json. Spot texts come
// from remote nodes and are shown as plain text.

#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/radio/feed_window_ui.h"
#include "radio/band_site.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace kavlo::radio {

class SpotFeed;

inline constexpr std::size_t MAX_PANELS = 8;
inline constexpr std::chrono::milliseconds BAND_SITE_REFRESH{15'000};
// Spots arriving faster than this are drawn together: at most four redraws a second, however fast the
// node sends.
inline constexpr std::chrono::milliseconds BAND_SITE_REDRAW{250};

// The rows of an FT card its columns are fitted to.
inline constexpr int FT_FIT_ROWS = 100;

// The 30 panel keys in their fixed order: the band labels, then the same labels with "-FT".
const std::vector<std::string>& view_keys();

// The tooltip text of a spot: callsign, MHz and mode; JST stamp, source and reporter; code and QTH;
// comment.
std::string spot_description(const Spot& spot);

class BandPanel : public QWidget {
    Q_OBJECT
  public:
    explicit BandPanel(const DisplayBand& band, QWidget* parent = nullptr);
    void set_spots(std::vector<Spot> spots);
    std::string description(const Spot& spot) const { return spot_description(spot); }
    int line_height() const;

    struct Hit {
        QRect area;
        QString text;  // the line drawn
        QString tooltip;
    };
    // The hit areas of the last drawing: one per station line, then the "more" line when shown.
    const std::vector<Hit>& hits() const { return hits_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    DisplayBand band_;
    std::vector<Spot> spots_;
    // Positions in spots_, newest first: the order the lines are chosen in.
    std::vector<std::size_t> newest_;
    std::vector<Hit> hits_;
};

// The rows of one FT card (callsign, MHz, last heard in JST) for its table: the texts are made once
// per fill and the tooltip only when one is shown, so that a card of hundreds of stations refills in
// one step instead of thousands of items.
class FtCardModel;

class FtPanel : public QWidget {
    Q_OBJECT
  public:
    explicit FtPanel(const DisplayBand& band, QWidget* parent = nullptr);
    void set_spots(std::vector<Spot> spots);

    struct Card {
        QFrame* frame = nullptr;
        QLabel* header = nullptr;
        QTableView* table = nullptr;
        FtCardModel* model = nullptr;
        std::vector<std::string> signature;
    };
    QLabel* title = nullptr;
    QLabel* empty = nullptr;
    // (bucket kHz, FT mode) -> card, in the cards' order.
    std::map<std::pair<std::int64_t, std::string>, Card> cards;

  private:
    DisplayBand band_;
    std::vector<Spot> spots_;
    QVBoxLayout* column_ = nullptr;
};

class BandSiteDialog : public FeedWindow {
    Q_OBJECT
  public:
    BandSiteDialog(const store::storage::Repository& repository, QWidget* parent = nullptr,
                   SpotWindowOptions options = {});
    ~BandSiteDialog() override;

    void start() override;
    void stop() override;
    void clear() override;
    void report(const std::string& text) override;
    bool save_settings() override;
    void toggle_band(const std::string& key, bool checked);
    void rebuild();
    void scope_changed();
    void refresh();
    void receive(const std::vector<Spot>& spots, bool notify) override;
    void receive_update(const std::vector<Spot>& spots);

    BandSpots store;
    std::vector<std::string> selected{"7"};
    std::map<std::string, QWidget*> panels;
    std::map<std::string, QPushButton*> buttons;
    QComboBox* scope = nullptr;
    QGridLayout* grid = nullptr;
    QTimer* timer = nullptr;
    // The pending redraw of spots that arrived since the last one, and while one is under way, its
    // next panel.
    QTimer* redraw = nullptr;
    int redraws = 0;

  protected:
    void wind_down() override;

  private:
    void read_settings();
    void show_status();
    void draw_panel(const std::string& key, QWidget* panel);
    void redraw_step();

    // The panels a redraw under way has still to draw, one per turn of the event loop.
    std::vector<std::string> redraw_pending_;

    std::string status_text_;
    // The feed's count of dropped spots when this window started receiving.
    std::uint64_t dropped_at_start_ = 0;
};

}  // namespace kavlo::radio
