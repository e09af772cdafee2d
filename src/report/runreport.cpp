/*
 * Draws a PDF report on a time range of a recording: its runs, calibrations, a chart, statistics,
 * notes and alarms. The statistics are worked out first, since the chart takes its scale and its
 * choice of channels from them. Text then flows down the pages through Pages, while the chart has
 * a fixed rectangle on the first page. All positions are in points, on a painter scaled from
 * device pixels. The document is built in memory and handed to saveAtomically() after the painter
 * has ended without an error, so a failed drawing does not touch the target file.
 */
#include "report/runreport.h"

#include "core/alarms.h"
#include "device/units.h"
#include "export/atomicsave.h"
#include "recording/channelnames.h"
#include "recording/eventcursor.h"
#include "recording/runreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Stands in for QObject::tr() in these free functions; translations are looked up under the
// context RunReport, so that name has to match the one in the translation files.
QString tr(const char* text)
{
    return QCoreApplication::translate("RunReport", text);
}

constexpr double MarginPt = 42; // about 15 mm
constexpr double ChartHeightPt = 250;
constexpr double ChartLeftPt = 40; // room for the value labels
constexpr double ChartTopPt = 150;
// The chart's resolution: a column of the envelope per device pixel.
constexpr int Resolution = 300;
// 300 / 72, or about 4.17 device pixels to a point. The writer must be set to the same Resolution,
// or all sizes come out wrong.
constexpr double PxPerPt = Resolution / 72.0;
// Lines of the alarm list at most: a range with more says how many more.
constexpr int MostAlarmLines = 2000;

// Local time with its zone, in the C locale, so that reports read alike whatever the user's
// language.
QString timeText(qint64 ms)
{
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), u"yyyy-MM-dd HH:mm:ss t"_s);
}

QString number(double value, int decimals = 2)
{
    return QLocale::c().toString(value, 'f', decimals);
}

