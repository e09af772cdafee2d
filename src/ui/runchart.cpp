/*
 * Draws its data from a recording file that may still be growing, without reading the file on the
 * window's thread. Work goes to a worker thread through m_toWorker, and the answers return through
 * m_fromWorker, where the widget's members are changed. Each change of range ends in
 * requestData(), which reads only when the data at hand does not cover the view, and has one read
 * under way at a time. open() raises m_generation, and answers about the file carry the number
 * they were asked under, so late ones for an earlier file are dropped. Once the view is settled, a
 * separate thread checks the file for damage.
 */
#include "ui/runchart.h"

#include "core/handoffqueue.h"
#include "device/units.h"
#include "export/atomicsave.h"
#include "export/csvfile.h"
#include "recording/channelnames.h"
#include "recording/integritycheck.h"
#include "recording/recording.h"
#include "ui/runchartscale.h"

#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kelvara {

using namespace runchart;

namespace {

// The least width of the range shown: a few samples at the fastest rate.
constexpr double MinimumSpanMs = 2000;
// Read beyond each side of the range shown, in widths of it: a pan draws
// from what is there until the new envelopes arrive.
constexpr double ReadAround = 1.0;

// The columns the chart reads for a pixel of `msPerPixel`: one to four of
// the coarsest summary buckets within a pixel, so that a column is about a
// pixel and each is read from as few buckets as can be (a quarter of those
// RunReader::alignedColumnMs() takes, whose columns are 4 to 16 buckets).
// Below the finest width, the samples themselves.
RunReader::Alignment columnsOf(qint64 msPerPixel)
{
    // A bucket of 1 ms stands for reading the samples themselves; Worker::read() takes it as the
    // sign to try drawing them one by one.
    if (msPerPixel < SummaryBucketMs[0])
        return {std::max<qint64>(msPerPixel, 1), 1};
    std::size_t level = 0;
    while (level + 1 < SummaryBucketMs.size() && SummaryBucketMs[level + 1] <= msPerPixel)
        ++level;
    // The width is rounded to the nearest whole number of buckets, at least one. With a bucket of
    // 1000 ms and 2600 ms per pixel, (2600 + 500) / 1000 gives 3, so columns are 3000 ms wide.
    const qint64 w = SummaryBucketMs[level];
    return {std::max<qint64>(1, (msPerPixel + w / 2) / w) * w, w};
}

// The sign is taken off first, so that the divisions work on a positive number. For example,
// -90061500 gives "-1 d 01:01:01.500"; days and milliseconds appear only when they are not zero.
QString durationText(qint64 ms)
{
    const char* sign = ms < 0 ? "-" : "";
    ms = std::abs(ms);
    const qint64 s = ms / 1000;
    QString text = QString::fromLatin1(sign);
    if (s >= 86400)
        text += u"%1 d "_s.arg(s / 86400);
    text += u"%1:%2:%3"_s.arg((s / 3600) % 24, 2, 10, QChar(u'0'))
                .arg((s / 60) % 60, 2, 10, QChar(u'0'))
                .arg(s % 60, 2, 10, QChar(u'0'));
    if (ms % 1000 != 0)
        text += u"."_s + u"%1"_s.arg(ms % 1000, 3, 10, QChar(u'0'));
    return text;
}

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
}

} // namespace

// The worker's readers: made, used and deleted on its thread.
struct RunChart::Worker
{
    std::unique_ptr<RunReader> reader = std::make_unique<RunReader>();
    std::unique_ptr<RunReader> overlay;
    qint64 overlayShiftMs = 0;

    // Reads one file for one request, on the worker's thread. The request is in chart time;
    // shiftMs is what must be added to the file's own times to get there, 0 for the main
    // recording. A result without columns means that a tail could not be drawn as before and a
    // whole read is needed.
    static RunChartData read(RunReader& reader, const Request& request, qint64 shiftMs)
    {
        // Every channel from one read of the file.
        const RunReader::Snapshot snapshot(reader);
        RunChartData data;
        data.columnMs = request.columnMs;
        data.shiftMs = shiftMs;
        data.units = request.units;
        // The columns in the file's own time, its start aligned as the
        // summaries have it.
        qint64 from = request.fromMs - shiftMs;
        // Aligning in file time keeps column edges on bucket edges even for a shifted overlay.
        // With a shift of 300, buckets of 1000 and a start of 5000, the file time 4700 goes down
        // to 4000, and the columns start at 4300 in chart time.
        from = floorDiv(from, request.bucketMs) * request.bucketMs;
        data.startMs = from + shiftMs;
        // Rounded up, so that the last column reaches the end asked for: 2500 ms in columns of
        // 1000 make 3.
        data.columns = int((request.toMs - data.startMs + request.columnMs - 1) / request.columnMs);
        data.channels = request.channels;
        const qint64 to = from + request.columnMs * data.columns;
        for (int n = 1; n <= ChannelCount; ++n) {
            const size_t i = channelIndex(n);
            if (!request.channels[i])
                continue;
            // A channel without samples: nothing to look for in the range.
            if (reader.extent().samples[i] == 0) {
                // An empty channel still gets the form the others would have, points or blank
                // columns. append() compares these flags and joins the columns, so both must fit
                // what is already held.
                data.hasPoints[i] = request.tail ? request.points[i] : request.bucketMs == 1;
                if (!data.hasPoints[i])
                    data.envelopes[i].assign(std::size_t(data.columns), EnvelopeColumn{});
                continue;
            }
            // Each channel in the unit the chart shows it in, the overlaid
            // recording's too.
            const std::optional<Unit> unit = request.units[i];
            // Few samples in the range: drawn one by one, joined. The tail
            // of such a channel so again, as long as there are few.
            if (request.tail ? request.points[i] : request.bucketMs == 1) {
                // A whole read allows one sample for two columns; a tail brings the number still
                // left to it. One more than that is asked for, so that "too many" is known without
                // fetching the rest: with 1000 columns, 501 samples returned mean an envelope
                // instead.
                const int most = request.tail ? request.mostPoints : data.columns / 2;
                auto points = reader.points(n, from, to, most + 1, unit);
                if (int(points.size()) <= most) {
                    for (ChartPoint& p : points)
                        p.utcMs += shiftMs;
                    data.points[i] = std::move(points);
                    data.hasPoints[i] = true;
                    continue;
                }
                if (request.tail)
                    return {}; // too many now: read again whole
            }
            data.envelopes[i] = reader.envelope(n, from, request.columnMs, data.columns, unit);
        }
        return data;
    }
};

