// A table view for the history tables. Rows arrive at the top, one per sample,
// and tables reach a million rows: this view paints only the visible rows and
// keeps no per-row state, so an insertion costs the same at any table size.
// Qt's item views relayout every row on an insertion at the top.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

class QAbstractItemModel;
class QHeaderView;

namespace kelvara {

class HistoryView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return m_model; }
    QHeaderView* header() const { return m_header; }

    int rowHeight() const;
    // First row shown at the top of the viewport.
    int firstVisibleRow() const;
    // Selected row in model terms, -1 for none. The selection stays on its
    // sample while new rows arrive above it.
    int currentRow() const;
    void setCurrentRow(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void rowsInserted(const QModelIndex& parent, int first, int last);
    void updateGeometries();
    void updateRowRange();
    void syncRows();
    int visibleRowCount() const;

    QPointer<QAbstractItemModel> m_model;
    QHeaderView* m_header;
    // The selection counted from the bottom (oldest) row, which new rows at
    // the top do not move; -1 for none.
    qint64 m_selectedFromBottom = -1;
    int m_pendingAbove = 0; // rows inserted above the shown ones, not yet scrolled past
    bool m_syncQueued = false;
};

} // namespace kelvara
