// A chart of a whole recording: every channel's temperature over date and
// time, exact at every zoom (each pixel column draws the true minimum and
// maximum of the samples under it). The file is read by a worker on its own
// thread; a frame draws the last envelopes it delivered, shifted and scaled to
// the range shown now, and never waits for the file.
#pragma once

#include "core/channels.h"
#include "device/units.h"
#include "recording/runreader.h"
#include "report/runreport.h"

#include <QColor>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QTimer;

namespace kelvara {

class HandoffQueue;

// What the worker read for one range: the envelope of each channel asked
// for, or its samples when there are few enough to draw them one by one.
struct RunChartData
{
    qint64 startMs = 0;  // of the first column, in the time of the recording shown
    qint64 columnMs = 1; // the width of a column
    int columns = 0;
    std::array<std::vector<EnvelopeColumn>, ChannelCount> envelopes{};
    std::array<std::vector<ChartPoint>, ChannelCount> points{}; // times shifted as startMs
    std::array<bool, ChannelCount> hasPoints{};                 // draw points, not the envelope
    std::array<bool, ChannelCount> channels{};                  // which channels were read
    // The unit each channel's values are in: the recording's newest.
    std::array<std::optional<Unit>, ChannelCount> units{};
    qint64 shiftMs = 0; // added to the file's times to place them on the chart

    qint64 endMs() const { return startMs + columnMs * columns; }
    // The columns from `tail.startMs` on replaced by those of `tail`, read
    // later for the same columns and channels (a recording that grew).
    bool append(RunChartData tail);
};

class RunChart : public QWidget
{
    Q_OBJECT
public:
    explicit RunChart(QWidget* parent = nullptr);
    ~RunChart() override;

    // Opens a recording on the worker; opened() tells how it went (an empty
    // error: it shows the whole recording).
    void open(const QString& path);
    QString path() const { return m_path; }
    bool isOpen() const { return m_open; }
    // Another recording drawn dashed over this one, its start at this one's
    // start; overlayOpened() tells how it went.
    void openOverlay(const QString& path);
    void closeOverlay();
    QString overlayPath() const { return m_overlayPath; }

    const RunReader::Extent& extent() const { return m_extent; }
    // The moments the thermometer was lost, each with the next moment it was
    // found (or the largest time when it was not found again).
    const std::vector<std::pair<qint64, qint64>>& gaps() const { return m_gaps; }
    // The alarms' transitions, marked at the top edge at their time in their
    // channel's colour: a filled triangle pointing down where an alarm was
    // raised, an outlined one pointing up where it cleared, a short tick for
    // the others (acknowledged, shelved...).
    const std::vector<AlarmMark>& alarmMarks() const { return m_alarmMarks; }
    enum class MarkShape
    {
        Raised,
        Cleared,
        Tick,
    };
    static MarkShape markShape(const AlarmMark& mark);

    // The notes of the recording, by time, drawn as a dashed line across
    // the plot with their text at its foot; read again with the recording
    // as it grows, and when asked (reloadNotes()).
    struct NoteMark
    {
        qint64 utcMs = 0;
        QString text;
        QString by;
    };
    const std::vector<NoteMark>& noteMarks() const { return m_notes; }
    void reloadNotes();
    // The chart's menu (a right click in the plot): "Add note..." at the
    // time clicked.
    QMenu* contextMenu() const { return m_menu; }

    void setChannelShown(int channel, bool shown);
    // The channels' names the legend gives beside their numbers (empty:
    // none).
    void setChannelNames(const std::array<QString, ChannelCount>& names);
    // The colours the lab chose ("#rrggbb"; empty: the program's own).
    void setChannelColours(const std::array<QString, ChannelCount>& colours);
    // A channel's colour: the lab's, else channelColour().
    QColor colourOf(int channel) const;
    bool channelShown(int channel) const { return m_shown[channelIndex(channel)]; }

