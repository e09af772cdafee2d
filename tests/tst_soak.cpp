// Hours of use in a minute: a flooded line, a fast tick, and the cable pulled
// again and again.
#include "device/frameencoder.h"
#include "device/receiver.h"
#include "fakeprompts.h"
#include "process_stats.h"
#include "pty_posix.h"
#include "ui/mainwindow.h"
#include "waits.h"

#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

CurrentReading decodeAlone(const std::string& frame)
{
    MemoryByteSource source;
    source.append(frame);
    CurrentReading r;
    receiveFrame(source, source.queued(), r);
    return r;
}

int totalRows(MainWindow& w)
{
    int rows = 0;
    for (int n = 1; n <= 10; ++n)
        rows += w.liveHistory().history().table(n)->rowCount();
    return rows;
}

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floodWhileSampling()
    {
        const int seconds = qEnvironmentVariableIsSet("KELVARA_SOAK_SECONDS")
                                ? qEnvironmentVariableIntValue("KELVARA_SOAK_SECONDS")
                                : 60;
        FakePrompts prompts;
        MainWindow w(prompts);
        PseudoTerminal pty;
        QVERIFY(pty.open());
        PortSettings s = w.station().link().settings();
        s.portName = QString::fromStdString(pty.slavePath());
        w.station().applyPortSettings(s);
        w.findChild<QPushButton*>(u"btnConn"_s)->click();
        QVERIFY(w.station().link().isOpen());
        w.station().setInterval(std::chrono::milliseconds(2)); // a fast tick

        // The instrument as fast as the terminal takes it, with line noise.
        std::atomic<bool> stop{false}, done{false};
        std::atomic<long> sent{0};
        std::string last;
        bool writeFailed = false;
        std::thread flood([&] {
            SimOptions opt;
            opt.strayChance = 0.05;
            opt.badEndChance = 0.02;
            SimThermometer sim(opt);
            while (!stop) {
                const std::string bytes = sim.next();
                if (!pty.writeAll(bytes.data(), bytes.size(), 5000)) {
                    writeFailed = true;
                    break;
                }
                if (static_cast<unsigned char>(bytes.back()) == 0xFD)
                    last = bytes.substr(bytes.size() - FrameSize);
                ++sent;
            }
            done = true;
        });

        // Warm up: buffers and caches reach their working size first.
        constexpr int WarmUpMs = 5000;
        QTest::qWait(WarmUpMs);
        const long rssStart = residentBytes();
        const int rowsStart = totalRows(w);
        QTest::qWait(std::max(1000, seconds * 1000 - WarmUpMs));
        // The writer may be waiting for room: keep reading until it is done.
        stop = true;
        QTRY_VERIFY_WITH_TIMEOUT(done, waitMs(10000));
        flood.join();
        QVERIFY(!writeFailed);
        const CurrentReading expected = decodeAlone(last);

        // The backlog drains within a second, to the last frame sent.
        QTRY_COMPARE_WITH_TIMEOUT(w.station().reading(), expected, waitMs(1000));
        w.station().pause();
        const long rows = totalRows(w) - rowsStart;
        const long growth = residentBytes() - rssStart;
        qInfo("frames sent %ld, rows sampled %ld, resident growth %ld bytes", sent.load(), rows,
              growth);
        QVERIFY(sent > 10000);
        QVERIFY(rows > seconds * 20);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // History rows take at most 64 bytes each; allow two megabytes for
        // the allocator and the port's buffer, whose high-water mark
        // follows the flood. (AddressSanitizer holds freed memory back on
        // purpose; there, its leak check does this job. ThreadSanitizer's
        // record of past accesses grows with every access the flood makes.)
        QVERIFY2(growth <= rows * 64 + (2 << 20), qPrintable(QString::number(growth)));
#endif
        QVERIFY(prompts.warnings.isEmpty());
    }

    // Twenty times: connect, sample, pull the cable. Each time one warning,
    // the port closed, no spinning, the history intact and saved.
    void unplugTwentyTimes()
    {
        FakePrompts prompts;
        MainWindow w(prompts);
        QTemporaryDir dir;
        const QString link = dir.filePath(u"ttyKELVARA"_s);
        PortSettings s = w.station().link().settings();
        s.portName = link;
        s.reconnect = false; // each loss ends the run, as the user reconnects
        w.station().applyPortSettings(s);
        w.findChild<QTabWidget*>(u"PageControl1"_s)->setCurrentIndex(4);

        for (int i = 1; i <= 20; ++i) {
            PseudoTerminal pty;
            QVERIFY(pty.open());
            QVERIFY(makeSymlink(pty.slavePath(), link.toStdString()));
            w.findChild<QPushButton*>(u"btnConn"_s)->click();
            QVERIFY2(w.station().link().isOpen(), qPrintable(QString::number(i)));
            const std::string frame = CelsiusFrame(4, 20.0 + i);
            QVERIFY(pty.writeAll(frame.data(), frame.size()));
            QTRY_COMPARE_WITH_TIMEOUT(readingTexts(w.station().reading()).temperature,
                                      readingTexts(decodeAlone(frame)).temperature, waitMs(20000));
            w.station().tick();

            pty.close();
            QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings.size(), i, waitMs(20000));
            QCOMPARE(prompts.warnings.last(), u"USB has been ejected."_s);
            QVERIFY(!w.station().link().isOpen());
            QCOMPARE(w.findChild<QPushButton*>(u"btnConn"_s)->text(), u"Connect"_s);
            const double cpu = cpuSeconds();
            QTest::qWait(200);
            QVERIFY2(cpuSeconds() - cpu < 0.1, "busy after the device was lost");

            QCOMPARE(w.liveHistory().history().table(4)->rowCount(), i);
            const QString file = dir.filePath(u"result-%1.txt"_s.arg(i));
            prompts.saveAnswers = {file};
            w.findChild<QPushButton*>(u"Button3"_s)->click();
            QFile saved(file);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll().count("\r\n"), i);
        }
        QCOMPARE(prompts.warnings.size(), 20);
        QVERIFY(prompts.errors.isEmpty());
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
