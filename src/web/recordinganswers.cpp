/*
 * Answers requests from the recording file. The four answer functions take the same path: an empty
 * path gives 404, a file that cannot be opened or read gives 503, and otherwise the rows or
 * figures are gathered in memory and returned as one body. They share no state, so each call
 * stands alone. Errors are plain text, made by problem(); in the JSON a missing value is sent as
 * null, so the keys stay the same from object to object.
 */
#include "web/recordinganswers.h"

#include "core/channels.h"
#include "core/isotime.h"
#include "device/units.h"
#include "export/csvfile.h"
#include "recording/eventcursor.h"
#include "recording/runreader.h"
#include "recording/runstatistics.h"
#include "recording/samplecursor.h"
#include "web/webtexts.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <charconv>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

RecordingAnswer problem(int status, const QByteArray& text)
{
    return {status, "text/plain; charset=utf-8", text + '\n'};
}

// Null unless the whole text is a number: "23.5" gives 23.5, while "23.5C", " 23.5" and an empty
// text give null. std::from_chars expects a decimal point whatever the locale.
QJsonValue textNumber(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return QJsonValue::Null;
    return value;
}

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QDateTime utcTime(const std::optional<qint64>& ms)
{
    return ms ? QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC) : QDateTime();
}

} // namespace

RecordingAnswer samplesAnswer(const QString& recordingPath, const SampleQuery& query)
{
    if (recordingPath.isEmpty())
        return problem(404, "nothing is recorded");
    RecordingFile file;
    if (file.open(recordingPath, true, RecordingFile::Check::Header) !=
        RecordingFile::OpenResult::Opened)
        return problem(503, "the recording cannot be read");
    SampleCursor cursor(file);
    if (!cursor.select(query.channel, utcTime(query.fromMs), utcTime(query.toMs)))
        return problem(503, "the recording cannot be read");
    QByteArray csv = query.csv ? csvHeader() : QByteArray();
    QJsonArray samples;
    std::optional<qint64> nextFromMs;
    // One row more than the limit is read to learn whether another page exists. With a limit of
    // 1000, row 1001 is left out and its time becomes nextFromMs, where the next page's inclusive
    // fromMs picks it up; with exactly 1000 rows the cursor is done first and nextFromMs stays
    // empty. The test is for equality, so the limit must not be negative.
    for (int taken = 0;;) {
        const SampleCursor::Step step = cursor.next();
        // What was gathered so far is dropped, so a page cut short by an error does not go out as
        // a 200.
        if (step == SampleCursor::Step::Failed)
            return problem(503, "the recording cannot be read");
        if (step == SampleCursor::Step::Done)
            break;
        const SampleCursor::Row& r = cursor.row();
        if (taken == query.limit) {
            nextFromMs = r.utcMs;
            break;
        }
        ++taken;
        if (query.csv) {
            appendCsvLine(csv, r.utcMs, r.offsetSeconds, r.channel, r.texts, r.status);
            continue;
        }
        // Written with the row's own UTC offset, so `time` shows the clock time at that offset,
        // while `time_ms` is free of it.
        QByteArray time;
        appendIsoTime(time,
                      QDateTime::fromMSecsSinceEpoch(r.utcMs, Qt::OffsetFromUTC, r.offsetSeconds));
        // A status other than 0 hides the temperature, as in the live points; the set point is
        // sent either way.
        samples.append(QJsonObject{
            {u"time"_s, QString::fromLatin1(time)},
            {u"time_ms"_s, r.utcMs},
            {u"channel"_s, r.channel},
            {u"type"_s, latin1(r.texts.Type)},
            {u"lo_hi"_s, latin1(r.texts.LoHi)},
            {u"set_point"_s, textNumber(r.texts.SetTemp)},
            {u"temperature"_s, r.status == 0 ? textNumber(r.texts.ReadTemp) : QJsonValue()},
            {u"unit"_s, r.texts.unit ? QJsonValue(latin1(unitLetter(r.texts.unit)))
                                     : QJsonValue(QJsonValue::Null)},
            {u"status"_s, r.status}});
    }
    if (query.csv)
        return {200, "text/csv; charset=utf-8", csv, nextFromMs};
    return {200, "application/json",
            compactJson({{u"channel"_s, query.channel},
                         {u"samples"_s, samples},
                         {u"next_from_ms"_s,
                          nextFromMs ? QJsonValue(*nextFromMs) : QJsonValue(QJsonValue::Null)}}),
            nextFromMs};
}

