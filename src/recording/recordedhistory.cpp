/*
 * Presents one channel's samples as a table stitched together from the recording and two in-memory
 * lists. A sample enters m_pending through addSample() and leaves it when sampleDone() reports its
 * fate, either counted as a file row or moved to m_unwritten. data() turns a view row into an
 * oldest-first index, placeOf() finds its source, and file rows come through a small page cache;
 * walk() visits the same order in larger chunks past the cache. The file is counted only in
 * open(): afterwards m_fileRows grows by the reports alone, so they must arrive in the order the
 * samples were added.
 */
#include "recording/recordedhistory.h"

#include "recording/recorder.h"

#include <algorithm>

namespace kelvara {

RecordedHistoryModel::RecordedHistoryModel(int channel, QObject* parent)
    : HistoryTable(parent), m_channel(channel)
{}

RecordingFile::OpenResult RecordedHistoryModel::open(const QString& path,
                                                     std::string_view timeSeparator)
{
    beginResetModel();
    m_separator = std::string(timeSeparator);
    m_pending.clear();
    m_unwritten.clear();
    m_pages = {};
    m_fileRows = 0;
    m_path = path;
    const auto result = m_file.open(path, true, RecordingFile::Check::Header);
    // Both counts stay 0 when the open fails, so the model is then empty.
    if (result == RecordingFile::OpenResult::Opened)
        m_rowsAtConnect = m_fileRows = m_file.channelRowCount(m_channel);
    endResetModel();
    return result;
}

void RecordedHistoryModel::follow(const Recorder& recorder) const
{
    connect(&recorder, &Recorder::sampleDone, this, &RecordedHistoryModel::sampleDone);
}

int RecordedHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(size());
}

qsizetype RecordedHistoryModel::size() const
{
    return qsizetype(m_fileRows) + rowsInMemory();
}

// Row 0 is the newest, so the view gains a row at the top while the oldest-first queue grows at
// its back. The separator given here is ignored: texts are made with the one from open().
void RecordedHistoryModel::addSample(const Sample& sample, std::string_view)
{
    beginInsertRows({}, 0, 0);
    m_pending.push_back(sample);
    endInsertRows();
}

void RecordedHistoryModel::sampleDone(const Sample& sample, bool inFile)
{
    // The recorder is done with samples in the order they were taken.
    if (sample.channel != m_channel || m_pending.empty())
        return;
    // Either branch adds one row as the pop below takes one away, so size() is unchanged. An
    // unwritten sample notes the file rows counted so far, which fixes its place before those
    // written later.
    if (inFile)
        ++m_fileRows;
    else
        m_unwritten.push_back({m_fileRows, std::move(m_pending.front())});
    m_pending.pop_front();
    // The row keeps its place and its texts: nothing to announce.
}

// Example: 5 file rows and two unwritten samples, both with fileRowsBefore 3. Indexes 0 to 2 are
// file rows 0 to 2, 3 and 4 are the unwritten ones, 5 and 6 are file rows 3 and 4, and 7 is the
// first pending sample.
RecordedHistoryModel::Place RecordedHistoryModel::placeOf(qint64 i) const
{
    // Unwritten sample j is row fileRowsBefore + j: those places only grow.
    const auto it =
        std::partition_point(m_unwritten.begin(), m_unwritten.end(), [&](const Unwritten& u) {
            // The pointer difference is the sample's index j, which needs the elements to be
            // contiguous, as in a vector.
            return u.fileRowsBefore + (&u - m_unwritten.data()) < i;
        });
    const qint64 before = it - m_unwritten.begin();
    if (it != m_unwritten.end() && it->fileRowsBefore + before == i)
        return {Place::Source::Unwritten, before};
    const qint64 fileRow = i - before;
    if (fileRow < m_fileRows)
        return {Place::Source::File, fileRow};
    return {Place::Source::Pending, i - m_fileRows - qint64(m_unwritten.size())};
}

// Returns fewer rows than asked, or none, when the file cannot be read; callers compare the size.
// A connection opened at 1000 rows is replaced once a read goes past row 17384.
std::vector<RecordingFile::Row> RecordedHistoryModel::readRows(qint64 first, int count) const
{
    if (m_file.isOpen() && first + count > m_rowsAtConnect + ReopenAfterRows)
        m_file.close(); // rows it would read the slow way
    if (!m_file.isOpen()) {
        if (m_file.open(m_path, true, RecordingFile::Check::Header) !=
            RecordingFile::OpenResult::Opened)
            return {};
        m_rowsAtConnect = m_fileRows;
    }
    return m_file.channelRows(m_channel, first, count);
}

HistoryRecord RecordedHistoryModel::recordOf(const Sample& sample) const
{
    return historyRecordOf(sample, formatSampleTime(sample.time.time(), m_separator));
}

