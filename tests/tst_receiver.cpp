/*
 * Feeds byte streams to receiveFrame and checks the result of each call, the bytes left in the
 * source and the reading that was filled in. Well-formed queues go through drain(), which repeats
 * the call as long as a whole frame could be waiting. ScriptedSource instead calls the handler
 * once with a count larger than what can be read, or with reads that fail. Frames come from hex
 * text or from the simulator's encoder, so the encoder and the receiver are also checked against
 * each other.
 */
#include "device/frameencoder.h"
#include "device/receiver.h"

#include <QTest>

using namespace kelvara;

namespace {

// The parse result is dereferenced without a test, so text must be well-formed hex; an empty text
// gives no bytes.
std::string hex(const char* text)
{
    return *ParseHexBytes(text);
}

// Calls the handler the way the port layer does: while 12 or more bytes wait
// and the last call consumed something.
QByteArrayList drain(MemoryByteSource& source, CurrentReading& reading)
{
    QByteArrayList results;
    while (source.queued() >= FrameSize) {
        const auto before = source.queued();
        const RxResult r = receiveFrame(source, before, reading);
        // The name is copied with its explicit length, because a string view need not end in a
        // null character.
        results << QByteArray(resultName(r).data(), qsizetype(resultName(r).size()));
        // A call that consumed nothing would see the same bytes next time, so the loop would not
        // end without this exit.
        if (source.queued() == before)
            break;
    }
    return results;
}

// A source whose queue claims more than can be read: models a count taken
// before the port's buffer was drained elsewhere, and reads that fail.
class ScriptedSource : public ByteSource
{
public:
    std::string bytes;
    bool failReads = false;
    std::int64_t queued() const override { return std::int64_t(bytes.size()); }
    // Hands out at most what is there and removes it from the front, so a short read returns fewer
    // bytes than asked and an empty queue returns 0. Only failReads gives -1.
    std::int64_t read(char* dst, std::int64_t maxBytes) override
    {
        if (failReads)
            return -1;
        const auto n = std::min<std::int64_t>(maxBytes, queued());
        std::copy_n(bytes.begin(), n, dst);
        bytes.erase(0, size_t(n));
        return n;
    }
};

// The third byte carries the channel: 05 here reads back as "5".
const char* const kFrame5 = "0F FF 05 01 DC 05 00 8C 0A 00 0F FD";

} // namespace

