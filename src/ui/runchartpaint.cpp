// The run chart's drawing: the plot, its axes, the data, the legend, the
// alarms' marks and the cursors.
#include "ui/runchart.h"
#include "ui/runchartscale.h"

#include "device/units.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kelvara {

using namespace runchart;

namespace {

// Time ticks: ms, then seconds, minutes, hours and days a clock shows, then
// months, years, decades and centuries (about).
constexpr std::array<qint64, 34> TimeSteps = {
    1,
    2,
    5,
    10,
    20,
    50,
    100,
    200,
    500,
    1000,
    2000,
    5000,
    10'000,
    15'000,
    30'000,
    60'000,
    120'000,
    300'000,
    600'000,
    900'000,
    1'800'000,
    3'600'000,
    7'200'000,
    10'800'000,
    21'600'000,
    43'200'000,
    86'400'000,
    172'800'000,
    604'800'000,
    2'592'000'000,
    7'776'000'000,
    31'536'000'000,
    315'360'000'000,
    3'153'600'000'000,
};

// The label's form follows the step between ticks, not the time itself: ticks 500 ms apart need
// milliseconds, ticks 15 minutes apart show hours and minutes, and from a day upwards only the
// date is left. For steps below a day drawAxes adds the date on a second line.
QString timeLabel(const QDateTime& time, qint64 step)
{
    if (step < 1000)
        return time.toString(u"HH:mm:ss.zzz"_s);
    if (step < 60'000)
        return time.toString(u"HH:mm:ss"_s);
    if (step < 86'400'000)
        return time.toString(u"HH:mm"_s);
    return time.toString(u"yyyy-MM-dd"_s);
}

} // namespace

// Layers go from back to front: grid, overlay and data in m_layer, then margins and axes, then
// marks, notes and cursors straight on the widget. Until the recording is open only a message is
// drawn, so the steps below may count on m_open.
void RunChart::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QColor base = palette().color(QPalette::Base);
    const QRect plot = plotRect();
    const QRect dirty = event->rect();
    if (!m_open) {
        painter.fillRect(rect(), base);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter,
                         m_path.isEmpty() ? tr("No recording") : tr("Reading %1...").arg(m_path));
        return;
    }
    // The plot is drawn into a layer of its size, opaque, then copied: the
    // envelopes' columns are written into it pixel by pixel (thousands of
    // short lines a frame cost the painter several times more), and only
    // the part being painted is filled, drawn and copied.
    if (m_layer.size() != plot.size())
        m_layer = QImage(plot.size(), QImage::Format_RGB32);
    // Empty when the event touches only the margins; the layer is then left alone. The ticks are
    // worked out either way, because drawAxes needs the same ones as drawGrid.
    const QRect inPlot = dirty & plot;
    const Ticks ticks = axisTicks(plot);
    if (!inPlot.isEmpty()) {
        // Only the pixels of inPlot are made current here. The rest of the layer may hold an
        // earlier frame, or nothing defined after a change of size, so the copy below must take no
        // more than inPlot.
        QPainter layer(&m_layer);
        layer.translate(-plot.topLeft()); // drawn in this widget's coordinates
        layer.setClipRect(inPlot);
        layer.fillRect(inPlot, base);
        drawGrid(layer, plot, ticks);
        if (m_overlayOpen)
            drawData(layer, plot, inPlot, m_overlayData, true);
        // Drawn after the overlay, so that this recording's lines cover the dashed ones where they
        // meet.
        drawData(layer, plot, inPlot, m_data, false);
        // Painting on the layer must be finished before the layer is read as the source of the
        // copy.
        layer.end();
        painter.drawImage(inPlot.topLeft(), m_layer, inPlot.translated(-plot.topLeft()));
    }
    // The margins are filled before the axes are drawn, since the labels lie in them and would be
    // wiped out otherwise.
    for (const QRect& margin : QRegion(dirty) - QRegion(plot))
        painter.fillRect(margin, base);
    drawAxes(painter, plot, dirty, ticks);
    // The clip keeps triangles, note labels and cursor lines near an edge out of the margins. The
    // restore takes it off again before the legend, which lies above the plot.
    painter.save();
    painter.setClipRect(plot);
    drawAlarmMarks(painter, plot);
    drawNoteMarks(painter, plot);
    drawCursors(painter, plot);
    if (m_pointer && plot.contains(*m_pointer)) {
        painter.setPen(QPen(palette().color(QPalette::Mid), 0, Qt::DotLine));
        painter.drawLine(m_pointer->x(), plot.top(), m_pointer->x(), plot.bottom());
        painter.drawLine(plot.left(), m_pointer->y(), plot.right(), m_pointer->y());
    }
    painter.restore();
    if (dirty.top() < plot.top())
        drawLegend(painter, plot);
}

