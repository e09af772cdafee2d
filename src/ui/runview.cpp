/*
 * Lays out the widgets around one chart and keeps them in step with it: the chart's signals fill
 * the time edits, labels and channel boxes, and the buttons call back into the chart. Statistics
 * and reports go as jobs through m_toWorker to m_thread, where Worker's reader does the reading;
 * the outcome comes back through m_fromWorker, so that the jobs themselves touch no widget. Both
 * kinds of job share that one reader and the one thread. The thread starts in the constructor and
 * is ended in the destructor, before the members its jobs use are destroyed.
 */
#include "ui/runview.h"

#include "core/handoffqueue.h"
#include "core/username.h"
#include "device/units.h"
#include "recording/channelnames.h"
#include "recording/recording.h"
#include "recording/runreader.h"
#include "report/runreport.h"
#include "ui/prompts.h"
#include "ui/runchart.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

const QString DateTimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;

QDateTimeEdit* makeTimeEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QDateTimeEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(DateTimeFormat);
    edit->setCalendarPopup(true);
    return edit;
}

} // namespace

// The statistics' reader: made, used and deleted on the worker's thread.
struct RunView::Worker
{
    // Null until the first job needs it, and again after a failed open.
    std::unique_ptr<RunReader> reader;
    QString path;

    // The reader of `file`, taking in what was written since.
    RunReader* readerOf(const QString& file, QString* error)
    {
        // A reader is kept from job to job while the path stays the same, so that a new range in
        // the same recording costs a refresh() and not another open(). Another path replaces it.
        if (!reader || path != file) {
            reader = std::make_unique<RunReader>();
            path = file;
            if (reader->open(file) != RecordingFile::OpenResult::Opened) {
                *error = reader->error();
                // The error text is taken before this, as the reader that holds it goes here. With
                // no reader left, the next job for the same file opens it afresh instead of
                // refreshing one that never opened.
                reader.reset();
                path.clear();
                return nullptr;
            }
        } else {
            reader->refresh();
        }
        return reader.get();
    }
};

