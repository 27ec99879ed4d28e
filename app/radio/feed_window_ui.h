#pragma once
// The base of the two spot windows that join the shared spot feed (target alerts and band site): the
// seams they are built with, their own settings file, the start and stop controls, and the one way
// they wind down when closed, however that happens.

#include <QtCore/QMetaObject>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/spot_windows.h"
#include "app/radio/spot_connection_ui.h"
#include "radio/spot_window_settings.h"

class QCheckBox;
class QCloseEvent;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;

namespace kavlo::radio {

class FeedWindow : public app::kit::SpotWindow {
    Q_OBJECT
  public:
    // A window destroyed without closing still leaves the feed.
    ~FeedWindow() override;

    // Writes the window's choices into its file; false, with the failure reported, when they could
    // not be written (or the file was unreadable).
    virtual bool save_settings() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void clear() = 0;
    // Spots of the feed; `notify` for new ones (against those shown at the start).
    virtual void receive(const std::vector<Spot>& spots, bool notify) = 0;
    // The status line (and whatever else the window keeps of its messages).
    virtual void report(const std::string& text) = 0;
    void reject() override;

    bool running = false;
    QCheckBox* local = nullptr;
    QCheckBox* rbn = nullptr;
    SpotConnection* connection = nullptr;
    QLabel* status = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;

  protected:
    // Reads config/`file_name` at once; a failure to take its snapshot propagates.
    FeedWindow(const store::storage::Repository& repository, QWidget* parent, SpotWindowOptions options,
               std::string_view file_name);

    // The window's column, headed by `note` (word-wrapped).
    QVBoxLayout* open_column(const QString& note);
    // The feed's two sources into `row`: "国内クラスタ" (ticked) and "RBN".
    void add_source_switches(QHBoxLayout& row);
    // The telnet slot settings of the feed (`connection`) as the column's next row.
    void add_connection(QVBoxLayout& layout);
    // The status line (`idle` at first), then the row of `start_text` and `stop_text` (disabled),
    // "表示をクリア", a stretch and "閉じる".
    void add_controls(QVBoxLayout& layout, const QString& idle, const QString& start_text,
                      const QString& stop_text, bool wrap_status);
    // Takes the feed's spots and messages until the window closes.
    void listen();
    // The spot windows' tint and their first size.
    void finish_look(int width, int height);

    void closeEvent(QCloseEvent* event) override;
    // Once, before the window closes: saves, stops, winds down, and leaves the feed's signals.
    void finish();
    virtual void wind_down() {}
    // After a successful subscription: the controls of a running window.
    void show_started();
    // Leaves the feed and shows the controls of a stopped window with the status "停止中".
    void leave_feed();

    const store::storage::Repository& repository_;
    SpotWindowOptions options_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    app::kit::Prompter* prompter_;
    SpotFeed& feed_;
    WindowSettings file_;
    std::vector<QMetaObject::Connection> feed_links_;
};

}  // namespace kavlo::radio