class TestReceiver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stream_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("results");
        QTest::addColumn<int>("left");
        QTest::addColumn<QByteArray>("channel");

        const QByteArray f5 = kFrame5;
        QTest::newRow("one frame") << f5 << QByteArrayList{"decode"} << 0 << QByteArray("5");
        // Eleven bytes are one short of a frame, so drain() makes no call and all of them stay
        // queued.
        QTest::newRow("11 bytes wait") << QByteArray("0F FF 05 01 DC 05 00 8C 0A 00 0F")
                                       << QByteArrayList{} << 11 << QByteArray();
        QTest::newRow("stray byte before")
            << "00 " + f5 << QByteArrayList{"decode"} << 0 << QByteArray("5");
        // One result for 24 bytes: a single call skips the twelve noise bytes and goes on to
        // decode the frame behind them.
        QTest::newRow("noise without start byte")
            << "10 20 30 40 50 60 70 80 90 A0 B0 C0 " + f5 << QByteArrayList{"decode"} << 0
            << QByteArray("5");
        // The first 0F ends the search, the second fails the marker; the next
        // call starts from FF and syncs on the 0F of the 0F FD end bytes, which
        // fails too; the real frame after them is decoded.
        QTest::newRow("0F 0F FF") << "0F 0F FF 03 01 DC 05 00 8C 0A 00 0F FD " + f5
                                  << QByteArrayList{"drop", "drop", "decode"} << 0
                                  << QByteArray("5");
        // The frame is consumed although its last byte is wrong, so nothing is left and the
        // channel stays empty.
        QTest::newRow("wrong end bytes") << QByteArray("0F FF 05 01 DC 05 00 8C 0A 00 0F FC")
                                         << QByteArrayList{"drop"} << 0 << QByteArray();
        QTest::newRow("clear control") << "0F FF 11 01 DC 05 00 8C 0A 00 0F FD " + f5
                                       << QByteArrayList{"clear", "decode"} << 0 << QByteArray("5");
        // The channel is still "5" after the reset frame: receiveFrame reports the reset and
        // leaves emptying the reading to its caller.
        QTest::newRow("reset control") << f5 + " 0F FF 99 01 DC 05 00 8C 0A 00 0F FD"
                                       << QByteArrayList{"decode", "reset"} << 0 << QByteArray("5");
        // 0B is shown in decimal, so the channel text is "11".
        QTest::newRow("channel 0B decodes") << QByteArray("0F FF 0B 01 DC 05 00 8C 0A 00 0F FD")
                                            << QByteArrayList{"decode"} << 0 << QByteArray("11");
        // Each call takes one frame and overwrites the reading, so channel 7 remains. The two
        // bytes after the third frame are too few for another call.
        QTest::newRow("burst keeps last")
            << QByteArray("0F FF 01 01 DC 05 00 8C 0A 00 0F FD 0F FF 02 01 DC 05 00 8C 0A 00 0F FD "
                          "0F FF 07 01 DC 05 00 8C 0A 00 0F FD 0F FF")
            << QByteArrayList{"decode", "decode", "decode"} << 2 << QByteArray("7");
        QTest::newRow("noise only gives up") << QByteArray("10 20 30 40 50 60 70 80 90 A0 B0 C0 D0")
                                             << QByteArrayList{"nostart"} << 0 << QByteArray();
    }
    void stream()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, results);
        QFETCH(int, left);
        QFETCH(QByteArray, channel);
        MemoryByteSource source;
        source.append(hex(input.constData()));
        CurrentReading reading;
        QCOMPARE(drain(source, reading), results);
        QCOMPARE(source.queued(), left);
        QCOMPARE(QByteArray::fromStdString(readingTexts(reading).channel), channel);
    }

    // The count is taken before the call; when fewer bytes can be read, the
    // zero-filled buffer makes the frame fail its checks.
    void shortReads_data()
    {
        QTest::addColumn<QByteArray>("available");
        QTest::addColumn<int>("result");
        QTest::newRow("dry after start byte") << QByteArray("0F") << int(RxResult::Dropped);
        // The stray byte uses up one of the twelve promised bytes, so the frame's last byte cannot
        // be read and 00 stands where FD belongs.
        QTest::newRow("stray plus 11 of frame")
            << QByteArray("00 0F FF 05 01 DC 05 00 8C 0A 00 0F") << int(RxResult::Dropped);
        QTest::newRow("body short by 3")
            << QByteArray("0F FF 05 01 DC 05 00 8C 0A") << int(RxResult::Dropped);
        // Reading zero bytes is not a failure: the search finds no start byte and gives NoStart,
        // whereas a read of -1 gives ReadFailed.
        QTest::newRow("nothing at all") << QByteArray("") << int(RxResult::NoStart);
    }
    void shortReads()
    {
        QFETCH(QByteArray, available);
        QFETCH(int, result);
        ScriptedSource source;
        source.bytes = hex(available.constData());
        CurrentReading reading;
        // The count is passed as 12 whatever the source really holds.
        QCOMPARE(int(receiveFrame(source, 12, reading)), result);
        QVERIFY(source.bytes.empty());
        // A frame that fails its checks must leave the reading as it was, with no half-filled
        // fields.
        QCOMPARE(reading, CurrentReading{});
    }

    void failedReadReported()
    {
        ScriptedSource source;
        source.bytes = hex(kFrame5);
        source.failReads = true;
        CurrentReading reading;
        QCOMPARE(receiveFrame(source, 12, reading), RxResult::ReadFailed);
        QCOMPARE(reading, CurrentReading{});
    }

    // Frames built by the simulator's encoder decode to what was encoded.
    void encoderRoundTrip_data()
    {
        QTest::addColumn<char>("type");
        QTest::addColumn<char>("unit");
        QTest::addColumn<int>("setPoint");
        QTest::addColumn<double>("measured");
        QTest::addColumn<QByteArray>("readTemp");
        QTest::newRow("J C") << 'J' << 'C' << 20 << 20.0 << QByteArray("20.0");
        QTest::newRow("T F") << 'T' << 'F' << 70 << 72.3 << QByteArray("72.3");
        QTest::newRow("E C negative") << 'E' << 'C' << -50 << -40.0 << QByteArray("-40.0");
        // The tenth is lost at this size: 1234.5 comes back as "1234", not "1235".
        QTest::newRow("K F hot") << 'K' << 'F' << 1200 << 1234.5 << QByteArray("1234");
    }
    void encoderRoundTrip()
    {
        QFETCH(char, type);
        QFETCH(char, unit);
        QFETCH(int, setPoint);
        QFETCH(double, measured);
        QFETCH(QByteArray, readTemp);
        FrameFields f;
        f.channel = 4;
        f.typeUnit = TypeUnitByte(type, unit);
        f.setRaw = SetPointRaw(setPoint, unit);
        // A value of 1 here is read back as "Hi" below.
        f.lohi = 1;
        f.readRaw = MeasuredRaw(measured, unit);
        MemoryByteSource source;
        source.append(EncodeFrame(f));
        CurrentReading r;
        QCOMPARE(receiveFrame(source, source.queued(), r), RxResult::Decoded);
        QCOMPARE(readingTexts(r).channel, std::string("4"));
        QCOMPARE(readingTexts(r).type, std::string(1, type));
        QCOMPARE(readingTexts(r).unit, std::string(1, unit));
        QCOMPARE(readingTexts(r).setPoint, std::to_string(setPoint));
        QCOMPARE(readingTexts(r).loHi, std::string("Hi"));
        QCOMPARE(QByteArray::fromStdString(readingTexts(r).temperature), readTemp);
    }

    // Line faults from the simulator cost only the damaged frames: every good
    // frame is still decoded, in order.
    void simulatedNoisyLine()
    {
        SimOptions opt;
        opt.strayChance = 0.3;
        opt.badEndChance = 0.1;
        // A fixed seed makes the faults repeat, so a failure can be reproduced.
        opt.seed = 7;
        SimThermometer sim(opt);
        MemoryByteSource source;
        int good = 0;
        for (int i = 0; i < 500; ++i) {
            const std::string bytes = sim.next();
            // A damaged frame differs in its last byte, so this byte alone tells whether the
            // receiver should decode it. Stray bytes do not make a frame count as damaged.
            const bool intact = static_cast<unsigned char>(bytes.back()) == 0xFD;
            good += intact;
            source.append(bytes);
        }
        CurrentReading reading;
        const QByteArrayList results = drain(source, reading);
        QCOMPARE(results.count("decode"), good);
        // Each of the 500 frames ends in exactly one result, a decode or a drop.
        QCOMPARE(results.count("decode") + results.count("drop"), 500);
        // Guards the test itself: if no end byte had been damaged, the checks above would prove
        // little.
        QVERIFY(good < 500);
    }
};

// No application object is created; these tests need no event loop.
QTEST_APPLESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
