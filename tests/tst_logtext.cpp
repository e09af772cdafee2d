// Log lines that outside text cannot forge: the escaping itself, Qt's
// messages through the programs' handler, and the programs' own lines with a
// port path or file name that holds a line break and a journal priority.
#include "core/logtext.h"
#include "pty_posix.h"
#include "tool_helpers.h"
#include "waits.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// What outside text tries to slip into a log: a line of its own, at the
// journal's highest priority.
const QString Forged = u"\n<0>forged"_s;

Q_LOGGING_CATEGORY(portCategory, "kelvara.port")

// Standard error sent to a file while it lives.
class StandardErrorToFile
{
public:
    explicit StandardErrorToFile(const QString& path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_ok = m_saved >= 0 && fd >= 0 && ::dup2(fd, 2) == 2;
        if (fd >= 0)
            ::close(fd);
    }
    ~StandardErrorToFile()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
        }
    }
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_saved = -1;
    bool m_ok = false;
};

// JOURNAL_STREAM naming `path` as systemd names the journal's stream.
QString journalStreamOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
}

// The lines of `text` that begin with what `Forged` would start.
QStringList forgedLines(const QString& text)
{
    QStringList found;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(Forged.mid(1)))
            found << line;
    return found;
}

} // namespace

class TestLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a line break and a priority")
            << u"dir\n<0>forged: line/tty"_s << u"dir\\n<0>forged: line/tty"_s;
        QTest::newRow("carriage return, tab") << u"a\rb\tc\r\n"_s << u"a\\rb\\tc\\r\\n"_s;
        QTest::newRow("a terminal's escape sequence")
            << u"\x1b[2J\x1b]0;title\x07"_s << u"\\x1b[2J\\x1b]0;title\\x07"_s;
        QTest::newRow("nul, delete, C1 controls (next line, CSI)")
            << u"a\0b\x7f"
               "c\u0085d\u009b"
               "2J"_s
            << u"a\\x00b\\x7fc\\x85d\\x9b2J"_s;
        QTest::newRow("letters of any script, symbols, backslashes")
            << u"/dev/serial/by-id/usb-Mittaus_Öljy-if00 · 温度 → 25 °C, ends with \"\\\""_s
            << u"/dev/serial/by-id/usb-Mittaus_Öljy-if00 · 温度 → 25 °C, ends with \"\\\""_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(escapeControlCharacters(text), logged);
    }

    // Qt's messages, with a category and without, through the handler the
    // programs install: one line each, on the journal with its priority.
    void messageHandler_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("expected");
        QTest::newRow("standard error") << false
                                        << u"tst_logtext: port /dev/tty\\n<0>forged gone\n"
                                           "tst_logtext: kelvara.port: a\\tb\\x1b[K\n"_s;
        QTest::newRow("journal") << true
                                 << u"<4>tst_logtext: port /dev/tty\\n<0>forged gone\n"
                                    "<3>tst_logtext: kelvara.port: a\\tb\\x1b[K\n"_s;
    }
    void messageHandler()
    {
        QFETCH(bool, journal);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"stderr"_s);
        qSetMessagePattern(u"%{if-category}%{category}: %{endif}%{message}"_s);
        {
            StandardErrorToFile redirected(path);
            QVERIFY(redirected.ok());
            const QtMessageHandler previous = installLogMessageHandler("tst_logtext", journal);
            qWarning("port %s gone", qPrintable(u"/dev/tty"_s + Forged));
            qCCritical(portCategory, "a\tb\x1b[K");
            qInstallMessageHandler(previous);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), expected);
    }

    // The programs' own lines quote a port path or a file name given to them.
    void programsEscapeOutsideText_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: runs until it has logged, then stopped
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("said");
        // @dir: a folder of the test's own; @link: a link, with the forged
        // line in its name, to a terminal the logger can open.
        QTest::newRow("logger, a port that cannot be opened")
            << QByteArray("kelvara-logger")
            << QStringList{u"--no-record"_s, u"--port"_s, u"@dir/dir"_s + Forged + u"/tty"_s} << 2
            << false << u"kelvara-logger: cannot open "_s;
        QTest::newRow("logger, in the journal, connected to a port")
            << QByteArray("kelvara-logger")
            << QStringList{u"--no-record"_s, u"--port"_s, u"@link"_s} << -1 << true
            << u"<6>kelvara-logger: connected to "_s;
        QTest::newRow("logger, a usage error quoting an argument")
            << QByteArray("kelvara-logger")
            << QStringList{u"--port"_s, u"/dev/null"_s, u"extra"_s + Forged} << 2 << false
            << u"kelvara-logger: unexpected argument: "_s;
        QTest::newRow("window, a recording to view that is missing")
            << QByteArray("kelvara") << QStringList{u"--view"_s, u"@dir/run"_s + Forged} << 2
            << false << u"kelvara: "_s;
        QTest::newRow("simulator, a replay file that is missing")
            << QByteArray("kelvara-sim")
            << QStringList{u"--stdout"_s, u"--replay"_s, u"@dir/frames"_s + Forged} << 2 << false
            << u"kelvara-sim: cannot read "_s;
        QTest::newRow("line monitor, a port that cannot be opened")
            << QByteArray("kelvara-dump") << QStringList{u"--port"_s, u"@dir/tty"_s + Forged} << 2
            << false << u"kelvara-dump: cannot open "_s;
    }
    void programsEscapeOutsideText()
    {
        QFETCH(QByteArray, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(bool, journal);
        QFETCH(QString, said);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PseudoTerminal terminal;
        const QString link = dir.filePath(u"tty"_s + Forged);
        if (arguments.contains(u"@link"_s)) {
            QVERIFY(terminal.open());
            QVERIFY(QFile::link(QString::fromStdString(terminal.slavePath()), link));
        }
        arguments.replaceInStrings(u"@link"_s, link).replaceInStrings(u"@dir"_s, dir.path());

        const QString errors = dir.filePath(u"stderr"_s);
        QFile errorFile(errors);
        QVERIFY(errorFile.open(QIODevice::WriteOnly)); // there, for its journal name
        errorFile.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        if (journal)
            env.insert(u"JOURNAL_STREAM"_s, journalStreamOf(errors));
        else
            env.remove(u"JOURNAL_STREAM"_s);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(errors, QIODevice::Append);
        process.start(tool(program.constData()), arguments);
        QVERIFY(process.waitForStarted(waitMs(10000)));
        const auto logged = [&] {
            QFile file(errors);
            return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll())
                                                  : QString();
        };
        if (status == -1) {
            QTRY_VERIFY_WITH_TIMEOUT(logged().contains(said), waitMs(10000));
            process.terminate();
        }
        QVERIFY(process.waitForFinished(waitMs(30000)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status == -1 ? 0 : status);
        const QString text = logged();
        QVERIFY2(forgedLines(text).isEmpty(), qPrintable(text));
        QVERIFY2(text.contains(said), qPrintable(text));
        QVERIFY2(text.contains(u"\\n<0>forged"_s), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