// Joins a freshly read tail to the data held, replacing everything from the tail's start on. All
// conditions are checked before anything is changed, so a refusal leaves the data as it was. The
// tail must lie on the same column grid, begin no later than the present end, and have the same
// channels, units and drawing form.
bool RunChartData::append(RunChartData tail)
{
    if (columns == 0 || tail.columnMs != columnMs || tail.startMs < startMs ||
        tail.startMs > endMs() || (tail.startMs - startMs) % columnMs != 0 ||
        tail.channels != channels || tail.units != units || tail.hasPoints != hasPoints)
        return false;
    // The columns before the tail stay. Of 10 columns, a tail that starts at the last one keeps 9;
    // if it has 4 of its own, the result is 13.
    const auto kept = std::size_t((tail.startMs - startMs) / columnMs);
    for (std::size_t i = 0; i < std::size_t(ChannelCount); ++i) {
        if (!channels[i])
            continue;
        if (hasPoints[i]) {
            auto& p = points[i];
            // The points are in order of time, so a binary search finds the first one that the
            // tail replaces. Without the erase, samples of the column read again would appear
            // twice.
            p.erase(std::lower_bound(p.begin(), p.end(), tail.startMs,
                                     [](const ChartPoint& a, qint64 t) { return a.utcMs < t; }),
                    p.end());
            p.insert(p.end(), tail.points[i].begin(), tail.points[i].end());
            continue;
        }
        auto& e = envelopes[i];
        e.resize(kept);
        e.insert(e.end(), tail.envelopes[i].begin(), tail.envelopes[i].end());
    }
    columns = int(kept) + tail.columns;
    return true;
}

RunChart::RunChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"runChart"_s);
    // Moves are then reported with no button pressed too, which the readout under the pointer
    // depends on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so the paint code must cover every pixel
    // it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    setToolTip(helpText());
    m_shown.fill(true);
    m_fromWorker = std::make_unique<HandoffQueue>();
    m_worker = std::make_unique<Worker>();
    m_toWorker = std::make_shared<HandoffQueue>();
    // What is posted to this queue runs on m_thread. m_fromWorker stays on the window's thread, so
    // what is posted to that one may touch the widget.
    m_toWorker->moveToThread(&m_thread);
    m_thread.setObjectName(u"run chart"_s);
    m_thread.start();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, &RunChart::refreshFile);
}

// The order matters: both threads use this object and m_fromWorker, so they must have ended before
// the members go. The check is stopped first, then the queue is closed, then the worker's thread
// is ended and waited for.
RunChart::~RunChart()
{
    if (m_integrityThread) {
        *m_stopIntegrity = true;
        m_integrityThread->wait();
    }
    // The readers close on the worker's thread; nothing it posts runs after.
    m_toWorker->close([w = m_worker.get()] {
        w->overlay.reset();
        w->reader.reset();
    });
    m_thread.quit();
    m_thread.wait();
}

QString RunChart::helpText()
{
    return tr("Wheel: zoom about the pointer. Drag: move in time. Double click or Home: the whole "
              "recording.\nLeft/Right: move a tenth (Shift: half). +/- or Up/Down: zoom in/out.\n"
              "Click: cursor A. Right click: cursor B there, and a menu with \"Add note...\" "
              "for that time. The A and B keys set the cursors at the pointer; Escape clears "
              "them.");
}

// Forgets the file before at once and opens the new one on the worker's thread. Until the answer
// is in, m_open is false and requests, refreshes and checks do nothing. The result is told by
// opened(), with an empty text for success.
void RunChart::open(const QString& path)
{
    m_path = path;
    m_open = false;
    m_data = {};
    m_notes.clear();
    m_lastNoteId = 0;
    m_lastRequest.reset();
    // The check holds a pointer to this chart and works on the old path. The wait lasts until it
    // sees the flag.
    if (m_integrityThread) {
        *m_stopIntegrity = true;
        m_integrityThread->wait();
        m_integrityThread.reset();
    }
    m_integrityStarted = false;
    m_integrityChecked = false;
    m_damage.clear();
    ++m_generation; // what the worker still sends of the file before is dropped
    m_toWorker->post([this, w = m_worker.get(), path, generation = m_generation] {
        w->reader = std::make_unique<RunReader>();
        const auto result = w->reader->open(path);
        const QString error = result == RecordingFile::OpenResult::Opened
                                  ? QString()
                                  : describeOpenResult(result, path, w->reader->error());
        // Everything the window needs is copied out here, because the reader itself may be used on
        // the worker's thread only.
        RunReader::Extent extent;
        std::vector<std::pair<qint64, QString>> events;
        std::vector<AlarmMark> alarms;
        if (error.isEmpty()) {
            extent = w->reader->extent();
            events = w->reader->events();
            alarms = w->reader->alarmMarks();
        }
        m_fromWorker->post([this, error, extent, events, alarms, generation,
                            damage = w->reader->damage()]() mutable {
            if (generation != m_generation)
                return; // another file was opened since
            if (!error.isEmpty()) {
                Q_EMIT opened(error);
                return;
            }
            // This must come before showAll(), whose request is ignored while the file does not
            // count as open. The extent is needed first as well, since showAll() takes its range
            // from it. Damage is told last, after opened().
            m_open = true;
            takeExtent(extent, events, std::move(alarms));
            reloadNotes();
            showAll();
            if (isVisible())
                m_refreshTimer->start();
            Q_EMIT opened({});
            takeDamage(damage);
        });
    });
}

