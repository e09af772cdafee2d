/*
 * Paints the rows of a model directly from the vertical scroll bar's value, which is a row number
 * and not a pixel position. Rows inserted at the top are first counted in m_pendingAbove, and
 * syncRows() later moves the scroll bar by that count; until then firstVisibleRow() adds the count
 * itself, so painting and clicks agree. The selection is held as a distance from the last row and
 * turned back into a row number when asked for. Geometry, font and model changes end in
 * updateGeometries(), which places the header and sets both scroll ranges.
 */
#include "ui/historyview.h"

#include "core/history.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>

#include <utility>

namespace kelvara {

HistoryView::HistoryView(QWidget* parent)
    : QAbstractScrollArea(parent), m_header(new QHeaderView(Qt::Horizontal, this))
{
    m_header->setSectionsMovable(true);
    m_header->setSectionsClickable(false);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setStretchLastSection(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The total width of the sections sets the horizontal range, so a column dragged wider or
    // narrower needs the geometry worked out again.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    connect(m_header, &QHeaderView::sectionMoved, viewport(), qOverload<>(&QWidget::update));
    // Without a focus policy neither a click nor Tab would give the view the keyboard, and
    // keyPressEvent() would get nothing.
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void HistoryView::setModel(QAbstractItemModel* model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_header->setModel(model);
    m_selectedFromBottom = -1;
    if (model) {
        // Sections exist only once the header has its model, so the widths come after setModel().
        // Columns from the sixth on share the width of index 5.
        for (int c = 0; c < model->columnCount(); ++c)
            m_header->resizeSection(c, HistoryTable::columnWidth(std::min(c, 5)));
        connect(model, &QAbstractItemModel::rowsInserted, this, &HistoryView::rowsInserted);
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_selectedFromBottom = -1;
            updateGeometries();
            viewport()->update();
        });
        connect(model, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    }
    updateGeometries();
    viewport()->update();
}

int HistoryView::rowHeight() const
{
    return fontMetrics().height() + 4;
}

int HistoryView::visibleRowCount() const
{
    // Counts whole rows; a row cut off at the bottom is left out. At least 1, so that paging still
    // moves in a viewport lower than one row.
    return std::max(1, viewport()->height() / rowHeight());
}

int HistoryView::firstVisibleRow() const
{
    const int value = verticalScrollBar()->value();
    // With the bar at 40 and 3 rows just added on top, the row to show first is 43, the same
    // sample as before. At 0 the view stays on the newest row.
    return value > 0 ? value + m_pendingAbove : 0;
}

int HistoryView::currentRow() const
{
    if (!m_model || m_selectedFromBottom < 0)
        return -1;
    // With 100 rows and row 10 selected the distance is 89; after 5 more rows on top, 105 - 1 - 89
    // gives row 15, the same sample.
    return int(m_model->rowCount() - 1 - m_selectedFromBottom);
}

void HistoryView::setCurrentRow(int row)
{
    const int rows = m_model ? m_model->rowCount() : 0;
    if (row < 0 || row >= rows) {
        m_selectedFromBottom = -1;
    } else {
        m_selectedFromBottom = rows - 1 - row;
        // `row` already counts the new rows but the bar's value does not yet, so the two can be
        // compared only after the sync. The queued call still comes later and finds nothing
        // pending.
        if (m_syncQueued)
            syncRows();
        // Keep it in view.
        QScrollBar* bar = verticalScrollBar();
        if (row < bar->value())
            bar->setValue(row);
        else if (row >= bar->value() + visibleRowCount())
            bar->setValue(row - visibleRowCount() + 1);
    }
    viewport()->update();
}

void HistoryView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Rows above the first shown one push the shown rows down by as many.
    if (first <= firstVisibleRow())
        m_pendingAbove += last - first + 1;
    // Scroll bars are brought up to date once per turn of the event loop, not
    // once per row: each range change queues work inside Qt's scroll area.
    if (!m_syncQueued) {
        m_syncQueued = true;
        QMetaObject::invokeMethod(this, &HistoryView::syncRows, Qt::QueuedConnection);
    }
    viewport()->update();
}

void HistoryView::syncRows()
{
    m_syncQueued = false;
    QScrollBar* bar = verticalScrollBar();
    // The value is read before the range changes, and the range must grow before the new value is
    // set, or the bar would cut the value off at its old maximum.
    const int value = bar->value();
    const int above = std::exchange(m_pendingAbove, 0);
    updateRowRange();
    // A user reading older rows keeps them in place; at the top, the newest
    // row comes into view.
    if (value > 0)
        bar->setValue(value + above);
}

void HistoryView::updateGeometries()
{
    // The header lies in the margin above the viewport. The margin is set first because it moves
    // the viewport, whose new geometry then gives the header its place.
    const int headerHeight = m_header->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);