// The order matters towards the end: the queues and the worker exist before the thread starts, and
// the chart's signals are connected after everything their handlers use has been made.
RunView::RunView(QWidget* parent)
    : QWidget(parent), m_noteWriter(&RunView::writeNoteToFile),
      m_notePrompt([](QWidget* parent, const QDateTime& time) {
          return DialogPrompts().noteText(parent, time);
      })
{
    setObjectName(u"runView"_s);
    setWindowTitle(tr("Run view"));
    resize(1200, 700);
    m_chart = new RunChart(this);

    auto* channels = new QHBoxLayout;
    channels->setSpacing(6);
    for (int n = 1; n <= ChannelCount; ++n) {
        auto* box = new QCheckBox(QString::number(n), this);
        box->setObjectName(u"showChannel%1"_s.arg(n));
        box->setChecked(true);
        // The number takes the channel's colour, so that the boxes serve as the chart's legend.
        // open() sets the colours again, as a recording can bring its own.
        QPalette pal = box->palette();
        pal.setColor(QPalette::WindowText, channelColour(n));
        box->setPalette(pal);
        connect(box, &QCheckBox::toggled, this,
                [this, n](bool on) { m_chart->setChannelShown(n, on); });
        m_channelBoxes[channelIndex(n)] = box;
        channels->addWidget(box);
    }
    channels->addStretch(1);

    auto* openButton = new QPushButton(tr("Open..."), this);
    openButton->setObjectName(u"openRecordingButton"_s);
    connect(openButton, &QPushButton::clicked, this, &RunView::chooseRecording);
    auto* all = new QPushButton(tr("All"), this);
    all->setObjectName(u"showAllButton"_s);
    all->setToolTip(tr("The whole recording (Home)"));
    connect(all, &QPushButton::clicked, m_chart, &RunChart::showAll);
    m_fromEdit = makeTimeEdit(this, u"rangeFrom"_s);
    m_toEdit = makeTimeEdit(this, u"rangeTo"_s);
    m_applyButton = new QPushButton(tr("Apply"), this);
    m_applyButton->setObjectName(u"applyRangeButton"_s);
    connect(m_applyButton, &QPushButton::clicked, this, &RunView::applyTypedRange);
    auto* csv = new QPushButton(tr("Export CSV..."), this);
    csv->setObjectName(u"exportCsvButton"_s);
    csv->setToolTip(tr("The samples of the range shown, as kelvara-export writes them"));
    connect(csv, &QPushButton::clicked, this, &RunView::chooseCsvFile);
    auto* png = new QPushButton(tr("Save PNG..."), this);
    png->setObjectName(u"savePngButton"_s);
    connect(png, &QPushButton::clicked, this, &RunView::choosePngFile);
    m_compareButton = new QPushButton(tr("Compare..."), this);
    m_compareButton->setObjectName(u"compareButton"_s);
    m_compareButton->setToolTip(
        tr("Another recording drawn dashed over this one, both from their start"));
    connect(m_compareButton, &QPushButton::clicked, this, &RunView::chooseComparison);
    // Enabled once an overlay has opened, see overlayOpened below, and disabled again when it is
    // closed.
    m_uncompareButton = new QPushButton(tr("No comparison"), this);
    m_uncompareButton->setObjectName(u"uncompareButton"_s);
    m_uncompareButton->setEnabled(false);
    connect(m_uncompareButton, &QPushButton::clicked, this, [this] {
        m_chart->closeOverlay();
        m_uncompareButton->setEnabled(false);
    });
    // A second connection on purpose: Qt calls slots in the order they were connected, so the
    // chart has already taken the new state when showStatistics() asks it channelShown(). The rows
    // come from the statistics kept; nothing is read again.
    for (QCheckBox* box : m_channelBoxes)
        connect(box, &QCheckBox::toggled, this, [this] {
            if (m_statistics)
                showStatistics(*m_statistics);
        });
    auto* report = new QPushButton(tr("Report..."), this);
    report->setObjectName(u"reportButton"_s);
    report->setToolTip(tr("A PDF report of the range shown: the chart, the statistics and the "
                          "alarms"));
    connect(report, &QPushButton::clicked, this, &RunView::chooseReportFile);
    auto* help = new QLabel(tr("Keys and mouse"), this);
    help->setToolTip(RunChart::helpText());
    help->setObjectName(u"runViewHelp"_s);

    auto* range = new QHBoxLayout;
    range->addWidget(openButton);
    range->addWidget(all);
    range->addWidget(new QLabel(tr("From"), this));
    range->addWidget(m_fromEdit);
    range->addWidget(new QLabel(tr("to"), this));
    range->addWidget(m_toEdit);
    range->addWidget(m_applyButton);
    range->addStretch(1);
    range->addWidget(m_compareButton);
    range->addWidget(m_uncompareButton);
    range->addWidget(csv);
    range->addWidget(png);
    range->addWidget(report);
    range->addWidget(help);

    m_readout = new QLabel(this);
    m_readout->setObjectName(u"runViewReadout"_s);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message = new QLabel(this);
    m_message->setObjectName(u"runViewMessage"_s);
    m_message->setWordWrap(true);
    m_message->hide();
    // Stays while the recording is shown: other messages come and go.
    m_damage = new QLabel(this);
    m_damage->setObjectName(u"runViewDamage"_s);
    m_damage->setWordWrap(true);
    m_damage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = m_damage->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    m_damage->setPalette(warning);
    m_damage->hide();

    // The statistics of the range shown, a line per channel shown.
    m_statisticsTable = new QTableWidget(0, 9, this);
    m_statisticsTable->setObjectName(u"runViewStatistics"_s);
    m_statisticsTable->setHorizontalHeaderLabels(
        {tr("Channel"), tr("Samples"), tr("Minimum"), tr("Maximum"), tr("Mean"), tr("Std. dev."),
         tr("MKT"), tr("Alarms raised"), tr("Above / below limits")});
    m_statisticsTable->setToolTip(
        tr("The range shown. Mean, standard deviation and mean kinetic temperature (MKT, "
           "83.144 kJ/mol) are weighted by the time each sample stands for; the limits are "
           "those the recording's alarms name."));
    m_statisticsTable->verticalHeader()->hide();
    m_statisticsTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_statisticsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_statisticsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_statisticsTable->horizontalHeader()->setStretchLastSection(true);
    m_statisticsTable->setMaximumHeight(160);
    // Every start() begins the 250 ms anew, so a drag or zoom asks once, when it has come to rest:
    // changes at 0, 100 and 200 ms give a single request at about 450 ms.
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setSingleShot(true);
    m_statisticsTimer->setInterval(250);
    connect(m_statisticsTimer, &QTimer::timeout, this, &RunView::requestStatistics);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(channels);
    layout->addLayout(range);
    layout->addWidget(m_damage);
    layout->addWidget(m_message);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_readout);
    layout->addWidget(m_statisticsTable);

    // m_fromWorker stays on the thread that makes the view, so what is posted to it may touch
    // widgets. m_toWorker is moved to m_thread so that its jobs run there, and it has no parent,
    // since Qt does not move an object that has one.
    m_fromWorker = std::make_unique<HandoffQueue>();
    m_worker = std::make_unique<Worker>();
    m_toWorker = std::make_unique<HandoffQueue>();
    m_toWorker->moveToThread(&m_thread);
    m_thread.setObjectName(u"run statistics"_s);
    m_thread.start();

    connect(m_chart, &RunChart::rangeChanged, this, &RunView::showRange);
    // The overload without arguments is chosen explicitly: QTimer::start also exists with an
    // interval, and the 250 ms set above are to stay.
    connect(m_chart, &RunChart::rangeChanged, m_statisticsTimer, qOverload<>(&QTimer::start));
    connect(m_chart, &RunChart::extentChanged, m_statisticsTimer, qOverload<>(&QTimer::start));
    connect(m_chart, &RunChart::readoutChanged, m_readout, &QLabel::setText);
    connect(m_chart, &RunChart::extentChanged, this, &RunView::showUnits);
    connect(m_chart, &RunChart::damaged, this, [this](const QString& why) {
        m_damage->setText(
            tr("The recording is damaged: %1. What the chart shows of it may be incomplete or "
               "wrong; kelvara-export refuses it.")
                .arg(why));
        m_damage->show();
    });
    // An empty error means the recording opened. The label is then hidden, which also clears away
    // a message about an earlier file, and the chart gets the focus so that its keys work at once.
    connect(m_chart, &RunChart::opened, this, [this](const QString& error) {
        m_message->setVisible(!error.isEmpty());
        m_message->setText(error);
        if (error.isEmpty())
            m_chart->setFocus();
        Q_EMIT opened(error);
    });
    connect(m_chart, &RunChart::overlayOpened, this, [this](const QString& error) {
        m_message->setVisible(!error.isEmpty());
        m_message->setText(error);
        m_uncompareButton->setEnabled(error.isEmpty());
    });
    // The result of exportCsv() arrives here, not at its call: that function returns nothing and
    // shows nothing itself.
    connect(m_chart, &RunChart::exported, this, [this](const QString& file, const QString& error) {
        m_message->setVisible(true);
        m_message->setText(error.isEmpty() ? tr("Saved %1").arg(file) : error);
    });
    connect(m_chart, &RunChart::addNoteRequested, this, &RunView::askForNote);
}