// Damage may be found by the opening, a refresh, a read or the check. Only the first reason is
// kept and told, so damaged() comes at most once for each file opened.
void RunChart::takeDamage(const QString& why)
{
    if (why.isEmpty() || !m_damage.isEmpty())
        return;
    m_damage = why;
    Q_EMIT damaged(why);
}

// Runs at most once for each file opened. It is called again after each answer while the view is
// settled; m_integrityStarted turns the later calls away.
void RunChart::checkIntegrity()
{
    if (m_integrityStarted || !m_open)
        return;
    m_integrityStarted = true;
    // On a connection of its own, read as the worker reads the file, at the
    // lowest priority: the chart, the window and sampling come first.
    m_stopIntegrity = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own share of the stop flag, so the flag stays valid even after a later
    // check has replaced the member.
    m_integrityThread.reset(
        QThread::create([this, path = m_path, stop = m_stopIntegrity, generation = m_generation] {
            QString why;
            const IntegrityCheck::Verdict verdict = RunReader::checkIntegrity(
                path, [&stop] { return stop->load(); }, &why);
            // Whoever set the flag is waiting for this thread to end, and a verdict is no longer
            // wanted.
            if (*stop)
                return;
            m_fromWorker->post([this, verdict, why, generation] {
                if (generation != m_generation)
                    return;
                if (verdict == IntegrityCheck::Verdict::Damaged)
                    takeDamage(why.isEmpty() ? tr("unknown damage") : why);
                m_integrityChecked = true;
                Q_EMIT integrityCheckDone();
            });
        }));
    m_integrityThread->setObjectName(u"run chart check"_s);
    m_integrityThread->start(QThread::IdlePriority);
}

// Opens a second recording to be drawn over the first, moved in time so that both begin together.
// If it cannot be opened, an overlay already shown stays, since the worker's reader and the
// chart's members change only on success.
void RunChart::openOverlay(const QString& path)
{
    const qint64 start = m_extent.firstMs;
    m_toWorker->post([this, w = m_worker.get(), path, start] {
        auto reader = std::make_unique<RunReader>();
        const auto result = reader->open(path);
        QString error;
        qint64 shift = 0;
        std::vector<qint64> lost;
        if (result != RecordingFile::OpenResult::Opened) {
            error = describeOpenResult(result, path, reader->error());
        } else {
            // With the main recording starting at 10000 and the overlay at 4000, the shift is
            // 6000, and an overlay sample taken at 4500 is drawn at 10500.
            shift = start - reader->extent().firstMs;
            for (const auto& [ms, kind] : reader->events())
                if (kind == u"lost"_s)
                    lost.push_back(ms + shift);
            w->overlay = std::move(reader);
            w->overlayShiftMs = shift;
        }
        m_fromWorker->post([this, error, path, shift, lost] {
            if (error.isEmpty()) {
                m_overlayPath = path;
                m_overlayOpen = true;
                m_overlayShiftMs = shift;
                m_overlayLostTimes = lost;
                // With no overlay data held, the request below cannot count as covered, so both
                // files are read for the range shown.
                m_overlayData = {};
                m_lastRequest.reset();
                requestData();
            }
            Q_EMIT overlayOpened(error);
        });
    });
}

void RunChart::closeOverlay()
{
    m_overlayOpen = false;
    m_overlayPath.clear();
    m_overlayData = {};
    m_toWorker->post([w = m_worker.get()] { w->overlay.reset(); });
    update();
}

// For growth without new moments or alarms: the gaps and marks stay as they are.
void RunChart::takeExtent(const RunReader::Extent& extent)
{
    m_extent = extent;
    Q_EMIT extentChanged();
}

// Rebuilds the gaps from the whole list of moments. Each "lost" runs to the next "found" after it;
// one without a "found" is open and runs to the largest time. Lost at 100, found at 250 and lost
// again at 400 gives the gaps 100 to 250 and 400 without end.
void RunChart::takeExtent(const RunReader::Extent& extent,
                          const std::vector<std::pair<qint64, QString>>& events,
                          std::vector<AlarmMark> alarms)
{
    m_extent = extent;
    m_alarmMarks = std::move(alarms);
    m_eventCount = events.size();
    m_gaps.clear();
    m_lostTimes.clear();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].second != u"lost"_s)
            continue;
        qint64 found = std::numeric_limits<qint64>::max();
        for (size_t j = i + 1; j < events.size(); ++j)
            if (events[j].second == u"found"_s) {
                found = events[j].first;
                break;
            }
        m_gaps.emplace_back(events[i].first, found);
        m_lostTimes.push_back(events[i].first);
    }
    // lostBetween() searches this list by halves, which needs it in ascending order.
    std::sort(m_lostTimes.begin(), m_lostTimes.end());
    Q_EMIT extentChanged();
}