// Rounds down and drops the seconds from an hour on: 59,999 ms gives 59 s, and 3,725,000 ms gives
// 1 h 2 min.
QString durationText(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s < 60)
        return tr("%1 s").arg(s);
    if (s < 3600)
        return tr("%1 min %2 s").arg(s / 60).arg(s % 60);
    return tr("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

// Takes the parity as the number stored with the run; one that is not listed, 0 included, reads as
// none.
QString parityText(qint64 parity)
{
    switch (parity) {
    case 2:
        return tr("even");
    case 3:
        return tr("odd");
    case 4:
        return tr("space");
    case 5:
        return tr("mark");
    default:
        return tr("none");
    }
}

QString portText(const RecordedRun& run)
{
    // 3 means one and a half stop bits here, and a value other than 2 or 3 is shown as 1. In the
    // same way a flow control other than 1 or 2 is shown as none.
    const QString stop = run.stopBits == 3 ? u"1.5"_s : run.stopBits == 2 ? u"2"_s : u"1"_s;
    const QString flow = run.flowControl == 1   ? tr("hardware flow control")
                         : run.flowControl == 2 ? tr("software flow control")
                                                : tr("no flow control");
    return tr("%1, %2 baud, %3 data bits, parity %4, %5 stop bits, %6")
        .arg(run.port)
        .arg(run.baudRate)
        .arg(run.dataBits)
        .arg(parityText(run.parity), stop, flow);
}

// A font of `points` on the painter drawing in points (the device's pixels
// scaled): Qt sizes a font by the device's resolution before that scale.
QFont fontOf(double points, bool bold = false)
{
    QFont font(u"DejaVu Sans"_s);
    // Undoes one of two enlargements. For 9 points the font is set to 2.16, which Qt turns into 9
    // pixels at 300 per inch; the painter's scale then makes 37.5 device pixels of them, which is
    // 9 points on paper.
    font.setPointSizeF(points / PxPerPt);
    font.setBold(bold);
    return font;
}

// Places text down the pages, starting a page when one is full.
class Pages
{
public:
    // Scales the painter for good, so one Pages belongs to one painter. The margins are kept here
    // and measured from the full page, which is why the page layout is given none of its own.
    Pages(QPdfWriter& writer, QPainter& painter) : m_writer(writer), m_painter(painter)
    {
        m_painter.scale(PxPerPt, PxPerPt); // points from here on
        const QSizeF page = m_writer.pageLayout().fullRectPoints().size();
        m_width = page.width() - 2 * MarginPt;
        m_bottom = page.height() - MarginPt;
        m_y = MarginPt;
    }
    QPainter& painter() { return m_painter; }
    double width() const { return m_width; }
    double y() const { return m_y; }
    // Moves down without starting a page; the next need() finds out whether there is still room.
    void skip(double pt) { m_y += pt; }
    // Room for `pt` more on this page, else a new one.
    void need(double pt)
    {
        // Callers must ask before they draw and read m_y afterwards, because a new page puts it
        // back to the top margin.
        if (m_y + pt <= m_bottom)
            return;
        m_writer.newPage();
        ++m_pages;
        m_y = MarginPt;
    }
    void heading(const QString& text)
    {
        // Asks for more than the heading itself takes, so that it is not left alone at the foot of
        // a page.
        need(40);
        m_y += 8;
        setFont(11, true);
        line(text);
        m_y += 2;
        // Text after a heading relies on this: line() draws in whatever font is set.
        setFont(9, false);
    }
    void line(const QString& text, double indent = 0)
    {
        const QFontMetricsF metrics(m_painter.font());
        const QRectF room(MarginPt + indent, m_y, m_width - indent, 1000);
        // The wrapped height has to be known before drawing, to decide on which page the text
        // goes. Drawing uses the same width and flags, so the text wraps as measured.
        const QRectF used = metrics.boundingRect(room, Qt::TextWordWrap, text);
        need(used.height());
        // Built anew from m_y instead of reusing `room`, since need() may have gone to a new page.
        m_painter.drawText(QRectF(MarginPt + indent, m_y, m_width - indent, used.height()),
                           Qt::TextWordWrap, text);
        m_y += used.height() + 1;
    }
    // A row of cells at the given x offsets, right-aligned from the second on.
    void row(const QStringList& cells, const std::vector<double>& x, bool bold = false)
    {
        // Needs at least as many offsets in `x` as there are cells. A cell ends where the next one
        // starts, the last at the right margin: with offsets 0, 30 and 78 the second cell is
        // right-aligned at 78. The font is put back to 9 points regular whatever it was before.
        setFont(7, bold);
        const double height = QFontMetricsF(m_painter.font()).height() + 1.5;
        need(height);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const double left = MarginPt + x[std::size_t(i)];
            const double right = std::size_t(i + 1) < x.size() ? MarginPt + x[std::size_t(i + 1)]
                                                               : MarginPt + m_width;
            m_painter.drawText(QRectF(left, m_y, right - left, height),
                               int((i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter),
                               cells[i]);
        }
        m_y += height;
        setFont(9, false);
    }
    void setFont(double points, bool bold) { m_painter.setFont(fontOf(points, bold)); }
    int pages() const { return m_pages; }

private:
    QPdfWriter& m_writer;
    QPainter& m_painter;
    double m_width = 0;
    double m_bottom = 0;
    // Where the next text goes, in points from the page's upper edge; need() compares it with
    // m_bottom, the upper edge of the bottom margin.
    double m_y = 0;
    int m_pages = 1;
};

// Tick values for [low, high]: steps of 1, 2 or 5 times a power of ten.
std::vector<double> ticksOf(double low, double high, int most)
{
    const double span = high - low;
    // Written as a negation so that NaN ends here too; the logarithm below needs a span above
    // zero.
    if (!(span > 0))
        return {low};
    // For 18.5 to 26.5 and at most 6 steps, the rough step is 1.33 and the magnitude 1, so the
    // step becomes 2 and the ticks are 20, 22, 24 and 26.
    const double rough = span / most;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    // The 10 is needed for a rough step between 5 and 10 times the magnitude, which would
    // otherwise get too small a step.
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * magnitude;
        if (step >= rough)
            break;
    }
    std::vector<double> out;
    const double first = std::ceil(low / step);
    // Each tick is multiplied out from a whole number rather than added to the last one, so
    // rounding errors do not pile up. The small allowance keeps a tick that falls on `high`
    // itself.
    for (qint64 k = 0; (first + double(k)) * step <= high + step * 1e-9; ++k) {
        const double v = (first + double(k)) * step;
        // Turns a value within rounding of zero, a negative zero included, into plain 0 for its
        // label.
        out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

// The chart of the range in `area` (points): every channel asked for, the
// lowest and highest sample under each device pixel column joined to the
// next, nothing drawn across the time the thermometer was lost.
void drawChart(QPainter& painter, RunReader& reader, const ReportRequest& request,
               const RunStatistics& statistics, const QRectF& area)
{
    const qint64 fromMs = request.range.fromMs;
    // At least one millisecond long, since xOf() divides by the length.
    const qint64 toMs = std::max(request.range.toMs, fromMs + 1);
    // The 40 points on the left hold the value labels; the 24 below hold the time labels and,
    // under them, the legend.
    const QRectF plot = area.adjusted(ChartLeftPt, 0, 0, -24);
    painter.setPen(QPen(Qt::black, 0.5));
    painter.drawRect(plot);

    double low = 0;
    double high = 0;
    bool any = false;
    // The scale covers the channels asked for that have samples. `any` makes the first of them set
    // both ends, so that the starting zeros do not stretch it.
    for (const ChannelStatistics& s : statistics.channels) {
        if (s.count == 0 || !request.channels[channelIndex(s.channel)])
            continue;
        low = any ? std::min(low, s.min) : s.min;
        high = any ? std::max(high, s.max) : s.max;
        any = true;
    }
    painter.setFont(fontOf(7));
    if (!any) {
        painter.drawText(plot, Qt::AlignCenter, tr("No samples in this range."));
        return;
    }
    // 5 percent above and below, but no less than 0.5: a channel steady at 21 gets a scale from
    // 20.5 to 21.5, and yOf() does not divide by zero. It has to be computed before either end is
    // moved.
    const double pad = std::max((high - low) * 0.05, 0.5);
    low -= pad;
    high += pad;
    // The painter's y grows downwards, so the lowest value lies at the plot's bottom edge.
    const auto yOf = [&](double v) {
        return plot.bottom() - (v - low) / (high - low) * plot.height();
    };
    const auto xOf = [&](qint64 ms) {
        return plot.left() + double(ms - fromMs) / double(toMs - fromMs) * plot.width();
    };

    // Grid and labels.
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.3));
    const std::vector<double> values = ticksOf(low, high, 6);
    for (const double v : values)
        painter.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));
    painter.setPen(Qt::black);
    for (const double v : values) {
        // One decimal is enough: the padded scale spans at least 1, which over 6 steps gives ticks
        // no closer than 0.2.
        const int decimals = std::abs(values.size() > 1 ? values[1] - values[0] : 1) < 1 ? 1 : 0;
        painter.drawText(QRectF(area.left(), yOf(v) - 6, ChartLeftPt - 4, 12),
                         Qt::AlignRight | Qt::AlignVCenter, number(v, decimals));
    }
    for (int i = 0; i <= 4; ++i) {
        const qint64 ms = fromMs + (toMs - fromMs) * i / 4;
        const double x = xOf(ms);
        const Qt::Alignment align = i == 0   ? Qt::AlignLeft
                                    : i == 4 ? Qt::AlignRight
                                             : Qt::AlignHCenter;
        // The first label starts at the plot's left edge and the last ends at its right one, so
        // neither sticks out; those between are centred on their time.
        const double left = i == 0 ? x : i == 4 ? x - 120 : x - 60;
        painter.drawText(
            QRectF(left, plot.bottom() + 3, 120, 10), int(align),
            QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), u"yyyy-MM-dd HH:mm"_s));
    }

    // The columns: one per device pixel, served from the summaries where
    // their buckets fit.
    const int pixels = std::max(1, int(plot.width() * PxPerPt));
    // Asks for columns of about one device pixel. The 1 keeps the width above zero when the range
    // has fewer milliseconds than the plot has pixels.
    const RunReader::Alignment aligned =
        RunReader::alignedColumnMs(std::max<qint64>(1, (toMs - fromMs) / pixels));
    // Starts on a bucket boundary at or before the range. The second remainder makes this right
    // before 1970 too: with buckets of 10,000 ms, 12,500 goes back to 10,000 and -1,500 to
    // -10,000.
    const qint64 startMs =
        fromMs - (((fromMs % aligned.bucketMs) + aligned.bucketMs) % aligned.bucketMs);
    // The 1 adds the column that the range ends in; the limit of four columns per pixel bounds the
    // work and memory for one channel.
    const int columns =
        int(std::min<qint64>(4 * qint64(pixels), (toMs - startMs) / aligned.columnMs + 1));
    std::vector<qint64> lost;
    for (const auto& [ms, kind] : reader.events()) {
        if (kind == u"lost"_s)
            lost.push_back(ms);
    }
    // Whether a loss lies after `a` and up to `b`, `b` included. The binary search needs `lost` in
    // time order, which is the order the events are read in.
    const auto lostBetween = [&lost](qint64 a, qint64 b) {
        const auto it = std::upper_bound(lost.begin(), lost.end(), a);
        return it != lost.end() && *it <= b;
    };
    painter.save();
    // The first column may begin before the range and the last end after it; the clip cuts off
    // what would cross the frame. It must be lifted again for the legend, which lies outside the
    // plot.
    painter.setClipRect(plot);
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelStatistics& s = statistics.channels[channelIndex(n)];
        if (!request.channels[channelIndex(n)] || s.count == 0)
            continue;
        painter.setPen(QPen(channelColour(n), 0.6));
        // Read in the unit of the channel's statistics, because the scale was made from their
        // lowest and highest values.
        const std::vector<EnvelopeColumn> envelope =
            reader.envelope(n, startMs, aligned.columnMs, columns, s.unit);
        // The last column that held samples. Empty columns do not break the line by themselves:
        // sparse samples are joined across them unless the thermometer was lost in between.
        std::optional<std::size_t> previous;
        QPolygonF run;
        const auto endRun = [&] {
            if (run.size() > 1)
                painter.drawPolyline(run);
            run.clear();
        };
        for (std::size_t i = 0; i < envelope.size(); ++i) {
            const EnvelopeColumn& c = envelope[i];
            if (c.count == 0)
                continue;
            const qint64 columnStart = startMs + qint64(i) * aligned.columnMs;
            const double x = xOf(columnStart + aligned.columnMs / 2);
            // Looks from the start of the previous filled column to the start of this one. With
            // columns of 1,000 ms starting at 3,000 and 6,000, a loss at 4,500 breaks the line,
            // while one at 6,200 is left to the next filled column.
            if (previous &&
                lostBetween(startMs + qint64(*previous) * aligned.columnMs, columnStart))
                endRun();
            // A column is a vertical stroke from its lowest to its highest
            // sample; a run of them is joined through their middles.
            if (c.max > c.min)
                painter.drawLine(QPointF(x, yOf(c.min)), QPointF(x, yOf(c.max)));
            run.append(QPointF(x, yOf((c.min + c.max) / 2)));
            previous = i;
        }
        // Draws the last stretch, which no loss has ended.
        endRun();
    }
    painter.restore();

    // The legend under the time labels.
    double x = plot.left();
    // Leaves out the same channels as the drawing loop, so the legend names what can be seen. Ten
    // entries of 46 points take 460, which fits the 471 points of the plot on A4.
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelStatistics& s = statistics.channels[channelIndex(n)];
        if (!request.channels[channelIndex(n)] || s.count == 0)
            continue;
        painter.fillRect(QRectF(x, plot.bottom() + 15, 8, 6), channelColour(n));
        painter.drawText(QRectF(x + 10, plot.bottom() + 13, 36, 10), Qt::AlignLeft,
                         tr("Ch. %1 %2").arg(n).arg(unitSymbol(s.unit)));
        x += 46;
    }
}

