#pragma once
// The user interface of the shared telnet slots: SpotConnection, the one-line summary with its
// settings button that both spot windows embed; RbnSettingsDialog, which edits the login callsign and
// the five slots and tests one slot at a time; ProbeWorker, the 20-second test connection that tells a
// bare connection, received spots and confirmed skimmer reports apart. Also what both spot windows
// share: their seams (SpotWindowOptions) and the detail log.
//
// Everything a node sends (status lines, failure texts) is shown as plain text.

#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "app/kit/window_geometry.h"
#include "radio/cluster_workers.h"
#include "radio/rbn_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::radio {

class SpotFeed;
class SoundEffect;
class RbnSettingsDialog;

// The length and waits of a connection test; tests shorten them.
struct ProbeTimings {
    std::chrono::milliseconds duration{20'000};
    RbnTimings connection;
};

// What the spot windows and the slot settings dialog are built with besides the repository; every
// empty member means the program's own.
struct SpotWindowOptions {
    app::kit::Prompter* prompter = nullptr;  // message boxes over the window when null
    SpotFeed* feed = nullptr;                // get_feed of the repository when null
    std::function<std::unique_ptr<SoundEffect>()> sound;
    std::filesystem::path sounds;  // the folder of the sound files
    ProbeTimings probe;
};

// A read-only log of at most 150 lines; each line is plain text, optionally coloured, and the log
// follows its newest line.
class DetailLog : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int MAX_LINES = 150;
    explicit DetailLog(QWidget* parent = nullptr);
    void add(const QString& text, const QString& color = {});
};

inline constexpr std::string_view SUMMARY_TOOLTIP =
    "設定・接続・巡回はバンドサイトとターゲットアラートで共有します。各接続先への再接続は5分以上空けます。";

// The summary text of the slot settings: enabled slots, the rotation, the login callsign.
std::string summary_text(const RbnData& data);

class SpotConnection : public QWidget {
    Q_OBJECT
  public:
    SpotConnection(const store::storage::Repository& repository, QWidget* parent = nullptr,
                   SpotWindowOptions options = {});

    // (slot A's host, slot A's port, login callsign).
    std::tuple<std::string, int, std::string> values() const;
    // The start check of the slot settings; its std::invalid_argument passes on.
    void validate() const;
    // Accepts a window's settings document; the slot settings are kept in their own file.
    void load_values(const nlohmann::ordered_json& document) { (void)document; }
    // Opens the settings dialog (application-modal; it deletes itself once closed).
    RbnSettingsDialog* open_settings();
    void refresh();

    QLabel* summary = nullptr;
    QPushButton* settings_button = nullptr;

  private:
    const store::storage::Repository& repository_;
    RbnSettings& settings_;
    SpotWindowOptions options_;
};

// One connection test in a thread of its own. `detail` carries every status line, `result` the
// one-line verdict (none when cancelled).
class ProbeWorker : public QThread {
    Q_OBJECT
  public:
    ProbeWorker(RbnNode slot, std::string callsign, QObject* parent = nullptr, ProbeTimings timings = {});
    ~ProbeWorker() override;
    // Marks the test cancelled and shuts its connection at once. Safe on any thread.
    void stop();

  signals:
    void detail(const QString& text);
    void result(const QString& text);

  protected:
    void run() override;

  private:
    RbnNode slot_;
    std::string callsign_;
    ProbeTimings timings_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::shared_ptr<RbnWorker> worker_;
};

inline constexpr std::string_view STOP_MONITORING_FIRST =
    "先に両ツールのRBN受信を停止し、停止処理の完了を待ってください。";

class RbnSettingsDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    RbnSettingsDialog(const store::storage::Repository& repository, QWidget* parent = nullptr,
                      SpotWindowOptions options = {});
    ~RbnSettingsDialog() override;

    // The form as a settings document (unsaved changes included).
    nlohmann::ordered_json form_document() const;
    void save();
    void test(std::size_t slot);
    void reject() override;
    bool testing() const { return probe_ != nullptr; }

    struct Row {
        QCheckBox* enabled;
        QLineEdit* name;
        QLineEdit* host;
        QSpinBox* port;
        QComboBox* profile;
        QPushButton* test;
    };
    QComboBox* own = nullptr;
    std::array<Row, 5> rows{};
    DetailLog* log = nullptr;
    QLabel* status = nullptr;
    QPushButton* save_button = nullptr;
    bool closing = false;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void show_verdict(const QString& verdict);
    void probe_ended();
    SpotFeed& feed() const;

    const store::storage::Repository& repository_;
    RbnSettings& settings_;
    SpotWindowOptions options_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    app::kit::Prompter* prompter_;
    ProbeWorker* probe_ = nullptr;
};

}  // namespace kavlo::radio
