/*
 * Builds the main window and ties it to the station, recorder and alarms of m_setup and to the
 * charts and tables of m_live. Clicks and signals from these objects run inside guarded(), where
 * an exception becomes an error box. The constructor makes the widgets, connects them and then
 * applies the remembered settings, because applying them already changes tabs, charts and labels.
 * Later choices from the dialogs take the same apply functions and are also put in the settings
 * store. What the window shows of states and alarms is worked out afresh from the objects on each
 * change.
 */
#include "ui/mainwindow.h"

#include "core/numbers.h"
#include "core/username.h"
#include "export/csvfile.h"
#include "export/resultfile.h"
#if KELVARA_WITH_MQTT
#include "publish/publishing.h"
#endif
#include "ui/alarmalerts.h"
#include "ui/alarmlist.h"
#include "ui/channelpage.h"
#include "ui/controls.h"
#include "ui/errorreport.h"
#include "ui/historyview.h"
#include "ui/prompts.h"
#include "ui/readout.h"
#include "ui/runview.h"
#include "ui/settingsstore.h"
#include "ui/trendchart.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Runs `onClick` when the left button is released over the watched widget.
class ClickFilter : public QObject
{
public:
    // Installing an event filter does not hand over its ownership; the parent given here is what
    // deletes it.
    ClickFilter(QObject* parent, std::function<void()> onClick)
        : QObject(parent), m_onClick(std::move(onClick))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is tested before the cast, since only mouse events may be read as QMouseEvent.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_onClick();
        // The base returns false, so the event still reaches the widget after the callback.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

// Places of the small charts on the ALL page, channel 1 to 10.
constexpr QRect SmallChartPlaces[ChannelCount] = {
    {1, 0, 224, 161},   {225, 1, 224, 160},   {449, 1, 224, 160},   {672, 0, 225, 161},
    {0, 160, 224, 159}, {225, 160, 224, 161}, {449, 160, 224, 159}, {673, 160, 224, 159},
    {1, 321, 224, 160}, {225, 321, 224, 160},
};

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place)
{
    return placeControl<QPushButton>(parent, name, place, text);
}

QLabel* makeBoldLabel(QWidget* parent, const char* name, const QString& text, QRect place)
{
    auto* label = placeControl<QLabel>(parent, name, place, text);
    // Takes the family the label inherited from its parent and changes size and weight. The
    // window's own font therefore has to be set before the panel is built.
    label->setFont(pixelFont(label->font().family(), 13, true));
    return label;
}

} // namespace