// Works out the ticks once for a paint, so that the grid's lines and the axes' labels fall on the
// same values and times. It depends on the ranges shown, the plot's size and the font, not on the
// part being painted.
RunChart::Ticks RunChart::axisTicks(const QRect& plot) const
{
    Ticks ticks;
    // Temperatures: a step of about 40 pixels, in halves on the way (the
    // range may span more than a double holds); never more ticks than fit.
    ticks.valueStep =
        niceStep((m_valueMax / 2 - m_valueMin / 2) / std::max(1, plot.height() / 40) * 2);
    ticks.magnitude = std::max(std::abs(m_valueMin), std::abs(m_valueMax));
    // The first tick as a whole number of steps. With 20 to 50 shown on 400 pixels the rough step
    // is (25 - 10) / 10 * 2 = 3, niceStep makes it 5, and firstTick is 4, so the ticks run 20, 25
    // and on to 50. Multiplying for each tick keeps rounding errors from adding up.
    const double firstTick = std::ceil(m_valueMin / ticks.valueStep);
    double previous = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < MostTicks; ++k) {
        const double v = (firstTick + k) * ticks.valueStep;
        // Written as a negation so that a NaN ends the loop too. A tick no greater than the one
        // before means the step is lost in the rounding of large doubles, and going on would only
        // repeat the same value.
        if (!(v <= m_valueMax) || v <= previous)
            break;
        ticks.values.push_back(v);
        previous = v;
    }

    // Times, in local time: the shortest step a label fits in.
    const double msPerPixel = (m_to - m_from) / std::max(1, plot.width());
    // Measured on the date, with 24 pixels of air, whatever form the labels take in the end: the
    // step has to be chosen before the form is known.
    const int labelWidth = QFontMetrics(font()).horizontalAdvance(u"0000-00-00"_s) + 24;
    ticks.timeStep = TimeSteps.back();
    // The steps rise, so the first that is wide enough is the shortest. An hour on 800 pixels is
    // 4500 ms a pixel; with a label width of 94 a step needs 423'000 ms, and 600'000 is taken. If
    // none is wide enough the longest stays.
    for (qint64 s : TimeSteps)
        if (double(s) / msPerPixel >= labelWidth) {
            ticks.timeStep = s;
            break;
        }
    ticks.labelWidth = labelWidth;
    // Seconds from UTC made into milliseconds, as they stand at the left edge of the range.
    const qint64 offset =
        qint64(QDateTime::fromMSecsSinceEpoch(qint64(m_from)).offsetFromUtc()) * 1000;
    // Rounded in local time, then taken back to UTC, so that day ticks fall on local midnight.
    // From 1'000'000 with an offset of 19'800'000 and a step of a day, the quotient is 0 and the
    // tick is 86'400'000 - 19'800'000 = 66'600'000. floorDiv keeps this right before 1970; a tick
    // exactly on m_from is passed over.
    qint64 tick = (floorDiv(qint64(m_from) + offset, ticks.timeStep) + 1) * ticks.timeStep - offset;
    for (int k = 0; k < MostTicks && double(tick) <= m_to; ++k, tick += ticks.timeStep)
        ticks.times.push_back(tick);
    return ticks;
}

