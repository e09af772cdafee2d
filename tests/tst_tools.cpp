// The line monitor and the simulator as a user runs them.
#include <QProcess>
#include <QTest>

namespace {
QString tool(const char* name)
{
    return qEnvironmentVariable("KELVARA_TOOLS_DIR") + u'/' + QLatin1StringView(name);
}

struct Run
{
    int status = -1;
    QByteArray out, err;
};

Run run(const char* name, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(tool(name), args);
    p.write(input);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(30000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
} // namespace

class TestTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dumpHexInput()
    {
        const QByteArray input = "0F FF 03 01 DC 05 00 8C 0A 00 0F FD\n"
                                 "0F FF 03 01 DC 05 00 8C 0A 00 0F FC\n"
                                 "0F FF 11 00 00 00 00 00 00 00 0F FD\n"
                                 "0F FF 85 82 E4 07 01 B7 0A 01 0F FD\n"
                                 "0F FF 99 00 00 00 00 00 00 00 0F FD\n";
        const Run r = run("kelvara-dump", {QStringLiteral("--hex"), QStringLiteral("-")}, input);
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QByteArray("decode\t3\tJ\tC\t20\tLo\t20.0\t0"));
        QCOMPARE(lines[1], QByteArray("drop\t3\tJ\tC\t20\tLo\t20.0\t0"));
        QCOMPARE(lines[2], QByteArray("clear\t3\tJ\tC\t20\tLo\t20.0\t0"));
        QCOMPARE(lines[3], QByteArray("decode\t133\tT\tF\t0\tHi\t72.3\t1"));
        QCOMPARE(lines[4], QByteArray("reset\t\t\t\t\t\t\t"));
    }

    void simulatorFeedsDump()
    {
        const Run sim = run("kelvara-sim", {QStringLiteral("--stdout"), QStringLiteral("--count"),
                                            QStringLiteral("30"), QStringLiteral("--stray"),
                                            QStringLiteral("0.5")});
        QCOMPARE(sim.status, 0);
        const Run dump = run("kelvara-dump", {}, sim.out);
        QCOMPARE(dump.status, 0);
        const QList<QByteArray> lines = dump.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 30);
        for (int i = 0; i < 30; ++i)
            QVERIFY2(lines[i].startsWith("decode\t" + QByteArray::number(i % 10 + 1) + '\t'),
                     lines[i].constData());
    }

    void badUsage_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("dump unknown option")
            << QByteArray("kelvara-dump") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("dump missing file")
            << QByteArray("kelvara-dump") << QStringList{QStringLiteral("/nonexistent/x")};
        QTest::newRow("dump two inputs")
            << QByteArray("kelvara-dump")
            << QStringList{QStringLiteral("--hex"), QStringLiteral("/dev/null"),
                           QStringLiteral("x")};
        QTest::newRow("sim unknown option")
            << QByteArray("kelvara-sim") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("sim bad unit") << QByteArray("kelvara-sim")
                                      << QStringList{QStringLiteral("--unit"), QStringLiteral("K")};
        QTest::newRow("sim bad chance")
            << QByteArray("kelvara-sim")
            << QStringList{QStringLiteral("--stray"), QStringLiteral("2")};
        QTest::newRow("sim missing replay")
            << QByteArray("kelvara-sim")
            << QStringList{QStringLiteral("--replay"), QStringLiteral("/nonexistent")};
    }
    void badUsage()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QStringList, args);
        const Run r = run(tool.constData(), args);
        QCOMPARE(r.status, 2);
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
