// What the server answers from the recording: a channel's samples over a
// time range, a page at a time, as JSON or as the CSV kelvara-export writes;
// the whole run's envelope, as the run view draws it; the notes; the
// statistics of a range. Each call opens the
// recording read-only on the calling thread and closes it again.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvara {

struct RecordingAnswer
{
    int status = 200; // an HTTP status
    QByteArray type;  // the content type
    QByteArray body;
    // Where the next page starts (`from_ms`), when there are more samples.
    std::optional<qint64> nextFromMs = {};
};

struct SampleQuery
{
    int channel = 0;
    std::optional<qint64> fromMs; // inclusive
    std::optional<qint64> toMs;   // inclusive
    int limit = 1000;
    bool csv = false;
};

struct RunQuery
{
    std::optional<qint64> fromMs; // nothing: the recording's first sample
    std::optional<qint64> toMs;   // nothing: its last
    int columns = 1000;
};

constexpr int MaxSamplesPerPage = 10'000;
constexpr int MaxRunColumns = 4000;

struct StatsQuery
{
    std::optional<qint64> fromMs; // inclusive; nothing: the recording's first sample
    std::optional<qint64> toMs;   // inclusive; nothing: its last
};

RecordingAnswer samplesAnswer(const QString& recordingPath, const SampleQuery& query);
RecordingAnswer runAnswer(const QString& recordingPath, const RunQuery& query);
// The notes recorded with from <= time <= to (each optional), oldest first,
// at most MaxNotes of them.
constexpr int MaxNotes = 10'000;
RecordingAnswer notesAnswer(const QString& recordingPath, std::optional<qint64> fromMs,
                            std::optional<qint64> toMs);
// Each channel's statistics over the range (recording/runstatistics.h),
// against the alarm limits the recording names.
RecordingAnswer statsAnswer(const QString& recordingPath, const StatsQuery& query);

} // namespace kelvara