// quit() takes effect once the job in progress has returned, so closing the window during a report
// waits for that report. The jobs hold plain pointers to this view and its worker; wait() must
// therefore come before the members are destroyed.
RunView::~RunView()
{
    // The reader closes on the worker's thread; nothing it posts runs after.
    m_toWorker->close([w = m_worker.get()] { w->reader.reset(); });
    m_thread.quit();
    m_thread.wait();
}

// What belongs to the recording shown before is cleared first: the damage label before the chart
// can signal damage in the new file, and the names so that a file that does not open shows none of
// the old ones.
void RunView::open(const QString& path)
{
    setWindowTitle(tr("Run view: %1").arg(QFileInfo(path).fileName()));
    m_damage->hide();
    m_damage->clear();
    // The names the channels had last, from the recording's few audit
    // events: a look at its header, not a check of its pages.
    m_names = {};
    std::array<QString, ChannelCount> colours;
    RecordingFile file;
    // A failure is passed over here, leaving names and colours empty. The chart opens the file for
    // itself below, and its opened() signal brings the error to the window.
    if (file.open(path, true, RecordingFile::Check::Header) == RecordingFile::OpenResult::Opened) {
        const ChannelConfig latest = ChannelNames::of(file).latest();
        for (int n = 1; n <= ChannelCount; ++n) {
            m_names[channelIndex(n)] = latest.channel(n).name;
            colours[channelIndex(n)] = latest.channel(n).colour;
        }
    }
    m_chart->setChannelNames(m_names);
    m_chart->setChannelColours(colours);
    // After setChannelColours(), because the chart is asked which colour it really uses for the
    // channel; the box and the curve then agree even where the recording names no colour.
    for (int n = 1; n <= ChannelCount; ++n) {
        QPalette pal = m_channelBoxes[channelIndex(n)]->palette();
        pal.setColor(QPalette::WindowText, m_chart->colourOf(n));
        m_channelBoxes[channelIndex(n)]->setPalette(pal);
    }
    // Puts the new names into the tooltips now. The units and sample counts are still what the
    // chart has before its open(); extentChanged calls showUnits() again when they change.
    showUnits();
    m_chart->open(path);
}

