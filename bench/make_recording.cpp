// make_recording: writes a recording of many samples for benchmarks and
// trials, through RecordingFile as the programs write one. Ten channels take
// turns, one sample per interval, with values that drift slowly and carry a
// little noise; the thermometer goes away a few times (a "lost" event, a gap
// without samples, a "found" event). Reproducible: the same options give the
// same samples.
#include "recording/recording.h"
#include "sql_helpers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

constexpr int Channels = 10;
constexpr std::size_t BatchSize = 100'000;
// How many times the thermometer goes away, and for how long.
constexpr int Outages = 3;
constexpr qint64 OutageMs = 5 * 60 * 1000;

struct Options
{
    qint64 samples = 0;
    qint64 intervalMs = 1000;
    QDateTime start;
    bool spike = false;
    bool withoutSummaries = false;
    QString path;
};

// A channel's temperature: a level of its own, a slow swing over hours and a
// little noise, in tenths of a degree as the thermometer shows them.
class ChannelValues
{
public:
    explicit ChannelValues(unsigned seed) : m_random(seed) {}

    double at(int channel, qint64 elapsedMs)
    {
        const double level = 20.0 + 35.0 * channel;
        const double period = 3600.0 * (2 + channel % 4);
        const double swing =
            (5.0 + channel) *
            std::sin(2 * std::numbers::pi * double(elapsedMs) / 1000.0 / period + channel);
        return std::round((level + swing + m_noise(m_random)) * 10.0) / 10.0;
    }

private:
    std::mt19937 m_random;
    std::normal_distribution<double> m_noise{0.0, 0.3};
};

// A time as the programs record it: in the local time zone (TZ), its offset
// looked up once per quarter hour (offsets change on quarter hours), so that
// the generator does not spend its time in the C library's time zone code.
class LocalTimes
{
public:
    QDateTime at(qint64 utcMs)
    {
        const qint64 quarter = utcMs - utcMs % QuarterMs;
        if (quarter != m_quarter) {
            m_quarter = quarter;
            m_offset = QDateTime::fromMSecsSinceEpoch(quarter).offsetFromUtc();
        }
        return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, m_offset);
    }

private:
    static constexpr qint64 QuarterMs = 15 * 60 * 1000;
    qint64 m_quarter = -1;
    int m_offset = 0;
};

bool fail(const QString& what)
{
    std::fprintf(stderr, "make_recording: %s\n", qPrintable(what));
    return false;
}

