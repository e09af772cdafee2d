// The serial link over a real pseudo-terminal standing in for the thermometer.
#include "device/frameencoder.h"
#include "device/portlink.h"
#include "process_stats.h"
#include "pty_posix.h"
#include "waits.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

using namespace kelvara;

namespace {} // namespace

class TestPortLink : public QObject
{
    Q_OBJECT
    PseudoTerminal* pty = nullptr;
    PortLink* link = nullptr;
    const CurrentReading& reading() const { return link->reading(); }
    // Whether the port's receive events are on (off while a batch waits).
    bool readingWatched() const
    {
        const auto notifiers = link->port().findChildren<QSocketNotifier*>();
        return std::any_of(notifiers.begin(), notifiers.end(), [](const QSocketNotifier* n) {
            return n->type() == QSocketNotifier::Read && n->isEnabled();
        });
    }
    // The channels and temperatures of the link's latest readings by channel,
    // taken: "1:20.0 2:21.5".
    std::string takeLatest() const
    {
        std::string out;
        for (const CurrentReading& r : link->takeLatestByChannel()) {
            const ReadingTexts t = readingTexts(r);
            out += (out.empty() ? "" : " ") + t.channel + ":" + t.temperature;
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        pty = new PseudoTerminal;
        std::string error;
        QVERIFY2(pty->open(&error), error.c_str());
        link = new PortLink;
        PortSettings s;
        s.portName = QString::fromStdString(pty->slavePath());
        link->setSettings(s);
        QString why;
        QVERIFY2(link->open(&why), qPrintable(why));
    }
    void cleanup()
    {
        delete link;
        delete pty;
    }

    void framesAreDecoded()
    {
        QSignalSpy handled(link, &PortLink::frameHandled);
        const std::string bytes = "\x01\x02" + CelsiusFrame(5, 20.0);
        QVERIFY(pty->writeAll(bytes.data(), bytes.size()));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("5"), waitMs(20000));
        QCOMPARE(readingTexts(reading()).temperature, std::string("20.0"));
        QCOMPARE(handled.count(), 1);
        QCOMPARE(handled.first().first().value<RxResult>(), RxResult::Decoded);
    }