RecordingAnswer runAnswer(const QString& recordingPath, const RunQuery& query)
{
    if (recordingPath.isEmpty())
        return problem(404, "nothing is recorded");
    RunReader reader;
    if (reader.open(recordingPath) != RecordingFile::OpenResult::Opened)
        return problem(503, "the recording cannot be read");
    const RunReader::Extent extent = reader.extent();
    const qint64 fromMs = query.fromMs.value_or(extent.firstMs);
    // A range that ends before it starts shrinks to the single moment fromMs.
    const qint64 toMs = std::max(query.toMs.value_or(extent.lastMs), fromMs);
    // Rounded up, so that the columns asked for reach the end of the range: 10,001 ms in 1000
    // columns is (10,000 + 1 + 999) / 1000 = 11 ms each, where 10 would fall short. query.columns
    // must be above 0.
    const qint64 wanted =
        std::max<qint64>(1, (toMs - fromMs + 1 + query.columns - 1) / query.columns);
    const RunReader::Alignment aligned = RunReader::alignedColumnMs(wanted);
    // Moves the start back to a multiple of the bucket. The second remainder keeps the shift from
    // going negative before 1970: with fromMs -1 and a bucket of 1000 the shift is 999 and the
    // start -1000. The start can lie before the moment asked for, so the answer names it.
    const qint64 startMs =
        fromMs - (((fromMs % aligned.bucketMs) + aligned.bucketMs) % aligned.bucketMs);
    // The last moment's column counts too: 0 to 10,000 ms in columns of 1000 ms makes 11. Moving
    // the start back can take one column more than was asked for, which the cap leaves room for.
    const int columns =
        int(std::min<qint64>(MaxRunColumns + 1, (toMs - startMs) / aligned.columnMs + 1));
    QJsonArray channels;
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        QJsonArray min;
        QJsonArray max;
        QJsonArray count;
        // The three arrays run in step: entry i begins at start_ms + i * column_ms. A column
        // without samples keeps its place with nulls and a count of 0.
        for (const EnvelopeColumn& column :
             reader.envelope(channel, startMs, aligned.columnMs, columns)) {
            min.append(column.count ? QJsonValue(column.min) : QJsonValue(QJsonValue::Null));
            max.append(column.count ? QJsonValue(column.max) : QJsonValue(QJsonValue::Null));
            count.append(column.count);
        }
        const auto unit = extent.units[channelIndex(channel)];
        channels.append(QJsonObject{
            {u"channel"_s, channel},
            {u"unit"_s, unit ? QJsonValue(latin1(unitLetter(unit))) : QJsonValue(QJsonValue::Null)},
            {u"min"_s, min},
            {u"max"_s, max},
            {u"count"_s, count}});
    }
    return {200, "application/json",
            compactJson({{u"first_ms"_s, extent.firstMs},
                         {u"last_ms"_s, extent.lastMs},
                         {u"start_ms"_s, startMs},
                         {u"column_ms"_s, aligned.columnMs},
                         {u"channels"_s, channels}})};
}

