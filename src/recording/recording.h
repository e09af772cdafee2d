// A recording: every sample taken, kept in a SQLite file as it is taken, so
// that a crash or a power cut loses (almost) nothing. The format is described
// in docs/recording-format.md.
#pragma once

#include "core/alarms.h"
#include "core/channels.h"
#include "core/sample.h"
#include "device/portlink.h"
#include "recording/auditevent.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QSqlError;
class QSqlQuery;
struct sqlite3;

namespace kelvara {

// Where the samples of a run come from. The run also records this program's
// version and its start time.
struct RunInfo
{
    PortSettings port;
};

// What a recording holds, for the question after an unclean end.
struct RecordingSummary
{
    QDateTime started; // of its last run
    qint64 samples = 0;
    QDateTime lastSample; // invalid when there is none
    bool closed = true;   // its last run ended cleanly
};

// An alarm's transition or how a run of the alarm action ended, as recorded.
using RecordedAlarm = std::variant<AlarmTransition, AlarmActionResult>;
// When it happened, in the UTC offset it was recorded with.
QDateTime recordedAlarmTime(const RecordedAlarm& alarm);

// One recording file, used from one thread.
class RecordingFile
{
public:
    static constexpr int FormatVersion = 1;
    // The times a valid row holds: local times within the years 1 to 9999,
    // whatever the UTC offset, which is at most 14 hours.
    static constexpr qint64 EarliestUtcMs = -62135596800000 + 86400000; // 0001-01-02T00:00Z
    static constexpr qint64 LatestUtcMs = 253402214400000 - 1;          // before 9999-12-31T00:00Z
    static constexpr int LargestUtcOffsetS = 14 * 3600;

    enum class OpenResult
    {
        Opened,
        NotARecording, // another kind of file: left untouched
        NewerFormat,   // written by a newer program: left untouched
        Damaged,       // a recording, but damaged (see error()): left untouched
        Failed,        // cannot be created or read (see error())
    };

    RecordingFile();
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Opens an existing recording, or creates a new one where there is no
    // file (or an empty one). An existing file is checked for damage, unless
    // it is open in this process already. Read only, nothing is created
    // beside the file when it has no write-ahead log (no program is writing
    // it); samples committed to a log are read through it.
    enum class Check
    {
        Integrity, // every page read once (PRAGMA quick_check)
        // As Integrity when that takes at most QuickCheckBudget; a longer
        // file opens unchecked (see integrityChecked()), for an
        // IntegrityCheck to read while the file is written.
        Bounded,
        Header, // only what kind of file it is: for a quick look
    };
    static constexpr std::chrono::milliseconds QuickCheckBudget{250};
    OpenResult open(const QString& path, bool readOnly = false, Check check = Check::Integrity);
    void close();
    bool isOpen() const;
    // How long a Bounded check may take (QuickCheckBudget unless set).
    void setCheckBudget(std::chrono::milliseconds budget) { m_checkBudget = budget; }
    // Whether the open file was read through for damage (or is new, or open
    // in this process already); false after a Bounded check ran out of time
    // or a Header one.
    bool integrityChecked() const { return m_integrityChecked; }
    QString error() const { return m_error; }
    // SQLite's primary result code of the last failure, 0 when there was none.
    int errorCode() const { return m_errorCode; }
    // Whether the last failure means the file is damaged, so that writing it
    // again cannot help.
    bool damaged() const;
    // Something the reader should know though the file opened: the samples
    // in a write-ahead log that could not be read.
    QString notice() const { return m_notice; }
    QString path() const { return m_path; }
    // The name of its QSqlDatabase connection, for a reader of its own on the
    // same thread (SampleCursor).
    QString connectionName() const { return m_connection; }