    // The time range shown, in ms since 1970 UTC.
    qint64 rangeStart() const;
    qint64 rangeEnd() const;
    void setRange(qint64 fromMs, qint64 toMs);
    void showAll();
    // Zooms by `factor` (below 1: in) about the point `anchor` of the width
    // (0 left edge, 1 right edge).
    void zoom(double factor, double anchor = 0.5);
    // Moves the range by `fraction` of its width (positive: later).
    void pan(double fraction);

    // Two cursors, set with clicks or keys: a time and a temperature each.
    struct Cursor
    {
        qint64 timeMs = 0;
        double temperature = 0;
    };
    std::optional<Cursor> timeCursor(int which) const { return m_cursors.at(size_t(which)); }
    void setCursorAt(int which, const QPoint& position);
    void clearCursors();
    // The crosshair's and cursors' reading, for a line of text.
    QString readout() const;

    // How often the recording is looked at for new samples, while shown;
    // 0: never.
    void setRefreshInterval(int ms);

    // Where the recording is damaged, in SQLite's words: found by reading
    // the file through once the whole view is drawn, or by a read of the
    // chart's own; empty while nothing was found. integrityChecked() tells
    // whether that reading is done.
    QString damage() const { return m_damage; }
    bool integrityChecked() const { return m_integrityChecked; }

    // Where things are drawn, for whoever checks the pixels.
    QRect plotRect() const;
    double xOf(qint64 ms) const;
    double yOf(double temperature) const;
    qint64 timeAt(double x) const;
    double temperatureAt(double y) const;
    // The temperatures the plot's height shows.
    double valueMin() const { return m_valueMin; }
    double valueMax() const { return m_valueMax; }
    // Whether the data drawn matches what is shown (nothing is being read).
    bool settled() const;
    const RunChartData& data() const { return m_data; }

    // Writes the samples of the range shown as kelvara-export writes them
    // (all channels); exported() tells how it went.
    void exportCsv(const QString& file);
    // The chart as shown, as a PNG file.
    bool savePng(const QString& file);