// Static and without a view, so it can serve as the default NoteWriter. What is written is the
// text as noteText() returns it, not as typed; a text it turns down leaves the file untouched and
// its reason is returned.
QString RunView::writeNoteToFile(const QString& path, const QDateTime& time, const QString& text)
{
    QString problem;
    const std::optional<QString> note = noteText(text, &problem);
    if (!note)
        return problem;
    return addEventToRecording(path, noteEvent(time, *note, systemUserName()));
}

// The recording is the one the chart shows at the time of the call, not the one shown when the
// note was asked for. The window's message gets a lead-in, while the caller gets the bare reason.
// After a success the chart reads its notes again, as the writer went past it to the file.
QString RunView::addNote(qint64 timeMs, const QString& text)
{
    const QString path = m_chart->path();
    QString problem = path.isEmpty()
                          ? tr("No recording is shown.")
                          : m_noteWriter(path, QDateTime::fromMSecsSinceEpoch(timeMs), text);
    if (!problem.isEmpty()) {
        m_message->setVisible(true);
        m_message->setText(tr("The note was not added: %1").arg(problem));
        return problem;
    }
    m_message->hide();
    m_chart->reloadNotes();
    return {};
}

void RunView::askForNote(qint64 timeMs)
{
    // Cancelling gives no value and ends it here; an empty text is a value and goes on to the note
    // writer. The result of addNote() can be dropped because it shows a failure itself.
    if (const auto text = m_notePrompt(this, QDateTime::fromMSecsSinceEpoch(timeMs)))
        addNote(timeMs, *text);
}

// The view deletes itself when closed, so a caller must not use the pointer after that without
// watching for it, for instance with a QPointer. The window flag makes it a window of its own even
// with a parent, and is set before show() because changing it hides a visible widget.
RunView* RunView::showRecording(const QString& path, QWidget* parent)
{
    auto* view = new RunView(parent);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    if (!path.isEmpty())
        view->open(path);
    view->show();
    return view;
}

// The two edits are judged separately: while the user types the start, the end still follows the
// chart.
void RunView::showRange(qint64 fromMs, qint64 toMs)
{
    // Not under the user's typing (the range grows with a recording).
    if (!m_fromEdit->hasFocus())
        m_fromEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs));
    if (!m_toEdit->hasFocus())
        m_toEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
}

// Equal times are refused as well: 10:00:00 to 10:00:00 leaves the chart's range as it is and
// shows the message. A later valid range hides that message again.
void RunView::applyTypedRange()
{
    const qint64 from = m_fromEdit->dateTime().toMSecsSinceEpoch();
    const qint64 to = m_toEdit->dateTime().toMSecsSinceEpoch();
    if (to <= from) {
        m_message->setVisible(true);
        m_message->setText(tr("The end of the range is not after its start."));
        return;
    }
    m_message->hide();
    m_chart->setRange(from, to);
}