    RecordingSummary summary();
    // Starts a run (program, port, start time now) that samples belong to.
    bool beginRun(const RunInfo& info);
    // Records one sample; when this returns true it is in the file.
    bool append(const Sample& sample);
    // Records a moment of the run: "lost" when the thermometer went away,
    // "found" when it was back. Samples are missing in between.
    bool appendEvent(const QString& kind, const QDateTime& time);
    // The thermometer's moments recorded, oldest first: (time, "lost" or
    // "found"). Rows that are none (see EventCursor) are left out.
    QList<std::pair<QDateTime, QString>> events();
    // Records an alarm's transition, or how a run of the alarm action ended,
    // in `alarm_event`; when this returns true it is in the file.
    bool appendAlarm(const AlarmTransition& transition);
    bool appendActionResult(const AlarmActionResult& result);
    // The alarms recorded with from <= time <= to (either invalid: no
    // bound), by time, those at the same millisecond in the order recorded.
    // Rows this program cannot read (a channel outside 1 to 10, a kind or
    // state it does not know; see EventCursor) are skipped and counted in
    // `skipped`. A file written before alarms were recorded has none.
    // Nothing when the rows cannot be read (see error()).
    std::optional<std::vector<RecordedAlarm>>
    alarmEvents(const QDateTime& from = {}, const QDateTime& to = {}, qint64* skipped = nullptr);
    // Records what a lab audits (a run's start and end, a setting changed,
    // an alarm acknowledged or shelved, a note) in `audit_event`, as an
    // event of the run started, else of the file's last run; when this
    // returns true it is in the file.
    bool appendAudit(const AuditEvent& event);
    // The notes recorded after the row `afterId` (0: all), in the order
    // recorded, with their rows' ids; rows this program cannot read are
    // left out. None in a file written before notes were recorded.
    struct RecordedNote
    {
        qint64 id = 0;
        AuditEvent note;
    };
    std::optional<std::vector<RecordedNote>> notesAfter(qint64 afterId);
    // Records many samples in one transaction (an import, a benchmark).
    bool appendAll(const std::vector<Sample>& samples);
    // Runs `work` in one transaction: committed when it returns true, else
    // rolled back. False when anything failed (see error()).
    bool transaction(const std::function<bool()>& work);
    // Marks the run as ended cleanly, now.
    bool endRun();

    // Every sample, oldest first, optionally of one channel and from/to times.
    // Rows that are not valid samples are skipped (see skippedRows()).
    bool forEachSample(const std::function<void(const Sample&)>& visit, int channel = 0,
                       const QDateTime& from = {}, const QDateTime& to = {});
    // A row of the sample table: its sample, or why it is not a valid one (a
    // channel outside 1 to 10, a temperature that is not a finite number, a
    // time out of range), then it has no sample.
    struct Row
    {
        qint64 id = 0;
        std::optional<Sample> sample;
        QString problem;
    };
    // The rows after the one with id `id`, oldest first, at most `max`.
    std::vector<Row> rowsAfterId(qint64 id, int max);
    // The rows forEachSample() skipped since the file was opened: how many,
    // and the first of them ("row 17: channel 99 is not 1 to 10").
    struct SkippedRows
    {
        qint64 count = 0;
        QString first;
    };
    SkippedRows skippedRows() const { return m_skipped; }
    // The id of the newest sample; 0 when there is none.
    qint64 lastSampleId();
    // The samples after the one with id `id`: how many, and the id of the
    // newest (`id` when there are none), read together.
    struct SamplesAfter
    {
        qint64 count = 0;
        qint64 lastId = 0;
    };
    SamplesAfter countSamplesAfter(qint64 id);
    // The last sample acknowledged by a publishing target, if it ever was.
    std::optional<qint64> publishedUpTo(const QString& target);
    bool setPublishedUpTo(const QString& target, qint64 id);
    // The rows of one channel in the order recorded, for a table: how many
    // there are, and `count` of them from the `first` (0 is the oldest).
    // Served by an index, at any position in the same time.
    qint64 channelRowCount(int channel);
    std::vector<Row> channelRows(int channel, qint64 first, int count);
    // The newest `count` valid samples of a channel, oldest first.
    std::vector<Sample> lastSamples(int channel, int count);

    // Whether this file lacks what this program's reads need (an index, the
    // summaries) or has samples written since by a program that does not keep
    // them; upgrade() adds them once, reporting progress (return false from
    // `progress` to stop; what was done stays valid).
    bool needsUpgrade();
    bool upgrade(const std::function<bool(qint64 done, qint64 total)>& progress = {});