// The lines stop a pixel short of the plot's edges, where drawAxes puts the frame. Nothing is
// picked by the painted part here: the layer's clip does that.
void RunChart::drawGrid(QPainter& painter, const QRect& plot, const Ticks& ticks) const
{
    painter.setPen(QPen(palette().color(QPalette::Midlight), 0));
    for (const double v : ticks.values) {
        const double y = yOf(v);
        painter.drawLine(QPointF(plot.left() + 1, y), QPointF(plot.right() - 1, y));
    }
    for (const qint64 t : ticks.times) {
        const double x = xOf(t);
        painter.drawLine(QPointF(x, plot.top() + 1), QPointF(x, plot.bottom() - 1));
    }
}

// Draws on the widget after the layer has been copied, so the frame lies over the data at the
// plot's edge. The rectangle is a pixel smaller each way because an outline reaches one pixel past
// the size it is given.
void RunChart::drawAxes(QPainter& painter, const QRect& plot, const QRect& dirty,
                        const Ticks& ticks) const
{
    const QColor text = palette().color(QPalette::Text);
    const QFontMetrics metrics(font());
    painter.setPen(QPen(text, 0));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    // Labels only where they are painted: a growing recording repaints the
    // plot's newest columns alone.
    if (dirty.left() < plot.left()) {
        for (const double v : ticks.values) {
            const double y = yOf(v);
            painter.drawText(QRectF(0, y - 10, LeftMargin - 6, 20),
                             Qt::AlignRight | Qt::AlignVCenter,
                             tickLabel(v, ticks.valueStep, ticks.magnitude));
        }
    }
    if (dirty.bottom() <= plot.bottom())
        return;
    // Starts as an invalid date, equal to no tick's, so the first tick gets its date written below
    // it; after that only a tick on another day than the one before does.
    QDate lastDate;
    for (const qint64 tick : ticks.times) {
        const double x = xOf(tick);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(tick);
        const QRectF line(x - ticks.labelWidth / 2.0, plot.bottom() + 4, ticks.labelWidth,
                          metrics.height());
        painter.drawText(line, Qt::AlignCenter, timeLabel(time, ticks.timeStep));
        if (ticks.timeStep < 86'400'000 && time.date() != lastDate)
            painter.drawText(line.translated(0, metrics.height()), Qt::AlignCenter,
                             time.toString(u"yyyy-MM-dd"_s));
        lastDate = time.date();
    }
}