// Channel 3 without a unit reads "3", otherwise "3" and the unit's symbol. The tooltip has the
// name, if there is one, on a line above "Channel 3: 120 samples". Runs for each change of the
// chart's extent, so the counts follow a growing recording.
void RunView::showUnits()
{
    for (int n = 1; n <= ChannelCount; ++n) {
        const size_t i = channelIndex(n);
        const QString unit = unitSymbol(m_chart->extent().units[i]);
        m_channelBoxes[i]->setText(unit.isEmpty() ? QString::number(n)
                                                  : u"%1 %2"_s.arg(n).arg(unit));
        const QString samples =
            tr("Channel %1: %2 samples").arg(n).arg(m_chart->extent().samples[i]);
        m_channelBoxes[i]->setToolTip(m_names[i].isEmpty() ? samples
                                                           : m_names[i] + u'\n' + samples);
    }
}

void RunView::exportCsv(const QString& file)
{
    m_chart->exportCsv(file);
}

// Unlike the CSV export, this is done when the call returns, so the message can be set from the
// result directly.
bool RunView::savePng(const QString& file)
{
    const bool saved = m_chart->savePng(file);
    m_message->setVisible(true);
    m_message->setText(saved ? tr("Saved %1").arg(file) : tr("Cannot write %1").arg(file));
    return saved;
}

void RunView::compareWith(const QString& path)
{
    m_chart->openOverlay(path);
}

// As in the other choosers, a cancelled dialog gives an empty name and nothing happens. The work
// is left to a public method that takes the file, so it can be done without a dialog.
void RunView::chooseCsvFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Export the range shown"), {}, tr("CSV (*.csv)"));
    if (!file.isEmpty())
        exportCsv(file);
}

void RunView::choosePngFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Save the chart"), {}, tr("PNG image (*.png)"));
    if (!file.isEmpty())
        savePng(file);
}

void RunView::chooseRecording()
{
    // Starts in the folder of the recording shown, or in the default folder while the chart has
    // none.
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Open a recording"),
        m_chart->path().isEmpty() ? defaultRecordingFolder() : QFileInfo(m_chart->path()).path(),
        tr("Kelvara recordings (*.kelvara);;All files (*)"));
    if (!file.isEmpty())
        open(file);
}

void RunView::chooseComparison()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Compare with a recording"), QFileInfo(m_chart->path()).path(),
        tr("Kelvara recordings (*.kelvara);;All files (*)"));
    if (!file.isEmpty())
        compareWith(file);
}

// The end is kept at least one millisecond after the start, so that no request is empty: a chart
// standing at 5000 to 5000 asks for 5000 to 5001.
StatisticsRequest RunView::shownRange() const
{
    StatisticsRequest request;
    request.fromMs = m_chart->rangeStart();
    request.toMs = std::max(m_chart->rangeEnd(), request.fromMs + 1);
    return request;
}

void RunView::requestStatistics()
{
    if (!m_chart->isOpen())
        return;
    // Numbers the request; a job is current while its number is still the latest. With requests 4
    // and 5 waiting, job 4 finds 5 in the counter and returns without reading.
    const int wanted = ++*m_wanted;
    // The path and the range are copied here, on the view's thread, so that the job never asks the
    // chart. The counter is shared by pointer because both threads use it.
    m_toWorker->post([this, w = m_worker.get(), path = m_chart->path(), request = shownRange(),
                      wanted, latest = m_wanted] {
        if (*latest != wanted)
            return; // another range is asked for already
        QString error;
        std::optional<RunStatistics> statistics;
        if (RunReader* reader = w->readerOf(path, &error))
            statistics = runStatistics(*reader, request, &error);
        if (!statistics)
            return;
        // Checked a second time on the view's thread: the range may have moved on while the
        // statistics were worked out, and an outdated result must not replace what a newer request
        // will show.
        m_fromWorker->post([this, statistics = *statistics, wanted, latest] {
            if (*latest == wanted)
                showStatistics(statistics);
        });
    });
}

