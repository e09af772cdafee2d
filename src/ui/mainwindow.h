// The main window: top panel with the connection controls, the ALL page with
// ten small trend charts and the live readout, and one page per channel with
// its large chart and history table.
#pragma once

#include "core/alarms.h"
#include "core/channels.h"
#include "core/sampler.h"
#include "station/stationsetup.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace kelvara {

class AlarmAlerts;
class AlarmList;
struct AlarmSettings;
class ChannelPage;
class Prompts;
class Readout;
class TrendChart;

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(Prompts& prompts, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The station, its recording and publishing, and what the window keeps
    // of its samples.
    Station& station() { return m_setup.station(); }
    StationSetup& stationSetup() { return m_setup; }
    LiveHistory& liveHistory() { return m_live; }
    // The alarms watching the station's samples.
    AlarmMonitor& alarms();
    // The alarm list, in a window of its own.
    AlarmList* alarmList() const { return m_alarmList; }
    AlarmAlerts& alarmAlerts() const { return *m_alarmAlerts; }
    // The caption of the standard error report.
    QString title() const { return m_title; }

    // Starts recording as `config` says: a new file in its folder (after an
    // unclean end the last one there is offered to be continued), its file
    // (created, or continued with its history loaded), or none. Returns why
    // the given file cannot be used (the program then stops with that
    // message); empty otherwise, other failures being warned of and shown in
    // the status text.
    QString startRecording(const StationConfig& config);

    // Publishes every sample as the fields say (as remembered from the setup
    // dialog when not given), from now on; an empty url: no publishing.
    // Returns why the fields cannot work; the status text shows the same.
    QString startPublishing(const std::optional<MqttFields>& given = std::nullopt);
    const MqttFields& publishing() const { return m_publishFields; }
    // Serves the web page and metrics as `given` say (the remembered
    // settings when nothing is given; an empty address: no server). Returns
    // why it cannot (nothing is then served); empty otherwise.
    QString startHttp(const std::optional<HttpFields>& given = std::nullopt);
    const HttpFields& httpFields() const { return m_httpFields; }
    // Null when not serving.
    const HttpServer* httpServer() const { return m_setup.http(); }
    Publishing* publisher() const { return m_setup.publishing(); }

    // What the buttons do.
    void showPortSetup();    // "Setting"; also after a port that cannot be opened
    void toggleConnection(); // "Connect" / "Disconnect"
    void setInterval();      // "Set"
    void togglePause();      // "Stop" / "Go"
    void saveResult();       // "SaveResult": the shown channel's history
    void showRunView();      // the whole recording as a chart, in a window of its own
    void showAlarms();       // "Alarms": the alarm list
    void addNote();          // "Add note...": a note for now, in the recording
    // The alarm settings dialog over `parent` (the window when null);
    // confirmed settings are applied and remembered.
    void showAlarmSettings(QWidget* parent = nullptr);
    // The channel settings window; what it confirms is applied and
    // remembered.
    void showChannelSettings();
    // Names, colours, calibrations: applied to the station and shown; false
    // (with a warning) when they cannot be used.
    bool applyChannelSettings(const ChannelConfig& config);

private:
    void buildTopPanel();
    void buildPages();
    void wire();
    // The one boundary for failures that escape a handler.
    void guarded(const std::function<void()>& handler);
    template <typename Sender, typename Signal>
    void onSignal(Sender* sender, Signal signal, void (MainWindow::*handler)());

    // Shows the controls as the station's state has them.
    void showState(Station::State state);
    void pageChanged();
    void clearReadout();
    bool readInterval(std::int32_t& seconds);
    void warnPortUnusable();
    void onDeviceLost();
    // Loads an existing recording's history and records into it from now on.
    RecordingStart continueRecording(const QString& path);
    // Each channel page shows the table its channel's samples go to.
    void showTables();
    // How far the upgrade of an older recording is; hidden once it is done.
    void showUpgradeProgress(qint64 done, qint64 total);
    // The status text: waiting for the thermometer, or the recording's state.
    void showStatus();
    // Publishing as chosen in the setup dialog, remembered.
    void choosePublishing(const MqttFields& fields);
    void chooseHttp(const HttpFields& fields);
    // The publishing status under it, when publishing.
    void showPublishingStatus();
    // Alarms: the monitor added to the station, the remembered settings
    // applied, and their state shown on the channel's tab, the readout and
    // the "Alarms" button.
    void attachAlarms();
    void applyAlarmSettings(const AlarmSettings& settings);
    void showAlarmState(int channel);
    void showReadoutAlarm();
    void takeAlarmTransition(const AlarmTransition& transition);

    Prompts& m_prompts;
    QString m_title;
    LiveHistory m_live; // a sink of the station: outlives it
    StationSetup m_setup;

    QWidget* m_panel = nullptr;           // Panel1
    QLineEdit* m_interval = nullptr;      // edInterval
    QPushButton* m_setButton = nullptr;   // Button1
    QPushButton* m_pauseButton = nullptr; // Button2
    QPushButton* m_saveButton = nullptr;  // Button3
    QLabel* m_recordingStatus = nullptr;
    QPushButton* m_runViewButton = nullptr;
    QPushButton* m_alarmButton = nullptr;
    QPushButton* m_noteButton = nullptr;
    QPushButton* m_channelsButton = nullptr;
    QProgressBar* m_upgradeProgress = nullptr;
    QPushButton* m_settingButton = nullptr;                   // btnSetting
    QPushButton* m_connectButton = nullptr;                   // btnConn
    QTabWidget* m_pages = nullptr;                            // PageControl1
    QWidget* m_overviewPage = nullptr;                        // tabALL
    std::array<TrendChart*, ChannelCount> m_overviewCharts{}; // ChartC<n>
    std::array<ChannelPage*, ChannelCount> m_channelPages{};  // tabC<n>
    std::unique_ptr<Readout> m_readout;
    std::optional<int> m_readoutChannel; // the channel the readout shows
    AlarmList* m_alarmList = nullptr;
    AlarmAlerts* m_alarmAlerts = nullptr;
    QLabel* m_publishingStatus = nullptr;
    MqttFields m_publishFields;
    HttpFields m_httpFields;
    QString m_publishProblem;
};

} // namespace kelvara