// Draws each channel shown from its samples where data has them, otherwise from its envelope
// columns. The caller must have a painter open on m_layer, moved to widget coordinates, and a
// dirty part that lies within the plot: the columns are written to the layer's memory by those
// bounds. m_to must be beyond m_from.
void RunChart::drawData(QPainter& painter, const QRect& plot, const QRect& dirty,
                        const RunChartData& data, bool overlay)
{
    if (data.columns == 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double pxPerMs = plot.width() / (m_to - m_from);
    // The columns under the part painted, and one more each side to join.
    const double fromMs = std::max(m_from, double(timeAt(dirty.left() - 2)));
    const double toMs = std::min(m_to, double(timeAt(dirty.right() + 2)));
    // Column numbers, with last one past the end. For columns of 1000 ms from startMs, 5500 to
    // 9200 ms after it gives first = 5 - 1 = 4 and last = 9 + 2 = 11, so columns 4 to 10 are
    // drawn.
    const qint64 first =
        std::max<qint64>(0, floorDiv(qint64(fromMs) - data.startMs, data.columnMs) - 1);
    const qint64 last =
        std::min<qint64>(data.columns, floorDiv(qint64(toMs) - data.startMs, data.columnMs) + 2);
    const auto xAt = [&](double ms) { return plot.left() + (ms - m_from) * pxPerMs; };
    // Values beyond the range shown land a little beyond the plot: lines to
    // them keep about their slope, and no position is beyond an int.
    const double height = std::max(1, plot.height() - 1);
    // Pixels count downwards, so a greater value gives a smaller y, and a column's max is its top.
    const auto yAt = [&](double v) {
        return std::clamp(plot.bottom() - fractionOf(v, m_valueMin, m_valueMax) * height,
                          plot.top() - 4 * height, plot.bottom() + 4 * height);
    };

    // Columns need whole rows inside the plot, unlike the samples' lines, which the painter clips.
    // A column wholly beyond the range ends up on the edge row, under the frame.
    const auto clampY = [&plot](double y) {
        return int(std::lround(std::clamp(y, double(plot.top()), double(plot.bottom()))));
    };
    std::vector<QLine> lines;
    QPolygonF run;
    QPolygonF lows; // of an overlay's envelope, beside `run` along the highs
    for (int n = 1; n <= ChannelCount; ++n) {
        const size_t i = channelIndex(n);
        if (!m_shown[i] || !data.channels[i])
            continue;
        QColor colour = colourOf(n);
        if (overlay)
            colour.setAlpha(170);
        QPen pen(colour, overlay ? 1.5 : 0, overlay ? Qt::DashLine : Qt::SolidLine);
        painter.setPen(pen);
        lines.clear();
        run.clear();
        lows.clear();
        // Ends the lines gathered so far, so that the next point starts a new one and a gap stays
        // open. A run of a single point draws no line.
        const auto endRun = [&] {
            if (run.size() > 1)
                painter.drawPolyline(run);
            if (lows.size() > 1)
                painter.drawPolyline(lows);
            run.clear();
            lows.clear();
        };

        if (data.hasPoints[i]) {
            const auto& points = data.points[i];
            const auto begin =
                std::lower_bound(points.begin(), points.end(), qint64(m_from),
                                 [](const ChartPoint& p, qint64 t) { return p.utcMs < t; });
            // One sample before the left edge, if there is one, so that the line enters the plot
            // from the side instead of starting at the first sample inside.
            auto it = begin == points.begin() ? begin : begin - 1;
            qint64 previous = 0;
            bool havePrevious = false;
            std::vector<QPointF> marks;
            for (; it != points.end(); ++it) {
                if (havePrevious && lostBetween(previous, it->utcMs, overlay))
                    endRun();
                const QPointF p(xAt(double(it->utcMs)), yAt(it->value));
                run.append(p);
                marks.push_back(p);
                previous = it->utcMs;
                havePrevious = true;
                // Checked after the point is added: the first sample beyond the right edge is
                // still part of the line, which so reaches the edge.
                if (double(it->utcMs) > m_to)
                    break;
            }
            endRun();
            // Markers once the samples stand apart.
            if (!overlay && marks.size() > 1 && plot.width() / double(marks.size()) > 8) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                for (const QPointF& p : marks)
                    painter.drawRect(QRectF(p.x() - 1.5, p.y() - 1.5, 3, 3));
                painter.setBrush(Qt::NoBrush);
            }
            // The samples are complete in themselves; the envelope code below is for channels
            // without them.
            continue;
        }

        const auto& columns = data.envelopes[i];
        // The previous column drawn: its start, x and top and bottom y.
        qint64 prevStart = 0;
        double prevX = 0, prevTop = 0, prevBottom = 0;
        bool havePrevious = false;
        for (qint64 c = first; c < last && c < qint64(columns.size()); ++c) {
            const EnvelopeColumn& column = columns[size_t(c)];
            // An empty column leaves the previous one as it was, so the next with samples is
            // joined across the hole unless lostBetween says otherwise.
            if (column.count == 0)
                continue;
            const qint64 start = data.startMs + c * data.columnMs;
            // The column's middle, cut down to a whole pixel, so neighbouring columns are 0, 1 or
            // more whole pixels apart.
            const double x = std::floor(xAt(double(start) + double(data.columnMs) / 2));
            const double top = yAt(column.max);
            const double bottom = yAt(column.min);
            // Asks about the whole stretch from the start of the previous column to the end of
            // this one.
            const bool joined =
                havePrevious && !lostBetween(prevStart, start + data.columnMs, overlay);
            if (overlay) {
                if (!joined)
                    endRun();
                // The outline of its envelope, dashed: highs and lows.
                run.append(QPointF(x, top));
                lows.append(QPointF(x, bottom));
            } else {
                // A column beside the one before reaches over to it: one
                // line each, the most a frame draws.
                double from = top, to = bottom;
                if (joined && x - prevX < 1.5) {
                    // Closes the step between neighbours that don't overlap. With the previous
                    // column at rows 100 to 110 and this one at 120 to 130, from becomes 110 and
                    // to stays 130; if they overlap already, neither end changes.
                    from = std::min(top, prevBottom);
                    to = std::max(bottom, prevTop);
                } else if (joined) {
                    // Over a wider distance a slanted line joins the nearest parts of the two
                    // columns. From rows 100 to 110 to rows 140 to 160, the middles 105 and 150
                    // are clamped to 140 and 110, and the line goes from row 110 to row 140.
                    const double prevMid = (prevTop + prevBottom) / 2;
                    const double mid = (top + bottom) / 2;
                    if (prevX >= plot.left() && x <= plot.right())
                        lines.emplace_back(int(prevX), clampY(std::clamp(mid, prevTop, prevBottom)),
                                           int(x), clampY(std::clamp(prevMid, top, bottom)));
                }
                if (x >= plot.left() && x <= plot.right())
                    lines.emplace_back(int(x), clampY(from), int(x), clampY(to));
            }
            prevStart = start;
            prevX = x;
            prevTop = top;
            prevBottom = bottom;
            havePrevious = true;
        }
        // Draws the overlay's last outline; for the recording itself the runs are empty here. An
        // overlay adds nothing to lines, so it goes no further than the test below.
        endRun();
        if (lines.empty())
            continue;
        // The columns' vertical lines straight into the layer's pixels; the
        // few slanted ones (over empty columns) through the painter.
        std::vector<QLine> slanted;
        const QRgb rgb = colour.rgba();
        auto* const bits = reinterpret_cast<QRgb*>(m_layer.bits());
        const qsizetype stride = m_layer.bytesPerLine() / qsizetype(sizeof(QRgb));
        // Columns that fall on the same pixel (a range zoomed out from what
        // was read) are written as one line: at most one per pixel column.
        int spanX = -1, spanTop = 0, spanBottom = -1;
        // Writing to memory passes by the painter's clip and its translation, so both are done by
        // hand: pixels outside dirty are skipped, and the plot's corner is subtracted. The
        // starting spanX of -1 is left of any dirty part and writes nothing.
        const auto writeSpan = [&] {
            const int lx = spanX - plot.left();
            if (spanX < dirty.left() || spanX > dirty.right() || lx < 0 || lx >= m_layer.width())
                return;
            const int bottom = std::min(spanBottom, dirty.bottom());
            for (int y = std::max(spanTop, dirty.top()); y <= bottom; ++y)
                bits[(y - plot.top()) * stride + lx] = rgb;
        };
        for (const QLine& line : lines) {
            if (overlay || line.x1() != line.x2()) {
                slanted.push_back(line);
                continue;
            }
            const int y0 = std::min(line.y1(), line.y2());
            const int y1 = std::max(line.y1(), line.y2());
            // Lines come in order of x, so those for one pixel follow each other. Rows 20 to 30
            // and then 28 to 60 at the same x become one span from 20 to 60.
            if (line.x1() == spanX) {
                spanTop = std::min(spanTop, y0);
                spanBottom = std::max(spanBottom, y1);
                continue;
            }
            writeSpan();
            spanX = line.x1();
            spanTop = y0;
            spanBottom = y1;
        }
        // The loop writes a span only when the next x arrives, so the last one is still waiting.
        writeSpan();
        if (!slanted.empty())
            painter.drawLines(slanted.data(), int(slanted.size()));
    }
}