// The calibrations in force in the range, a line each: the channel (with
// its name), the certificate, its due date (said when it had passed by the
// range's end) and the correction; from when, where they changed in it.
QStringList calibrationLines(RunReader& reader, const ReportRequest& request)
{
    const ChannelNames names =
        ChannelNames::of(reader.rowAccess(request.range.fromMs, request.range.toMs).db);
    const std::vector<ChannelNames::Held> held =
        names.configsWithin(request.range.fromMs, request.range.toMs);
    // The local date at the end of the range, not today's: a report on an old range judges a
    // certificate by its state at that time.
    const QDate endDate = QDateTime::fromMSecsSinceEpoch(request.range.toMs).date();
    QStringList lines;
    for (const ChannelNames::Held& h : held) {
        for (int n = 1; n <= ChannelCount; ++n) {
            const ChannelSettings& c = h.config.channel(n);
            const Calibration& cal = c.calibration;
            // A calibration that changes nothing gets no line; if no line is made at all, the
            // report says that none was in force.
            if (!cal.corrects())
                continue;
            const QString unit = unitSymbol(cal.unit);
            QString correction;
            if (cal.offset) {
                correction = tr("offset %1 %2").arg(number(*cal.offset, 3), unit);
            } else {
                // A long table is named by its first points and how many more.
                constexpr std::size_t MostPoints = 12;
                // A table of 15 points shows the first 12 and then says that there are 3 more.
                QStringList points;
                for (std::size_t i = 0; i < cal.points.size() && i < MostPoints; ++i)
                    points.append(u"%1 \u2192 %2"_s.arg(number(cal.points[i].reading, 3),
                                                        number(cal.points[i].reference, 3)));
                if (cal.points.size() > MostPoints)
                    points.append(tr("and %1 more").arg(cal.points.size() - MostPoints));
                correction =
                    tr("points (reading \u2192 reference, %1) %2").arg(unit, points.join(u", "_s));
            }
            const QString channel = c.name.isEmpty() ? tr("Channel %1").arg(n)
                                                     : tr("Channel %1 (%2)").arg(n).arg(c.name);
            const QString certificate = cal.certificate.isEmpty()
                                            ? tr("no certificate named")
                                            : tr("certificate %1").arg(cal.certificate);
            // Stays empty without a valid due date, so the line then says nothing about one.
            QString due;
            if (cal.due.isValid())
                due = cal.isOverdue(endDate)
                          ? tr(", due %1 (past due)").arg(cal.due.toString(Qt::ISODate))
                          : tr(", due %1").arg(cal.due.toString(Qt::ISODate));
            // Start times are needed once there is more than one configuration. One that began
            // before the range is shown from the range's start.
            const QString from =
                held.size() > 1
                    ? tr("from %1: ").arg(timeText(std::max(h.fromMs, request.range.fromMs)))
                    : QString();
            // The texts are filled in by a single call, so a percent sign and digit in a channel's
            // name or certificate are not taken for a placeholder.
            lines.append(from + tr("%1: %2%3, %4").arg(channel, certificate, due, correction));
        }
    }
    return lines;
}