// Called by the timer. With one refresh out at a time, a slow read does not let further ones pile
// up behind it. The counts of moments and alarms go along, so that the lists are copied back only
// when they have changed.
void RunChart::refreshFile()
{
    if (!m_open || m_refreshOut)
        return;
    reloadNotes();
    m_refreshOut = true;
    m_toWorker->post([this, w = m_worker.get(), generation = m_generation,
                      eventCount = m_eventCount, alarmCount = m_alarmMarks.size()] {
        const bool grew = w->reader->refresh();
        RunReader::Extent extent;
        // The moments and alarms when there are new ones.
        std::optional<std::vector<std::pair<qint64, QString>>> events;
        std::optional<std::vector<AlarmMark>> alarms;
        if (grew) {
            extent = w->reader->extent();
            if (w->reader->events().size() != eventCount ||
                w->reader->alarmMarks().size() != alarmCount) {
                events = w->reader->events();
                alarms = w->reader->alarmMarks();
            }
        }
        m_fromWorker->post([this, grew, extent, events = std::move(events),
                            alarms = std::move(alarms), generation,
                            damage = w->reader->damage()]() mutable {
            // Cleared before the generation is compared: an answer for an earlier file must also
            // free the way for the next refresh.
            m_refreshOut = false;
            if (generation != m_generation)
                return;
            takeDamage(damage);
            if (!grew)
                return;
            const qint64 oldLast = m_extent.lastMs;
            const bool wasEmpty = m_extent.firstMs == 0 && m_extent.lastMs == 0;
            const bool marksChanged = events.has_value();
            if (marksChanged)
                takeExtent(extent, *events, std::move(*alarms));
            else
                takeExtent(extent);
            if (wasEmpty) {
                showAll();
                return;
            }
            // Set before the calls below, because requestData() uses it up when deciding whether a
            // tail is enough.
            m_grew = true;
            // Showing the newest samples: the range grows with the recording,
            // by a tenth more than it needs each time, so that until the
            // samples reach its end only their new columns are read and drawn.
            const double end = double(m_extent.lastMs) + 1;
            // Only a view that reached the newest sample follows the recording; one moved back to
            // older times stays put. With a view from 0 and a new end of 110000, the range is set
            // to end at 121000.
            if (m_to >= double(oldLast) && end > m_to)
                applyRange(m_from, end + (end - m_from) / 10);
            else
                requestData();
            if (marksChanged)
                update();
        });
    });
}

void RunChart::setRefreshInterval(int ms)
{
    m_refreshTimer->stop();
    if (ms <= 0)
        return;
    m_refreshTimer->setInterval(ms);
    if (m_open && isVisible())
        m_refreshTimer->start();
}

// A number outside the channels is ignored. Hiding a channel needs no new read, since covers()
// accepts data with more channels than wanted; showing one that was not read causes a read.
void RunChart::setChannelShown(int channel, bool shown)
{
    if (!isChannel(channel))
        return;
    m_shown[channelIndex(channel)] = shown;
    updateValueRange();
    requestData();
    update();
}

void RunChart::setChannelColours(const std::array<QString, ChannelCount>& colours)
{
    for (int n = 1; n <= ChannelCount; ++n) {
        const QString& colour = colours[channelIndex(n)];
        // An empty text, or one Qt cannot read as a colour, gives an invalid colour, for which
        // colourOf() falls back on the channel's standard one.
        m_colours[channelIndex(n)] = colour.isEmpty() ? QColor() : QColor::fromString(colour);
    }
    update();
}

QColor RunChart::colourOf(int channel) const
{
    if (isChannel(channel) && m_colours[channelIndex(channel)].isValid())
        return m_colours[channelIndex(channel)];
    return channelColour(channel);
}

void RunChart::setChannelNames(const std::array<QString, ChannelCount>& names)
{
    if (m_names == names)
        return;
    m_names = names;
    update();
}

// The range is kept in fractions of a millisecond and rounded only when handed out, so that
// rounding does not add up over many zooms and pans.
qint64 RunChart::rangeStart() const
{
    return qint64(std::llround(m_from));
}

qint64 RunChart::rangeEnd() const
{
    return qint64(std::llround(m_to));
}

void RunChart::setRange(qint64 fromMs, qint64 toMs)
{
    applyRange(double(fromMs), double(toMs));
}

void RunChart::showAll()
{
    const double first = double(m_extent.firstMs);
    double last = double(m_extent.lastMs) + 1;
    // The overlaid recording may run longer than this one.
    applyRange(first, std::max(last, first + MinimumSpanMs));
}

// The anchor is a fraction of the width, 0 at the left edge, and the time there keeps its place.
// Halving 0 to 1000 about 0.25 gives 125 to 625: the time 250 is still a quarter of the way in.
void RunChart::zoom(double factor, double anchor)
{
    const double at = m_from + (m_to - m_from) * anchor;
    applyRange(at - (at - m_from) * factor, at + (m_to - at) * factor);
}

void RunChart::pan(double fraction)
{
    const double by = (m_to - m_from) * fraction;
    applyRange(m_from + by, m_to + by);
}

