// The run view: what the chart draws of a known recording at several zooms,
// how keys and the mouse move the range, the CSV of the range shown against
// kelvara-export's, files that are not recordings, and a recording that grows.
#include "core/channelconfig.h"
#include "core/username.h"
#include "recording/recording.h"
#include "ui/mainwindow.h"
#include "ui/runchart.h"
#include "ui/runview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

#include "fakeprompts.h"
#include "sql_helpers.h"
#include "waits.h"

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

// The parts of a widget painted since it was installed.
class PaintedParts : public QObject
{
public:
    QList<QRect> rects;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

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
        if (!opened.wait(waitMs(20000)) && opened.isEmpty())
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
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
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
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        const QPoint at(int(std::lround(chart->xOf(SpikeMs))), chart->plotRect().center().y());
        QTest::mouseMove(chart.get(), at);
        QTRY_VERIFY_WITH_TIMEOUT(chart->readout().contains(u"1: 100.0℃"_s), waitMs(5000));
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
        QVERIFY(opened.wait(waitMs(20000)));
        QTRY_VERIFY_WITH_TIMEOUT(chart.settled(), waitMs(20000));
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
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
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
        QVERIFY(opened.wait(waitMs(20000)));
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
        QVERIFY(exported.wait(waitMs(20000)));
        QCOMPARE(exported.first().at(1).toString(), QString());

        QProcess program;
        program.start(exportProgram(), {u"--from"_s, isoUtc(from), u"--to"_s, isoUtc(to), m_path});
        QVERIFY(program.waitForFinished(waitMs(20000)));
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
        QVERIFY(opened.wait(waitMs(20000)));
        QCOMPARE(opened.first().first().toString(), expected);
        QCOMPARE(view.findChild<QLabel*>(u"runViewMessage"_s)->text(), expected);
        QVERIFY(!view.chart()->isOpen());

        const QString program = qEnvironmentVariable("KELVARA_PROGRAM");
        if (program.isEmpty())
            QSKIP("kelvara is not built beside the tests");
        QProcess kelvara;
        kelvara.start(program, {u"--view"_s, path});
        QVERIFY(kelvara.waitForFinished(waitMs(20000)));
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
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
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
        QVERIFY(opened.wait(waitMs(20000)));
        QCOMPARE(opened.first().first().toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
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
        QTRY_VERIFY_WITH_TIMEOUT(view->chart()->isOpen(), waitMs(10000));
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
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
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
        QTRY_VERIFY_WITH_TIMEOUT(
            chart->readout().contains(u"alarm 1 %1: %2"_s.arg(
                alarmKindText(AlarmKind::High), alarmStateText(AlarmState::ActiveUnacknowledged))),
            waitMs(5000));
        QVERIFY(!chart->readout().contains(u"alarm 2"_s));
        // A channel not shown: no mark.
        chart->setChannelShown(1, false);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        const QImage hidden = chart->grab().toImage();
        QVERIFY(hidden.pixelColor(int(std::lround(chart->xOf(raisedMs))), top + 2).rgb() !=
                channelColour(1).rgb());
    }