// The notes and the alarms acknowledged, shelved and unshelved in the
// range, as the report's lines; false (with `error`) when they cannot be
// read.
struct AuditLines
{
    QStringList notes;
    QStringList handled;
    // How many entries were left out once their list had reached MostAlarmLines.
    int moreNotes = 0;
    int moreHandled = 0;
};
bool readAuditLines(RunReader& reader, const ReportRequest& request, AuditLines& out,
                    QString* error)
{
    // Reads through the connection that the reader gives for this range. On failure `out` keeps
    // the lines gathered so far, and the caller still prints its notes and handled alarms.
    EventCursor cursor(reader.rowAccess(request.range.fromMs, request.range.toMs).db);
    // Selects with channel 0 and sorts out the channels further down, because notes are listed
    // whichever channels the report is for.
    if (!cursor.select(0, QDateTime::fromMSecsSinceEpoch(request.range.fromMs),
                       QDateTime::fromMSecsSinceEpoch(request.range.toMs),
                       EventCursor::Tables::Audit)) {
        *error = cursor.error();
        return false;
    }
    for (;;) {
        const EventCursor::Step step = cursor.next();
        if (step == EventCursor::Step::Failed) {
            *error = cursor.error();
            return false;
        }
        if (step == EventCursor::Step::Done)
            return true;
        const auto* e = std::get_if<AuditEvent>(&cursor.event());
        if (!e)
            continue;
        const QString who = e->by.isEmpty() ? tr("someone") : e->by;
        const QString when = timeText(e->time.toMSecsSinceEpoch());
        if (e->kind == AuditEvent::Kind::Note) {
            if (out.notes.size() == MostAlarmLines)
                ++out.moreNotes;
            else
                out.notes.append(tr("%1  %2: %3").arg(when, who, e->text));
            continue;
        }
        QString what;
        switch (e->kind) {
        case AuditEvent::Kind::AlarmAcknowledged:
            what = tr("acknowledged by %1").arg(who);
            break;
        case AuditEvent::Kind::AlarmShelved:
            what = tr("shelved until %1 by %2").arg(e->newValue, who);
            break;
        case AuditEvent::Kind::AlarmUnshelved:
            what = tr("unshelved by %1").arg(who);
            break;
        default:
            // Goes on with the next event of the outer loop, not just out of the switch: other
            // kinds of audit event do not belong in this list.
            continue;
        }
        // An entry that names no channel is about all alarms, so it stays in a report on a few
        // channels as well.
        if (isChannel(e->channel) && !request.channels[channelIndex(e->channel)])
            continue;
        if (out.handled.size() == MostAlarmLines) {
            ++out.moreHandled;
            continue;
        }
        // Three cases: one alarm of a channel, every alarm of a channel when the entry names no
        // kind, and every alarm when it names no channel.
        out.handled.append(
            isChannel(e->channel)
                ? tr("%1  channel %2  %3: %4")
                      .arg(when)
                      .arg(e->channel)
                      .arg(e->alarm ? alarmKindText(*e->alarm) : tr("every alarm"), what)
                : tr("%1  every alarm: %2").arg(when, what));
    }
}

} // namespace