bool write(const Options& o)
{
    RecordingFile file;
    if (file.open(o.path) != RecordingFile::OpenResult::Opened)
        return fail(o.path + u": "_s + file.error());
    if (file.sampleCount() > 0)
        return fail(o.path + u" holds samples already: give a new file"_s);
    RunInfo info;
    info.port.portName = u"/dev/ttyUSB0"_s;
    if (!file.beginRun(info))
        return fail(file.error());

    ChannelValues values(20261215);
    LocalTimes times;
    // The outages fall evenly through the file, between two rounds of channels.
    std::vector<qint64> outageBefore;
    for (int k = 1; k <= Outages; ++k)
        outageBefore.push_back(o.samples * k / (Outages + 1) / Channels * Channels);
    const qint64 spikeAt = o.spike ? o.samples / 2 + 3 : -1;

    std::vector<Sample> batch;
    batch.reserve(BatchSize);
    const qint64 startMs = o.start.toMSecsSinceEpoch();
    qint64 gapMs = 0;
    std::size_t nextOutage = 0;
    const auto flush = [&] {
        const bool ok = batch.empty() || file.appendAll(batch);
        batch.clear();
        return ok || fail(file.error());
    };
    for (qint64 i = 0; i < o.samples; ++i) {
        qint64 ms = startMs + i * o.intervalMs + gapMs;
        if (nextOutage < outageBefore.size() && outageBefore[nextOutage] == i && i > 0) {
            if (!flush())
                return false;
            const qint64 lostMs = ms - o.intervalMs / 2;
            gapMs += OutageMs;
            ms += OutageMs;
            if (!file.appendEvent(u"lost"_s, QDateTime::fromMSecsSinceEpoch(lostMs)) ||
                !file.appendEvent(u"found"_s, QDateTime::fromMSecsSinceEpoch(ms - 1)))
                return fail(file.error());
            ++nextOutage;
        }
        Sample s;
        s.time = times.at(ms);
        s.channel = int(i % Channels) + 1;
        s.type = ThermocoupleType::K;
        s.loHi = s.channel % 3 == 0 ? LoHi::Hi : LoHi::Lo;
        s.setPoint = 100 + 50 * s.channel;
        s.temperature = values.at(s.channel, ms - startMs);
        s.unit = Unit::Celsius;
        if (i == spikeAt) {
            s.temperature = 1300.0;
            std::printf(
                "spike: channel %d at %s (utc_ms %lld), %.1f C\n", s.channel,
                qPrintable(s.time.toOffsetFromUtc(s.time.offsetFromUtc()).toString(Qt::ISODate)),
                static_cast<long long>(ms), *s.temperature);
        }
        batch.push_back(s);
        if (batch.size() == BatchSize && !flush())
            return false;
    }
    if (!flush())
        return false;
    if (!file.endRun())
        return fail(file.error());
    file.close();
    return !o.withoutSummaries || makeOlderFormat(o.path, true) ||
           fail(u"cannot drop the newer tables"_s);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Writes a recording of SAMPLES samples, ten channels taking turns."_s);
    parser.addHelpOption();
    const QCommandLineOption samplesOpt(u"samples"_s, u"How many samples (default 1000)."_s, u"n"_s,
                                        u"1000"_s);
    const QCommandLineOption intervalOpt(
        u"interval-ms"_s, u"Time between two samples (default 1000)."_s, u"ms"_s, u"1000"_s);
    const QCommandLineOption startOpt(
        u"start"_s, u"Time of the first sample, ISO 8601 (default 2026-01-05T08:00:00Z)."_s,
        u"time"_s, u"2026-01-05T08:00:00Z"_s);
    const QCommandLineOption spikeOpt(
        u"spike"_s, u"One sample far above the rest, in the middle; its time is printed."_s);
    const QCommandLineOption withoutOpt(
        u"without-summaries"_s,
        u"Drop the tables and indexes newer programs add, as older programs wrote files."_s);
    parser.addOptions({samplesOpt, intervalOpt, startOpt, spikeOpt, withoutOpt});
    parser.addPositionalArgument(u"file"_s, u"The recording to write (a new file)."_s);
    parser.process(app);

    Options o;
    bool ok = false;
    o.samples = parser.value(samplesOpt).toLongLong(&ok);
    if (!ok || o.samples < 0)
        return fail(u"--samples takes a whole number"_s), 2;
    o.intervalMs = parser.value(intervalOpt).toLongLong(&ok);
    if (!ok || o.intervalMs <= 0)
        return fail(u"--interval-ms takes a whole number above 0"_s), 2;
    o.start = QDateTime::fromString(parser.value(startOpt), Qt::ISODateWithMs);
    if (!o.start.isValid())
        return fail(u"--start is not a time"_s), 2;
    o.spike = parser.isSet(spikeOpt);
    o.withoutSummaries = parser.isSet(withoutOpt);
    if (parser.positionalArguments().size() != 1)
        return fail(u"give one file"_s), 2;
    o.path = parser.positionalArguments().first();
    if (QFileInfo::exists(o.path) && QFileInfo(o.path).size() > 0)
        return fail(o.path + u" exists: give a new file"_s), 2;

    QElapsedTimer timer;
    timer.start();
    if (!write(o))
        return 1;
    std::fprintf(stderr, "make_recording: %lld samples in %.1f s\n",
                 static_cast<long long>(o.samples), double(timer.elapsed()) / 1000.0);
    return 0;
}