    // A recording written while it is shown: the range showing its end
    // grows as samples come, by more than they need, and until they reach
    // its end only their columns are read and painted again; what is drawn
    // then is what a chart opened afresh draws.
    void grows()
    {
        const QString path = m_dir.filePath(u"growing.kelvara"_s);
        RecordingFile file;
        QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(file.beginRun({}));
        std::vector<Sample> first;
        for (int i = 0; i < 100; ++i)
            first.push_back(sampleAt(StartMs + i * 1000, 1, 20 + i % 7));
        QVERIFY(file.appendAll(first));
        auto chart = openChart(path);
        QVERIFY(chart);
        chart->setRefreshInterval(50);
        chart->show();
        QVERIFY(QTest::qWaitForWindowExposed(chart.get(), waitMs(5000)));
        QCOMPARE(chart->rangeEnd(), StartMs + 99'000 + 1);
        std::vector<Sample> more;
        for (int i = 100; i < 160; ++i)
            more.push_back(sampleAt(StartMs + i * 1000, 1, i == 150 ? 90.0 : 20.0 + i % 7));
        QVERIFY(file.appendAll(more));
        QTRY_COMPARE_WITH_TIMEOUT(chart->extent().lastMs, StartMs + 159'000, waitMs(10000));
        QCOMPARE(chart->rangeStart(), StartMs);
        QVERIFY(chart->rangeEnd() > StartMs + 159'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(10000));
        QVERIFY(colourNear(chart->grab().toImage(), chart->xOf(StartMs + 150'000), chart->yOf(90),
                           channelColour(1)));

        // Three samples more, within the range and the values shown.
        const qint64 rangeEnd = chart->rangeEnd();
        PaintedParts painted;
        chart->installEventFilter(&painted);
        std::vector<Sample> few;
        for (int i = 160; i < 163; ++i)
            few.push_back(sampleAt(StartMs + i * 1000, 1, 30));
        QVERIFY(file.appendAll(few));
        QTRY_COMPARE_WITH_TIMEOUT(chart->extent().lastMs, StartMs + 162'000, waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled() && !painted.rects.isEmpty(), waitMs(10000));
        QCOMPARE(chart->rangeEnd(), rangeEnd);
        const QRect plot = chart->plotRect();
        for (const QRect& r : std::as_const(painted.rects))
            QVERIFY2(r.width() < plot.width() / 8 && r.left() > plot.center().x(),
                     qPrintable(u"painted %1 px from x %2"_s.arg(r.width()).arg(r.left())));
        const QImage grown = chart->grab(plot).toImage();
        auto fresh = openChart(path);
        QVERIFY(fresh);
        fresh->setRange(chart->rangeStart(), chart->rangeEnd());
        QTRY_VERIFY_WITH_TIMEOUT(fresh->settled(), waitMs(10000));
        QCOMPARE(fresh->valueMin(), chart->valueMin());
        QCOMPARE(grown, fresh->grab(plot).toImage());
    }

    // The channels as the recording named and coloured them last: a run's
    // start named channel 2, a change of the settings renamed and coloured
    // it.
    void namedChannels()
    {
        const QString path = m_dir.filePath(u"named.kelvara"_s);
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            ChannelConfig first;
            first.channel(2).name = u"oven inlet"_s;
            ChannelConfig second;
            second.channel(2).name = u"oven outlet"_s;
            second.channel(2).colour = u"#d04010"_s;
            AuditEvent started;
            started.time = QDateTime::fromMSecsSinceEpoch(StartMs - 1000);
            started.kind = AuditEvent::Kind::RunStarted;
            started.newValue =
                u"{\"channels\":"_s + QString::fromUtf8(channelConfigToJson(first, true)) + u'}';
            QVERIFY(file.appendAudit(started));
            QVERIFY(file.appendAll({sampleAt(StartMs, 2, 20.0)}));
            QVERIFY(file.appendAudit(
                settingChange(QDateTime::fromMSecsSinceEpoch(StartMs + 500), u"channels"_s,
                              QString::fromUtf8(channelConfigToJson(first, true)),
                              QString::fromUtf8(channelConfigToJson(second, true)))));
            QVERIFY(file.appendAll({sampleAt(StartMs + IntervalMs, 2, 21.0)}));
            QVERIFY(file.endRun());
        }
        RunView view;
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(waitMs(20000)));
        const QString tip = view.findChild<QCheckBox*>(u"showChannel2"_s)->toolTip();
        QVERIFY2(tip.startsWith(u"oven outlet\nChannel 2: "_s), qPrintable(tip));
        QVERIFY(
            view.findChild<QCheckBox*>(u"showChannel3"_s)->toolTip().startsWith(u"Channel 3"_s));
        // Drawn in the lab's colour; the others in the program's own.
        QCOMPARE(view.chart()->colourOf(2), QColor(0xd0, 0x40, 0x10));
        QCOMPARE(view.chart()->colourOf(3), channelColour(3));
        QCOMPARE(
            view.findChild<QCheckBox*>(u"showChannel2"_s)->palette().color(QPalette::WindowText),
            QColor(0xd0, 0x40, 0x10));
    }

    // A status other than 0 hides a value: the chart draws none there. A
    // channel continued in another unit is drawn in its newest unit, every
    // value converted, as its legend says.
    void hiddenValuesAndUnits()
    {
        const QString path = m_dir.filePath(u"units.kelvara"_s);
        constexpr qint64 HiddenMs = StartMs + 2 * 3600'000;
        constexpr qint64 SwitchMs = StartMs + 4 * 3600'000;
        const auto write = [&](bool fahrenheit) {
            RecordingFile file;
            if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
                return false;
            std::vector<Sample> samples;
            for (qint64 t = fahrenheit ? SwitchMs : StartMs;
                 t < (fahrenheit ? SwitchMs + 4 * 3600'000 : SwitchMs); t += IntervalMs) {
                Sample one = sampleAt(t, 1, 20 + std::sin(double(t) / 1e6));
                one.unit = Unit::Celsius;
                if (t == HiddenMs) {
                    one.status = 10;
                    one.temperature = -50;
                }
                samples.push_back(one);
                // 103 C is 217.4 F: below every value of the second run.
                Sample six = sampleAt(t + 5, 6, fahrenheit ? 219 + std::sin(double(t) / 1e6) : 103);
                six.unit = fahrenheit ? Unit::Fahrenheit : Unit::Celsius;
                samples.push_back(six);
            }
            return file.appendAll(samples) && file.endRun();
        };
        QVERIFY(write(false));
        QVERIFY(write(true)); // continued with the thermometer showing F on 6

        RunView view;
        view.resize(1200, 700);
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(waitMs(20000)));
        RunChart* chart = view.chart();
        QCOMPARE(view.findChild<QCheckBox*>(u"showChannel6"_s)->text(), u"6 ℉"_s);
        view.findChild<QCheckBox*>(u"showChannel1"_s)->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        QVERIFY2(chart->valueMin() > 215 && chart->valueMax() < 222,
                 qPrintable(u"%1 to %2"_s.arg(chart->valueMin()).arg(chart->valueMax())));
        const QImage image = chart->grab().toImage();
        QVERIFY(colourNear(image, chart->xOf(StartMs + 3600'000), chart->yOf(103 * 1.8 + 32),
                           channelColour(6), 3));

        // Channel 1 alone, near the hidden value, samples drawn one by one.
        view.findChild<QCheckBox*>(u"showChannel1"_s)->setChecked(true);
        view.findChild<QCheckBox*>(u"showChannel6"_s)->setChecked(false);
        chart->setRange(HiddenMs - 120'000, HiddenMs + 120'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        QVERIFY(chart->data().hasPoints[0]);
        QVERIFY2(chart->valueMin() > 15, qPrintable(QString::number(chart->valueMin())));
        chart->setRange(StartMs, SwitchMs + 4 * 3600'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        QVERIFY2(chart->valueMin() > 15, qPrintable(QString::number(chart->valueMin())));
    }

    // Values as large as a double holds, in the samples or in the summaries,
    // are drawn: the axes stay bounded, the chart keeps answering.
    void extremeValues_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<bool>("inSummaries");
        QTest::newRow("1e308 and -1e308") << -1e308 << 1e308 << false;
        QTest::newRow("the largest doubles")
            << -std::numeric_limits<double>::max() << std::numeric_limits<double>::max() << false;
        QTest::newRow("one large value") << 1e300 << 1e300 << false;
        QTest::newRow("in the summaries") << -1e308 << 1e308 << true;
    }
    void extremeValues()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(bool, inSummaries);
        const QString path =
            m_dir.filePath(u"extreme-%1.kelvara"_s.arg(QLatin1StringView(QTest::currentDataTag())));
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            std::vector<Sample> samples;
            // A minute apart: the whole view is drawn from the summaries.
            for (int i = 0; i < 2000; ++i) {
                const qint64 t = StartMs + i * 60'000LL;
                double value = 20 + i % 5;
                if (!inSummaries && low == high)
                    value = low;
                else if (!inSummaries && i == 1000)
                    value = low;
                else if (!inSummaries && i == 1001)
                    value = high;
                samples.push_back(sampleAt(t, 1, value));
            }
            QVERIFY(file.appendAll(samples));
            QVERIFY(file.endRun());
        }
        if (inSummaries) {
            const auto done = rows(path, u"UPDATE summary SET min = %1, max = %2 WHERE channel = 1 "
                                         "RETURNING level"_s.arg(low, 0, 'g', 17)
                                             .arg(high, 0, 'g', 17));
            QVERIFY(!done.isEmpty());
        }
        auto chart = openChart(path);
        QVERIFY(chart);
        chart->show();
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        QVERIFY(std::isfinite(chart->valueMin()) && std::isfinite(chart->valueMax()));
        QVERIFY(chart->valueMin() <= low && chart->valueMax() >= high);
        QVERIFY(chart->valueMin() < chart->valueMax());
        const QImage image = chart->grab().toImage();
        const QRect plot = chart->plotRect();
        const int x = int(std::lround(chart->xOf(StartMs + 1000 * 60'000LL)));
        // The column of the extremes reaches the plot's top and bottom.
        if (low != high) {
            QVERIFY(colourNear(image, x, chart->yOf(high), channelColour(1), 3));
            QVERIFY(colourNear(image, x, chart->yOf(low), channelColour(1), 3));
        } else {
            QVERIFY(colourInColumn(image, x, plot, channelColour(1)) > 0);
        }
        QTest::mouseMove(chart.get(), plot.topLeft() + QPoint(5, 5));
        QTest::mouseMove(chart.get(), QPoint(x, plot.center().y()));
        QTRY_VERIFY_WITH_TIMEOUT(chart->readout().contains(u"1: "_s), waitMs(5000));
        QVERIFY2(chart->readout().size() < 200, qPrintable(chart->readout()));
        // Zoomed about them and back: every frame ends.
        for (int i = 0; i < 5; ++i)
            chart->zoom(0.5, double(x - plot.left()) / plot.width());
        chart->repaint();
        chart->showAll();
        chart->repaint();
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
    }

    // A recording damaged where the chart does not read (a page overwritten,
    // its end cut off) is said to be so in the view once it has been read
    // through, as kelvara-export refuses it; a sound one is not.
    void damageSaid_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("8 KiB overwritten") << u"overwritten"_s;
        QTest::newRow("the last 100 bytes cut") << u"cut"_s;
        QTest::newRow("sound") << QString();
    }
    void damageSaid()
    {
        QFETCH(QString, damage);
        const QString path =
            m_dir.filePath(u"damage-%1.kelvara"_s.arg(damage.isEmpty() ? u"none"_s : damage));
        QVERIFY(writeRecording(path));
        QFile f(path);
        const qint64 size = f.size();
        if (damage == u"overwritten"_s) {
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(size / 2 / 4096 * 4096));
            QCOMPARE(f.write(QByteArray(8192, '\x5a')), 8192);
            f.close();
        } else if (damage == u"cut"_s) {
            QVERIFY(f.resize(size - 100));
        }
        if (QFileInfo::exists(exportProgram())) {
            QProcess program;
            program.start(exportProgram(), {path});
            QVERIFY(program.waitForFinished(waitMs(20000)));
            QCOMPARE(program.exitCode() != 0, !damage.isEmpty());
        }
        RunView view;
        view.resize(1200, 700);
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(waitMs(20000)));
        QCOMPARE(opened.first().first().toString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(view.chart()->integrityChecked(), waitMs(20000));
        const auto* said = view.findChild<QLabel*>(u"runViewDamage"_s);
        QCOMPARE(said->isVisibleTo(&view), !damage.isEmpty());
        QCOMPARE(said->text().contains(u"damaged"_s), !damage.isEmpty());
        QCOMPARE(view.chart()->damage().isEmpty(), damage.isEmpty());
    }

    // "Add note..." in the chart's menu puts a note at the time clicked into
    // the recording, named with the system's user: drawn as a marker with
    // its text, and written by kelvara-export --events.
    void noteAdded()
    {
        const QString path = m_dir.filePath(u"noted.kelvara"_s);
        QVERIFY(writeRecording(path));
        RunView view;
        view.resize(1200, 700);
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(waitMs(20000)));
        view.show();
        RunChart* chart = view.chart();
        chart->setRange(SpikeMs - 600'000, SpikeMs + 600'000);
        QTRY_VERIFY_WITH_TIMEOUT(chart->settled(), waitMs(20000));
        int prompted = 0;
        view.setNotePrompt([&](QWidget*, const QDateTime&) {
            ++prompted;
            return std::optional<QString>(u"Spike: thermocouple touched the wall"_s);
        });
        const QPoint at(chart->plotRect().left() + chart->plotRect().width() / 3,
                        chart->plotRect().center().y());
        const qint64 atMs = chart->timeAt(at.x());
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, chart->mapToGlobal(at));
        QApplication::sendEvent(chart, &menu);
        QVERIFY(chart->contextMenu());
        auto* add = chart->contextMenu()->findChild<QAction*>(u"addNoteAction"_s);
        QVERIFY(add);
        chart->contextMenu()->close();
        add->trigger();
        QCOMPARE(prompted, 1);
        QTRY_COMPARE_WITH_TIMEOUT(chart->noteMarks().size(), size_t(1), waitMs(10000));
        QCOMPARE(chart->noteMarks().front().utcMs, atMs);
        QCOMPARE(chart->noteMarks().front().by, systemUserName());
        // The marker: its dashed line in the note's colour at its time.
        const QImage image = chart->grab().toImage();
        const int x = int(std::lround(chart->xOf(atMs)));
        int marked = 0;
        for (int y = chart->plotRect().top(); y < chart->plotRect().bottom(); ++y)
            marked += image.pixelColor(x, y).rgb() == QColor(110, 60, 150).rgb();
        QVERIFY2(marked > 20, qPrintable(QString::number(marked)));

        QProcess exporter;
        exporter.start(exportProgram(), {path, u"--events"_s});
        QVERIFY(exporter.waitForFinished(waitMs(30000)));
        QCOMPARE(exporter.exitCode(), 0);
        const QByteArray csv = exporter.readAllStandardOutput();
        QVERIFY2(csv.contains(",note,,,,,,,,,,,,,," + systemUserName().toUtf8() +
                              ",Spike: thermocouple touched the wall\r\n"),
                 csv.constData());
    }

    // A note on a recording another program writes is refused and said.
    void noteRefusedWhileLocked()
    {
        const QString path = m_dir.filePath(u"locked.kelvara"_s);
        QVERIFY(writeRecording(path));
        QLockFile other(path + u".lock"_s);
        QVERIFY(other.tryLock());
        RunView view;
        QSignalSpy opened(&view, &RunView::opened);
        view.open(path);
        QVERIFY(opened.wait(waitMs(20000)));
        QVERIFY(!view.addNote(SpikeMs, u"too late"_s).isEmpty());
        QVERIFY(view.findChild<QLabel*>(u"runViewMessage"_s)->text().contains(u"not added"_s));
    }
};

QTEST_MAIN(TestRunView)
#include "tst_runview.moc"