QColor channelColour(int channel)
{
    static const std::array<QColor, ChannelCount> colours = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
        QColor(0xd6, 0x27, 0x28), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
        QColor(0xe3, 0x77, 0xc2), QColor(0x55, 0x55, 0x55), QColor(0xbc, 0xbd, 0x22),
        QColor(0x17, 0xbe, 0xcf),
    };
    // A number that is no channel gets black instead of an index outside the table.
    return isChannel(channel) ? colours[channelIndex(channel)] : QColor(Qt::black);
}

std::array<bool, ChannelCount> ReportRequest::allChannels()
{
    std::array<bool, ChannelCount> all{};
    all.fill(true);
    return all;
}

QPageSize ReportRequest::defaultPageSize()
{
    // Letter is for the US system alone; the British imperial one gets A4 like the metric one.
    return QPageSize(QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                : QPageSize::A4);
}

// Follows from the page size alone, so a caller can find the chart without drawing a report. On
// A4, 595 points wide, the rectangle is 511 points wide, value labels included.
QRectF reportChartRect(const QPageSize& pageSize)
{
    const QSizeF page = pageSize.size(QPageSize::Point);
    return {MarginPt, ChartTopPt, page.width() - 2 * MarginPt, ChartHeightPt};
}

// Returns false on failure and then puts the reason in `error`, which may be null. The reader is
// used throughout the drawing, so it has to stay open until this returns.
bool writeRunReport(RunReader& reader, const QString& recordingName, const ReportRequest& request,
                    const QString& pdfPath, QString* error)
{
    QString why;
    const auto statistics = runStatistics(reader, request.range, &why);
    if (!statistics) {
        if (error)
            *error = why;
        return false;
    }
    // A recording without samples has no range to overlap: its runs are
    // all it holds.
    const RunReader::Extent extent = reader.extent();
    const bool noSamples =
        std::all_of(extent.samples.begin(), extent.samples.end(), [](qint64 n) { return n == 0; });
    const std::vector<RecordedRun> runs =
        noSamples ? recordedRuns(reader, std::numeric_limits<qint64>::min(),
                                 std::numeric_limits<qint64>::max())
                  : recordedRuns(reader, request.range.fromMs, request.range.toMs);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // Lives in a block of its own, with the painter declared after it: the painter goes first,
        // also on an early return, and both are gone before the buffer's bytes are used.
        QPdfWriter writer(&buffer);
        // Must come before the painter begins, since the scale in Pages and the font sizes count
        // on it.
        writer.setResolution(Resolution);
        writer.setPageLayout(QPageLayout(request.pageSize, QPageLayout::Portrait, QMarginsF()));
        writer.setTitle(tr("Kelvara run report"));
        writer.setCreator(u"Kelvara %1"_s.arg(QCoreApplication::applicationVersion()));
        QPainter painter;
        if (!painter.begin(&writer)) {
            if (error)
                *error = tr("cannot draw the report");
            return false;
        }
        Pages pages(writer, painter);
        pages.setFont(15, true);
        pages.line(tr("Kelvara run report"));
        pages.setFont(9, false);
        pages.line(tr("Recording: %1").arg(recordingName));
        QStringList versions;
        QStringList ports;
        // Lists each version and port once, in the order of the runs, as a recording may have been
        // continued by another version or on another port.
        for (const RecordedRun& r : runs) {
            if (!versions.contains(r.programVersion))
                versions.append(r.programVersion);
            if (!ports.contains(r.port))
                ports.append(r.port);
        }
        pages.line(tr("Station: port %1, recorded by Kelvara %2")
                       .arg(ports.isEmpty() ? tr("unknown") : ports.join(u", "_s),
                            versions.isEmpty() ? tr("unknown") : versions.join(u", "_s)));
        pages.line(tr("Period: %1 to %2")
                       .arg(timeText(request.range.fromMs), timeText(request.range.toMs)));
        QStringList runTexts;
        for (const RecordedRun& r : runs)
            runTexts.append(tr("run %1 from %2 to %3")
                                .arg(r.id)
                                .arg(timeText(r.startedMs),
                                     r.endedMs ? timeText(*r.endedMs) : tr("no clean end")));
        pages.line(tr("Runs: %1").arg(runTexts.isEmpty() ? tr("none") : runTexts.join(u"; "_s)));
        // Shows the settings of the last run in the list; earlier runs may have had others.
        pages.line(
            tr("Instrument port: %1").arg(runs.empty() ? tr("unknown") : portText(runs.back())));
        const QStringList calibrations = calibrationLines(reader, request);
        if (calibrations.isEmpty()) {
            pages.line(tr("Calibration: none in force; the values are as the thermometer sent "
                          "them."));
        } else {
            pages.line(tr("Calibration in force (values corrected; the raw values are recorded "
                          "beside them):"));
            for (const QString& line : calibrations)
                pages.line(line, 12);
        }

        // The chart, at its place on the first page.
        const QRectF chart = reportChartRect(request.pageSize);
        pages.skip(std::max(0.0, chart.top() - pages.y()));
        drawChart(painter, reader, request, *statistics, chart);
        pages.skip(chart.height() + 6);

        pages.heading(tr("Statistics"));
        // The energy is divided by 1000 to go from J/mol to kJ/mol: 83,000 is printed as 83.000.
        pages.line(
            tr("Each sample stands for the time to its channel's next one (the interval "
               "before it where the thermometer was lost or a run began between). Mean, "
               "standard deviation and mean kinetic temperature (ΔH %1 kJ/mol) are "
               "weighted by those times; a hidden value counts nowhere. Alarms: how many were "
               "raised in the range.")
                .arg(number(statistics->activationEnergy / 1000.0, 3)));
        // One offset for each of the ten cells below; a change to the columns has to change both.
        // The two columns for times are 92 points wide, as they hold a date, a time and a zone.
        const std::vector<double> x = {0, 30, 78, 120, 212, 254, 346, 388, 426, 468};
        pages.row({tr("Channel"), tr("Samples"), tr("Min"), tr("at"), tr("Max"), tr("at"),
                   tr("Mean"), tr("Std. dev."), tr("MKT"), tr("Alarms")},
                  x, true);
        for (const ChannelStatistics& s : statistics->channels) {
            // Channels without samples are left out, as their minimum, maximum and mean would say
            // nothing.
            if (s.count == 0 || !request.channels[channelIndex(s.channel)])
                continue;
            const QString unit = unitSymbol(s.unit);
            const auto timeOf = [](qint64 ms) { return timeText(ms); }; // with its zone
            pages.row({QString::number(s.channel) + u' ' + unit, QString::number(s.count),
                       number(s.min), timeOf(s.minMs), number(s.max), timeOf(s.maxMs),
                       number(s.mean), number(s.standardDeviation),
                       s.meanKinetic ? number(*s.meanKinetic) : tr("none"),
                       QString::number(s.activations)},
                      x);
        }
        pages.skip(4);
        pages.line(statistics->limitsRecorded
                       ? tr("Time at or above and below each alarm limit (the limits the "
                            "recording's alarms name):")
                       : tr("Time at or above and below each alarm limit (the alarm settings "
                            "given):"));
        bool anyLimit = false;
        for (const ChannelStatistics& s : statistics->channels) {
            if (!request.channels[channelIndex(s.channel)])
                continue;
            for (const LimitTime& l : s.limits) {
                anyLimit = true;
                pages.line(tr("Channel %1, %2 limit %3 %4: at or above %5, below %6")
                               .arg(s.channel)
                               .arg(alarmKindText(l.kind).toLower(), number(l.limit),
                                    unitSymbol(s.unit), durationText(l.atOrAboveMs),
                                    durationText(l.belowMs)),
                           12);
            }
        }
        if (!anyLimit)
            pages.line(tr("No alarm limits are set."), 12);

        pages.heading(tr("Notes"));
        AuditLines audit;
        QString auditError;
        const bool auditRead = readAuditLines(reader, request, audit, &auditError);
        if (!auditRead)
            pages.line(tr("The notes cannot be read: %1").arg(auditError));
        for (const QString& note : audit.notes)
            pages.line(note);
        // Said only if the reading succeeded: after a failure, an empty list does not mean that
        // there were no notes.
        if (auditRead && audit.notes.isEmpty())
            pages.line(tr("No notes in this range."));
        else if (audit.moreNotes > 0)
            pages.line(tr("… and %1 more.").arg(audit.moreNotes));
        if (!audit.handled.isEmpty()) {
            pages.heading(tr("Alarms acknowledged and shelved"));
            for (const QString& handled : audit.handled)
                pages.line(handled);
            if (audit.moreHandled > 0)
                pages.line(tr("… and %1 more.").arg(audit.moreHandled));
        }

        pages.heading(tr("Alarms"));
        int listed = 0;
        int inRange = 0;
        for (const AlarmMark& m : reader.alarmMarks()) {
            // A change at the very end of the range is not counted, so two reports on adjoining
            // ranges do not both list it.
            if (m.utcMs < request.range.fromMs || m.utcMs >= request.range.toMs ||
                !request.channels[channelIndex(m.channel)])
                continue;
            // Counts on after the list is full: with 2,100 changes in the range, 2,000 are listed
            // and the closing line says 100 more.
            ++inRange;
            if (listed == MostAlarmLines)
                continue;
            ++listed;
            pages.line(tr("%1  channel %2  %3: %4 to %5")
                           .arg(timeText(m.utcMs))
                           .arg(m.channel)
                           .arg(alarmKindText(m.kind), alarmStateText(m.previous),
                                alarmStateText(m.state)));
        }
        if (inRange == 0)
            pages.line(tr("No alarm changed in this range."));
        else if (inRange > listed)
            pages.line(tr("… and %1 more.").arg(inRange - listed));
        // Ending the painter completes the document in the buffer, so this must come before the
        // bytes are saved, and a failure here leaves nothing worth saving.
        if (!painter.end()) {
            if (error)
                *error = tr("cannot draw the report");
            return false;
        }
    }
    const QByteArray pdf = buffer.data();
    // The whole document goes to the sink in one piece; `pdf` outlives the call, so the lambda can
    // hold it by reference.
    const SaveStatus saved = saveAtomically(
        pdfPath, [&pdf](const ByteSink& sink) { return sink(pdf.constData(), pdf.size()); }, &why);
    // A result other than Saved counts as failure. Where no reason was given, the message names
    // the path instead.
    if (saved != SaveStatus::Saved) {
        if (error)
            *error = why.isEmpty() ? tr("cannot write %1").arg(pdfPath) : why;
        return false;
    }
    return true;
}

} // namespace kelvara
