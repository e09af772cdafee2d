// The run view: what the chart draws of a known recording at several zooms,
// how keys and the mouse move the range, the CSV of the range shown against
// kelvara-export's, files that are not recordings, and a recording that grows.
#include "recording/recording.h"
#include "ui/mainwindow.h"
#include "ui/runchart.h"
#include "ui/runview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

#include "fakeprompts.h"

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// 2026-12-14 00:00:00 UTC.
constexpr qint64 StartMs = 1'797'206'400'000;
constexpr qint64 IntervalMs = 10'000;
constexpr int SampleCount = 3 * 8640; // three days every ten seconds
// Channel 1 reaches SpikeValue for one sample; both channels are missing
// between LostMs and FoundMs.
constexpr qint64 SpikeMs = StartMs + 30 * 3600 * 1000LL;
constexpr double SpikeValue = 100;
constexpr qint64 LostMs = StartMs + 50 * 3600 * 1000LL + 5000;
constexpr qint64 FoundMs = StartMs + 58 * 3600 * 1000LL + 5000;

double baseline(qint64 ms)
{
    return 20 + 2 * std::sin(double(ms - StartMs) / 3.6e6);
}

Sample sampleAt(qint64 ms, int channel, double value)
{
    Sample s;
    s.time = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(3600));
    s.channel = channel;
    s.temperature = value;
    s.unit = channel == 2 ? Unit::Fahrenheit : Unit::Celsius;
    return s;
}

bool writeRecording(const QString& path, qint64 startMs = StartMs,
                    qint64 spikeAfterMs = SpikeMs - StartMs)
{
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    std::vector<Sample> samples;
    for (int i = 0; i < SampleCount; ++i) {
        const qint64 t = startMs + i * IntervalMs;
        if (t > LostMs - StartMs + startMs && t < FoundMs - StartMs + startMs)
            continue;
        samples.push_back(sampleAt(t, 1, t - startMs == spikeAfterMs ? SpikeValue : baseline(t)));
        samples.push_back(sampleAt(t, 2, 60 + baseline(t)));
    }
    const auto at = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); };
    return file.appendAll(samples) && file.appendEvent(u"lost"_s, at(LostMs - StartMs + startMs)) &&
           file.appendEvent(u"found"_s, at(FoundMs - StartMs + startMs)) && file.endRun();
}

// Whether a pixel near (x, y) has the colour.
bool colourNear(const QImage& image, double x, double y, const QColor& colour, int reach = 2)
{
    for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy) {
            const QPoint p(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
            if (image.rect().contains(p) && image.pixelColor(p).rgb() == colour.rgb())
                return true;
        }
    return false;
}

// How many pixels of the colour a column of the plot has.
int colourInColumn(const QImage& image, int x, const QRect& plot, const QColor& colour)
{
    int found = 0;
    for (int y = plot.top() + 1; y < plot.bottom(); ++y)
        found += image.pixelColor(x, y).rgb() == colour.rgb();
    return found;
}

QString exportProgram()
{
    return QFileInfo(qEnvironmentVariable("KELVARA_PROGRAM")).path() + u"/kelvara-export"_s;
}

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

} // namespace