// Laid out from the right edge leftwards, hence the channels counted down: they read in rising
// order. Each entry takes its text's width, then 20 pixels for a line of 16 and its gap, then 12
// before the next.
void RunChart::drawLegend(QPainter& painter, const QRect& plot) const
{
    const QFontMetrics metrics(font());
    int x = plot.right();
    const int y = (TopMargin - metrics.height()) / 2;
    for (int n = ChannelCount; n >= 1; --n) {
        const size_t i = channelIndex(n);
        if (!m_shown[i])
            continue;
        const QString unit = unitSymbol(m_extent.units[i]);
        QString label = QString::number(n);
        if (!m_names[i].isEmpty())
            label += u' ' + m_names[i];
        if (!unit.isEmpty())
            label += u' ' + unit;
        const int w = metrics.horizontalAdvance(label);
        x -= w;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(x, y, w, metrics.height()), Qt::AlignVCenter, label);
        x -= 20;
        painter.setPen(QPen(colourOf(n), 3));
        painter.drawLine(x, y + metrics.height() / 2, x + 16, y + metrics.height() / 2);
        x -= 12;
    }
    if (m_overlayOpen) {
        const QString label = tr("dashed: %1").arg(m_overlayPath.section(u'/', -1));
        const int w = metrics.horizontalAdvance(label);
        painter.setPen(palette().color(QPalette::Text));
        // The overlay's name comes leftmost, but never starts left of the plot, even when the
        // channels have used up the width.
        painter.drawText(QRect(std::max(plot.left(), x - w), y, w, metrics.height()),
                         Qt::AlignVCenter, label);
    }
}

