#include "core/recording.h"

#include "core/numbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>

#include <charconv>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// PRAGMA application_id of a Kelvara recording: "KLVR".
constexpr qint64 ApplicationId = 0x4B4C5652;

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string bytes(const QVariant& v)
{
    return v.toString().toStdString();
}

// A sample from the columns utc_ms, utc_offset_s, channel, type, lo_hi,
// set_point, measured, unit, status, the first at `first`.
Sample sampleOfRow(const QSqlQuery& q, int first)
{
    Sample s;
    s.time = QDateTime::fromMSecsSinceEpoch(q.value(first).toLongLong(),
                                            QTimeZone(q.value(first + 1).toInt()));
    s.channel = q.value(first + 2).toInt();
    s.Type = bytes(q.value(first + 3));
    s.LoHi = bytes(q.value(first + 4));
    s.SetTemp = bytes(q.value(first + 5));
    s.ReadTemp = bytes(q.value(first + 6));
    s.Unit = bytes(q.value(first + 7));
    const QVariant status = q.value(first + 8);
    s.Status = status.isNull() ? std::string() : std::to_string(status.toInt());
    return s;
}

QVariant measuredNumber(const std::string& measured)
{
    double value = 0;
    const char* end = measured.data() + measured.size();
    const auto [ptr, ec] = std::from_chars(measured.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return QVariant(QMetaType::fromType<double>());
    return value;
}

QVariant statusNumber(const std::string& status)
{
    const auto value = parseWholeNumber(status);
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

bool looksLikeSqlite(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

} // namespace

struct RecordingFile::Statements
{
    QSqlQuery insert;
};

RecordingFile::RecordingFile() : m_connection(u"recording-"_s + QUuid::createUuid().toString()) {}

RecordingFile::~RecordingFile()
{
    close();
}

bool RecordingFile::isOpen() const
{
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

bool RecordingFile::fail(const QString& what)
{
    const QString why = QSqlDatabase::contains(m_connection)
                            ? QSqlDatabase::database(m_connection, false).lastError().text()
                            : QString();
    m_error = why.isEmpty() ? what : what + u": "_s + why;
    return false;
}

bool RecordingFile::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(sql)) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

RecordingFile::OpenResult RecordingFile::open(const QString& path, bool readOnly)
{
    close();
    m_path = path;
    m_error.clear();
    const QFileInfo info(path);
    const bool fresh = !info.exists() || (info.isFile() && info.size() == 0);
    if (info.exists() && !info.isFile())
        return m_error = u"not a file"_s, OpenResult::NotARecording;
    if (!fresh && !looksLikeSqlite(path))
        return OpenResult::NotARecording;
    if (fresh && readOnly)
        return m_error = u"no such file"_s, OpenResult::Failed;

    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        opened = db.open();
        if (!opened)
            m_error = db.lastError().text();
    }
    if (!opened) {
        close();
        return OpenResult::Failed;
    }
    if (!fresh) {
        const OpenResult kind = recordingKind();
        if (kind != OpenResult::Opened) {
            close();
            return kind;
        }
    }
    // Every commit reaches the disk before it returns: a sample recorded is
    // a sample kept, even across a power cut.
    const bool ready =
        readOnly || (exec(u"PRAGMA journal_mode=WAL"_s) && exec(u"PRAGMA synchronous=FULL"_s));
    if (!ready) {
        close();
        return OpenResult::Failed;
    }
    if (fresh) {
        const QString schema[] = {
            u"PRAGMA application_id=%1"_s.arg(ApplicationId),
            u"PRAGMA user_version=%1"_s.arg(FormatVersion),
            u"CREATE TABLE run (id INTEGER PRIMARY KEY, program_version TEXT NOT NULL, "
            "port TEXT NOT NULL, baud_rate INTEGER NOT NULL, data_bits INTEGER NOT NULL, "
            "stop_bits INTEGER NOT NULL, parity INTEGER NOT NULL, flow_control INTEGER NOT NULL, "
            "started_utc_ms INTEGER NOT NULL, ended_utc_ms INTEGER)"_s,
            u"CREATE TABLE sample (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
            "utc_ms INTEGER NOT NULL, utc_offset_s INTEGER NOT NULL, channel INTEGER NOT NULL, "
            "type TEXT NOT NULL, lo_hi TEXT NOT NULL, set_point TEXT NOT NULL, "
            "measured TEXT NOT NULL, unit TEXT NOT NULL, temperature REAL, status INTEGER)"_s,
            u"CREATE INDEX sample_time ON sample (utc_ms)"_s,
            u"CREATE TABLE event (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
            "utc_ms INTEGER NOT NULL, kind TEXT NOT NULL)"_s,
        };
        for (const QString& sql : schema) {
            if (!exec(sql)) {
                close();
                return OpenResult::Failed;
            }
        }
    }
    // Since publishing: per broker and station, the last sample acknowledged.
    // Older recordings get the table when next written.
    if (!readOnly && !exec(u"CREATE TABLE IF NOT EXISTS published (target TEXT PRIMARY KEY, "
                           "sample_id INTEGER NOT NULL)"_s)) {
        close();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

RecordingFile::OpenResult RecordingFile::recordingKind()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(u"PRAGMA application_id"_s) || !q.next()) {
        m_error = q.lastError().text();
        return OpenResult::NotARecording;
    }
    if (q.value(0).toLongLong() != ApplicationId)
        return OpenResult::NotARecording;
    if (!q.exec(u"PRAGMA user_version"_s) || !q.next() || q.value(0).toInt() > FormatVersion)
        return OpenResult::NewerFormat;
    return OpenResult::Opened;
}

void RecordingFile::close()
{
    m_afterQuery.reset();
    m_statements.reset();
    m_runId = 0;
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

RecordingSummary RecordingFile::summary()
{
    RecordingSummary s;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(u"SELECT started_utc_ms, ended_utc_ms FROM run ORDER BY id DESC LIMIT 1"_s) &&
        q.next()) {
        s.started = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong());
        s.closed = !q.value(1).isNull();
    }
    if (q.exec(u"SELECT count(*), max(utc_ms) FROM sample"_s) && q.next()) {
        s.samples = q.value(0).toLongLong();
        if (!q.value(1).isNull())
            s.lastSample = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong());
    }
    return s;
}

