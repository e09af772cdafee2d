// The run view: a window showing a whole recording as one chart, with the
// channels to show, a time range typed as dates and times, the crosshair's
// and cursors' readings, the statistics of the range shown, exports of it
// (CSV, a PDF report) and another recording overlaid for comparison.
#pragma once

#include "core/channels.h"
#include "recording/runstatistics.h"

#include <QDateTime>
#include <QThread>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kelvara {

class HandoffQueue;
class RunChart;

class RunView : public QWidget
{
    Q_OBJECT
public:
    explicit RunView(QWidget* parent = nullptr);
    ~RunView() override;

    // Opens a recording; a file that is not one is said in the window (and
    // by opened()), and so is one that turns out damaged while it is shown.
    void open(const QString& path);
    RunChart* chart() const { return m_chart; }

    // What the buttons do, with the file chosen by the caller.
    void exportCsv(const QString& file);
    bool savePng(const QString& file);
    void compareWith(const QString& path);
    // A PDF report of the range shown (the channels shown); reportWritten()
    // tells how it went.
    void writeReport(const QString& file);

    // The statistics of the range shown, once worked out (statisticsShown()
    // says when they are in the panel).
    const std::optional<RunStatistics>& statistics() const { return m_statistics; }

    // Opens a run view of `path` (none: the user opens one) as a window of
    // its own, deleted when closed.
    static RunView* showRecording(const QString& path, QWidget* parent = nullptr);

    // Adds a note at `timeMs` to the recording shown (the chart's "Add
    // note..."), through the note writer; empty when done, else why not
    // (also said in the window).
    QString addNote(qint64 timeMs, const QString& text);
    // Where notes go: the recording at `path`, at `time`; returns why not,
    // empty when done. By default into the file itself, named with the
    // system's name of the user (addEventToRecording()): a window that
    // records the file hands its notes to its recorder instead.
    using NoteWriter =
        std::function<QString(const QString& path, const QDateTime& time, const QString& text)>;
    void setNoteWriter(NoteWriter writer) { m_noteWriter = std::move(writer); }
    static QString writeNoteToFile(const QString& path, const QDateTime& time, const QString& text);
    // Asks for a note's text at a time; nothing when cancelled. A dialog by
    // default.
    using NotePrompt = std::function<std::optional<QString>(QWidget*, const QDateTime&)>;
    void setNotePrompt(NotePrompt prompt) { m_notePrompt = std::move(prompt); }

Q_SIGNALS:
    void opened(const QString& error);
    void statisticsShown();
    void reportWritten(const QString& file, const QString& error);

private:
    void showRange(qint64 fromMs, qint64 toMs);
    void applyTypedRange();
    void showUnits();
    void chooseCsvFile();
    void choosePngFile();
    void chooseRecording();
    void chooseComparison();
    void askForNote(qint64 timeMs);
    void chooseReportFile();
    // Works out the statistics of the range shown, on the statistics' thread.
    void requestStatistics();
    void showStatistics(const RunStatistics& statistics);
    StatisticsRequest shownRange() const;

    RunChart* m_chart = nullptr;
    std::array<QCheckBox*, ChannelCount> m_channelBoxes{};
    // The names the channels had at the end of the recording shown.
    std::array<QString, ChannelCount> m_names;
    QDateTimeEdit* m_fromEdit = nullptr;
    QDateTimeEdit* m_toEdit = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_compareButton = nullptr;
    QPushButton* m_uncompareButton = nullptr;
    QLabel* m_readout = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_damage = nullptr; // the recording is damaged
    NoteWriter m_noteWriter;
    NotePrompt m_notePrompt;
    QTableWidget* m_statisticsTable = nullptr;
    QTimer* m_statisticsTimer = nullptr; // a range settles before it is read
    std::optional<RunStatistics> m_statistics;

    // The statistics and reports are read on a thread of their own, by a
    // reader of their own, so that the chart never waits for them.
    struct Worker;
    QThread m_thread;
    std::unique_ptr<HandoffQueue> m_toWorker;
    std::unique_ptr<HandoffQueue> m_fromWorker;
    std::unique_ptr<Worker> m_worker; // used on m_thread only
    // The last range asked for: one asked for before it is skipped.
    std::shared_ptr<std::atomic<int>> m_wanted = std::make_shared<std::atomic<int>>(0);
};

} // namespace kelvara