// Goes by the change, not the state alone: only a step from not active to active is Raised, and
// only one from active to normal or cleared is Cleared. An acknowledgement, active before and
// after, is a Tick.
RunChart::MarkShape RunChart::markShape(const AlarmMark& mark)
{
    const auto active = [](AlarmState s) {
        return s == AlarmState::ActiveUnacknowledged || s == AlarmState::ActiveAcknowledged;
    };
    if (active(mark.state) && !active(mark.previous))
        return MarkShape::Raised;
    if ((mark.state == AlarmState::Normal || mark.state == AlarmState::ClearedUnacknowledged) &&
        active(mark.previous))
        return MarkShape::Cleared;
    return MarkShape::Tick;
}

// Relies on m_alarmMarks being sorted by time: the search finds the first mark and the loop stops
// at the first one past the range. The millisecond more at each side keeps marks that lie on the
// edges.
void RunChart::drawAlarmMarks(QPainter& painter, const QRect& plot) const
{
    const auto begin =
        std::lower_bound(m_alarmMarks.begin(), m_alarmMarks.end(), qint64(std::floor(m_from)) - 1,
                         [](const AlarmMark& m, qint64 ms) { return m.utcMs < ms; });
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int top = plot.top();
    for (auto it = begin; it != m_alarmMarks.end() && double(it->utcMs) <= m_to + 1; ++it) {
        if (!m_shown[channelIndex(it->channel)])
            continue;
        const int x = int(std::lround(xOf(it->utcMs)));
        const QColor colour = colourOf(it->channel);
        switch (markShape(*it)) {
        // A filled triangle pointing down for an alarm raised, a hollow one pointing up for one
        // cleared, so the two differ by more than colour.
        case MarkShape::Raised: {
            const QPoint down[] = {{x - 4, top + 1}, {x + 4, top + 1}, {x, top + 8}};
            painter.setPen(QPen(colour, 1));
            painter.setBrush(colour);
            painter.drawPolygon(down, 3);
            break;
        }
        case MarkShape::Cleared: {
            const QPoint up[] = {{x, top + 1}, {x - 4, top + 8}, {x + 4, top + 8}};
            painter.setPen(QPen(colour, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(up, 3);
            break;
        }
        case MarkShape::Tick:
            painter.setPen(QPen(colour, 1));
            painter.drawLine(x, top + 1, x, top + 6);
            break;
        }
    }
    painter.setBrush(Qt::NoBrush);
}

// Each cursor that is set gets a line over the plot's height and a short bar, 6 pixels to each
// side, at its temperature. The first is lettered A, the other B.
void RunChart::drawCursors(QPainter& painter, const QRect& plot) const
{
    for (size_t c = 0; c < m_cursors.size(); ++c) {
        if (!m_cursors[c])
            continue;
        const double x = xOf(m_cursors[c]->timeMs);
        const double y = yOf(m_cursors[c]->temperature);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.drawLine(QPointF(x - 6, y), QPointF(x + 6, y));
        painter.drawText(QPointF(x + 3, plot.top() + 12), c == 0 ? u"A"_s : u"B"_s);
    }
}

} // namespace kelvara
