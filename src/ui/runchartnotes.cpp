// The run chart's notes: read from the recording on the chart's worker,
// drawn over the plot, and added through the chart's menu.
#include "ui/runchart.h"

#include "core/handoffqueue.h"
#include "recording/recording.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Notes are drawn in one colour, apart from the channels'.
const QColor NoteColour(110, 60, 150);
// The longest text drawn beside a note's line; the readout has all of it.
constexpr int NoteLabelPixels = 160;

} // namespace

void RunChart::reloadNotes()
{
    if (!m_open || m_path.isEmpty())
        return;
    if (m_notesOut) {
        m_notesAgain = true;
        return;
    }
    m_notesOut = true;
    m_toWorker->post([this, path = m_path, after = m_lastNoteId, generation = m_generation] {
        // On a connection of its own, made and closed here: a note is
        // rare, and this reads only those after the last one read.
        std::vector<RecordingFile::RecordedNote> notes;
        RecordingFile file;
        if (file.open(path, true, RecordingFile::Check::Header) ==
            RecordingFile::OpenResult::Opened)
            notes = file.notesAfter(after).value_or(std::vector<RecordingFile::RecordedNote>{});
        m_fromWorker->post([this, notes = std::move(notes), generation] {
            m_notesOut = false;
            if (generation != m_generation)
                return;
            for (const RecordingFile::RecordedNote& n : notes) {
                m_lastNoteId = std::max(m_lastNoteId, n.id);
                const NoteMark mark{n.note.time.toMSecsSinceEpoch(), n.note.text, n.note.by};
                m_notes.insert(
                    std::upper_bound(m_notes.begin(), m_notes.end(), mark.utcMs,
                                     [](qint64 ms, const NoteMark& m) { return ms < m.utcMs; }),
                    mark);
            }
            if (!notes.empty()) {
                update();
                Q_EMIT notesChanged();
            }
            if (std::exchange(m_notesAgain, false))
                reloadNotes();
        });
    });
}

void RunChart::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_open || !plotRect().contains(event->pos())) {
        event->ignore();
        return;
    }
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(u"runChartMenu"_s);
        QAction* add = m_menu->addAction(tr("Add note..."));
        add->setObjectName(u"addNoteAction"_s);
        connect(add, &QAction::triggered, this, [this] { Q_EMIT addNoteRequested(m_menuTimeMs); });
    }
    m_menuTimeMs = timeAt(event->pos().x());
    m_menu->popup(event->globalPos());
    event->accept();
}

void RunChart::drawNoteMarks(QPainter& painter, const QRect& plot) const
{
    const auto begin =
        std::lower_bound(m_notes.begin(), m_notes.end(), qint64(std::floor(m_from)) - 1,
                         [](const NoteMark& m, qint64 ms) { return m.utcMs < ms; });
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics(painter.font());
    // Labels step up from the foot of the plot where they would overlap.
    int lastRight = std::numeric_limits<int>::min();
    int row = 0;
    for (auto it = begin; it != m_notes.end() && double(it->utcMs) <= m_to + 1; ++it) {
        const int x = int(std::lround(xOf(it->utcMs)));
        painter.setPen(QPen(NoteColour, 1, Qt::DashLine));
        painter.drawLine(x, plot.top() + 10, x, plot.bottom());
        const QString label =
            metrics.elidedText(it->text.simplified(), Qt::ElideRight, NoteLabelPixels);
        const int width = metrics.horizontalAdvance(label) + 6;
        row = x <= lastRight ? (row + 1) % 3 : 0;
        lastRight = std::max(lastRight, x + width);
        const QRect box(x + 2, plot.bottom() - (row + 1) * (metrics.height() + 2), width,
                        metrics.height());
        painter.fillRect(box, QColor(255, 255, 255, 220));
        painter.setPen(NoteColour);
        painter.drawText(box.adjusted(3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
}

} // namespace kelvara