    // How many samples there are, of one channel and from/to times if given.
    // Without times, in a file with summaries: the rows of channels 1 to 10.
    qint64 sampleCount(int channel = 0, const QDateTime& from = {}, const QDateTime& to = {});

private:
    friend class RunReader; // reads through this file's connection

    // What the summaries and marks cover: every row with an id up to
    // `upToId`, how many rows each channel has among them and its last.
    struct SummaryState
    {
        bool present = false; // the tables exist
        qint64 upToId = 0;
        std::array<qint64, ChannelCount> rows{};
        std::array<qint64, ChannelCount> lastId{}; // 0: none
        // The time of row `upToId`, when it holds a whole number.
        std::optional<qint64> lastUtcMs;
        // `summary` holds the values this program summarizes, as far as
        // `upToId` (see summaries::Kind); with it each channel's newest unit.
        bool valuesKept = false;
        std::array<std::optional<Unit>, ChannelCount> units{};
    };
    // Adds samples to the summaries and blocks, in memory, then writes them.
    class SummaryDelta;
    const SummaryState& summaryState();
    bool writeDelta(SummaryDelta& delta);
    // The newest time of a sample, if any.
    std::optional<qint64> lastUtcMs();
    // Creates the tables of the summaries where they are missing.
    bool createSummaryTables();
    // Marks summaries of the kind before as summaries of this kind when they
    // hold the same (`adopted`); false when the file cannot be read.
    bool adoptSummaries(bool& adopted);
    // Inserts a sample's row; its id, 0 on a failure.
    qint64 insertSample(const Sample& sample);
    bool exec(const QString& sql);
    // A query over the samples selected by channel and times.
    bool selectSamples(QSqlQuery& query, const QString& columns, int channel, const QDateTime& from,
                       const QDateTime& to, const QString& order);
    // Opens the connection, read-only through the write-ahead log or with
    // the file taken as it is.
    bool connect(bool readOnly, bool asItIs);
    // Whether the open database is a recording this program can write.
    OpenResult recordingKind();
    // PRAGMA quick_check: Damaged with the first problem, or Opened (and
    // m_integrityChecked left false when `budget` ran out first).
    OpenResult checkIntegrity(std::optional<std::chrono::milliseconds> budget);
    bool fail(const QString& what);
    bool failWith(const QSqlError& error);
    // A failure of a statement run on the SQLite handle itself, `code` its
    // result.
    bool failWithSqlite(sqlite3* db, int code);
    void skip(const Row& row);

    QString m_connection;
    QString m_path;
    QString m_openKey; // this file among those open in the process
    QString m_error;
    int m_errorCode = 0;
    QString m_notice;
    SkippedRows m_skipped;
    qint64 m_runId = 0;
    bool m_readOnly = false;
    bool m_integrityChecked = false;
    std::chrono::milliseconds m_checkBudget = QuickCheckBudget;
    bool m_inTransaction = false;
    std::optional<SummaryState> m_summaryState; // read when first needed
    struct Statements;
    std::unique_ptr<Statements> m_statements;
    struct SummaryStatements;
    std::unique_ptr<SummaryStatements> m_summaryStatements;
    std::unique_ptr<QSqlQuery> m_afterQuery;
};

// The folder where recordings go by default, the same for every program:
// <user data folder>/Kelvara/recordings (~/.local/share/Kelvara/recordings).
QString defaultRecordingFolder();
// A new file in `folder` for a run that starts at `start`, named by its local
// start time: "2026-12-15 08-14-39.kelvara".
QString newRecordingPath(const QString& folder, const QDateTime& start);
// A recording whose last run did not end cleanly.
struct UnclosedRecording
{
    QString path;
    RecordingSummary summary;
};
// The newest recording in `folder` if its last run did not end cleanly and no
// running program is writing it; nothing otherwise.
std::optional<UnclosedRecording> unclosedRecording(const QString& folder);

// Explains an open result for a user: "... is not a Kelvara recording".
QString describeOpenResult(RecordingFile::OpenResult result, const QString& path,
                           const QString& error);

} // namespace kelvara