    // The keys, mouse actions and what they do, for a tooltip.
    static QString helpText();

Q_SIGNALS:
    void opened(const QString& error);
    void overlayOpened(const QString& error);
    void rangeChanged(qint64 fromMs, qint64 toMs);
    void extentChanged();
    void dataArrived();
    void readoutChanged(const QString& text);
    void exported(const QString& file, const QString& error);
    // The recording turned out damaged (see damage()).
    void damaged(const QString& why);
    // The recording was read through for damage (integrityChecked()).
    void integrityCheckDone();
    // New notes were read (noteMarks()).
    void notesChanged();
    // "Add note..." was chosen at this time.
    void addNoteRequested(qint64 timeMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Worker;
    // What the worker is asked to read.
    struct Request
    {
        qint64 fromMs = 0;
        qint64 toMs = 0;
        qint64 columnMs = 1;
        qint64 bucketMs = 1;
        std::array<bool, ChannelCount> channels{};
        std::array<std::optional<Unit>, ChannelCount> units{};
        // Only the columns from `fromMs` on of what was read before, which
        // the recording grew into: the channels drawn one by one so
        // (`points`) are read so again, at most `mostPoints` of them.
        bool tail = false;
        std::array<bool, ChannelCount> points{};
        int mostPoints = 0;
    };

    void applyRange(double from, double to);
    // Asks the worker for the range shown when what it delivered last does not
    // cover it at the resolution wanted.
    void requestData();
    Request wantedRequest() const;
    bool covers(const RunChartData& data, const Request& wanted) const;
    void takeData(RunChartData data, bool overlay);
    void takeExtent(const RunReader::Extent& extent,
                    const std::vector<std::pair<qint64, QString>>& events,
                    std::vector<AlarmMark> alarms);
    // The extent alone: the moments and alarms are as they were.
    void takeExtent(const RunReader::Extent& extent);
    void refreshFile();
    // Whether the range of values shown changed.
    bool updateValueRange();
    void updateReadout();
    // What the worker met reading the file: a damaged page.
    void takeDamage(const QString& why);
    // Reads the file through for damage, beside the worker, once.
    void checkIntegrity();
    // Asks for a repaint of what the data from `fromMs` on covers.
    void updateFrom(qint64 fromMs);

    // Where the axes' ticks fall, and their steps.
    struct Ticks
    {
        std::vector<double> values;
        double valueStep = 1;
        double magnitude = 0; // of the largest value shown
        std::vector<qint64> times;
        qint64 timeStep = 1;
        int labelWidth = 0;
    };
    Ticks axisTicks(const QRect& plot) const;
    void drawGrid(QPainter& painter, const QRect& plot, const Ticks& ticks) const;
    // The frame and the labels that fall within `dirty`.
    void drawAxes(QPainter& painter, const QRect& plot, const QRect& dirty,
                  const Ticks& ticks) const;
    // The data whose columns fall within `dirty` (the part of the plot being
    // painted), into the plot's layer (`painter` paints on it, translated to
    // this widget's coordinates).
    void drawData(QPainter& painter, const QRect& plot, const QRect& dirty,
                  const RunChartData& data, bool overlay);
    void drawLegend(QPainter& painter, const QRect& plot) const;
    void drawCursors(QPainter& painter, const QRect& plot) const;
    void drawAlarmMarks(QPainter& painter, const QRect& plot) const;
    void drawNoteMarks(QPainter& painter, const QRect& plot) const;
    // Whether the thermometer was lost between these times.
    bool lostBetween(qint64 fromMs, qint64 toMs, bool overlay) const;

    QThread m_thread;
    std::shared_ptr<HandoffQueue> m_toWorker;
    std::unique_ptr<HandoffQueue> m_fromWorker;
    std::unique_ptr<Worker> m_worker; // used on m_thread only

    QString m_path;
    QString m_overlayPath;
    bool m_open = false;
    int m_generation = 0; // of the file opened
    RunReader::Extent m_extent;
    std::vector<std::pair<qint64, qint64>> m_gaps;
    std::vector<qint64> m_lostTimes;
    std::vector<AlarmMark> m_alarmMarks; // by time
    std::vector<NoteMark> m_notes;       // by time
    qint64 m_lastNoteId = 0;             // of the newest note read
    bool m_notesOut = false;             // a read of the notes is under way
    bool m_notesAgain = false;           // and another is asked for
    QMenu* m_menu = nullptr;
    qint64 m_menuTimeMs = 0; // where the menu was opened
    std::vector<qint64> m_overlayLostTimes;
    qint64 m_overlayShiftMs = 0;
    std::array<bool, ChannelCount> m_shown{};
    std::array<QString, ChannelCount> m_names;
    std::array<QColor, ChannelCount> m_colours;

    double m_from = 0; // the range shown, ms since 1970 UTC
    double m_to = 1;
    double m_valueMin = 0;
    double m_valueMax = 1;
    RunChartData m_data;
    RunChartData m_overlayData;
    bool m_overlayOpen = false;
    int m_requestsOut = 0; // requests the worker has not answered yet
    bool m_requestAgain = false;
    bool m_grew = false; // the recording grew since the last request
    std::size_t m_eventCount = 0;
    std::optional<Request> m_lastRequest;
    QTimer* m_refreshTimer = nullptr;
    bool m_refreshOut = false;
    // The reading through for damage: its thread, and what asks it to stop.
    std::unique_ptr<QThread> m_integrityThread;
    std::shared_ptr<std::atomic<bool>> m_stopIntegrity;
    bool m_integrityStarted = false;
    bool m_integrityChecked = false;
    QString m_damage;

    std::optional<QPoint> m_pointer; // the crosshair
    std::optional<QPoint> m_dragFrom;
    double m_dragStartFrom = 0;
    bool m_dragged = false;
    std::array<std::optional<Cursor>, 2> m_cursors{};
    QImage m_layer; // the plot, drawn anew in the part painted
};

} // namespace kelvara