void RunView::showStatistics(const RunStatistics& statistics)
{
    // Channels that are not shown are kept here too, so that ticking a box can bring back a row
    // without a new reading. When called from a box, the argument is this very value, assigned to
    // itself.
    m_statistics = statistics;
    // The C locale gives a decimal point and no group separators whatever the user's language:
    // 1234.5 becomes "1234.50".
    const QLocale c = QLocale::c();
    const auto number = [&c](double value) { return c.toString(value, 'f', 2); };
    const auto at = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(u"yyyy-MM-dd HH:mm:ss"_s);
    };
    m_statisticsTable->setRowCount(0);
    for (const ChannelStatistics& s : statistics.channels) {
        if (s.count == 0 || !m_chart->channelShown(s.channel))
            continue;
        const int row = m_statisticsTable->rowCount();
        m_statisticsTable->insertRow(row);
        const QString unit = unitSymbol(s.unit);
        QStringList limits;
        // Milliseconds become minutes with one decimal: 90,000 ms at or above a limit and 30,000
        // ms below it read "1.5 / 0.5 min".
        for (const LimitTime& l : s.limits)
            limits.append(tr("%1 %2: %3 / %4 min")
                              .arg(alarmKindText(l.kind), number(l.limit))
                              .arg(c.toString(double(l.atOrAboveMs) / 60'000.0, 'f', 1),
                                   c.toString(double(l.belowMs) / 60'000.0, 'f', 1)));
        // The order must match the nine headers set in the constructor; a cell added here needs a
        // column there.
        const QStringList cells = {
            tr("%1 %2").arg(s.channel).arg(unit),
            QString::number(s.count),
            tr("%1 at %2").arg(number(s.min), at(s.minMs)),
            tr("%1 at %2").arg(number(s.max), at(s.maxMs)),
            number(s.mean),
            number(s.standardDeviation),
            s.meanKinetic ? number(*s.meanKinetic) : tr("none"),
            QString::number(s.activations),
            limits.join(u"; "_s),
        };
        for (int column = 0; column < int(cells.size()); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 0)
                item->setForeground(m_chart->colourOf(s.channel));
            m_statisticsTable->setItem(row, column, item);
        }
    }
    // Also sent when a channel box is toggled, as that fills the table again without new
    // statistics.
    Q_EMIT statisticsShown();
}

// With no recording open, reportWritten() is sent before this returns; otherwise it comes later,
// from the worker's answer. The range and channels are fixed at the call, so zooming or ticking
// boxes meanwhile does not change the report. Unlike statistics, a report has no number to be
// outdated by: a second one does not cancel the first.
void RunView::writeReport(const QString& file)
{
    if (!m_chart->isOpen()) {
        Q_EMIT reportWritten(file, tr("No recording is open."));
        return;
    }
    ReportRequest request;
    request.range = shownRange();
    for (int n = 1; n <= ChannelCount; ++n)
        request.channels[channelIndex(n)] = m_chart->channelShown(n);
    m_message->setVisible(true);
    m_message->setText(tr("Writing the report..."));
    m_toWorker->post([this, w = m_worker.get(), path = m_chart->path(), request, file] {
        QString error;
        if (RunReader* reader = w->readerOf(path, &error))
            writeRunReport(*reader, QFileInfo(path).fileName(), request, file, &error);
        // Posted on failure too, so that the caller hears of each report. The error text alone
        // decides: it stays empty if the reader was there and writeRunReport() set none.
        m_fromWorker->post([this, file, error] {
            m_message->setVisible(true);
            m_message->setText(error.isEmpty() ? tr("Saved %1").arg(file) : error);
            Q_EMIT reportWritten(file, error);
        });
    });
}

void RunView::chooseReportFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Report of the range shown"), {}, tr("PDF (*.pdf)"));
    if (!file.isEmpty())
        writeReport(file);
}

} // namespace kelvara