// The one place where the range changes; zooming, panning, dragging and following all end here. A
// range that is reversed, not finite or too wide is ignored, and the one before stays.
void RunChart::applyRange(double from, double to)
{
    if (!(to > from) || !std::isfinite(from) || !std::isfinite(to))
        return;
    // A range that is too narrow is widened about its middle: 5000 to 5600 becomes 4300 to 6300.
    if (to - from < MinimumSpanMs) {
        const double mid = (from + to) / 2;
        from = mid - MinimumSpanMs / 2;
        to = mid + MinimumSpanMs / 2;
    }
    // A few hundred years at most: the times stay exact in a double.
    constexpr double MaximumSpanMs = 1e13;
    if (to - from > MaximumSpanMs)
        return;
    m_from = from;
    m_to = to;
    // The scale is first fitted to the data already held, so the chart can be redrawn at once; it
    // is fitted again when new data arrive.
    updateValueRange();
    requestData();
    updateReadout();
    update();
    Q_EMIT rangeChanged(rangeStart(), rangeEnd());
}

// Works out the read that suits the present view: columns of about a pixel, and the range with a
// margin on both sides. A view from 10000 to 20000 asks for 0 to 30000, cut to the recording's
// extent. With an overlay it is not cut, as that recording may run longer.
RunChart::Request RunChart::wantedRequest() const
{
    Request request;
    const double width = std::max(1, plotRect().width());
    const double msPerPixel = (m_to - m_from) / width;
    const auto alignment = columnsOf(std::max<qint64>(1, qint64(msPerPixel)));
    request.columnMs = std::max<qint64>(1, alignment.columnMs);
    request.bucketMs = std::max<qint64>(1, alignment.bucketMs);
    const double span = m_to - m_from;
    double lo = m_from - span * ReadAround;
    double hi = m_to + span * ReadAround;
    if (!m_overlayOpen) {
        lo = std::max(lo, double(m_extent.firstMs));
        hi = std::min(hi, double(m_extent.lastMs) + 1);
    }
    // A view wholly outside the recording would leave nothing between the two ends; one
    // millisecond keeps the request valid.
    if (hi <= lo)
        hi = lo + 1;
    // Starting at a multiple of the column width gives neighbouring views the same column edges,
    // so the envelope does not change shape while panning.
    request.fromMs = floorDiv(qint64(std::floor(lo)), request.columnMs) * request.columnMs;
    request.toMs = qint64(std::ceil(hi));
    for (size_t i = 0; i < ChannelCount; ++i)
        request.channels[i] = m_shown[i];
    request.units = m_extent.units;
    return request;
}

// Tells whether data held are enough to draw the view. Only the visible range is compared, not the
// margin of the request, so a pan within the margin reads nothing. The column width must be equal,
// which makes a zoom to another width read again.
bool RunChart::covers(const RunChartData& data, const Request& wanted) const
{
    if (data.columns == 0 || data.columnMs != wanted.columnMs || data.units != wanted.units)
        return false;
    for (size_t i = 0; i < ChannelCount; ++i)
        if (wanted.channels[i] && !data.channels[i])
            return false;
    double lo = m_from;
    double hi = m_to;
    if (!m_overlayOpen) {
        lo = std::max(lo, double(m_extent.firstMs));
        hi = std::min(hi, double(m_extent.lastMs) + 1);
    }
    return double(data.startMs) <= lo && double(data.endMs()) >= hi;
}

// True when the view shown is the one wanted: no answer is awaited, no further request is due, and
// both recordings cover the range.
bool RunChart::settled() const
{
    return m_open && m_requestsOut == 0 && !m_requestAgain && covers(m_data, wantedRequest()) &&
           (!m_overlayOpen || covers(m_overlayData, wantedRequest()));
}