bool RecordingFile::beginRun(const RunInfo& info)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(u"INSERT INTO run (program_version, port, baud_rate, data_bits, stop_bits, parity, "
              "flow_control, started_utc_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(QStringLiteral(KELVARA_VERSION));
    q.addBindValue(info.port.portName);
    q.addBindValue(info.port.baudRate);
    q.addBindValue(int(info.port.dataBits));
    q.addBindValue(int(info.port.stopBits));
    q.addBindValue(int(info.port.parity));
    q.addBindValue(int(info.port.flowControl));
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    m_runId = q.lastInsertId().toLongLong();
    m_statements = std::make_unique<Statements>(Statements{QSqlQuery(db)});
    return m_statements->insert.prepare(
               u"INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, "
               "set_point, measured, unit, temperature, status) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s) ||
           (m_error = m_statements->insert.lastError().text(), false);
}

bool RecordingFile::append(const Sample& s)
{
    if (!m_statements)
        return m_error = u"no run started"_s, false;
    QSqlQuery& q = m_statements->insert;
    q.bindValue(0, m_runId);
    q.bindValue(1, s.time.toMSecsSinceEpoch());
    q.bindValue(2, s.time.offsetFromUtc());
    q.bindValue(3, s.channel);
    q.bindValue(4, text(s.Type));
    q.bindValue(5, text(s.LoHi));
    q.bindValue(6, text(s.SetTemp));
    q.bindValue(7, text(s.ReadTemp));
    q.bindValue(8, text(s.Unit));
    q.bindValue(9, measuredNumber(s.ReadTemp));
    q.bindValue(10, statusNumber(s.Status));
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    return true;
}

bool RecordingFile::appendEvent(const QString& kind, const QDateTime& time)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO event (run_id, utc_ms, kind) VALUES (?, ?, ?)"_s);
    q.addBindValue(m_runId);
    q.addBindValue(time.toMSecsSinceEpoch());
    q.addBindValue(kind);
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    return true;
}

QList<std::pair<QDateTime, QString>> RecordingFile::events()
{
    QList<std::pair<QDateTime, QString>> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(u"SELECT utc_ms, kind FROM event ORDER BY id"_s)) {
        while (q.next())
            out.append(
                {QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong()), q.value(1).toString()});
    }
    return out;
}

bool RecordingFile::appendAll(const std::vector<Sample>& samples)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(u"cannot start a transaction"_s);
    for (const Sample& s : samples) {
        if (!append(s)) {
            db.rollback();
            return false;
        }
    }
    return db.commit() || fail(u"cannot commit"_s);
}

bool RecordingFile::endRun()
{
    if (m_runId == 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"UPDATE run SET ended_utc_ms = ? WHERE id = ?"_s);
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    q.addBindValue(m_runId);
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    m_statements.reset();
    m_runId = 0;
    return true;
}

bool RecordingFile::selectSamples(QSqlQuery& q, const QString& columns, int channel,
                                  const QDateTime& from, const QDateTime& to, const QString& order)
{
    QString sql = u"SELECT "_s + columns + u" FROM sample WHERE 1"_s;
    if (channel > 0)
        sql += u" AND channel = :channel"_s;
    if (from.isValid())
        sql += u" AND utc_ms >= :from"_s;
    if (to.isValid())
        sql += u" AND utc_ms <= :to"_s;
    sql += order;
    q.setForwardOnly(true);
    q.prepare(sql);
    if (channel > 0)
        q.bindValue(u":channel"_s, channel);
    if (from.isValid())
        q.bindValue(u":from"_s, from.toMSecsSinceEpoch());
    if (to.isValid())
        q.bindValue(u":to"_s, to.toMSecsSinceEpoch());
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    return true;
}