    updateRowRange();
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_header->length() - viewport()->width()));
    h->setPageStep(viewport()->width());
    m_header->setOffset(h->value());
}

void HistoryView::updateRowRange()
{
    const int rows = m_model ? m_model->rowCount() : 0;
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, rows - visibleRowCount()));
    v->setPageStep(visibleRowCount());
    v->setSingleStep(1);
}

void HistoryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometries();
}

void HistoryView::scrollContentsBy(int, int)
{
    m_header->setOffset(horizontalScrollBar()->value());
    // Nothing is shifted on screen: the viewport is repainted from the bar's new value.
    viewport()->update();
}

bool HistoryView::viewportEvent(QEvent* event)
{
    // A new font changes rowHeight(), and with it how many rows fit and how far the bar can go.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometries();
    return QAbstractScrollArea::viewportEvent(event);
}

void HistoryView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    if (!m_model)
        return;
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    const int height = rowHeight();
    const int first = firstVisibleRow();
    const int top = event->rect().top() / height;
    // One past the last row to paint, counted from the top of the viewport. With rows 18 pixels
    // high and an area down to pixel 99, 99 / 18 + 1 gives 6, so rows 0 to 5 are painted, the last
    // one cut off.
    const int bottom = std::min(rows - first, event->rect().bottom() / height + 1);
    const QPalette& pal = palette();
    const int selected = currentRow();
    const QColor grid = pal.color(QPalette::Mid);

    for (int i = top; i < bottom; ++i) {
        const int row = first + i;
        const QRect line(0, i * height, viewport()->width(), height);
        if (row == selected) {
            painter.fillRect(line, pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            if (row % 2)
                painter.fillRect(line, pal.brush(QPalette::AlternateBase));
            painter.setPen(pal.color(QPalette::Text));
        }
        for (int c = 0; c < columns; ++c) {
            if (m_header->isSectionHidden(c))
                continue;
            const QRect cell(m_header->sectionViewportPosition(c), i * height,
                             m_header->sectionSize(c), height);
            if (cell.right() < 0 || cell.left() > viewport()->width())
                continue;
            const QString text = m_model->data(m_model->index(row, c)).toString();
            const QRect textRect = cell.adjusted(4, 0, -4, 0);
            painter.drawText(
                textRect, Qt::AlignLeft | Qt::AlignVCenter,
                painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
        }
        painter.setPen(grid);
        painter.drawLine(line.bottomLeft(), line.bottomRight());
    }
}

void HistoryView::mousePressEvent(QMouseEvent* event)
{
    const int row = firstVisibleRow() + int(event->position().y()) / rowHeight();
    // A click below the last row clears the selection.
    setCurrentRow(m_model && row < m_model->rowCount() ? row : -1);
    QAbstractScrollArea::mousePressEvent(event);
}

void HistoryView::keyPressEvent(QKeyEvent* event)
{
    const int rows = m_model ? m_model->rowCount() : 0;
    // Without a selection this is -1, so Up and Down both go to row 0. In an empty table
    // setCurrentRow() turns down whatever comes out, since no row is below a count of 0.
    int row = currentRow();
    switch (event->key()) {
    case Qt::Key_Up:
        row = std::max(0, row - 1);
        break;
    case Qt::Key_Down:
        row = std::min(rows - 1, row + 1);
        break;
    case Qt::Key_PageUp:
        row = std::max(0, row - visibleRowCount());
        break;
    case Qt::Key_PageDown:
        row = std::min(rows - 1, row + visibleRowCount());
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = rows - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    setCurrentRow(row);
}

} // namespace kelvara