// Reads what the view lacks. Calls made while a read is out only leave a note; the answer calls
// this method again, and the request is then worked out from the range of that moment. During a
// fast drag the ranges in between are therefore skipped. The chain ends when covers() is
// satisfied.
void RunChart::requestData()
{
    if (!m_open)
        return;
    if (m_requestsOut > 0) {
        m_requestAgain = true; // asked again once the answer is in
        return;
    }
    m_requestAgain = false;
    Request wanted = wantedRequest();
    if (covers(m_data, wanted) && (!m_overlayOpen || covers(m_overlayData, wanted)))
        return;
    // What was read reaches to the end of the range wanted but for the
    // samples the recording grew by: only its last column on is read again.
    const bool grew = std::exchange(m_grew, false);
    const RunChartData& had = m_data;
    if (grew && !m_overlayOpen && had.columns > 0 && had.columnMs == wanted.columnMs &&
        had.channels == wanted.channels && had.units == wanted.units &&
        double(had.startMs) <= std::max(m_from, double(m_extent.firstMs)) &&
        had.endMs() < wanted.toMs) {
        Request tail = wanted;
        tail.tail = true;
        // The last column held may have been only partly filled when it was read, so the tail
        // begins with it. With 10 columns of 1000 ms from 0, the tail starts at 9000.
        tail.fromMs = had.startMs + qint64(had.columns - 1) * had.columnMs;
        tail.points = had.hasPoints;
        // The channels drawn one by one stay so while they have at most one
        // sample for two columns, as a whole read would have them.
        const int columns =
            int((wanted.toMs - had.startMs + wanted.columnMs - 1) / wanted.columnMs);
        tail.mostPoints = columns / 2;
        for (std::size_t i = 0; i < std::size_t(ChannelCount); ++i) {
            // Only points before the tail count against the limit, because append() replaces the
            // later ones.
            if (had.hasPoints[i])
                tail.mostPoints -= int(
                    std::count_if(had.points[i].begin(), had.points[i].end(),
                                  [&tail](const ChartPoint& p) { return p.utcMs < tail.fromMs; }));
        }
        // At zero, a single sample in the tail is already too many and leads to a whole read.
        tail.mostPoints = std::max(tail.mostPoints, 0);
        wanted = tail;
    }
    ++m_requestsOut;
    m_lastRequest = wanted;
    // The plain pointer to the worker's readers stays valid, since the destructor waits for the
    // thread before the members go.
    m_toWorker->post([this, w = m_worker.get(), wanted, generation = m_generation] {
        RunChartData data = Worker::read(*w->reader, wanted, 0);
        std::optional<RunChartData> overlay;
        if (w->overlay)
            overlay = Worker::read(*w->overlay, wanted, w->overlayShiftMs);
        m_fromWorker->post([this, data = std::move(data), overlay = std::move(overlay), generation,
                            tail = wanted.tail, damage = w->reader->damage()]() mutable {
            // Counted down for late answers too; otherwise requestData() would wait for ever.
            --m_requestsOut;
            if (generation != m_generation)
                return requestData();
            takeDamage(damage);
            // Noted before the data are moved away, as the partial repaint needs it.
            const qint64 tailFrom = data.startMs;
            bool whole = true;
            if (tail) {
                // Too many samples now to draw one by one: read whole again.
                if (!m_data.append(std::move(data)))
                    m_data = {};
                whole = false;
            } else {
                takeData(std::move(data), false);
            }
            // The overlay may have been closed while the read was under way; its data are then
            // dropped.
            if (overlay && m_overlayOpen)
                takeData(std::move(*overlay), true);
            // A new scale moves every curve, so the whole chart is repainted. With the scale
            // unchanged, a tail needs only the strip from its first column on.
            const bool valuesMoved = updateValueRange();
            updateReadout();
            if (whole || valuesMoved || m_data.columns == 0)
                update();
            else
                updateFrom(tailFrom);
            Q_EMIT dataArrived();
            // Asks again in case the range moved meanwhile, or the tail was refused and m_data is
            // now empty, which leads to a whole read.
            requestData();
            // The whole view drawn: the file is read through for damage.
            if (settled())
                checkIntegrity();
        });
    });
}

// Repaints the plot's right-hand part only. Two pixels more are taken on the left for what the
// joining line may cover there.
void RunChart::updateFrom(qint64 fromMs)
{
    const QRect plot = plotRect();
    // From the column before, which the first new one is joined to.
    const int x = int(std::floor(xOf(fromMs - m_data.columnMs))) - 2;
    if (x > plot.right())
        return;
    update(QRect(QPoint(std::max(x, plot.left()), plot.top()), plot.bottomRight()));
}

void RunChart::takeData(RunChartData data, bool overlay)
{
    (overlay ? m_overlayData : m_data) = std::move(data);
}

// Fits the value scale to what is visible in the shown channels, the overlay's included, and tells
// whether it changed. A column cut by the edge of the view counts with its full least and greatest
// value.
bool RunChart::updateValueRange()
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const auto take = [&](const RunChartData& data) {
        if (data.columns == 0)
            return;
        const qint64 first =
            std::max<qint64>(0, floorDiv(qint64(m_from) - data.startMs, data.columnMs));
        // One past the column that holds the end of the range. With columns of 100 ms from 0, a
        // view from 250 to 620 takes columns 2 to 6.
        const qint64 last = std::min<qint64>(
            data.columns, floorDiv(qint64(m_to) - data.startMs, data.columnMs) + 1);
        for (size_t i = 0; i < ChannelCount; ++i) {
            if (!m_shown[i])
                continue;
            if (data.hasPoints[i]) {
                for (const ChartPoint& p : data.points[i])
                    if (double(p.utcMs) >= m_from && double(p.utcMs) <= m_to) {
                        lo = std::min(lo, p.value);
                        hi = std::max(hi, p.value);
                    }
                continue;
            }
            const auto& columns = data.envelopes[i];
            for (qint64 c = first; c < last && c < qint64(columns.size()); ++c)
                if (columns[size_t(c)].count > 0) {
                    lo = std::min(lo, columns[size_t(c)].min);
                    hi = std::max(hi, columns[size_t(c)].max);
                }
        }
    };
    take(m_data);
    if (m_overlayOpen)
        take(m_overlayData);
    // The limits start as plus and minus infinity, so they are still the wrong way round when no
    // value was taken.
    if (!(hi >= lo))
        return false; // nothing under the range: keep what was shown
    const auto [min, max] = paddedRange(lo, hi);
    const bool moved = min != m_valueMin || max != m_valueMax;
    m_valueMin = min;
    m_valueMax = max;
    return moved;
}