RecordingAnswer notesAnswer(const QString& recordingPath, std::optional<qint64> fromMs,
                            std::optional<qint64> toMs)
{
    if (recordingPath.isEmpty())
        return problem(404, "nothing is recorded");
    RecordingFile file;
    if (file.open(recordingPath, true, RecordingFile::Check::Header) !=
        RecordingFile::OpenResult::Opened)
        return problem(503, "the recording cannot be read");
    EventCursor cursor(file);
    if (!cursor.select(0, utcTime(fromMs), utcTime(toMs), EventCursor::Tables::Audit))
        return problem(503, "the recording cannot be read");
    QJsonArray notes;
    for (;;) {
        const EventCursor::Step step = cursor.next();
        if (step == EventCursor::Step::Failed)
            return problem(503, "the recording cannot be read");
        // MaxNotes counts the notes kept, not the other audit events passed over.
        if (step == EventCursor::Step::Done || notes.size() == MaxNotes)
            break;
        const auto* e = std::get_if<AuditEvent>(&cursor.event());
        if (!e || e->kind != AuditEvent::Kind::Note)
            continue;
        QByteArray time;
        appendIsoTime(time, e->time);
        notes.append(QJsonObject{{u"time"_s, QString::fromLatin1(time)},
                                 {u"time_ms"_s, e->time.toMSecsSinceEpoch()},
                                 {u"text"_s, e->text},
                                 {u"by"_s, e->by.isEmpty() ? QJsonValue() : QJsonValue(e->by)}});
    }
    return {200, "application/json", compactJson({{u"notes"_s, notes}})};
}

RecordingAnswer statsAnswer(const QString& recordingPath, const StatsQuery& query)
{
    if (recordingPath.isEmpty())
        return problem(404, "nothing is recorded");
    RunReader reader;
    if (reader.open(recordingPath) != RecordingFile::OpenResult::Opened)
        return problem(503, "the recording cannot be read");
    const RunReader::Extent extent = reader.extent();
    StatisticsRequest request;
    request.fromMs = query.fromMs.value_or(extent.firstMs);
    // to_ms is the last moment taken, as kelvara-export's --to.
    request.toMs = query.toMs.value_or(extent.lastMs) + 1;
    // Both ends have their defaults by now, so a from_ms after the last sample is refused too when
    // to_ms is not given. Equal times pass: 2000 to 2000 becomes 2000 up to but not including
    // 2001, one millisecond long.
    if (request.toMs <= request.fromMs)
        return problem(400, "to_ms is before from_ms");
    const auto statistics = runStatistics(reader, request);
    if (!statistics)
        return problem(503, "the recording cannot be read");
    const auto orNull = [](bool has, double value) {
        return has ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray channels;
    for (const ChannelStatistics& s : statistics->channels) {
        // Without samples the figures mean nothing and go out as null; the count, the covered time
        // and the limits are sent regardless.
        const bool any = s.count > 0;
        QJsonArray limits;
        for (const LimitTime& l : s.limits)
            limits.append(QJsonObject{{u"kind"_s, alarmKindName(l.kind)},
                                      {u"limit"_s, l.limit},
                                      {u"at_or_above_ms"_s, l.atOrAboveMs},
                                      {u"below_ms"_s, l.belowMs}});
        channels.append(QJsonObject{
            {u"channel"_s, s.channel},
            {u"unit"_s,
             s.unit ? QJsonValue(latin1(unitLetter(s.unit))) : QJsonValue(QJsonValue::Null)},
            {u"count"_s, s.count},
            {u"min"_s, orNull(any, s.min)},
            {u"min_ms"_s, any ? QJsonValue(s.minMs) : QJsonValue(QJsonValue::Null)},
            {u"max"_s, orNull(any, s.max)},
            {u"max_ms"_s, any ? QJsonValue(s.maxMs) : QJsonValue(QJsonValue::Null)},
            {u"mean"_s, orNull(any, s.mean)},
            {u"standard_deviation"_s, orNull(any, s.standardDeviation)},
            {u"mean_kinetic"_s, orNull(any && s.meanKinetic, s.meanKinetic.value_or(0))},
            {u"covered_ms"_s, s.coveredMs},
            {u"limits"_s, limits},
            {u"activations"_s, s.activations}});
    }
    // Undoes the + 1 made for the request, so to_ms is again the last moment included.
    return {200, "application/json",
            compactJson({{u"from_ms"_s, statistics->fromMs},
                         {u"to_ms"_s, statistics->toMs - 1},
                         {u"activation_energy"_s, statistics->activationEnergy},
                         {u"channels"_s, channels}})};
}

} // namespace kelvara