    // Hundreds of frames arriving in one go are all handled, without waiting
    // for more bytes, and the reading is that of the last frame.
    void burstDrains()
    {
        QSignalSpy handled(link, &PortLink::frameHandled);
        std::string burst;
        for (int i = 0; i < 400; ++i)
            burst += CelsiusFrame(i % 10 + 1, 20.0 + i * 0.5);
        QVERIFY(pty->writeAll(burst.data(), burst.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 400, waitMs(10000));
        QCOMPARE(readingTexts(reading()).channel, std::string("10"));
        QCOMPARE(readingTexts(reading()).temperature, std::string("219.5"));
        QCOMPARE(link->port().bytesAvailable(), 0);
    }

    // A flood far larger than the terminal's buffer, written while the
    // handler works through it: every frame is handled.
    void floodIsHandled()
    {
        QSignalSpy handled(link, &PortLink::frameHandled);
        constexpr int Frames = 30000; // 360 KB
        std::string flood;
        for (int i = 0; i < Frames; ++i)
            flood += CelsiusFrame(i % 10 + 1, 20.0 + (i % 100));
        bool written = false;
        std::thread writer([&] { written = pty->writeAll(flood.data(), flood.size(), 10000); });
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), Frames, waitMs(20000));
        writer.join();
        QVERIFY(written);
        QCOMPARE(readingTexts(reading()).channel, std::string("10"));
    }

    // Batched reading: the first frame after a pause is read at once, a
    // stream wakes the program once per batch of frames and every frame is
    // still handled, the last of a stream is not left waiting, and pulling
    // the cable is still reported.
    void batchedReading()
    {
        link->close();
        link->setReadBatching(true);
        QVERIFY(link->open());
        QSignalSpy handled(link, &PortLink::frameHandled);
        QSignalSpy lost(link, &PortLink::deviceLost);
        QSignalSpy wakeUps(&link->port(), &QSerialPort::readyRead);
        const std::string first = CelsiusFrame(1, 20.0);
        QVERIFY(pty->writeAll(first.data(), first.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 1, waitMs(PortLink::BatchIntervalMs - 10));
        QCOMPARE(readingTexts(reading()).temperature, std::string("20.0"));
        // Past the batch: the port is watched again.
        QTRY_VERIFY_WITH_TIMEOUT(readingWatched(), waitMs(10 * PortLink::BatchIntervalMs));

        // A stream of frames as the instrument sends them, one every 5 ms.
        wakeUps.clear();
        constexpr int Frames = 60;
        for (int i = 0; i < Frames; ++i) {
            const std::string frame = CelsiusFrame(2 + i % 9, 30.0 + i);
            QVERIFY(pty->writeAll(frame.data(), frame.size()));
            QTest::qWait(5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 1 + Frames,
                                  waitMs(10 * PortLink::BatchIntervalMs));
        QCOMPARE(readingTexts(reading()).temperature, std::string("89.0"));
        // 60 frames over at least 300 ms: a handful of batches, not 60 reads.
        QVERIFY2(wakeUps.count() <= Frames / 6, qPrintable(QString::number(wakeUps.count())));

        QVERIFY(pty->writeAll(first.data(), first.size()));
        pty->close();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, waitMs(20000));
        QVERIFY(!link->isOpen());
    }

    // The latest reading of each channel since they were last taken, however
    // the port is read: frame by frame, in batches, or a whole burst in one
    // read; a frame of another channel in between loses nothing.
    void latestByChannel_data()
    {
        QTest::addColumn<bool>("batching");
        QTest::addColumn<bool>("burst");
        QTest::newRow("frame by frame") << false << false;
        QTest::newRow("batched stream") << true << false;
        QTest::newRow("batched burst") << true << true;
    }
    void latestByChannel()
    {
        QFETCH(bool, batching);
        QFETCH(bool, burst);
        link->close();
        link->setReadBatching(batching);
        QVERIFY(link->open());
        QSignalSpy handled(link, &PortLink::frameHandled);
        // Two cycles of the ten channels, channel 4 once more at the end, and
        // a frame of no channel of the thermometer's.
        std::vector<std::string> frames;
        for (int i = 0; i < 20; ++i)
            frames.push_back(CelsiusFrame(i % 10 + 1, 20.0 + i));
        frames.push_back(CelsiusFrame(4, 99.5));
        frames.push_back(CelsiusFrame(42, 1.0));
        std::string all;
        for (const std::string& frame : frames) {
            if (burst) {
                all += frame;
                continue;
            }
            QVERIFY(pty->writeAll(frame.data(), frame.size()));
            QTest::qWait(5); // the thermometer's pace
        }
        if (burst)
            QVERIFY(pty->writeAll(all.data(), all.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), qsizetype(frames.size()), waitMs(10000));
        QCOMPARE(takeLatest(), std::string("1:30.0 2:31.0 3:32.0 4:99.5 5:34.0 6:35.0 7:36.0 "
                                           "8:37.0 9:38.0 10:39.0 42:1.0"));
        QCOMPARE(takeLatest(), std::string()); // taken

        const std::string next = CelsiusFrame(7, 50.0) + CelsiusFrame(2, 51.0);
        QVERIFY(pty->writeAll(next.data(), next.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), qsizetype(frames.size()) + 2, waitMs(10000));
        QCOMPARE(takeLatest(), std::string("2:51.0 7:50.0"));
    }

    // Pulling the cable: one report, the port closed, and no spinning after.
    void unplugReportedOnce()
    {
        QSignalSpy lost(link, &PortLink::deviceLost);
        QSignalSpy portErrors(&link->port(), &QSerialPort::errorOccurred);
        const std::string bytes = CelsiusFrame(2, 30.0);
        QVERIFY(pty->writeAll(bytes.data(), bytes.size()));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("2"), waitMs(20000));
        pty->close();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, waitMs(20000));
        QVERIFY(!link->isOpen());
        const int errorsAtLoss = int(portErrors.count());
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(500);
        const double cpu = cpuSeconds() - cpuBefore;
        QCOMPARE(lost.count(), 1);
        QCOMPARE(portErrors.count(), errorsAtLoss);
        QVERIFY2(cpu < 0.25 * double(wall.elapsed()) / 1000.0, qPrintable(QString::number(cpu)));
        QCOMPARE(readingTexts(reading()).channel, std::string("2")); // what was received is kept
    }

    // Frames that arrived before the cable was pulled are all handled before
    // the loss is reported: the reading is that of the last one.
    void unplugHandlesReceivedFrames()
    {
        QSignalSpy handled(link, &PortLink::frameHandled);
        QSignalSpy lost(link, &PortLink::deviceLost);
        constexpr int Frames = 100;
        std::string burst;
        for (int i = 0; i < Frames; ++i)
            burst += CelsiusFrame(i % 10 + 1, 20.0 + i);
        QVERIFY(pty->writeAll(burst.data(), burst.size()));
        // The port takes every byte in before the event loop runs the
        // handler again.
        QElapsedTimer waited;
        waited.start();
        while (handled.count() * FrameSize + link->port().bytesAvailable() < qint64(burst.size()) &&
               waited.elapsed() < waitMs(5000))
            link->port().waitForReadyRead(100);
        QVERIFY(link->port().bytesAvailable() > 10 * FrameSize);
        pty->close();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, waitMs(20000));
        QCOMPARE(handled.count(), Frames);
        QCOMPARE(readingTexts(reading()).channel, std::string("10"));
        QCOMPARE(readingTexts(reading()).temperature, std::string("119.0"));
    }

    // Two programs on one thermometer through two names, a link and its
    // target: the second one finds the port taken.
    void portTakenWhateverItsName_data()
    {
        QTest::addColumn<bool>("firstByLink");
        QTest::addColumn<bool>("secondByLink");
        QTest::newRow("link, then device") << true << false;
        QTest::newRow("device, then link") << false << true;
    }
    void portTakenWhateverItsName()
    {
        QFETCH(bool, firstByLink);
        QFETCH(bool, secondByLink);
        link->close();
        QTemporaryDir dir;
        const QString symlink = dir.filePath(QStringLiteral("ttyKELVARA"));
        QVERIFY(makeSymlink(pty->slavePath(), symlink.toStdString()));
        const QString device = QString::fromStdString(pty->slavePath());
        auto settingsFor = [&](bool byLink) {
            PortSettings s;
            s.portName = byLink ? symlink : device;
            return s;
        };
        link->setSettings(settingsFor(firstByLink));
        QVERIFY(link->open());
        PortLink other;
        other.setSettings(settingsFor(secondByLink));
        QString why;
        QVERIFY(!other.open(&why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!other.isOpen());
        QVERIFY(link->isOpen());
        QCOMPARE(link->settings().portName,
                 settingsFor(firstByLink).portName); // as the user named it
        // Once the first lets go, the second may open it.
        link->close();
        QVERIFY(other.open());
    }

    void openFailsForMissingPort()
    {
        link->close();
        PortSettings s;
        s.portName = QStringLiteral("/dev/kelvara-no-such-port");
        link->setSettings(s);
        QString why;
        QVERIFY(!link->open(&why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!link->isOpen());
    }
};

QTEST_GUILESS_MAIN(TestPortLink)
#include "tst_portlink.moc"