MainWindow::MainWindow(Prompts& prompts, QWidget* parent)
    : QWidget(parent), m_prompts(prompts),
      m_title(programTitle(QCoreApplication::applicationFilePath()))
{
    setObjectName(u"fMain"_s);
    setWindowTitle(u"Kelvara"_s);
    setFont(pixelFont(u"MS Sans Serif"_s, 11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // The order matters: buildPages() lays out the panel and sets the tab order of its buttons,
    // wire() connects widgets of both, and attachAlarms() writes to the tabs and the alarm button.
    buildTopPanel();
    buildPages();
    wire();
    attachAlarms();
    QString channelsProblem;
    const ChannelConfig channels = SettingsStore().channels(&channelsProblem);
    if (!channelsProblem.isEmpty())
        m_prompts.warning(this,
                          tr("The remembered channel settings cannot be used: ") + channelsProblem);
    applyChannelSettings(channels);
    // The one choice remembered between runs; the rest start as designed.
    StationConfig config;
    // Starts from the station's current port settings, so that whatever fill() does not touch is
    // applied unchanged.
    config.port = station().portSettings();
    SettingsStore().fill(config);
    station().applyPortSettings(config.port);
    station().setSamplingMode(config.sampling);

    // Outer size 912 x 594 with a usual frame; centred on the screen.
    resize(896, 555);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(912 / 2, 594 / 2));
    // As the window is created: the ALL page, nothing to save from it.
    m_pages->setCurrentWidget(m_overviewPage);
    // The ALL page has been current since it was added as the first tab, so the call above emits
    // no change and pageChanged() does not run; the button is switched off by hand.
    m_saveButton->setEnabled(false);
    showStatus();
}

MainWindow::~MainWindow() = default;

// Takes the given fields, or the remembered ones when there are none. An empty address means no
// publishing and is no problem. The text returned is empty unless the fields do not read or the
// start fails; it also stays in m_publishProblem for the status label.
QString MainWindow::startPublishing(const std::optional<MqttFields>& given)
{
    // Passing no settings comes first, so that an empty address or fields that do not read leave
    // no earlier settings in force.
    m_setup.startPublishing(std::nullopt);
    const MqttFields fields = given ? *given : SettingsStore().publishing();
    m_publishFields = fields;
    m_publishProblem.clear();
    if (!fields.url.isEmpty()) {
        const auto settings = mqttSettingsFrom(fields, &m_publishProblem);
        if (settings)
            m_publishProblem = m_setup.startPublishing(settings);
#if KELVARA_WITH_MQTT
        // There may be no publisher before or after a start, so its signals are connected here and
        // not in wire().
        if (publisher()) {
            connect(publisher(), &Publishing::stateChanged, this,
                    [this] { guarded([this] { showPublishingStatus(); }); });
            connect(publisher(), &Publishing::progressed, this,
                    [this] { guarded([this] { showPublishingStatus(); }); });
        }
#endif
    }
    showPublishingStatus();
    return m_publishProblem;
}

// Three cases: a publisher shows its own summary, a problem without a publisher shows why
// publishing is off, and with neither the label is hidden.
void MainWindow::showPublishingStatus()
{
    const Publishing* const publishing = publisher();
    const bool shown = publishing || !m_publishProblem.isEmpty();
    m_publishingStatus->setVisible(shown);
    // Two labels share one column of the panel. Alone, the recording's label takes y 12 to 37;
    // with the publishing label at 26 to 46 below it, it moves up to 4 to 24 so that they do not
    // overlap.
    m_recordingStatus->setGeometry(shown ? QRect(512, 4, 208, 20) : QRect(512, 12, 208, 25));
    if (!shown)
        return;
    if (!publishing) {
        m_publishingStatus->setText(tr("Publishing off: ") + m_publishProblem);
        m_publishingStatus->setToolTip(m_publishProblem);
        return;
    }
#if KELVARA_WITH_MQTT
    // The header that declares Publishing is included only in builds with MQTT, so its methods can
    // be called only there.
    m_publishingStatus->setText(publishing->summary());
    m_publishingStatus->setToolTip(publishing->statusText());
#endif
}

// Places the controls by fixed coordinates, without a layout, so a longer text or a new control
// has to be fitted in by hand. Some controls share a place and are shown or moved in turn.
void MainWindow::buildTopPanel()
{
    m_panel = new QWidget(this);
    m_panel->setObjectName(u"Panel1"_s);
    // The lowest buttons end at 34 + 14 = 48, just inside this height.
    m_panel->setFixedHeight(49);
    makeBoldLabel(m_panel, "Label1", tr("Interval :"), {8, 8, 65, 13});
    m_interval = new QLineEdit(u"1"_s, m_panel);
    m_interval->setObjectName(u"edInterval"_s);
    m_interval->setGeometry(72, 8, 33, 21);
    makeBoldLabel(m_panel, "Label6", tr("sec"), {112, 8, 25, 13});
    m_setButton = makeButton(m_panel, "Button1", tr("Set"), {144, 8, 49, 25});
    m_pauseButton = makeButton(m_panel, "Button2", tr("Stop"), {192, 8, 49, 25});
    // Off until showState() reports an open port.
    m_pauseButton->setEnabled(false);
    m_runViewButton = makeButton(m_panel, "runViewButton", tr("Run view"), {256, 8, 73, 25});
    m_runViewButton->setToolTip(tr("The whole recording as a chart"));
    m_alarmButton = makeButton(m_panel, "alarmsButton", tr("Alarms"), {334, 8, 46, 25});
    m_alarmButton->setToolTip(tr("The alarm list"));
    m_saveButton = makeButton(m_panel, "Button3", tr("SaveResult"), {384, 8, 121, 33});
    // In the free space under "Run view" and "Alarms".
    m_noteButton = makeButton(m_panel, "noteButton", tr("Add note..."), {256, 34, 124, 14});
    m_noteButton->setFlat(true);
    m_noteButton->setToolTip(tr("A note for now, kept in the recording"));
    // In the free space between "SaveResult" and "Setting".
    m_recordingStatus = placeControl<QLabel>(m_panel, "recordingStatus", {512, 12, 208, 25});
    m_recordingStatus->setAlignment(Qt::AlignCenter);
    // A click on it shows the recording as a chart.
    m_recordingStatus->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so a filter watches its mouse events.
    m_recordingStatus->installEventFilter(
        new ClickFilter(m_recordingStatus, [this] { guarded([this] { showRunView(); }); }));
    // Between "Stop" and "SaveResult", only while an older recording is
    // upgraded: the recording's history is shown once it is done.
    m_upgradeProgress = placeControl<QProgressBar>(m_panel, "upgradeProgress", {248, 12, 128, 21});
    // Counted in thousandths, the scale showUpgradeProgress() uses. The bar lies over "Run view"
    // and "Alarms"; made after them, it is drawn on top while it is shown.
    m_upgradeProgress->setRange(0, 1000);
    m_upgradeProgress->setFormat(tr("Upgrading %p%"));
    m_upgradeProgress->setToolTip(
        tr("The recording was written by an older program: what this one needs to show its "
           "history is added once."));
    m_upgradeProgress->hide();
    // Below it, only while publishing.
    m_publishingStatus = placeControl<QLabel>(m_panel, "publishingStatus", {512, 26, 208, 20});
    m_publishingStatus->setAlignment(Qt::AlignCenter);
    m_publishingStatus->hide();
    m_settingButton = makeButton(m_panel, "btnSetting", tr("Setting"), {728, 8, 75, 25});
    // In the free space under "Setting" and "Connect".
    m_channelsButton =
        makeButton(m_panel, "channelsButton", tr("Channels\u2026"), {728, 34, 155, 14});
    m_channelsButton->setFlat(true);
    m_channelsButton->setToolTip(tr("Names, colours and calibrations of the channels"));
    m_connectButton = makeButton(m_panel, "btnConn", tr("Connect"), {808, 8, 75, 25});
}

// Makes the ALL page with one small chart per channel, a full page per channel, and the layout of
// panel and pages. Charts and pages are also kept in arrays by channelIndex(n), through which the
// signal handlers find them.
void MainWindow::buildPages()
{
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(u"PageControl1"_s);
    m_pages->setDocumentMode(true); // flat tabs
    m_pages->tabBar()->setExpanding(false);

    // Made without a parent: addTab() hands the page to the tab widget, which then owns it.
    m_overviewPage = new QWidget;
    m_overviewPage->setObjectName(u"tabALL"_s);
    m_pages->addTab(m_overviewPage, tr("ALL"));

    // The ALL page has index 0, so the page of channel n gets index n. saveResult() reads the
    // channel from that index; a tab put in between would make it save the wrong one.
    for (int n = 1; n <= ChannelCount; ++n) {
        auto* chart = new TrendChart(m_live.trends().overview(n), u"ChartC%1"_s.arg(n),
                                     u"LineC%1"_s.arg(n), n, true, m_overviewPage);
        chart->setGeometry(SmallChartPlaces[channelIndex(n)]);
        m_overviewCharts[channelIndex(n)] = chart;
        auto* page = new ChannelPage(m_live, n);
        m_channelPages[channelIndex(n)] = page;
        m_pages->addTab(page, tr("Channel %1").arg(n));
    }
    m_readout = std::make_unique<Readout>(m_overviewPage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_panel);
    // Stretch 1 gives the pages whatever height the fixed panel leaves: 555 - 49 = 506 at the
    // starting size.
    layout->addWidget(m_pages, 1);

    setTabOrder(m_settingButton, m_connectButton);
    setTabOrder(m_connectButton, m_interval);
    setTabOrder(m_interval, m_setButton);
    setTabOrder(m_setButton, m_pauseButton);
    setTabOrder(m_pauseButton, m_saveButton);
    setTabOrder(m_saveButton, m_pages);
}

// The handler has finished when this returns, so callers may capture a signal's arguments by
// reference. After an exception the steps already done stay done.
void MainWindow::guarded(const std::function<void()>& handler)
{
    runHandler(handler,
               [this](const QString& text) { m_prompts.errorReport(this, m_title, text); });
}

// Connects a signal to a method without arguments; what the signal carries, such as the index of
// currentChanged, is dropped. With `this` as context, Qt ends the connection when the window goes.
template <typename Sender, typename Signal>
void MainWindow::onSignal(Sender* sender, Signal signal, void (MainWindow::*handler)())
{
    connect(sender, signal, this,
            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void MainWindow::wire()
{
    onSignal(m_settingButton, &QPushButton::clicked, &MainWindow::showPortSetup);
    onSignal(m_connectButton, &QPushButton::clicked, &MainWindow::toggleConnection);
    onSignal(m_setButton, &QPushButton::clicked, &MainWindow::setInterval);
    onSignal(m_pauseButton, &QPushButton::clicked, &MainWindow::togglePause);
    onSignal(m_saveButton, &QPushButton::clicked, &MainWindow::saveResult);
    onSignal(m_runViewButton, &QPushButton::clicked, &MainWindow::showRunView);
    onSignal(m_noteButton, &QPushButton::clicked, &MainWindow::addNote);
    onSignal(m_channelsButton, &QPushButton::clicked, &MainWindow::showChannelSettings);
    onSignal(m_pages, &QTabWidget::currentChanged, &MainWindow::pageChanged);
    // The live charts and tables take the samples as a sink of the station, not through the
    // signals connected below.
    m_setup.station().addSink(m_live.sink());
    Station* const station = &m_setup.station();
    onSignal(station, &Station::readoutCleared, &MainWindow::clearReadout);
    onSignal(station, &Station::readingReset, &MainWindow::clearReadout);
    connect(station, &Station::readingSampled, this, [this](const CurrentReading& r) {
        guarded([this, &r] {
            m_readout->showReading(r);
            // Must be set before showReadoutAlarm(), which looks up the alarm of this channel. It
            // stays empty for a reading without a channel.
            m_readoutChannel = r.channel;
            // A hidden channel's name is left out of the caption.
            const bool named = r.channel && isChannel(*r.channel) &&
                               m_setup.channelConfig().channel(*r.channel).shown;
            // A reading without a valid channel gives an empty name too, so the name of the
            // reading before it does not stay.
            m_readout->showName(named ? m_setup.channelConfig().channel(*r.channel).name
                                      : QString());
            showReadoutAlarm();
        });
    });
    // A new point shows in two places: the small chart on the ALL page and the chart on the
    // channel's own page.
    connect(&m_live.trends(), &TrendWindows::pointAdded, this, [this](int channel) {
        guarded([this, channel] {
            m_overviewCharts[channelIndex(channel)]->refresh();
            m_channelPages[channelIndex(channel)]->chart()->refresh();
        });
    });
    connect(station, &Station::stateChanged, this,
            [this](Station::State state) { guarded([this, state] { showState(state); }); });
    onSignal(station, &Station::deviceLost, &MainWindow::onDeviceLost);
    onSignal(&m_setup.recorder(), &Recorder::changed, &MainWindow::showStatus);
    connect(&m_setup.recorder(), &Recorder::upgradeProgress, this,
            [this](qint64 done, qint64 total) {
                guarded([this, done, total] { showUpgradeProgress(done, total); });
            });
    connect(&m_setup.recorder(), &Recorder::failed, this, [this](const QString& reason) {
        guarded([this, reason] {
            // One signal covers two outcomes, told apart by the recorder's status: samples held
            // for later, or a recording that has ended.
            if (m_setup.recorder().status() != Recorder::Status::Held)
                return m_prompts.warning(this, tr("Recording stopped: ") + reason);
            m_prompts.warning(
                this, tr("Recording held: %1. The samples wait in memory (at most %2) and are "
                         "written when writing works again; it is tried every minute.")
                          .arg(reason, QLocale(QLocale::English).toString(Recorder::HeldLimit)));
        });
    });
}

// Starts, continues or leaves out a recording, as `config` says. The result is empty unless a file
// asked for by name cannot be opened; other problems are shown as warnings, and the window goes
// on.
QString MainWindow::startRecording(const StationConfig& config)
{
    // A copy, because a yes to the question below turns a new recording into the continuing of a
    // file. `config` keeps what was asked for, which decides at the end whether a failure is
    // returned.
    StationConfig chosen = config;
    // A folder that cannot be created holds no recording to continue.
    if (config.recording == StationConfig::Recording::NewInFolder) {
        // Asked only when a new recording is wanted in a folder, since the other two choices leave
        // nothing to decide.
        if (const auto last = unclosedRecording(config.recordingPath)) {
            const RecordingSummary& s = last->summary;
            const QLocale numbers(QLocale::English);
            const QString when = u"yyyy-MM-dd HH:mm:ss"_s;
            const QString question =
                tr("The last recording (started %1, %2 samples, last sample %3) was not closed. "
                   "Load its history and continue it?")
                    .arg(s.started.toLocalTime().toString(when), numbers.toString(s.samples),
                         s.lastSample.isValid() ? s.lastSample.toLocalTime().toString(when)
                                                : tr("none"));
            if (m_prompts.question(this, question)) {
                chosen.recording = StationConfig::Recording::File;
                chosen.recordingPath = last->path;
            }
        }
    }
    RecordingStart start;
    switch (chosen.recording) {
    case StationConfig::Recording::None:
        start = m_setup.startRecording(chosen);
        break;
    case StationConfig::Recording::File:
        start = continueRecording(chosen.recordingPath);
        break;
    case StationConfig::Recording::NewInFolder:
        start = m_setup.startRecording(chosen);
        // The history is loaded after the start, and the views are given their tables after that.
        if (const QString notice = m_setup.showRecordedHistory(m_live); !notice.isEmpty())
            m_prompts.warning(this, tr("The history of the recording cannot be shown: ") + notice);
        showTables();
        break;
    }
    showStatus();
    switch (start.problem) {
    case RecordingStart::Problem::None:
        break;
    case RecordingStart::Problem::NoFolder:
        m_prompts.warning(this, tr("Recording stopped: ") + start.message);
        break;
    case RecordingStart::Problem::CannotOpen:
        // The file asked for: the program stops with why.
        if (config.recording == StationConfig::Recording::File)
            return start.message;
        // Reached for a new recording, or for a file that came from the question and not from the
        // caller; neither is a reason to stop the program.
        m_prompts.warning(this, start.message);
        break;
    }
    return {};
}

RecordingStart MainWindow::continueRecording(const QString& path)
{
    RecordingStart start = m_setup.continueRecording(path, m_live);
    if (!start.notice.isEmpty())
        m_prompts.warning(this,
                          tr("The history of the recording cannot be shown: ") + start.notice);
    // The tables may be other objects after the history is loaded, so the views are checked
    // against them.
    showTables();
    return start;
}

void MainWindow::showTables()
{
    for (int n = 1; n <= ChannelCount; ++n) {
        HistoryView* view = m_channelPages[channelIndex(n)]->table();
        HistoryTable* table = m_live.history().table(n);
        // setModel() drops the selection and sets the column widths back, so a view that already
        // has its table is left alone.
        if (view->model() != table)
            view->setModel(table);
    }
}

void MainWindow::showUpgradeProgress(qint64 done, qint64 total)
{
    // The bar hides itself with the last report, when `done` reaches `total`, and also when both
    // are 0.
    m_upgradeProgress->setVisible(done < total);
    // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 250 of
    // 2000 gives 125, shown as 12%. A total of 0 counts as finished, which also avoids dividing by
    // it.
    m_upgradeProgress->setValue(total > 0 ? int(done * 1000 / total) : 1000);
}

// Sets the label from the current state, so it can be called after whatever may have changed it.
// Waiting for the device hides both the recording's status and any overdue calibration.
void MainWindow::showStatus()
{
    if (station().state() == Station::State::Waiting) {
        m_recordingStatus->setText(
            tr("Waiting for the thermometer on %1...").arg(station().awaitedPort()));
        return;
    }
    const RecordingStatus status = m_setup.recordingStatus();
    // A certificate past its due date is said after the recording's words.
    QStringList overdue;
    // Today's date is read on each call, so a certificate that runs out while the program is open
    // shows at the next status change.
    for (const int n : overdueChannels(m_setup.channelConfig(), QDate::currentDate()))
        overdue << QString::number(n);
    if (overdue.isEmpty()) {
        m_recordingStatus->setText(status.text);
        m_recordingStatus->setToolTip(status.tip);
        return;
    }
    const QString due = tr("Calibration past due: channel %1").arg(overdue.join(u", "_s));
    m_recordingStatus->setText(status.text + u'\n' + due);
    // The due line repeats in the tip, alone when the recording has no tip of its own, so that no
    // empty first line appears.
    m_recordingStatus->setToolTip(status.tip.isEmpty() ? due : status.tip + u'\n' + due);
}

void MainWindow::showRunView()
{
    const Recorder& recorder = m_setup.recorder();
    // With the recorder off, the path passed is empty.
    RunView* view = RunView::showRecording(
        recorder.status() == Recorder::Status::Off ? QString() : recorder.path(), this);
    // Notes on the recording this window writes go to its recorder.
    view->setNoteWriter([this](const QString& path, const QDateTime& time, const QString& text) {
        // Asked for again when a note is written, not when the view opens: by then the recorder
        // may be off or writing another file.
        const Recorder& recorder = m_setup.recorder();
        if (recorder.status() != Recorder::Status::Off && path == recorder.path())
            return m_setup.addNote(time, text, systemUserName());
        // The recorder is not writing this file, so the note goes straight into it.
        return RunView::writeNoteToFile(path, time, text);
    });
}

void MainWindow::addNote()
{
    // Taken before the prompt opens, so the note carries the time of the click and not the time
    // when the typing was done.
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<QString> text = m_prompts.noteText(this, now);
    if (!text)
        return;
    if (const QString problem = m_setup.addNote(now, *text, systemUserName()); !problem.isEmpty())
        m_prompts.warning(this, tr("The note was not added: %1").arg(problem));
}

void MainWindow::showState(Station::State state)
{
    showStatus();
    // Waiting for the device counts as connected here, so the same button ends the wait;
    // toggleConnection() goes by the same test.
    m_connectButton->setText(state == Station::State::Idle ? tr("Connect") : tr("Disconnect"));
    m_pauseButton->setText(state == Station::State::Paused ? tr("Go") : tr("Stop"));
    // Enabled exactly while the port is open.
    m_pauseButton->setEnabled(state == Station::State::Sampling || state == Station::State::Paused);
}

void MainWindow::pageChanged()
{
    // The ALL page has no table of its own to save. saveResult() tests the page once more by its
    // index.
    m_saveButton->setEnabled(m_pages->currentWidget() != m_overviewPage);
}

void MainWindow::clearReadout()
{
    m_readout->clearReadout();
    // Emptied before showReadoutAlarm(), which then shows the normal state and not the alarm of
    // the last channel read.
    m_readoutChannel.reset();
    showReadoutAlarm();
}

// Sets `seconds` only when it returns true. Otherwise the user has already been told why, and the
// field is back at 1 and has the focus, so callers just return.
bool MainWindow::readInterval(std::int32_t& seconds)
{
    const auto value = parseWholeNumber(m_interval->text().toStdString());
    if (value && *value <= LongestIntervalSeconds) {
        seconds = *value;
        return true;
    }
    // A value that was read but is above the limit gets the first text, a field that does not read
    // as a whole number the second.
    m_prompts.warning(
        this, value ? tr("Interval value must be at most %1 seconds.").arg(LongestIntervalSeconds)
                    : tr("Interval value must be an integer."));
    m_interval->setText(u"1"_s);
    m_interval->setFocus();
    return false;
}

void MainWindow::warnPortUnusable()
{
    m_prompts.warning(this, tr("Please set the ComPort and Re-plug the USB Cable."));
}

// Shows the settings dialog and applies each part that changed. Parts left as they were are not
// applied again, so a changed port, say, does not restart the publishing or the web server.
void MainWindow::showPortSetup()
{
    const auto chosen = m_prompts.portSetup(
        this,
        {station().portSettings(), m_publishFields, m_httpFields,
         m_setup.http() ? m_setup.http()->url() : QString(), station().samplingMode()},
        [this](QWidget* dialog) { guarded([this, dialog] { showAlarmSettings(dialog); }); });
    if (!chosen)
        return;
    choosePublishing(chosen->publish);
    chooseHttp(chosen->http);
    if (chosen->sampling != station().samplingMode()) {
        station().setSamplingMode(chosen->sampling);
        SettingsStore().setSampling(chosen->sampling);
    }
    if (chosen->port == station().portSettings())
        return;
    // Stored before the port is tried, so the choice is kept even when the port turns out
    // unusable.
    SettingsStore().setReconnect(chosen->port.reconnect);
    if (!station().applyPortSettings(chosen->port))
        warnPortUnusable();
}

// Connects when idle, else disconnects. The interval is read first in both directions, so one that
// does not read leaves the connection as it is.
void MainWindow::toggleConnection()
{
    std::int32_t seconds = 0;
    if (!readInterval(seconds))
        return;
    station().setInterval(std::chrono::seconds(seconds));
    // Sampling, paused and waiting all end here.
    if (station().state() != Station::State::Idle) {
        station().disconnectPort();
        return;
    }
    if (station().connectPort())
        return;
    // After a failed connect the user gets the warning first and then the dialog where another
    // port can be chosen.
    warnPortUnusable();
    showPortSetup(); // the port is closed: nothing is reopened
}

// Works as startPublishing() does: given fields or remembered ones, and an empty text when nothing
// is wrong. The fields are kept even when the start fails, so the dialog shows them again.
QString MainWindow::startHttp(const std::optional<HttpFields>& given)
{
    m_setup.startHttp(std::nullopt);
    m_httpFields = given ? *given : SettingsStore().http();
    QString problem;
    // Either step can fail: `problem` comes from reading the fields or, when they read, from the
    // start itself.
    if (const auto settings = httpSettingsFrom(m_httpFields, &problem))
        problem = m_setup.startHttp(settings);
    return problem;
}

void MainWindow::chooseHttp(const HttpFields& fields)
{
    // The dialog has no host names: those given on the command line stay.
    HttpFields chosen = fields;
    // Copied before the comparison; otherwise host names from the command line would make
    // unchanged fields look different, and the server would restart with each OK.
    chosen.hostNames = m_httpFields.hostNames;
    if (chosen == m_httpFields)
        return;
    SettingsStore().setHttp(chosen);
    const QString problem = startHttp(chosen);
    if (!problem.isEmpty())
        m_prompts.warning(this, tr("Web server off: ") + problem);
}

void MainWindow::choosePublishing(const MqttFields& fields)
{
    // Compared with the fields last tried, whether they worked or not, so OK with the same fields
    // does not try again.
    if (fields == m_publishFields)
        return;
    SettingsStore().setPublishing(fields);
    const QString problem = startPublishing(fields);
    if (!problem.isEmpty())
        m_prompts.warning(this, tr("Publishing off: ") + problem);
}

void MainWindow::setInterval()
{
    std::int32_t seconds = 0;
    if (!readInterval(seconds))
        return;
    // With the port closed the field is only checked: toggleConnection() reads it again when it
    // connects.
    if (!station().isPortOpen())
        return;
    station().setInterval(std::chrono::seconds(seconds));
    // "Set" therefore also ends a pause.
    station().resume();
}

void MainWindow::togglePause()
{
    switch (station().state()) {
    case Station::State::Sampling:
        station().pause();
        break;
    case Station::State::Paused:
        // Paused does not by itself prove that the port is open, so it is asked before sampling
        // goes on.
        if (station().isPortOpen())
            station().resume();
        else
            m_prompts.warning(this, tr("Please connect the ComPort."));
        break;
    // showState() disables the button in these two states, so there is nothing to switch.
    case Station::State::Idle:
    case Station::State::Waiting:
        break;
    }
}

// Saves the table of the channel whose page is open, as CSV or as a result file, depending on the
// filter chosen. A cancelled dialog gives an empty name and ends it without a message.
void MainWindow::saveResult()
{
    const int channel = m_pages->currentIndex(); // page n shows channel n
    if (!isChannel(channel))
        return; // nothing is saved from the ALL page
    bool csv = false;
    QString name = m_prompts.saveFileName(this, &csv);
    if (name.isEmpty())
        return;
    // The CSV filter names what is saved: a name without a suffix gets its
    // suffix. The dialog asked about replacing the name typed, not this one.
    if (csv && QFileInfo(name).suffix().isEmpty()) {
        // "oven" becomes "oven.csv", while "oven.txt" keeps its suffix and skips the second
        // question.
        name += u".csv"_s;
        if (QFileInfo::exists(name) &&
            !m_prompts.question(this, tr("%1 already exists.\nDo you want to replace it?")
                                          .arg(QFileInfo(name).fileName())))
            return;
    }
    const HistoryTable& table = *m_live.history().table(channel);
    QString why;
    // Failures are thrown and not shown here: guarded(), which runs this handler, puts them in the
    // error box and adds the full stop, as in "Stream write error."
    switch (csv ? writeCsvFile(name, table, channel, &why) : writeResultFile(name, table, &why)) {
    case SaveStatus::Saved:
        return;
    case SaveStatus::CannotCreate:
        throw Error(tr("Cannot create file ") + name);
    case SaveStatus::WriteError:
        throw Error(tr("Stream write error"));
    case SaveStatus::IsRecording: // "<name> is a Kelvara recording: it is not replaced"
        throw Error(why);
    }
}

void MainWindow::onDeviceLost()
{
    // The station is idle and the port closed already; everything
    // received and recorded stays.
    m_prompts.warning(this, tr("USB has been ejected."));
}

} // namespace kelvara

namespace kelvara {

// The station's setup holds the alarms, as it does for the logger: the
// window shows them and acknowledges and shelves through them.
AlarmMonitor& MainWindow::alarms()
{
    return m_setup.alarms();
}

// Makes the alerts and the alarm list, then applies the remembered settings, which need both. Runs
// after buildPages(), because applying them writes to every channel's tab.
void MainWindow::attachAlarms()
{

    m_alarmAlerts = new AlarmAlerts(alarms(), this);
    m_alarmList = new AlarmList(alarms(), this);
    // Gives the list a window of its own although the main window is its parent, which still
    // deletes it.
    m_alarmList->setWindowFlag(Qt::Window);
    m_alarmList->setWindowTitle(tr("Alarms \u2014 Kelvara"));
    m_alarmList->resize(780, 380);
    // Connected before the settings are applied below, so that a transition they cause would be
    // shown too.
    connect(&alarms(), &AlarmMonitor::transitioned, this,
            [this](const AlarmTransition& t) { guarded([this, &t] { takeAlarmTransition(t); }); });
    connect(m_alarmList, &AlarmList::settingsRequested, this,
            [this] { guarded([this] { showAlarmSettings(m_alarmList); }); });
    onSignal(m_alarmButton, &QPushButton::clicked, &MainWindow::showAlarms);

    QString problem;
    const AlarmSettings remembered = SettingsStore().alarms(&problem);
    if (!problem.isEmpty())
        m_prompts.warning(this, tr("The remembered alarm settings cannot be used: ") + problem);
    applyAlarmSettings(remembered);
}

// A refused configuration gives a warning but does not end the method: the sound is still set, and
// the tabs and list are drawn from what the monitor now holds.
void MainWindow::applyAlarmSettings(const AlarmSettings& settings)
{
    if (const QString problem = m_setup.applyAlarmConfig(settings.config); !problem.isEmpty())
        m_prompts.warning(this, tr("The alarm settings cannot be used: ") + problem);
    m_alarmAlerts->setSound(settings.sound);
    for (int n = 1; n <= ChannelCount; ++n)
        showAlarmState(n);
    m_alarmList->refresh();
}

void MainWindow::showAlarms()
{
    m_alarmList->show();
    // show() does nothing for a list already open behind other windows; these two calls bring it
    // forward and give it the keyboard.
    m_alarmList->raise();
    m_alarmList->activateWindow();
}

void MainWindow::showAlarmSettings(QWidget* parent)
{
    // The dialog opens over the window it was asked from, the alarm list or the port dialog, and
    // over the main window when there is none.
    const auto chosen = m_prompts.alarmSettings(parent ? parent : this,
                                                {alarms().config(), m_alarmAlerts->sound()});
    if (!chosen)
        return;
    SettingsStore().setAlarms(*chosen);
    applyAlarmSettings(*chosen);
}

void MainWindow::showChannelSettings()
{
    const auto chosen = m_prompts.channelSettings(this, m_setup.channelConfig());
    // Stored only once they have been applied, so settings that are refused do not come back at
    // the next start.
    if (!chosen || !applyChannelSettings(*chosen))
        return;
    SettingsStore().setChannels(*chosen);
}

// Returns false after a warning when the configuration is refused, and then leaves charts and tabs
// as they were. The constructor uses it for the remembered settings, the dialog for new ones.
bool MainWindow::applyChannelSettings(const ChannelConfig& config)
{
    if (const QString problem = m_setup.applyChannelConfig(config); !problem.isEmpty()) {
        m_prompts.warning(this, tr("The channel settings cannot be used: ") + problem);
        return false;
    }
    for (int n = 1; n <= ChannelCount; ++n) {
        const QString& colour = config.channel(n).colour;
        // An empty colour goes to the charts as an invalid QColor, which tells them that none was
        // chosen.
        const QColor lab = colour.isEmpty() ? QColor() : QColor::fromString(colour);
        m_overviewCharts[channelIndex(n)]->setColour(lab);
        m_channelPages[channelIndex(n)]->chart()->setColour(lab);
        // The tab's tip holds the channel's name and due date, which may both have changed, and so
        // may the overdue line that showStatus() writes below.
        showAlarmState(n);
    }
    showStatus();
    return true;
}

void MainWindow::takeAlarmTransition(const AlarmTransition& transition)
{
    showAlarmState(transition.channel);
    // A new alarm brings the list up, without taking the keyboard from
    // whatever has it.
    if (transition.state == AlarmState::ActiveUnacknowledged && !m_alarmList->isVisible()) {
        // Must be set before show() to have an effect, and is taken back afterwards so that
        // showAlarms() can still open the list with the keyboard.
        m_alarmList->setAttribute(Qt::WA_ShowWithoutActivating);
        m_alarmList->show();
        m_alarmList->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
}

// Draws the channel's tab, with its title, tip and colour, and then the alarm button, which stands
// for all channels. With no active alarm the same steps put the plain look back. The readout
// follows when it shows this channel.
void MainWindow::showAlarmState(int channel)
{
    if (!isChannel(channel))
        return;
    const QList<AlarmStatus> active = alarms().activeAlarms();
    // The most severe and newest of the channel's alarms comes first.
    const auto first = std::find_if(active.begin(), active.end(), [channel](const AlarmStatus& a) {
        return a.channel == channel;
    });
    const int tab = m_pages->indexOf(m_channelPages[channelIndex(channel)]);
    QString title = tr("Channel %1").arg(channel);
    QString tip;
    QColor colour;
    if (first != active.end()) {
        if (const QString mark = alarmMark(first->kind, first->state); !mark.isEmpty())
            title += u' ' + mark;
        tip = alarmDescription(first->kind, first->state);
        // darker(170) divides the brightness by 1.7, so 255 becomes 150.
        colour = alarmStateColor(first->state).darker(170);
    }
    m_pages->setTabText(tab, title);
    // The channel's name and certificate before its alarm.
    const ChannelSettings& settings = m_setup.channelConfig().channel(channel);
    QStringList tips;
    if (!settings.name.isEmpty())
        tips << settings.name;
    if (settings.calibration.isOverdue(QDate::currentDate()))
        tips << tr("Calibration past its due date %1")
                    .arg(settings.calibration.due.toString(Qt::ISODate));
    if (!tip.isEmpty())
        tips << tip;
    m_pages->setTabToolTip(tab, tips.join(u'\n'));
    // Without an alarm `colour` is invalid, which makes the tab bar use its normal text colour
    // again.
    m_pages->tabBar()->setTabTextColor(tab, colour);
    // An empty m_readoutChannel equals no channel, so a cleared readout is left alone.
    if (m_readoutChannel == channel)
        showReadoutAlarm();

    // The button names the worst state of all.
    const bool waiting = std::any_of(active.begin(), active.end(), [](const AlarmStatus& a) {
        return a.state == AlarmState::ActiveUnacknowledged ||
               a.state == AlarmState::ClearedUnacknowledged;
    });
    m_alarmButton->setText(waiting ? tr("Alarms!") : tr("Alarms"));
    // Starts from the panel's palette and not the button's own, so the colour of an earlier alarm
    // is gone once no alarm is active.
    QPalette palette = m_panel->palette();
    if (!active.isEmpty()) {
        // With something waiting, the button takes the colour of an active unacknowledged alarm,
        // even when the waiting ones have cleared; otherwise it takes that of the first in the
        // list.
        palette.setColor(
            QPalette::Button,
            alarmStateColor(waiting ? AlarmState::ActiveUnacknowledged : active.first().state));
        palette.setColor(QPalette::ButtonText, Qt::black);
    }
    m_alarmButton->setPalette(palette);
    m_alarmButton->setToolTip(active.isEmpty()
                                  ? tr("The alarm list")
                                  : tr("The alarm list: %n active", nullptr, int(active.size())));
}

// Works from m_readoutChannel and the active alarms at the time of the call, so it has to run
// after a change to either. A cleared readout or an invalid channel shows the normal state with no
// text.
void MainWindow::showReadoutAlarm()
{
    if (!m_readoutChannel || !isChannel(*m_readoutChannel)) {
        m_readout->showAlarm(AlarmState::Normal, {});
        return;
    }
    const int channel = *m_readoutChannel;
    const QList<AlarmStatus> active = alarms().activeAlarms();
    // Takes the first match, as the tab does, so the readout and the tab show the same alarm.
    const auto first = std::find_if(active.begin(), active.end(), [channel](const AlarmStatus& a) {
        return a.channel == channel;
    });
    if (first == active.end())
        m_readout->showAlarm(AlarmState::Normal, {});
    else
        m_readout->showAlarm(first->state, tr("Channel %1 \u2014 %2")
                                               .arg(channel)
                                               .arg(alarmDescription(first->kind, first->state)));
}

} // namespace kelvara