RecordedHistoryModel::ShownRow
RecordedHistoryModel::shownRow(const std::optional<Sample>& sample) const
{
    ShownRow shown;
    if (!sample) // a row that is not a valid sample shows nothing
        return shown;
    const HistoryRecord r = recordOf(*sample);
    const std::string* texts[] = {&r.Time, &r.Type, &r.LoHi, &r.SetTemp, &r.ReadTemp};
    // The texts stand in column order and the unit comes after them, so a changed column order
    // must be matched here.
    for (int c = 0; c < UnitColumn; ++c)
        shown.cells[size_t(c)] = QString::fromStdString(*texts[c]);
    if (r.unit)
        shown.cells[UnitColumn] = unitSymbol(*r.unit);
    return shown;
}

const RecordedHistoryModel::ShownRow* RecordedHistoryModel::fileRow(qint64 row) const
{
    // Pages start at multiples of PageSize: row 130 is in the page starting at 128.
    const qint64 first = row - row % PageSize;
    Page* page = nullptr;
    for (Page& p : m_pages) {
        // The newest page may have been read while it was still short; a row beyond its end counts
        // as a miss, and the page is read again.
        if (p.first == first && row < p.first + qint64(p.rows.size())) {
            page = &p;
            break;
        }
    }
    if (!page) {
        // In place of the page read longest ago (or a shorter copy of this one).
        page = &*std::min_element(m_pages.begin(), m_pages.end(),
                                  [](const Page& a, const Page& b) { return a.used < b.used; });
        // Reusing the slot of a shorter copy keeps two pages from having the same first row.
        for (Page& p : m_pages)
            if (p.first == first)
                page = &p;
        const int count = int(std::min<qint64>(PageSize, m_fileRows - first));
        page->first = first;
        page->rows.clear();
        for (const RecordingFile::Row& r : readRows(first, count))
            page->rows.push_back(shownRow(r.sample));
        if (row >= first + qint64(page->rows.size())) {
            page->first = -1; // could not be read: tried again when shown again
            return nullptr;
        }
    }
    // The pointer returned holds only until a later call refills this page.
    page->used = ++m_reads;
    return &page->rows[size_t(row - first)];
}

QVariant RecordedHistoryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= ColumnCount)
        return {};
    const Place place = placeOf(size() - 1 - index.row());
    switch (place.source) {
    case Place::Source::File:
        if (const ShownRow* row = fileRow(place.index))
            return row->cells[size_t(index.column())];
        return QString();
    case Place::Source::Unwritten:
        return shownRow(m_unwritten[size_t(place.index)].sample).cells[size_t(index.column())];
    case Place::Source::Pending:
        return shownRow(m_pending[size_t(place.index)]).cells[size_t(index.column())];
    }
    return {};
}

// Goes oldest first. False means that the visitor stopped it or that the file gave fewer rows than
// asked; rows that are not valid samples are passed over without ending the walk.
bool RecordedHistoryModel::walk(const RowVisitor& visit) const
{
    const auto visitSample = [&](const Sample& s) {
        const HistoryRecord r = recordOf(s);
        return visit({{r.Time, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.unit},
                      s.time.toMSecsSinceEpoch(),
                      s.status});
    };
    constexpr int Chunk = 4096;
    qint64 fileRow = 0;
    // The extra round, with u equal to the size, reads the file rows after the last unwritten
    // sample.
    for (std::size_t u = 0; u <= m_unwritten.size(); ++u) {
        // The file's rows up to the next unwritten sample, then that sample.
        const qint64 end = u < m_unwritten.size() ? m_unwritten[u].fileRowsBefore : m_fileRows;
        while (fileRow < end) {
            const int count = int(std::min<qint64>(Chunk, end - fileRow));
            const auto rows = readRows(fileRow, count);
            if (rows.size() != size_t(count))
                return false;
            for (const RecordingFile::Row& r : rows)
                if (r.sample && !visitSample(*r.sample))
                    return false;
            fileRow += count;
        }
        if (u < m_unwritten.size() && !visitSample(m_unwritten[u].sample))
            return false;
    }
    for (const Sample& s : m_pending)
        if (!visitSample(s))
            return false;
    return true;
}

// Works in two passes: every model is opened before any table is replaced, so a failure on a later
// channel leaves `tables` untouched.
QString showRecordedTables(HistoryTables& tables, const Recorder& recorder, QObject* owner)
{
    std::array<RecordedHistoryModel*, ChannelCount> opened{};
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        auto* model = new RecordedHistoryModel(channel, owner);
        opened[channelIndex(channel)] = model;
        const auto result = model->open(recorder.path(), tables.timeSeparator());
        if (result != RecordingFile::OpenResult::Opened) {
            // The text is made before the models are deleted, since it takes the error from one of
            // them. Channels not reached are still null, which deleting allows.
            QString why = describeOpenResult(result, recorder.path(), model->error());
            qDeleteAll(opened);
            return why;
        }
    }
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        RecordedHistoryModel* model = opened[channelIndex(channel)];
        model->follow(recorder);
        HistoryTable* earlier = tables.table(channel);
        tables.setTable(channel, model);
        // Only a table of this class is deleted here, and later through the event loop; any other
        // kind is left alone.
        if (qobject_cast<RecordedHistoryModel*>(earlier))
            earlier->deleteLater(); // of a recording before
    }
    return {};
}

} // namespace kelvara
