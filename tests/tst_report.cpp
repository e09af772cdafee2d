// The PDF report of a recording's range: rendered by poppler's pdftoppm as
// a reader would see it, its pages counted, its paper measured and the
// chart's strokes found in their channels' colours where the chart lies.
#include "core/channelconfig.h"
#include "recording/auditevent.h"
#include "recording/recording.h"
#include "recording/runreader.h"
#include "report/runreport.h"
#include "waits.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// PDF lengths are in points, 72 to an inch, so at 144 dots an inch a point is two pixels: an A4
// page of 595 x 842 points comes out about 1190 x 1684. The two pixel counters and the paper check
// scale by this same number.
constexpr int RenderDpi = 144;

// The zone is a fixed offset of 3600 s and doesn't move the instant: `utcMs` stays UTC. The
// trailing 0 is the status; the temperature is always given, so every sample made here has a
// value.
Sample sampleAt(qint64 utcMs, int channel, double celsius)
{
    return {QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(3600)),
            channel,
            ThermocoupleType::K,
            LoHi::Hi,
            130,
            celsius,
            Unit::Celsius,
            0};
}

// A run of three channels from `startMs`, one sample every 10 s for two
// hours each, the thermometer lost once, and `alarms` transitions.
void writeRecording(const QString& path, qint64 startMs, int alarms)
{
    // QCOMPARE and QVERIFY return from this helper alone when they fail; the test that called it
    // runs on, already marked as failed. The file object is local, so it is gone before a caller
    // opens the path again.
    RecordingFile file;
    QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
    QVERIFY(file.beginRun(RunInfo{}));
    std::vector<Sample> samples;
    // 2160 samples. `i / 3` is an integer division, so three channels share each time: i = 3, 4
    // and 5 all fall at 10 s. The last ones lie at 719 * 10 s = 7190 s, still within the two hours
    // the tests ask for.
    for (int i = 0; i < 3 * 720; ++i) {
        const int channel = 1 + i % 3;
        // The wave swings by 8 and `i % 5` adds 0 to 4, so channel 1 stays within 12 to 32,
        // channel 2 within 32 to 52 and channel 3 within 52 to 72. The limits expected in
        // limitsInForce() rest on these bands.
        const double wave = 8 * std::sin(i / 200.0 + channel);
        samples.push_back(
            sampleAt(startMs + qint64(i / 3) * 10'000, channel, 20.0 * channel + wave + (i % 5)));
    }
    QVERIFY(file.appendAll(samples));
    // 3600.005 s lies between the samples at 3600 s and 3610 s, so the loss breaks the run between
    // two rows and not on one.
    QVERIFY(file.appendEvent(u"lost"_s, QDateTime::fromMSecsSinceEpoch(startMs + 3'600'005)));
    // Even transitions raise the alarm and odd ones clear it, with `previous` mirroring `state`,
    // so the list is a consistent history. The 600 of the longest case end at 1000 + 599 * 7000 =
    // 4,194,000 ms, inside the two hours.
    for (int i = 0; i < alarms; ++i) {
        AlarmTransition a;
        a.time = QDateTime::fromMSecsSinceEpoch(startMs + 1000 + i * 7'000, QTimeZone(3600));
        a.channel = 1;
        a.kind = AlarmKind::High;
        a.state = i % 2 == 0 ? AlarmState::ActiveUnacknowledged : AlarmState::Normal;
        a.previous = i % 2 == 0 ? AlarmState::Normal : AlarmState::ActiveUnacknowledged;
        a.value = 30;
        a.limit = 25;
        a.unit = Unit::Celsius;
        QVERIFY(file.appendAlarm(a));
    }
    QVERIFY(file.endRun());
}

// The pages of `pdf` as pdftoppm draws them, in order.
QList<QImage> render(const QString& pdf, const QString& folder)
{
    // Stays empty when pdftoppm can't be run or fails, so a caller has to check for that before it
    // asks for the first page.
    QList<QImage> pages;
    QProcess pdftoppm;
    // The last argument is a prefix: pdftoppm adds a dash, the page number and .png to it.
    pdftoppm.start(u"pdftoppm"_s, {u"-r"_s, QString::number(RenderDpi), u"-png"_s, pdf,
                                   QDir(folder).filePath(u"page"_s)});
    // waitForFinished() is also false when the program didn't start. The exit code means something
    // just for a process that has ended, so it is asked for second.
    if (!pdftoppm.waitForFinished(waitMs(60000)) || pdftoppm.exitCode() != 0) {
        qWarning() << pdftoppm.readAllStandardError();
        return pages;
    }
    // The folder may hold the recording and the PDF as well, so the pattern picks the pages alone.
    // pdftoppm pads the numbers of one document to the same width, which makes the order by name
    // the order of the pages: page-02 before page-10.
    QStringList files = QDir(folder).entryList({u"page-*.png"_s}, QDir::Files, QDir::Name);
    // RGB32 has its alpha set to opaque, which lets inkIn() compare a whole pixel with qRgb(255,
    // 255, 255).
    for (const QString& file : files)
        pages.append(QImage(QDir(folder).filePath(file)).convertToFormat(QImage::Format_RGB32));
    return pages;
}

// The pixels in `area` (points) of `page` near `colour`.
int pixelsOf(const QImage& page, const QRectF& area, const QColor& colour)
{
    // Points to pixels, a factor of 2 here. `area` has to lie on the page, as the loops don't clip
    // it. QRect's bottom() and right() are the last row and column inside, hence `<=` in both
    // loops.
    const double scale = RenderDpi / 72.0;
    const QRect px = QRectF(area.topLeft() * scale, area.bottomRight() * scale).toRect();
    int count = 0;
    for (int y = px.top(); y <= px.bottom(); ++y) {
        for (int x = px.left(); x <= px.right(); ++x) {
            // The differences of red, green and blue are added up and must stay below 60: a pixel
            // off by 20, 20 and 19 counts, one off by 20 in each doesn't. Strokes are smoothed at
            // their edges, so an exact match would miss part of them.
            const QColor c = page.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60)
                ++count;
        }
    }
    return count;
}

// Counts whatever is not pure white, pale smoothed edges included, so it tells that something was
// drawn but not what. The pages must be in the format render() gives them.
int inkIn(const QImage& page, const QRectF& area)
{
    const double scale = RenderDpi / 72.0;
    const QRect px = QRectF(area.topLeft() * scale, area.bottomRight() * scale).toRect();
    int count = 0;
    for (int y = px.top(); y <= px.bottom(); ++y) {
        for (int x = px.left(); x <= px.right(); ++x)
            count += page.pixel(x, y) != qRgb(255, 255, 255);
    }
    return count;
}

// The text of `pdf` as pdftotext reads it, its lines joined by spaces.
QString pdfText(const QString& pdf)
{
    QProcess pdftotext;
    // The dash in place of a file name sends the text to standard output, where it is read once
    // the process has ended.
    pdftotext.start(u"pdftotext"_s, {pdf, u"-"_s});
    if (!pdftotext.waitForFinished(waitMs(60000)) || pdftotext.exitCode() != 0) {
        qWarning() << pdftotext.readAllStandardError();
        return {};
    }
    // simplified() turns each stretch of spaces, line ends and page breaks into one space, so a
    // phrase that wraps in the PDF is still found by contains().
    return QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
}

// The report of `range` of the recording at `path`, as its text.
QString reportText(const QString& path, qint64 fromMs, qint64 toMs)
{
    RunReader reader;
    // A failure comes back as text in angle brackets, which then shows in the message of the
    // caller's check. A check that something is absent would pass on such a text, so each caller
    // also looks for a text that has to be there.
    if (reader.open(path) != RecordingFile::OpenResult::Opened)
        return u"<cannot open>"_s;
    ReportRequest request;
    request.range = {fromMs, toMs};
    const QString pdf = path + u".pdf"_s;
    QString error;
    if (!writeRunReport(reader, u"run.kelvara"_s, request, pdf, &error))
        return u"<not written> "_s + error;
    return pdfText(pdf);
}

} // namespace

// Each test writes its own recording into a temporary folder, makes the report from it and reads
// the PDF back with a separate program, as pixels or as text. The tests share no state and can run
// in any order or alone.
class TestReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase() keeps Qt Test from running the other tests. pdftotext is
        // looked for in the tests that need it, so its lack fails just those.
        if (QStandardPaths::findExecutable(u"pdftoppm"_s).isEmpty())
            QFAIL("pdftoppm (Debian's poppler-utils) is needed: bash scripts/deps.sh");
    }

    void rendered_data()
    {
        // Qt Test calls this before rendered() and runs that once for each row. The row with 600
        // transitions is the one whose report must spill over; the others have to fit on one page.
        QTest::addColumn<int>("alarms");
        QTest::addColumn<bool>("letter");
        QTest::addColumn<bool>("secondChannelShown");
        QTest::addColumn<bool>("manyPages"); // the alarm list runs over pages
        QTest::newRow("A4") << 4 << false << true << false;
        QTest::newRow("Letter") << 4 << true << true << false;
        QTest::newRow("a channel left out") << 0 << false << false << false;
        QTest::newRow("alarm list over pages") << 600 << false << true << true;
    }
    void rendered()
    {
        QFETCH(int, alarms);
        QFETCH(bool, letter);
        QFETCH(bool, secondChannelShown);
        QFETCH(bool, manyPages);
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        // Near now, as the run's start is recorded.
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        // The start is the next whole minute: at 12:34:56 it is 12:35:00. The samples thus begin
        // after the time at which this line is reached, by a minute at most.
        writeRecording(recording, startMs, alarms);
        RunReader reader;
        QCOMPARE(reader.open(recording), RecordingFile::OpenResult::Opened);
        ReportRequest request;
        // Two hours, the length writeRecording() fills; its last sample lies 10 s before the end.
        request.range = {startMs, startMs + 7'200'000};
        request.pageSize = QPageSize(letter ? QPageSize::Letter : QPageSize::A4);
        // Channel 2 alone is switched here; 1 and 3 keep the request's default, which the loop
        // over the channels below expects to be shown.
        request.channels[channelIndex(2)] = secondChannelShown;
        const QString pdf = dir.filePath(u"report.pdf"_s);
        QString error;
        QVERIFY2(writeRunReport(reader, u"run.kelvara"_s, request, pdf, &error), qPrintable(error));

        const QList<QImage> pages = render(pdf, dir.path());
        QVERIFY(!pages.isEmpty());
        if (manyPages)
            QVERIFY2(pages.size() > 2, qPrintable(QString::number(pages.size())));
        else
            QCOMPARE(pages.size(), 1);
        // The paper: A4 is 595 x 842 points, Letter 612 x 792.
        const QSize points = letter ? QSize(612, 792) : QSize(595, 842);
        for (const QImage& page : pages) {
            // Letter must come out at 1224 x 1584 pixels and A4 at 1190 x 1684. The two pixels
            // allowed, one point, take up the rounding of A4, which is no whole number of points.
            QVERIFY(std::abs(page.width() - points.width() * RenderDpi / 72) <= 2);
            QVERIFY(std::abs(page.height() - points.height() * RenderDpi / 72) <= 2);
        }
        // The chart's strokes, in each shown channel's colour, inside the
        // plot (the chart's area less its labels); none of a channel left out.
        const QRectF chart = reportChartRect(request.pageSize);
        // adjusted() adds to each edge, so the right and the bottom take negative numbers to move
        // inwards. Colours of labels or a legend outside this rectangle can't be taken for
        // strokes.
        const QRectF plot = chart.adjusted(45, 5, -5, -30);
        QVERIFY(inkIn(pages.first(), plot) > 2000);
        for (int n = 1; n <= 3; ++n) {
            // A channel left out must have no pixel at all near its colour. That holds as long as
            // nothing else in the plot comes within the tolerance of pixelsOf() of it, which
            // matters when a channel's colour is changed.
            const int found = pixelsOf(pages.first(), plot, channelColour(n));
            const bool shown = n != 2 || secondChannelShown;
            QVERIFY2(shown ? found > 300 : found == 0,
                     qPrintable(u"channel %1: %2 pixels"_s.arg(n).arg(found)));
        }
        // Channels without samples draw nothing.
        QCOMPARE(pixelsOf(pages.first(), plot, channelColour(4)), 0);
        // Beside the chart, above it: the text of the header.
        QVERIFY(inkIn(pages.first(), QRectF(chart.left(), 40, chart.width(), 100)) > 1000);
    }

    // The notes of the range, with who wrote them, and the alarms
    // acknowledged in it; none from outside it.
    void notesListed()
    {
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QFAIL("pdftotext (Debian's poppler-utils) is needed: bash scripts/deps.sh");
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        writeRecording(recording, startMs, 0);
        {
            // writeRecording() ended its run, so a second one is begun to hold the audit events.
            // The block destroys the file object before reportText() opens the recording.
            RecordingFile file;
            QCOMPARE(file.open(recording), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            // Times count from the start of the range, which ends at 7'200'000: 600'000 is ten
            // minutes in, 7'300'000 is 100 s too late.
            const auto at = [&](qint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(startMs + ms, QTimeZone(3600));
            };
            QVERIFY(file.appendAudit(noteEvent(at(600'000), u"Furnace door opened"_s, u"alice"_s)));
            QVERIFY(file.appendAudit(noteEvent(at(7'300'000), u"Outside the range"_s, u"bob"_s)));
            AuditEvent ack;
            ack.time = at(900'000);
            ack.kind = AuditEvent::Kind::AlarmAcknowledged;
            ack.channel = 1;
            ack.alarm = AlarmKind::High;
            ack.by = u"night-shift"_s;
            QVERIFY(file.appendAudit(ack));
            QVERIFY(file.endRun());
        }
        const QString text = reportText(recording, startMs, startMs + 7'200'000);
        QVERIFY2(text.contains(u"alice: Furnace door opened"_s), qPrintable(text));
        QVERIFY2(text.contains(u"acknowledged by night-shift"_s), qPrintable(text));
        QVERIFY2(!text.contains(u"Outside the range"_s), qPrintable(text));
        // The sentence for an empty list must not stand beside the notes.
        QVERIFY2(!text.contains(u"No notes in this range."_s), qPrintable(text));
    }

    // The limits in force are those the run started with or changed to
    // last before the range's end, whether or not a sample crossed them;
    // a file without them names those of its transitions.
    void limitsInForce_data()
    {
        QTest::addColumn<bool>("audited");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("absent");
        // Channel 2 peaks at 52, below its limit of 90 throughout, and channel 3 never falls to
        // 10. Each has 720 samples of 10 s, the one before the loss counting its previous
        // interval: 7200 s, the 2 h 0 min expected. Channel 3's limit is set a minute into the
        // range and still counts for all of it.
        QTest::newRow("set at the start and changed")
            << true
            << QStringList{u"Channel 2, high limit 90.00 ℃: at or above 0 s, below 2 h 0 min"_s,
                           u"Channel 3, low limit 10.00 ℃: at or above 2 h 0 min, below 0 s"_s}
            << QStringList{u"Channel 1,"_s, u"No alarm limits are set."_s};
        QTest::newRow("transitions only")
            << false << QStringList{u"Channel 1, high limit 25.00 ℃"_s}
            << QStringList{u"Channel 2,"_s, u"No alarm limits are set."_s};
    }
    void limitsInForce()
    {
        QFETCH(bool, audited);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, absent);
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QFAIL("pdftotext (Debian's poppler-utils) is needed: bash scripts/deps.sh");
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        // Without audit events two transitions are written, one raised and one cleared, both
        // naming the limit of 25 on channel 1. That is then the sole place the report can learn a
        // limit from.
        writeRecording(recording, startMs, audited ? 0 : 2);
        if (audited) {
            RecordingFile file;
            QCOMPARE(file.open(recording), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            const auto at = [&](qint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(startMs + ms, QTimeZone(3600));
            };
            // The configuration is parsed and written again in compact form, so it can stand as an
            // object inside the JSON of the start event.
            const auto json = [](const AlarmConfig& c) {
                return QString::fromUtf8(
                    QJsonDocument::fromJson(alarmConfigToJson(c)).toJson(QJsonDocument::Compact));
            };
            AlarmConfig first;
            first.channel(2).high = 90;
            AuditEvent started;
            // One second before the range, so the limits set here are in force when it begins.
            started.time = at(-1000);
            started.kind = AuditEvent::Kind::RunStarted;
            started.newValue = u"{\"interval_ms\":10000,\"alarms\":%1}"_s.arg(json(first));
            QVERIFY(file.appendAudit(started));
            // A copy with one limit more: the change event carries the whole configuration before
            // and after it, so channel 2's limit stays in the new value.
            AlarmConfig second = first;
            second.channel(3).low = 10;
            QVERIFY(file.appendAudit(
                settingChange(at(60'000), u"alarms"_s, json(first), json(second))));
            AlarmConfig later = second;
            later.channel(1).high = 5; // after the range's end
            QVERIFY(file.appendAudit(
                settingChange(at(7'300'000), u"alarms"_s, json(second), json(later))));
            QVERIFY(file.endRun());
        }
        const QString text = reportText(recording, startMs, startMs + 7'200'000);
        for (const QString& line : listed)
            QVERIFY2(text.contains(line), qPrintable(line + u" in: "_s + text));
        for (const QString& line : absent)
            QVERIFY2(!text.contains(line), qPrintable(line + u" in: "_s + text));
    }

    // The calibrations in force in the range are named with their
    // certificates, the one past due at the range's end said so; one
    // changed within the range is named from when; none in force is said.
    void calibrationsInForce_data()
    {
        QTest::addColumn<bool>("calibrated");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("absent");
        // CAL-2291 is in force as the range begins and its due date has passed; CAL-2300 takes
        // over a minute in. CAL-9999 comes 100 s after the end and must not be named.
        QTest::newRow("offset, then points")
            << true
            << QStringList{u"Channel 3 (oven inlet): certi"_s,
                           u"CAL-2291, due 2020-06-30 (past due), o"_s, u"set -0.400 ℃"_s,
                           u"CAL-2300, due 2999-01-01, points (reading → reference, ℃) 0.000 → "
                           u"0.200, 100.000 → 99.600"_s,
                           u"from "_s}
            << QStringList{u"Calibration: none in force"_s, u"CAL-9999"_s};
        // pdftotext gives "fi" and "ff" as ligatures: the texts leave them out.
        QTest::newRow("none") << false << QStringList{u"Calibration: none in force"_s}
                              << QStringList{u"certificate"_s};
    }
    void calibrationsInForce()
    {
        QFETCH(bool, calibrated);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, absent);
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QFAIL("pdftotext (Debian's poppler-utils) is needed: bash scripts/deps.sh");
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        writeRecording(recording, startMs, 0);
        if (calibrated) {
            RecordingFile file;
            QCOMPARE(file.open(recording), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            const auto at = [&](qint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(startMs + ms, QTimeZone(3600));
            };
            const auto json = [](const ChannelConfig& c) {
                return QString::fromUtf8(channelConfigToJson(c, true));
            };
            ChannelConfig first;
            first.channel(3).name = u"oven inlet"_s;
            first.channel(3).calibration.offset = -0.4;
            first.channel(3).calibration.certificate = u"CAL-2291"_s;
            first.channel(3).calibration.due = QDate(2020, 6, 30);
            AuditEvent started;
            started.time = at(-1000);
            started.kind = AuditEvent::Kind::RunStarted;
            started.newValue = u"{\"interval_ms\":10000,\"channels\":%1}"_s.arg(json(first));
            QVERIFY(file.appendAudit(started));
            ChannelConfig second = first;
            // A reference into `second`, so the lines below change it in place. `first` was copied
            // before and keeps the offset, as the change event needs both states.
            Calibration& c = second.channel(3).calibration;
            c.offset.reset();
            // Pairs of reading and reference, as the expected text shows them: a reading of 100
            // stands for 99.6.
            c.points = {{0, 0.2}, {100, 99.6}};
            c.certificate = u"CAL-2300"_s;
            c.due = QDate(2999, 1, 1);
            QVERIFY(file.appendAudit(
                settingChange(at(60'000), u"channels"_s, json(first), json(second))));
            ChannelConfig later = second;
            later.channel(3).calibration.certificate = u"CAL-9999"_s; // after the range
            QVERIFY(file.appendAudit(
                settingChange(at(7'300'000), u"channels"_s, json(second), json(later))));
            QVERIFY(file.endRun());
        }
        const QString text = reportText(recording, startMs, startMs + 7'200'000);
        for (const QString& line : listed)
            QVERIFY2(text.contains(line), qPrintable(line + u" in: "_s + text));
        for (const QString& line : absent)
            QVERIFY2(!text.contains(line), qPrintable(line + u" in: "_s + text));
    }

    // A recording without samples still names its run; the times of the
    // statistics name their zone as the period does.
    void runsAndZones_data()
    {
        QTest::addColumn<bool>("samples");
        QTest::newRow("no samples") << false;
        QTest::newRow("samples") << true;
    }
    void runsAndZones()
    {
        QFETCH(bool, samples);
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QFAIL("pdftotext (Debian's poppler-utils) is needed: bash scripts/deps.sh");
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        if (samples) {
            writeRecording(recording, startMs, 0);
        } else {
            // The run is begun and ended with nothing between, which leaves a run in the file and
            // no sample to take a period from.
            RecordingFile file;
            QCOMPARE(file.open(recording), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            QVERIFY(file.endRun());
        }
        const QString text = reportText(recording, startMs, startMs + 7'200'000);
        if (!samples)
            QVERIFY2(text.contains(u"Runs: run 1 from "_s), qPrintable(text));
        if (samples) {
            // The zone the period is given in ends each "at" time too.
            const QString zone =
                QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(startMs), u"t"_s);
            const QString first =
                QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(startMs), u"yyyy-MM-dd"_s);
            // Catches the word after a time of day: in "12:35:00 CET" it is "CET". The zone
            // expected is the machine's local one, not the fixed hour of the samples.
            static const QRegularExpression atTime(u"\\d\\d:\\d\\d:\\d\\d (\\S+)"_s);
            // The search starts at the table, so times printed further up are passed over.
            // indexOf() gives -1 when the word is missing, which the check below rejects.
            const qsizetype table = text.indexOf(u"Samples"_s);
            QVERIFY(table > 0);
            int zoned = 0;
            for (auto m = atTime.globalMatch(text, table); m.hasNext();) {
                QCOMPARE(m.next().captured(1), zone);
                ++zoned;
            }
            QVERIFY2(zoned >= 6, qPrintable(first + u": "_s + text)); // min and max of 3 channels
        }
    }

    // The paper follows the locale's measures: Letter in the United States.
    void paperByLocale()
    {
        // The default locale belongs to the whole process, so the one found is kept and set again
        // at the end for the tests that follow.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(ReportRequest::defaultPageSize().id(), QPageSize::Letter);
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        QCOMPARE(ReportRequest::defaultPageSize().id(), QPageSize::A4);
        QLocale::setDefault(before);
    }

    // A report is never written over a recording, and one that cannot be
    // written says so; the recording stays as it was.
    void refusedTargets()
    {
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
        writeRecording(recording, startMs, 0);
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes before, compared at the end with those after both refusals: a target opened
        // for writing and given up later would already have been cut short.
        const QByteArray before = file.readAll();
        file.close();
        RunReader reader;
        QCOMPARE(reader.open(recording), RecordingFile::OpenResult::Opened);
        ReportRequest request;
        request.range = {startMs, startMs + 7'200'000};
        // The first target is the recording the reader has open, the second lies in a folder that
        // doesn't exist. Both have to return false and fill `error`.
        for (const QString& target : {recording, dir.filePath(u"no/such/folder/report.pdf"_s)}) {
            QString error;
            QVERIFY(!writeRunReport(reader, u"run.kelvara"_s, request, target, &error));
            QVERIFY2(!error.isEmpty(), qPrintable(target));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
};

// The report sets text, which needs fonts and so a GUI application object; QTEST_MAIN makes one
// when the test is linked with Qt GUI. The .moc file is included below because the class with
// Q_OBJECT is defined in this source file.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
