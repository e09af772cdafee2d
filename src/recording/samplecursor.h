// The samples of a recording, oldest first, read through SQLite's own
// interface for an export of millions: the columns as the bytes stored, no
// QVariant, QString or QDateTime per row. Each row is checked as
// RecordingFile checks it, and the same rows are skipped with the same words.
#pragma once

#include "core/history.h"
#include "recording/recording.h"

#include <QDateTime>

#include <array>
#include <memory>
#include <string>

struct sqlite3_stmt;

namespace kelvara {

class SampleCursor
{
public:
    // Reads `file` (open, used from this thread) through its connection.
    explicit SampleCursor(RecordingFile& file);
    ~SampleCursor();
    SampleCursor(const SampleCursor&) = delete;
    SampleCursor& operator=(const SampleCursor&) = delete;

    // Selects the samples, of one channel and from/to times if given. False
    // when the query cannot be made (see error()).
    bool select(int channel = 0, const QDateTime& from = {}, const QDateTime& to = {});

    // One valid sample, its texts as the tables show them (valid until the
    // next call of next()).
    struct Row
    {
        qint64 utcMs = 0;
        int offsetSeconds = 0;
        int channel = 0;
        HistoryRecordView texts;
        int status = 0;
        // The value the thermometer sent (before any calibration), in the
        // texts' unit; nothing where the row holds no number.
        std::optional<double> sentTemperature;
    };
    enum class Step
    {
        Row,    // row() holds the next sample
        Done,   // no more
        Failed, // a read failed half-way (see error()): no end of the samples
    };
    // Moves to the next valid sample; rows that are none are skipped (see
    // skippedRows()).
    Step next();
    const Row& row() const { return m_row; }

    RecordingFile::SkippedRows skippedRows() const { return m_skipped; }
    QString error() const { return m_error; }

private:
    // The text a column shows, once per distinct stored text.
    struct CachedText
    {
        std::string stored;
        char unit = 0;
        bool used = false;
        std::string shown;
    };
    static constexpr std::size_t CacheSize = 4096;

    // The row as RecordingFile reads it, for any row the quick path does not
    // take as it is: stored otherwise than this program writes, or invalid.
    enum class Checked
    {
        Sample,  // in m_row
        Skipped, // no valid sample: counted in m_skipped
        Failed,
    };
    Checked readChecked(qint64 id);
    bool fail();

    RecordingFile& m_file;
    sqlite3_stmt* m_statement = nullptr;
    Row m_row;
    HistoryRecord m_checked; // texts of a row read by readChecked()
    std::unique_ptr<std::array<CachedText, CacheSize>> m_setPoints;
    std::unique_ptr<std::array<CachedText, CacheSize>> m_temperatures;
    RecordingFile::SkippedRows m_skipped;
    QString m_error;
};

} // namespace kelvara
