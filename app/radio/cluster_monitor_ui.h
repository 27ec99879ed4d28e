#pragma once
// The target-alert window: while open and monitoring it takes the spots of the shared feed, keeps
// those that match the operator's callsign and JCC/JCG conditions, lists each new match once (newest
// first, at most 2,000 rows) and plays one alert sound per new match. Its conditions and switches
// live in config/cluster_monitor.json. Spot texts come from remote nodes and are shown as plain text.

#include <QtWidgets/QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/radio/feed_window_ui.h"
#include "radio/cluster_monitor.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::radio {

class AlertPlayer;
class SpotFeed;

inline constexpr int MAX_ALERT_ROWS = 2000;
inline constexpr std::string_view CONDITION_ERROR_TITLE = "条件の入力エラー";

// One condition field with its SET button. `values` and `saved_text` change only through a
// successful SET of the window.
class ConditionInput : public QWidget {
    Q_OBJECT
  public:
    explicit ConditionInput(TokenKind kind, QWidget* parent = nullptr);
    void show_values(std::vector<std::string> applied, const QString& text);

    TokenKind kind;
    std::vector<std::string> values;
    QString saved_text;
    QLineEdit* field = nullptr;
    QPushButton* set_button = nullptr;

  signals:
    void set_requested();
};

class ClusterMonitorDialog : public FeedWindow {
    Q_OBJECT
  public:
    // Reads config/cluster_monitor.json at once; a failure to take its snapshot propagates.
    ClusterMonitorDialog(const store::storage::Repository& repository, QWidget* parent = nullptr,
                         SpotWindowOptions options = {});
    ~ClusterMonitorDialog() override;

    void apply_condition(ConditionInput* input);
    bool save_settings() override;
    void start() override;
    void stop() override;
    void clear() override;
    void receive(const std::vector<Spot>& spots, bool notify) override;
    void play_alert();
    void report(const std::string& text) override;

    MonitorState state;
    AlertPlayer* player = nullptr;

    QCheckBox* sound = nullptr;
    ConditionInput* calls = nullptr;
    ConditionInput* codes = nullptr;
    QCheckBox* include_ft = nullptr;
    QTableWidget* table = nullptr;
    DetailLog* log = nullptr;

  private:
    void load_settings_file();
    void ft_switched(bool on);
};

}  // namespace kavlo::radio