QRect RunChart::plotRect() const
{
    return rect().adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

double RunChart::xOf(qint64 ms) const
{
    const QRect plot = plotRect();
    return plot.left() + (double(ms) - m_from) * plot.width() / (m_to - m_from);
}

// The lowest value lies on the bottom pixel row and the highest on the top one. QRect::bottom() is
// the last row inside, hence height - 1: with rows 10 to 210, the height is 201 and the scale
// spans 200.
double RunChart::yOf(double temperature) const
{
    const QRect plot = plotRect();
    return plot.bottom() -
           fractionOf(temperature, m_valueMin, m_valueMax) * std::max(1, plot.height() - 1);
}

// The reverse of xOf(), to the nearest millisecond; both must be changed together.
qint64 RunChart::timeAt(double x) const
{
    const QRect plot = plotRect();
    return qint64(std::llround(m_from + (x - plot.left()) * (m_to - m_from) / plot.width()));
}

double RunChart::temperatureAt(double y) const
{
    const QRect plot = plotRect();
    const double f = (plot.bottom() - y) / std::max(1, plot.height() - 1);
    // In halves: the span shown may be beyond a double.
    return std::clamp(2 * (m_valueMin / 2 + f * (m_valueMax / 2 - m_valueMin / 2)), -MostValue,
                      MostValue);
}

// The start counts and the end does not, so a loss at the exact time of the later sample is not
// between the two.
bool RunChart::lostBetween(qint64 fromMs, qint64 toMs, bool overlay) const
{
    const auto& lost = overlay ? m_overlayLostTimes : m_lostTimes;
    const auto it = std::lower_bound(lost.begin(), lost.end(), fromMs);
    return it != lost.end() && *it < toMs;
}

// Builds the text from up to three parts: the pointer's line, the cursors set, and the difference
// when both are. With the pointer outside the plot, its line is left out.
QString RunChart::readout() const
{
    QStringList parts;
    if (m_pointer && plotRect().contains(*m_pointer)) {
        const qint64 t = timeAt(m_pointer->x());
        QString line = timeText(t) + u"  "_s + number(temperatureAt(m_pointer->y()), 2) + u" |"_s;
        // What each channel shows under the pointer.
        for (int n = 1; n <= ChannelCount; ++n) {
            const size_t i = channelIndex(n);
            // A channel just switched on may not be in the data yet; it joins the line when its
            // read has arrived.
            if (!m_shown[i] || !m_data.channels[i])
                continue;
            const QString unit = unitSymbol(m_extent.units[i]);
            if (m_data.hasPoints[i]) {
                const auto& points = m_data.points[i];
                // The sample nearest in time is shown, however far it is from the pointer.
                // Columns, in contrast, show only what lies in the one under the pointer.
                const auto it = std::min_element(
                    points.begin(), points.end(), [t](const ChartPoint& a, const ChartPoint& b) {
                        return std::abs(a.utcMs - t) < std::abs(b.utcMs - t);
                    });
                if (it != points.end())
                    line += u"  %1: %2%3"_s.arg(n).arg(number(it->value, 1), unit);
                continue;
            }
            const qint64 c = floorDiv(t - m_data.startMs, m_data.columnMs);
            const auto& columns = m_data.envelopes[i];
            if (c < 0 || c >= qint64(columns.size()) || columns[size_t(c)].count == 0)
                continue;
            const EnvelopeColumn& col = columns[size_t(c)];
            line += col.min == col.max ? u"  %1: %2%3"_s.arg(n).arg(number(col.min, 1), unit)
                                       : u"  %1: %2 to %3%4"_s.arg(n).arg(number(col.min, 1),
                                                                          number(col.max, 1), unit);
        }
        // An alarm's mark under the pointer.
        const double x = m_pointer->x();
        for (const AlarmMark& m : m_alarmMarks) {
            // Within four pixels to either side, as a mark is too thin to be hit exactly.
            if (m_shown[channelIndex(m.channel)] && std::abs(xOf(m.utcMs) - x) <= 4)
                line += tr("  alarm %1 %2: %3")
                            .arg(m.channel)
                            .arg(alarmKindText(m.kind), alarmStateText(m.state));
        }
        parts << line;
    }
    for (size_t c = 0; c < m_cursors.size(); ++c)
        if (m_cursors[c])
            parts << u"%1: %2  %3"_s.arg(c == 0 ? u"A"_s : u"B"_s, timeText(m_cursors[c]->timeMs),
                                         number(m_cursors[c]->temperature, 2));
    if (m_cursors[0] && m_cursors[1])
        parts << tr("B - A: %1, %2")
                     .arg(durationText(m_cursors[1]->timeMs - m_cursors[0]->timeMs),
                          number(m_cursors[1]->temperature - m_cursors[0]->temperature, 2));
    return parts.join(u"    "_s);
}

void RunChart::updateReadout()
{
    Q_EMIT readoutChanged(readout());
}

// Cursor 0 is A and 1 is B. Time and value are stored rather than the pixel, so a cursor stays
// with its place in the recording when the view is zoomed or moved.
void RunChart::setCursorAt(int which, const QPoint& position)
{
    if (which < 0 || which > 1)
        return;
    m_cursors[size_t(which)] = Cursor{timeAt(position.x()), temperatureAt(position.y())};
    updateReadout();
    update();
}

void RunChart::clearCursors()
{
    m_cursors = {};
    updateReadout();
    update();
}

// Writes the samples of the range shown at the time of the call, on the worker's thread; reads for
// the chart posted meanwhile wait behind it. The recording is opened separately from the chart's
// reader. exported() tells the result, with an empty error for success.
void RunChart::exportCsv(const QString& file)
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(rangeStart(), QTimeZone::utc());
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(rangeEnd(), QTimeZone::utc());
    m_toWorker->post([this, path = m_path, file, from, to] {
        QString error;
        RecordingFile recording;
        const auto opened = recording.open(path, true, RecordingFile::Check::Header);
        if (opened != RecordingFile::OpenResult::Opened) {
            error = describeOpenResult(opened, path, recording.error());
        } else {
            bool readFailed = false;
            // As kelvara-export writes them: the name in force at each sample.
            const ChannelNames names = ChannelNames::of(recording);
            const auto produce = [&](const ByteSink& sink) {
                QByteArray chunk = csvHeader(CsvTimes::WithOffset, CsvNames::Column);
                bool written = true;
                readFailed = !recording.forEachSample(
                    [&](const Sample& s) {
                        // After a failed write the remaining samples are passed over, and the
                        // result below reports the failure.
                        if (!written)
                            return;
                        appendNamedCsvLine(chunk, s,
                                           names.at(s.time.toMSecsSinceEpoch(), s.channel));
                        // Lines are handed on in pieces of about 1 MB, so a long recording is
                        // never held in memory as a whole. The last, shorter piece goes out with
                        // the return below.
                        if (chunk.size() >= (1 << 20)) {
                            written = sink(chunk.constData(), chunk.size());
                            chunk.resize(0);
                        }
                    },
                    0, from, to);
                return !readFailed && written && sink(chunk.constData(), chunk.size());
            };
            QString why;
            const SaveStatus saved = saveAtomically(file, produce, &why);
            // A failed read also makes the save fail, so it is looked at first; otherwise the
            // message would blame the file being written.
            if (readFailed)
                error = tr("cannot read %1: %2").arg(path, recording.error());
            else if (saved != SaveStatus::Saved)
                error = why.isEmpty() ? tr("cannot write %1").arg(file) : why;
        }
        m_fromWorker->post([this, file, error] { Q_EMIT exported(file, error); });
    });
}

