// A channel's history table read from the recording it is being recorded
// into, so that the window keeps no row of it in memory.
#pragma once

#include "core/history.h"
#include "recording/recording.h"

#include <QString>

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace kelvara {

class Recorder;

// The rows of one channel, newest first, as a HistoryModel shows them: the
// rows in the file are read a page at a time on a read-only connection of
// its own and a few pages are kept; the samples taken and not yet in the
// file come from memory, until the recorder says they are written. A sample
// the recorder could not write stays in memory, in its place.
class RecordedHistoryModel : public HistoryTable
{
    Q_OBJECT
public:
    // Rows read from the file at once; pages kept.
    static constexpr int PageSize = 64;
    static constexpr int CachedPages = 16;
    // Rows written after the connection was opened, beyond which it is
    // opened again: what it knows of the file's row index is read once.
    static constexpr qint64 ReopenAfterRows = 16384;

    explicit RecordedHistoryModel(int channel, QObject* parent = nullptr);

    // Opens the recording at `path` read-only and shows the channel's rows in
    // it; `timeSeparator` goes between hours, minutes and seconds.
    RecordingFile::OpenResult open(const QString& path, std::string_view timeSeparator);
    QString error() const { return m_file.error(); }
    // Closes the connection to the file, so that the recorder is the last to
    // close it (and leaves nothing beside it); rows shown later open it again.
    void closeFile() { m_file.close(); }
    // Follows `recorder`: each sample it is done with leaves the memory.
    void follow(const Recorder& recorder) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void addSample(const Sample& sample, std::string_view timeSeparator) override;
    qsizetype size() const override;
    bool walk(const RowVisitor& visit) const override;

    // The recorder is done with `sample`: it is in the file (`inFile`), or it
    // never will be. Samples of other channels are ignored.
    void sampleDone(const Sample& sample, bool inFile);

    // Rows in memory: taken and not yet known to be in the file, and those
    // never written.
    qsizetype rowsInMemory() const
    {
        return qsizetype(m_pending.size()) + qsizetype(m_unwritten.size());
    }

private:
    struct ShownRow
    {
        std::array<QString, ColumnCount> cells;
    };
    struct Page
    {
        qint64 first = -1; // file row of its first row
        std::vector<ShownRow> rows;
        quint64 used = 0; // when last read, for the choice of which goes
    };
    // A sample the recorder never wrote, shown after `fileRowsBefore` rows
    // of the file.
    struct Unwritten
    {
        qint64 fileRowsBefore = 0;
        Sample sample;
    };
    // Where row `i` (oldest first) comes from.
    struct Place
    {
        enum class Source
        {
            File,
            Unwritten,
            Pending,
        };
        Source source;
        qint64 index; // in the file, m_unwritten or m_pending
    };
    Place placeOf(qint64 i) const;
    const ShownRow* fileRow(qint64 row) const;
    ShownRow shownRow(const std::optional<Sample>& sample) const;
    HistoryRecord recordOf(const Sample& sample) const;
    std::vector<RecordingFile::Row> readRows(qint64 first, int count) const;

    int m_channel;
    std::string m_separator;
    QString m_path;
    mutable RecordingFile m_file;
    qint64 m_fileRows = 0;
    mutable qint64 m_rowsAtConnect = 0; // m_fileRows when the connection was opened
    std::deque<Sample> m_pending;
    std::vector<Unwritten> m_unwritten;
    mutable std::array<Page, CachedPages> m_pages;
    mutable quint64 m_reads = 0;
};

// Opens a table on the recording `recorder` writes for every channel of
// `tables`, in place of its rows in memory, each following the recorder;
// the tables are children of `owner`. Returns why they cannot be opened
// (the tables then stay as they were); empty when they are.
QString showRecordedTables(HistoryTables& tables, const Recorder& recorder, QObject* owner);

} // namespace kelvara