bool RecordingFile::forEachSample(const std::function<void(const Sample&)>& visit, int channel,
                                  const QDateTime& from, const QDateTime& to)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!selectSamples(q,
                       u"utc_ms, utc_offset_s, channel, type, lo_hi, set_point, measured, unit, "
                       "status"_s,
                       channel, from, to, u" ORDER BY id"_s))
        return false;
    while (q.next())
        visit(sampleOfRow(q, 0));
    return true;
}

std::vector<std::pair<qint64, Sample>> RecordingFile::samplesAfterId(qint64 id, int max)
{
    std::vector<std::pair<qint64, Sample>> out;
    // Prepared once: a publisher asks after every sample.
    if (!m_afterQuery) {
        m_afterQuery = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        m_afterQuery->setForwardOnly(true);
        if (!m_afterQuery->prepare(
                u"SELECT id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, measured, "
                "unit, status FROM sample WHERE id > ? ORDER BY id LIMIT ?"_s)) {
            m_error = m_afterQuery->lastError().text();
            m_afterQuery.reset();
            return out;
        }
    }
    QSqlQuery& q = *m_afterQuery;
    q.bindValue(0, id);
    q.bindValue(1, max);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return out;
    }
    while (q.next())
        out.emplace_back(q.value(0).toLongLong(), sampleOfRow(q, 1));
    q.finish();
    return out;
}

qint64 RecordingFile::lastSampleId()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(u"SELECT max(id) FROM sample"_s) && q.next() ? q.value(0).toLongLong() : 0;
}

RecordingFile::SamplesAfter RecordingFile::countSamplesAfter(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"SELECT count(*), coalesce(max(id), ?) FROM sample WHERE id > ?"_s);
    q.addBindValue(id);
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return {0, id};
    return {q.value(0).toLongLong(), q.value(1).toLongLong()};
}

std::optional<qint64> RecordingFile::publishedUpTo(const QString& target)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // A recording never written since publishing began has no such table.
    q.prepare(u"SELECT sample_id FROM published WHERE target = ?"_s);
    q.addBindValue(target);
    if (q.exec() && q.next())
        return q.value(0).toLongLong();
    return std::nullopt;
}

bool RecordingFile::setPublishedUpTo(const QString& target, qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO published (target, sample_id) VALUES (?, ?) "
              "ON CONFLICT (target) DO UPDATE SET sample_id = excluded.sample_id"_s);
    q.addBindValue(target);
    q.addBindValue(id);
    if (!q.exec())
        return m_error = q.lastError().text(), false;
    return true;
}

qint64 RecordingFile::sampleCount(int channel, const QDateTime& from, const QDateTime& to)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return selectSamples(q, u"count(*)"_s, channel, from, to, {}) && q.next()
               ? q.value(0).toLongLong()
               : 0;
}

QString defaultRecordingFolder()
{
    // Not the program's own data folder: that one is named after the
    // organisation and the program, and the window and the logger share this.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Kelvara/recordings"_s;
}

QString newRecordingPath(const QString& folder, const QDateTime& start)
{
    const QString stem = QDir(folder).filePath(start.toString(u"yyyy-MM-dd HH-mm-ss"_s));
    QString path = stem + u".kelvara"_s;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + u" (%1).kelvara"_s.arg(n);
    return path;
}

std::optional<UnclosedRecording> unclosedRecording(const QString& folder)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({u"*.kelvara"_s}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        return std::nullopt;
    const QString path = files.first().filePath();
    QLockFile lock(path + u".lock"_s);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return std::nullopt; // being written by a program that runs
    RecordingFile file;
    if (file.open(path, true) != RecordingFile::OpenResult::Opened)
        return std::nullopt;
    const RecordingSummary summary = file.summary();
    if (summary.closed)
        return std::nullopt;
    return UnclosedRecording{path, summary};
}

QString describeOpenResult(RecordingFile::OpenResult result, const QString& path,
                           const QString& error)
{
    switch (result) {
    case RecordingFile::OpenResult::Opened:
        return {};
    case RecordingFile::OpenResult::NotARecording:
        return u"%1 is not a Kelvara recording; it was left as it is."_s.arg(path);
    case RecordingFile::OpenResult::NewerFormat:
        return u"%1 was written by a newer Kelvara; it was left as it is."_s.arg(path);
    case RecordingFile::OpenResult::Failed:
        break;
    }
    return u"Cannot open the recording %1: %2"_s.arg(path, error);
}

} // namespace kelvara