// Saves the widget as it looks now, at its size on the screen, as PNG whatever the name's suffix.
bool RunChart::savePng(const QString& file)
{
    return grab().toImage().save(file, "PNG");
}

void RunChart::resizeEvent(QResizeEvent*)
{
    // Another width means another time per pixel, and so perhaps another column width; if the data
    // still fit, nothing is read.
    requestData();
}

void RunChart::showEvent(QShowEvent*)
{
    if (m_open && m_refreshTimer->interval() > 0)
        m_refreshTimer->start();
}

void RunChart::hideEvent(QHideEvent*)
{
    // While the chart is out of sight, the timer does not go on asking for growth.
    m_refreshTimer->stop();
}

void RunChart::wheelEvent(QWheelEvent* event)
{
    const QRect plot = plotRect();
    // Qt counts 120 for one notch of a usual wheel. Two notches forward give 0.8 * 0.8 = 0.64 of
    // the width, one backward 1.25 times; finer devices send fractions of a notch.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || plot.width() <= 0)
        return;
    // In the margins beside the plot the nearer edge serves as the anchor.
    const double anchor =
        std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0);
    zoom(std::pow(0.8, steps), anchor);
    event->accept();
}

void RunChart::mousePressEvent(QMouseEvent* event)
{
    // A press alone does not set cursor A, since it may begin a drag; the release decides. The
    // start of the range is kept so that each move is measured from the press, not from the move
    // before.
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position().toPoint();
        m_dragStartFrom = m_from;
        m_dragged = false;
    } else if (event->button() == Qt::RightButton &&
               plotRect().contains(event->position().toPoint())) {
        setCursorAt(1, event->position().toPoint());
    }
}

void RunChart::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    m_pointer = at;
    if (m_dragFrom && (event->buttons() & Qt::LeftButton)) {
        const int dx = at.x() - m_dragFrom->x();
        // A hand shaking by up to two pixels still makes a click. Once passed, the drag goes on
        // even if the pointer returns to where it began.
        if (std::abs(dx) > 2)
            m_dragged = true;
        if (m_dragged) {
            // The minus sign makes the curves follow the pointer: 100 pixels to the right, with
            // 60000 ms over 1000 pixels, move the range 6000 ms earlier.
            const double by = -dx * (m_to - m_from) / std::max(1, plotRect().width());
            const double span = m_to - m_from;
            applyRange(m_dragStartFrom + by, m_dragStartFrom + by + span);
        }
    }
    updateReadout();
    update();
}

void RunChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragFrom && !m_dragged && plotRect().contains(event->position().toPoint()))
        setCursorAt(0, event->position().toPoint());
    // The release that ends a double click finds no press noted and so sets no cursor.
    m_dragFrom.reset();
}

void RunChart::mouseDoubleClickEvent(QMouseEvent*)
{
    showAll();
}

void RunChart::leaveEvent(QEvent*)
{
    // Without a pointer the readout drops its line and the A and B keys do nothing.
    m_pointer.reset();
    updateReadout();
    update();
}

void RunChart::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Left:
        pan(shift ? -0.5 : -0.1);
        break;
    case Qt::Key_Right:
        pan(shift ? 0.5 : 0.1);
        break;
    case Qt::Key_Plus:
    // On many keyboards plus shares its key with the equals sign, so it works without Shift.
    case Qt::Key_Equal:
    case Qt::Key_Up:
        zoom(0.5);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Down:
        zoom(2.0);
        break;
    case Qt::Key_Home:
        showAll();
        break;
    case Qt::Key_A:
    case Qt::Key_B:
        if (m_pointer && plotRect().contains(*m_pointer))
            setCursorAt(event->key() == Qt::Key_A ? 0 : 1, *m_pointer);
        break;
    case Qt::Key_Escape:
        clearCursors();
        break;
    default:
        // Keys not used here go to the base class, which lets the parent widget have them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace kelvara