class TestRunView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    // A chart of the recording, its range as given, with what it drew.
    std::unique_ptr<RunChart> openChart(const QString& path, QSize size = {1200, 600})
    {
        auto chart = std::make_unique<RunChart>();
        chart->resize(size);
        QSignalSpy opened(chart.get(), &RunChart::opened);
        chart->open(path);
        if (!opened.wait(20000) && opened.isEmpty())
            return nullptr;
        if (!opened.first().first().toString().isEmpty()) {
            qWarning() << opened.first().first().toString();
            return nullptr;
        }
        return chart;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(u"known.kelvara"_s);
        QVERIFY(writeRecording(m_path));
    }

    // The spike's column reaches the spike's height at every zoom, columns
    // far from it do not, and nothing is drawn across the gap.
    void spikeAndGap_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<bool>("gapShown");
        // Minutes per column (summaries), seconds per column (samples), and
        // a few samples drawn one by one.
        QTest::newRow("whole") << StartMs << StartMs + SampleCount * IntervalMs << true;
        QTest::newRow("hours") << SpikeMs - 3 * 3600'000LL << SpikeMs + 3 * 3600'000LL << false;
        QTest::newRow("minutes") << SpikeMs - 120'000 << SpikeMs + 120'000 << false;
        QTest::newRow("gap and around")
            << LostMs - 3 * 3600'000LL << FoundMs + 3 * 3600'000LL << true;
    }
    void spikeAndGap()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(bool, gapShown);
        auto chart = openChart(m_path);
        QVERIFY(chart);
        chart->setRange(from, to);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        const QImage image = chart->grab().toImage();
        const QRect plot = chart->plotRect();
        const QColor colour = channelColour(1);
        if (SpikeMs >= from && SpikeMs < to) {
            QVERIFY(chart->valueMax() >= SpikeValue);
            QVERIFY2(colourNear(image, chart->xOf(SpikeMs), chart->yOf(SpikeValue), colour),
                     "the spike's column does not reach it");
            // Away from the spike the channel stays near its baseline.
            const double away = chart->xOf(SpikeMs) + plot.width() / 4.0;
            QVERIFY(colourNear(image, away, chart->yOf(baseline(chart->timeAt(away))), colour, 3));
            QVERIFY(!colourNear(image, away, chart->yOf(SpikeValue), colour, 3));
        }
        if (gapShown) {
            const int first = int(std::ceil(chart->xOf(LostMs))) + 2;
            const int last = int(std::floor(chart->xOf(FoundMs))) - 2;
            QVERIFY(last - first > 5);
            for (int x = first; x <= last; ++x) {
                QCOMPARE(colourInColumn(image, x, plot, channelColour(1)), 0);
                QCOMPARE(colourInColumn(image, x, plot, channelColour(2)), 0);
            }
            // Both sides of it are drawn.
            QVERIFY(colourInColumn(image, first - 6, plot, channelColour(2)) > 0);
            QVERIFY(colourInColumn(image, last + 6, plot, channelColour(2)) > 0);
        }
    }

    // The crosshair reads the time and each channel's value under it.
    void crosshair()
    {
        auto chart = openChart(m_path);
        QVERIFY(chart);
        chart->show();
        chart->setRange(SpikeMs - 120'000, SpikeMs + 120'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        const QPoint at(int(std::lround(chart->xOf(SpikeMs))), chart->plotRect().center().y());
        QTest::mouseMove(chart.get(), at);
        QTRY_VERIFY(chart->readout().contains(u"1: 100.0℃"_s));
        QVERIFY(chart->readout().contains(
            QDateTime::fromMSecsSinceEpoch(chart->timeAt(at.x())).toString(u"HH:mm:ss"_s)));
        QVERIFY(chart->readout().contains(
            u"2: "_s + QLocale::c().toString(60 + baseline(SpikeMs), 'f', 1) + u"℉"_s));
    }

    // A file opened while the one before is still being read: only the
    // second one is shown.
    void openedAgain()
    {
        const QString second = m_dir.filePath(u"second.kelvara"_s);
        const qint64 secondStart = StartMs + 10 * 86'400'000LL;
        QVERIFY(writeRecording(second, secondStart));
        RunChart chart;
        chart.resize(1200, 600);
        QSignalSpy opened(&chart, &RunChart::opened);
        chart.open(m_path);
        chart.setRange(StartMs, StartMs + 3600'000);
        chart.open(second);
        QVERIFY(opened.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(chart.settled(), 20000);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(chart.extent().firstMs, secondStart);
        QCOMPARE(chart.rangeStart(), secondStart);
        QVERIFY(chart.data().startMs >= secondStart - 86'400'000LL);
    }

    // A channel switched off is not drawn; the other still is.
    void channelHidden()
    {
        auto chart = openChart(m_path);
        QVERIFY(chart);
        chart->setChannelShown(2, false);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        const QImage image = chart->grab().toImage();
        const QRect plot = chart->plotRect();
        int shown1 = 0, shown2 = 0;
        for (int x = plot.left() + 1; x < plot.right(); x += 7) {
            shown1 += colourInColumn(image, x, plot, channelColour(1));
            shown2 += colourInColumn(image, x, plot, channelColour(2));
        }
        QVERIFY(shown1 > 0);
        QCOMPARE(shown2, 0);
    }

    // Keys change the range as the help says.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("expectedFrom"); // in widths of the range, from its start
        QTest::addColumn<double>("expectedTo");
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << -0.1 << 0.9;
        QTest::newRow("right") << int(Qt::Key_Right) << 0 << 0.1 << 1.1;
        QTest::newRow("shift right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 0.5 << 1.5;
        QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << 0.25 << 0.75;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << 0.25 << 0.75;
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << -0.5 << 1.5;
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << -0.5 << 1.5;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(double, expectedFrom);
        QFETCH(double, expectedTo);
        auto chart = openChart(m_path);
        QVERIFY(chart);
        const qint64 from = SpikeMs - 3600'000, span = 2 * 3600'000;
        chart->setRange(from, from + span);
        QTest::keyClick(chart.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(chart->rangeStart(), from + qint64(std::llround(expectedFrom * span)));
        QCOMPARE(chart->rangeEnd(), from + qint64(std::llround(expectedTo * span)));
        // Home and a double click show the whole recording again.
        QTest::keyClick(chart.get(), Qt::Key_Home);
        QCOMPARE(chart->rangeStart(), chart->extent().firstMs);
        QCOMPARE(chart->rangeEnd(), chart->extent().lastMs + 1);
        chart->setRange(from, from + span);
        QTest::mouseDClick(chart.get(), Qt::LeftButton, {}, chart->plotRect().center());
        QCOMPARE(chart->rangeStart(), chart->extent().firstMs);
    }

    // The wheel zooms about the pointer; a drag moves the range with it.
    void mouse()
    {
        auto chart = openChart(m_path);
        QVERIFY(chart);
        chart->show();
        const qint64 from = SpikeMs - 3600'000, span = 2 * 3600'000;
        chart->setRange(from, from + span);
        const QRect plot = chart->plotRect();
        const QPointF at(plot.left() + plot.width() / 4.0, plot.center().y());
        const qint64 under = chart->timeAt(at.x());
        QWheelEvent wheel(at, chart->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart.get(), &wheel);
        QVERIFY(std::abs(chart->timeAt(at.x()) - under) <= span / plot.width());
        QVERIFY(std::abs(double(chart->rangeEnd() - chart->rangeStart()) - 0.8 * span) <= 2);

        chart->setRange(from, from + span);
        const QPoint start = plot.center();
        const QPoint end = start + QPoint(plot.width() / 10, 0);
        QTest::mousePress(chart.get(), Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, end, chart->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart.get(), &move);
        QTest::mouseRelease(chart.get(), Qt::LeftButton, {}, end);
        const double moved = double(span) * (plot.width() / 10) / plot.width();
        QVERIFY(std::abs(double(from - chart->rangeStart()) - moved) <= 2);
        QVERIFY(!chart->timeCursor(0)); // a drag sets no cursor

        // Clicks set the cursors; the readout gives their differences.
        chart->setRange(from, from + span);
        const QPoint a(plot.left() + 100, plot.top() + 100);
        const QPoint b(plot.left() + 400, plot.top() + 50);
        QTest::mouseClick(chart.get(), Qt::LeftButton, {}, a);
        QTest::mouseClick(chart.get(), Qt::RightButton, {}, b);
        QVERIFY(chart->timeCursor(0) && chart->timeCursor(1));
        QCOMPARE(chart->timeCursor(0)->timeMs, chart->timeAt(a.x()));
        QCOMPARE(chart->timeCursor(1)->timeMs, chart->timeAt(b.x()));
        QVERIFY(chart->timeCursor(1)->temperature > chart->timeCursor(0)->temperature);
        QVERIFY(chart->readout().contains(u"B - A: "_s));
    }

    // The range typed as dates and times is shown after Apply.
    void typedRange()
    {
        RunView view;
        view.resize(1200, 700);
        QSignalSpy opened(&view, &RunView::opened);
        view.open(m_path);
        QVERIFY(opened.wait(20000));
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(SpikeMs - 600'000);
        const QDateTime to = QDateTime::fromMSecsSinceEpoch(SpikeMs + 1200'000);
        view.findChild<QDateTimeEdit*>(u"rangeFrom"_s)->setDateTime(from);
        view.findChild<QDateTimeEdit*>(u"rangeTo"_s)->setDateTime(to);
        view.findChild<QPushButton*>(u"applyRangeButton"_s)->click();
        QCOMPARE(view.chart()->rangeStart(), from.toMSecsSinceEpoch());
        QCOMPARE(view.chart()->rangeEnd(), to.toMSecsSinceEpoch());
        // The units recorded are in the legend.
        QCOMPARE(view.findChild<QCheckBox*>(u"showChannel2"_s)->text(), u"2 ℉"_s);
    }

    // The CSV of the range shown is what kelvara-export writes for it.
    void csvOfRange_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::newRow("around the spike") << SpikeMs - 95'000 << SpikeMs + 65'432;
        QTest::newRow("across the gap") << LostMs - 3600'000 << FoundMs + 600'001;
        QTest::newRow("before the start") << StartMs - 86'400'000 << StartMs + 30'000;
    }
    void csvOfRange()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        if (!QFileInfo::exists(exportProgram()))
            QSKIP("kelvara-export is not built beside the tests");
        auto chart = openChart(m_path);
        QVERIFY(chart);
        chart->setRange(from, to);
        const QString file = m_dir.filePath(u"range.csv"_s);
        QSignalSpy exported(chart.get(), &RunChart::exported);
        chart->exportCsv(file);
        QVERIFY(exported.wait(20000));
        QCOMPARE(exported.first().at(1).toString(), QString());

        QProcess program;
        program.start(exportProgram(), {u"--from"_s, isoUtc(from), u"--to"_s, isoUtc(to), m_path});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        const QByteArray expected = program.readAllStandardOutput();
        QVERIFY(expected.count('\n') > 1);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected);
    }

    // A file that is not a recording is said to be one, in the window and
    // by `kelvara --view`.
    void notARecording()
    {
        const QString path = m_dir.filePath(u"notes.txt"_s);
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("shopping list\n");
        text.close();
        const QString expected =
            describeOpenResult(RecordingFile::OpenResult::NotARecording, path, {});
        RunView view;
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(20000));
        QCOMPARE(opened.first().first().toString(), expected);
        QCOMPARE(view.findChild<QLabel*>(u"runViewMessage"_s)->text(), expected);
        QVERIFY(!view.chart()->isOpen());

        const QString program = qEnvironmentVariable("KELVARA_PROGRAM");
        if (program.isEmpty())
            QSKIP("kelvara is not built beside the tests");
        QProcess kelvara;
        kelvara.start(program, {u"--view"_s, path});
        QVERIFY(kelvara.waitForFinished(20000));
        QCOMPARE(kelvara.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(kelvara.readAllStandardError()).trimmed(),
                 u"kelvara: "_s + expected);
    }

    // Another recording overlaid from its start: its spike, at another time
    // after its start than this one's, is drawn there.
    void overlay()
    {
        const QString other = m_dir.filePath(u"other.kelvara"_s);
        const qint64 spikeAfter = 20 * 3600'000LL;
        QVERIFY(writeRecording(other, StartMs + 5 * 86'400'000LL, spikeAfter));
        auto chart = openChart(m_path);
        QVERIFY(chart);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        // Channel 1 of the overlay, dashed and lighter: bluish pixels.
        const auto overlaid = [&chart](const QImage& image) {
            const int x = int(chart->xOf(StartMs + 20 * 3600'000LL));
            int found = 0;
            for (int dx = -3; dx <= 3; ++dx)
                for (int y = int(chart->yOf(SpikeValue)); y < int(chart->yOf(70)); ++y) {
                    const QColor c = image.pixelColor(x + dx, y);
                    found += c.blue() > c.red() + 60 && c.blue() > 150;
                }
            return found;
        };
        QCOMPARE(overlaid(chart->grab().toImage()), 0);
        QSignalSpy opened(chart.get(), &RunChart::overlayOpened);
        chart->openOverlay(other);
        QVERIFY(opened.wait(20000));
        QCOMPARE(opened.first().first().toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        QVERIFY(overlaid(chart->grab().toImage()) > 0);
        chart->closeOverlay();
        QCOMPARE(overlaid(chart->grab().toImage()), 0);
    }

    // The main window opens it on its recording, by the button and by a
    // click on the recording's status.
    void openedFromMainWindow()
    {
        QStandardPaths::setTestModeEnabled(true);
        FakePrompts prompts;
        MainWindow window(prompts);
        const QString path = m_dir.filePath(u"recorded.kelvara"_s);
        StationConfig recording;
        recording.recording = StationConfig::Recording::File;
        recording.recordingPath = path;
        QVERIFY(window.startRecording(recording).isEmpty());
        window.findChild<QPushButton*>(u"runViewButton"_s)->click();
        QCOMPARE(window.findChildren<RunView*>().size(), 1);
        RunView* view = window.findChildren<RunView*>().constFirst();
        QCOMPARE(view->chart()->path(), path);
        QVERIFY(view->isWindow());
        QTRY_VERIFY_WITH_TIMEOUT(view->chart()->isOpen(), 10000);
        QTest::mouseClick(window.findChild<QLabel*>(u"recordingStatus"_s), Qt::LeftButton);
        QCOMPARE(window.findChildren<RunView*>().size(), 2);
        QVERIFY(prompts.errors.isEmpty());
        QVERIFY(prompts.warnings.isEmpty());
    }

    // Alarms' transitions are marked at the top edge at their time in their
    // channel's colour, raised and cleared told apart by shape; the
    // crosshair names the alarm under it.
    void alarmMarks()
    {
        const QString path = m_dir.filePath(u"alarms.kelvara"_s);
        QVERIFY(writeRecording(path));
        const qint64 raisedMs = SpikeMs - 40'000;
        const qint64 clearedMs = SpikeMs + 40'000;
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            const auto at = [](qint64 ms) {
                return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(3600));
            };
            using enum AlarmState;
            QVERIFY(file.appendAlarm({at(raisedMs), 1, AlarmKind::High, ActiveUnacknowledged,
                                      Normal, AlarmSeverity::High, 100, 90, Unit::Celsius}));
            QVERIFY(
                file.appendAlarm({at(clearedMs), 2, AlarmKind::Low, Normal, ActiveUnacknowledged,
                                  AlarmSeverity::Low, 61, 60, Unit::Fahrenheit}));
            QVERIFY(file.endRun());
        }
        auto chart = openChart(path);
        QVERIFY(chart);
        chart->show();
        chart->setRange(SpikeMs - 120'000, SpikeMs + 120'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        QCOMPARE(chart->alarmMarks().size(), size_t(2));
        const QImage image = chart->grab().toImage();
        const int top = chart->plotRect().top();
        const auto colourAt = [&](qint64 ms, int dy) {
            return image.pixelColor(int(std::lround(chart->xOf(ms))), top + dy).rgb();
        };
        // Raised: a filled triangle pointing down, wide at the edge.
        QCOMPARE(colourAt(raisedMs, 2), channelColour(1).rgb());
        QCOMPARE(colourAt(raisedMs, 5), channelColour(1).rgb());
        // Cleared: an outlined one pointing up, hollow inside.
        QCOMPARE(colourAt(clearedMs, 1), channelColour(2).rgb());
        QCOMPARE(colourAt(clearedMs, 8), channelColour(2).rgb());
        QVERIFY(colourAt(clearedMs, 5) != channelColour(2).rgb());
        // Nothing of either colour at the edge between them.
        for (int dy = 1; dy <= 8; ++dy) {
            QVERIFY(colourAt(SpikeMs - 20'000, dy) != channelColour(1).rgb());
            QVERIFY(colourAt(SpikeMs - 20'000, dy) != channelColour(2).rgb());
        }

        QTest::mouseMove(chart.get(), QPoint(int(std::lround(chart->xOf(raisedMs))),
                                             chart->plotRect().center().y()));
        QTRY_VERIFY(chart->readout().contains(u"alarm 1 %1: %2"_s.arg(
            alarmKindText(AlarmKind::High), alarmStateText(AlarmState::ActiveUnacknowledged))));
        QVERIFY(!chart->readout().contains(u"alarm 2"_s));
        // A channel not shown: no mark.
        chart->setChannelShown(1, false);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 20000);
        const QImage hidden = chart->grab().toImage();
        QVERIFY(hidden.pixelColor(int(std::lround(chart->xOf(raisedMs))), top + 2).rgb() !=
                channelColour(1).rgb());
    }

    // A recording written while it is shown: the range showing its end
    // grows as samples come.
    void grows()
    {
        const QString path = m_dir.filePath(u"growing.kelvara"_s);
        RecordingFile file;
        QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(file.beginRun({}));
        std::vector<Sample> first;
        for (int i = 0; i < 100; ++i)
            first.push_back(sampleAt(StartMs + i * 1000, 1, 20));
        QVERIFY(file.appendAll(first));
        auto chart = openChart(path);
        QVERIFY(chart);
        chart->setRefreshInterval(50);
        chart->show();
        QCOMPARE(chart->rangeEnd(), StartMs + 99'000 + 1);
        std::vector<Sample> more;
        for (int i = 100; i < 160; ++i)
            more.push_back(sampleAt(StartMs + i * 1000, 1, i == 150 ? 90.0 : 20.0));
        QVERIFY(file.appendAll(more));
        QTRY_COMPARE_WITH_TIMEOUT(chart->extent().lastMs, StartMs + 159'000, 10000);
        QCOMPARE(chart->rangeEnd(), StartMs + 159'000 + 1);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), 10000);
        const QImage image = chart->grab().toImage();
        QVERIFY(colourNear(image, chart->xOf(StartMs + 150'000), chart->yOf(90), channelColour(1)));
    }
};

QTEST_MAIN(TestRunView)
#include "tst_runview.moc"
