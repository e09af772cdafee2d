/*
 * Turns a station snapshot, or chart points, into the text the server sends: JSON and the
 * Prometheus exposition. The small helpers settle how one value is written, with null for an
 * absent one, and the object builders are put together from them. streamEvent nests the status,
 * readings and alarm objects in one server-sent event. metricsText goes through Exposition
 * instead, leaves out absent values and converts temperatures to Celsius. Nothing is kept between
 * calls, and ages and overdue dates are measured against the snapshot's own time.
 */
#include "web/webtexts.h"

#include "core/isotime.h"
#include "core/numbers.h"
#include "device/units.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// An invalid time becomes null, as in timeMs, so the two forms of one time are null together.
QJsonValue timeText(const QDateTime& time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    QByteArray text;
    appendIsoTime(text, time);
    return QString::fromLatin1(text);
}

QJsonValue timeMs(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(time.toMSecsSinceEpoch()) : QJsonValue(QJsonValue::Null);
}

QJsonValue number(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue unitValue(std::optional<Unit> unit)
{
    if (!unit)
        return QJsonValue::Null;
    return QString::fromLatin1(unitLetter(unit));
}

// A nonzero status hides the temperature even when the sample carries one. metricsText applies the
// same rule with its own test, so change both together.
QJsonValue sampleValue(const Sample& sample)
{
    return sample.status == 0 ? number(sample.temperature) : QJsonValue(QJsonValue::Null);
}

QJsonObject transitionJson(const AlarmTransition& t)
{
    return {{u"time"_s, timeText(t.time)},
            {u"time_ms"_s, timeMs(t.time)},
            {u"channel"_s, t.channel},
            {u"kind"_s, alarmKindName(t.kind)},
            {u"state"_s, alarmStateName(t.state)},
            {u"previous"_s, alarmStateName(t.previous)},
            {u"severity"_s, alarmSeverityName(t.severity)},
            {u"value"_s, number(t.value)},
            {u"limit"_s, number(t.limit)},
            {u"unit"_s, unitValue(t.unit)}};
}

QJsonObject statusJsonOf(const AlarmStatus& s)
{
    return {{u"channel"_s, s.channel},
            {u"kind"_s, alarmKindName(s.kind)},
            {u"state"_s, alarmStateName(s.state)},
            {u"severity"_s, alarmSeverityName(s.severity)},
            {u"since"_s, timeText(s.since)},
            {u"since_ms"_s, timeMs(s.since)},
            {u"value"_s, number(s.value)},
            {u"limit"_s, number(s.limit)},
            {u"unit"_s, unitValue(s.unit)},
            {u"shelved_until"_s, timeText(s.shelvedUntil)}};
}

QJsonObject pointJson(const LivePoint& p)
{
    return {{u"channel"_s, p.channel},
            {u"time_ms"_s, p.timeMs},
            {u"value"_s, number(p.value)},
            {u"unit"_s, unitValue(p.unit)}};
}

// A label value as the exposition format quotes it.
QByteArray labelValue(const QString& text)
{
    QByteArray out;
    // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are 0x80 or above
    // and never match these three. Lab "A" becomes Lab \"A\"; left bare, the quote would end the
    // label early.
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray numberText(double value)
{
    return QByteArray::fromStdString(decimalText(value));
}

// Collects the exposition line by line. Call family() once for a name, then value() for its
// samples before the next family, since the format wants a metric's lines together. The help text
// is written unescaped, so it must hold no line break or backslash.
class Exposition
{
public:
    // Escaped once here, because value() pastes it into its lines as it is.
    explicit Exposition(const QString& station) : m_station(labelValue(station)) {}
    void family(const char* name, const char* type, const char* help)
    {
        m_out += "# HELP "_ba + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // The labels are the inside of the braces without a leading comma, their values already
    // escaped; empty leaves the station alone. For station Lab and channel="3" the name is
    // followed by {station="Lab",channel="3"}.
    void value(const char* name, const QByteArray& labels, double value)
    {
        m_out += name;
        m_out += "{station=\"" + m_station + '"';
        if (!labels.isEmpty())
            m_out += ',' + labels;
        m_out += "} " + numberText(value) + '\n';
    }
    QByteArray text() const { return m_out; }

private:
    QByteArray m_station;
    QByteArray m_out;
};

// The channel's number, and its name where it has one.
QByteArray channelLabel(const LiveSnapshot& s, int channel)
{
    QByteArray label = "channel=\"" + QByteArray::number(channel) + '"';
    const QString& name = s.channels.channel(channel).name;
    // Prometheus tells series apart by their labels, so renaming a channel starts a new series.
    if (!name.isEmpty())
        label += ",name=\"" + labelValue(name) + '"';
    return label;
}

QJsonValue nameValue(const LiveSnapshot& s, int channel)
{
    const QString& name = s.channels.channel(channel).name;
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

QJsonValue colourValue(const LiveSnapshot& s, int channel)
{
    const QString& colour = s.channels.channel(channel).colour;
    return colour.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(colour);
}

// The channel's certificate, and whether it was due before the snapshot's
// day; null without a certificate or due date.
QJsonValue calibrationValue(const LiveSnapshot& s, int channel)
{
    const Calibration& c = s.channels.channel(channel).calibration;
    // Null only when both are missing. A due date alone still gives an object with an empty
    // certificate, and a certificate alone gives one whose due is null.
    if (c.certificate.isEmpty() && !c.due.isValid())
        return QJsonValue::Null;
    return QJsonObject{{u"certificate"_s, c.certificate},
                       {u"due"_s, c.due.isValid() ? QJsonValue(c.due.toString(Qt::ISODate))
                                                  : QJsonValue(QJsonValue::Null)},
                       {u"overdue"_s, c.isOverdue(s.time.date())}};
}

} // namespace

// Only Fahrenheit is converted: 212 gives (212 - 32) * 5 / 9 = 100. An empty unit never equals
// Fahrenheit, so its value passes through unchanged.
double toCelsius(double value, std::optional<Unit> unit)
{
    return unit == Unit::Fahrenheit ? (value - 32.0) * 5.0 / 9.0 : value;
}

// Compact puts no line breaks between fields, and those inside strings come out escaped;
// streamEvent depends on both.
QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject statusJson(const LiveSnapshot& s)
{
    QJsonArray overdue;
    for (const int channel : overdueChannels(s.channels, s.time.date()))
        overdue.append(channel);
    QJsonValue publishing = QJsonValue::Null;
    if (s.publishing)
        publishing =
            QJsonObject{{u"state"_s, s.publishing->state}, {u"text"_s, s.publishing->text}};
    // The samples under recording and the samples_recorded under counters come from the same
    // count.
    return {{u"station"_s, s.station},
            {u"port"_s, s.port},
            {u"state"_s, QString::fromLatin1(liveStationStateName(s.state))},
            {u"interval_ms"_s, s.intervalMs},
            {u"time"_s, timeText(s.time)},
            {u"time_ms"_s, timeMs(s.time)},
            {u"recording"_s, QJsonObject{{u"status"_s, s.recording.status},
                                         {u"file"_s, s.recording.file},
                                         {u"samples"_s, s.counts.samplesRecorded},
                                         {u"text"_s, s.recording.text},
                                         {u"reason"_s, s.recording.reason.isEmpty()
                                                           ? QJsonValue(QJsonValue::Null)
                                                           : QJsonValue(s.recording.reason)}}},
            {u"publishing"_s, publishing},
            {u"calibration_overdue"_s, overdue},
            {u"counters"_s, QJsonObject{{u"samples_taken"_s, s.counts.samplesTaken},
                                        {u"samples_recorded"_s, s.counts.samplesRecorded},
                                        {u"samples_published"_s, s.counts.samplesPublished},
                                        {u"frames_received"_s, s.counts.framesReceived},
                                        {u"frames_rejected"_s, s.counts.framesRejected}}}};
}

// Gives one entry per channel in ascending order, with the same keys whether or not there is a
// sample. A key added to one of the two objects below belongs in the other too.
QJsonObject readingsJson(const LiveSnapshot& s)
{
    QJsonArray channels;
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const auto& sample = s.latest[channelIndex(channel)];
        // Read before the sample is checked, since a channel without a sample reports its alarm
        // state as well.
        const QString alarm = alarmStateName(s.channelAlarm[channelIndex(channel)]);
        if (!sample) {
            channels.append(QJsonObject{{u"channel"_s, channel},
                                        {u"name"_s, nameValue(s, channel)},
                                        {u"colour"_s, colourValue(s, channel)},
                                        {u"calibration"_s, calibrationValue(s, channel)},
                                        {u"time"_s, QJsonValue::Null},
                                        {u"time_ms"_s, QJsonValue::Null},
                                        {u"temperature"_s, QJsonValue::Null},
                                        {u"unit"_s, QJsonValue::Null},
                                        {u"type"_s, QJsonValue::Null},
                                        {u"lo_hi"_s, QJsonValue::Null},
                                        {u"set_point"_s, QJsonValue::Null},
                                        {u"status"_s, QJsonValue::Null},
                                        {u"alarm"_s, alarm}});
            continue;
        }
        // A nonzero status nulls only the temperature. Time, unit, type, set point and the status
        // itself are still sent, so a client can tell this from a channel that has no sample.
        channels.append(
            QJsonObject{{u"channel"_s, channel},
                        {u"name"_s, nameValue(s, channel)},
                        {u"colour"_s, colourValue(s, channel)},
                        {u"calibration"_s, calibrationValue(s, channel)},
                        {u"time"_s, timeText(sample->time)},
                        {u"time_ms"_s, timeMs(sample->time)},
                        {u"temperature"_s, sampleValue(*sample)},
                        {u"unit"_s, unitValue(sample->unit)},
                        {u"type"_s, QString::fromLatin1(typeText(sample->type))},
                        {u"lo_hi"_s, QString::fromLatin1(loHiText(sample->loHi))},
                        {u"set_point"_s, sample->setPoint ? QJsonValue(*sample->setPoint)
                                                          : QJsonValue(QJsonValue::Null)},
                        {u"status"_s, int(sample->status)},
                        {u"alarm"_s, alarm}});
    }
    return {
        {u"time"_s, timeText(s.time)}, {u"time_ms"_s, timeMs(s.time)}, {u"channels"_s, channels}};
}

QJsonObject alarmsJson(const LiveSnapshot& s)
{
    QJsonArray active;
    for (const AlarmStatus& status : s.activeAlarms)
        active.append(statusJsonOf(status));
    QJsonArray recent;
    for (const AlarmTransition& transition : s.recentAlarms)
        recent.append(transitionJson(transition));
    return {{u"active"_s, active}, {u"recent"_s, recent}};
}

QJsonObject chartJson(const std::array<std::vector<LivePoint>, ChannelCount>& points)
{
    QJsonArray channels;
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        // The two arrays grow in step: entry i of one belongs to entry i of the other. A point
        // without a value adds null instead of being skipped, or later values would slide to the
        // wrong times.
        QJsonArray times;
        QJsonArray values;
        // One unit stands for the whole series, the last one known: points in Celsius, without a
        // unit, then in Fahrenheit end as Fahrenheit. The values themselves are not converted.
        std::optional<Unit> unit;
        for (const LivePoint& p : points[channelIndex(channel)]) {
            times.append(p.timeMs);
            values.append(number(p.value));
            if (p.unit)
                unit = p.unit;
        }
        channels.append(QJsonObject{{u"channel"_s, channel},
                                    {u"unit"_s, unitValue(unit)},
                                    {u"times_ms"_s, times},
                                    {u"values"_s, values}});
    }
    return {{u"channels"_s, channels}};
}

QByteArray streamEvent(const LiveSnapshot& snapshot, const std::vector<LivePoint>& points,
                       bool withAlarms)
{
    QJsonArray samples;
    for (const LivePoint& p : points)
        samples.append(pointJson(p));
    QJsonObject update{{u"status"_s, statusJson(snapshot)},
                       {u"readings"_s, readingsJson(snapshot)},
                       {u"samples"_s, samples}};
    // The key is left out when the alarms are not asked for, which differs from sending empty
    // lists: those say that there are none.
    if (withAlarms)
        update.insert(u"alarms"_s, alarmsJson(snapshot));
    // Compact JSON holds no line break: one data line.
    return "event: update\ndata: " + compactJson(update) + "\n\n";
}

QByteArray metricsText(const LiveSnapshot& s, const QByteArray& version)
{
    Exposition out(s.station);
    // Ages count from the snapshot's time, not the clock, so the same snapshot gives the same
    // text.
    const qint64 nowMs = s.time.toMSecsSinceEpoch();

    out.family("kelvara_build_info", "gauge", "The program's version, always 1.");
    out.value("kelvara_build_info", "version=\"" + labelValue(QString::fromLatin1(version)) + '"',
              1);

    out.family("kelvara_station_state", "gauge",
               "1 for the station's state (idle, sampling, paused, waiting), 0 for the others.");
    // A line for each listed state lets one that ends drop to 0 instead of vanishing. A state
    // missing from this list would show as 0 on all the lines.
    for (const auto state : {LiveStationState::Idle, LiveStationState::Sampling,
                             LiveStationState::Paused, LiveStationState::Waiting})
        out.value("kelvara_station_state", "state=\""_ba + liveStationStateName(state) + '"',
                  state == s.state ? 1 : 0);

    out.family("kelvara_recording_state", "gauge",
               "1 for the recording's state (off, opening, recording, held, stopped), 0 for the "
               "others.");
    // Compared as text: a status spelled differently from these leaves all five lines at 0.
    for (const char* state : {"off", "opening", "recording", "held", "stopped"})
        out.value("kelvara_recording_state", "state=\""_ba + state + '"',
                  s.recording.status == QLatin1StringView(state) ? 1 : 0);

    out.family("kelvara_temperature_celsius", "gauge",
               "The channel's last temperature in degrees Celsius, whatever unit it shows.");
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const auto& sample = s.latest[channelIndex(channel)];
        // Such a channel gets no line at all, since a 0 would read as a real measurement.
        if (!sample || sample->status != 0 || !sample->temperature)
            continue;
        // The pointer and length are passed together, so the texts need no terminating zero. The
        // unit label tells what the channel shows while the value is already Celsius: 77 in
        // Fahrenheit is written as 25.
        const QByteArray labels =
            channelLabel(s, channel) + ",type=\"" +
            QByteArray(typeText(sample->type).data(), qsizetype(typeText(sample->type).size())) +
            "\",unit=\"" +
            QByteArray(unitLetter(sample->unit).data(),
                       qsizetype(unitLetter(sample->unit).size())) +
            '"';
        out.value("kelvara_temperature_celsius", labels,
                  toCelsius(*sample->temperature, sample->unit));
    }

    out.family("kelvara_set_point_celsius", "gauge", "The channel's set point in degrees Celsius.");
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const auto& sample = s.latest[channelIndex(channel)];
        // The status is not checked here, so a channel whose temperature is hidden keeps its set
        // point. It is in the sample's unit: 50 in Fahrenheit becomes 10.
        if (sample && sample->setPoint)
            out.value("kelvara_set_point_celsius", channelLabel(s, channel),
                      toCelsius(*sample->setPoint, sample->unit));
    }

    out.family("kelvara_sample_age_seconds", "gauge",
               "Seconds since the channel's last sample was taken.");
    // The difference is taken in whole milliseconds and then divided: 1500 gives 1.5. A sample
    // stamped later than the snapshot counts as 0, not as a negative age.
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const auto& sample = s.latest[channelIndex(channel)];
        if (sample)
            out.value("kelvara_sample_age_seconds", channelLabel(s, channel),
                      double(std::max<qint64>(0, nowMs - sample->time.toMSecsSinceEpoch())) /
                          1000.0);
    }

    out.family("kelvara_channel_status", "gauge",
               "The status of the channel's last sample; anything but 0 hides its value.");
    // Nonzero statuses are written as well, which explains a missing temperature line.
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const auto& sample = s.latest[channelIndex(channel)];
        if (sample)
            out.value("kelvara_channel_status", channelLabel(s, channel), sample->status);
    }

    out.family("kelvara_alarm_state", "gauge",
               "1 for the channel's most important alarm state, 0 for the others.");
    // No sample is needed: each channel gets six lines, with 1 on the one that matches its alarm
    // state.
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        for (const auto state :
             {AlarmState::Normal, AlarmState::ActiveUnacknowledged, AlarmState::ActiveAcknowledged,
              AlarmState::ClearedUnacknowledged, AlarmState::Shelved, AlarmState::Disabled})
            out.value("kelvara_alarm_state",
                      channelLabel(s, channel) + ",state=\"" + alarmStateName(state).toLatin1() +
                          '"',
                      s.channelAlarm[channelIndex(channel)] == state ? 1 : 0);
    }

    const struct
    {
        const char* name;
        const char* help;
        qint64 value;
    } counters[] = {
        {"kelvara_samples_taken_total", "Samples taken by the sampling timer.",
         s.counts.samplesTaken},
        {"kelvara_samples_recorded_total", "Samples written to the recording.",
         s.counts.samplesRecorded},
        {"kelvara_samples_published_total", "Samples the broker acknowledged.",
         s.counts.samplesPublished},
        {"kelvara_frames_received_total", "Frames received and decoded.", s.counts.framesReceived},
        {"kelvara_frames_rejected_total", "Frames dropped for wrong marker or end bytes.",
         s.counts.framesRejected},
    };
    // Each row becomes a family of its own with a single line, labelled by the station alone, so a
    // new counter needs only a row above.
    for (const auto& counter : counters) {
        out.family(counter.name, "counter", counter.help);
        out.value(counter.name, {}, double(counter.value));
    }
    return out.text();
}

} // namespace kelvara
