// The result file, from the writer and from "SaveResult" in the window.
#include "fakeprompts.h"
#include "history.h"
#include "mainwindow.h"
#include "resultfile.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

RowAt rowsOf(const HistoryModel& m)
{
    return [&m](qsizetype i) {
        const HistoryRecordView v = m.oldestFirst(i);
        return ResultRow{v.Time, v.Type, v.LoHi, v.SetTemp, v.ReadTemp, v.Unit};
    };
}

// Files may not grow past `bytes` while it lives: writing more fails. The
// signal the system sends for it keeps its default action, which ends the
// process unless the writer takes the refusal as a write error.
struct FileSizeLimit
{
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT
    HistoryModel model;

private Q_SLOTS:
    void init()
    {
        model.~HistoryModel();
        new (&model) HistoryModel;
        model.addRecord({"10:00:01", "K", "Hi", "100", "98.4", "C"});
        model.addRecord({"10:00:02", "J", "Lo", "0", "72.3", "F"});
        model.addRecord({"10:00:03", "T", "Lo", "", "", ""});
    }

    // Byte for byte: oldest first, four spaces, Big5 symbols, CR LF after
    // every line; an empty unit leaves four spaces at the end.
    void fixtureBytes()
    {
        const QByteArray expected = "10:00:01    K    Hi    100    98.4    \xA2\x4A\r\n"
                                    "10:00:02    J    Lo    0    72.3    \xA2\x4B\r\n"
                                    "10:00:03    T    Lo            \r\n";
        QCOMPARE(ResultFileContent(model.size(), rowsOf(model)), expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"result.txt"_s);
        QCOMPARE(WriteResultFile(path, model.size(), rowsOf(model)), SaveStatus::Saved);
        QCOMPARE(readAll(path), expected);
    }

    void emptyTableEmptyFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"empty.txt"_s);
        HistoryModel empty;
        QCOMPARE(WriteResultFile(path, 0, rowsOf(empty)), SaveStatus::Saved);
        QCOMPARE(readAll(path), QByteArray());
    }

    void savingTwiceReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"twice"_s); // no extension: used as given
        writeFile(path, QByteArray(10000, 'x'));
        QCOMPARE(WriteResultFile(path, model.size(), rowsOf(model)), SaveStatus::Saved);
        QCOMPARE(readAll(path), ResultFileContent(model.size(), rowsOf(model)));
        QCOMPARE(filesIn(dir), QStringList{u"twice"_s});
    }

    void cannotCreate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnlyFile");
        QTest::newRow("missing folder") << u"no-such-folder/result.txt"_s << false;
        QTest::newRow("read-only file") << u"locked.txt"_s << true;
        QTest::newRow("a folder") << u"."_s << false;
        QTest::newRow("unwritable folder") << u"/proc/kelvara-result.txt"_s << false;
    }
    void cannotCreate()
    {
        QFETCH(QString, name);
        QFETCH(bool, readOnlyFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (readOnlyFile) {
            writeFile(path, "earlier result\r\n");
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        const QStringList before = filesIn(dir);
        QCOMPARE(WriteResultFile(path, model.size(), rowsOf(model)), SaveStatus::CannotCreate);
        QCOMPARE(filesIn(dir), before);
        if (readOnlyFile)
            QCOMPARE(readAll(path), QByteArray("earlier result\r\n"));
    }

    // A write that fails half-way leaves the earlier file as it was and no
    // partial file beside it.
    void failedWriteKeepsEarlierFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"result.txt"_s);
        writeFile(path, "earlier result\r\n");
        HistoryModel big;
        for (int i = 0; i < 2000; ++i)
            big.addRecord({"10:00:00", "K", "Hi", "100", std::to_string(i), "C"});
        {
            FileSizeLimit limit(4096);
            QCOMPARE(WriteResultFile(path, big.size(), rowsOf(big)), SaveStatus::WriteError);
        }
        QCOMPARE(readAll(path), QByteArray("earlier result\r\n"));
        QCOMPARE(filesIn(dir), QStringList{u"result.txt"_s});
    }

    // "SaveResult" in the window: the shown channel, oldest first; cancel and
    // the ALL page touch nothing; failures reach the error report.
    void saveFromWindow()
    {
        FakePrompts prompts;
        TfMain w(prompts);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"channel3.txt"_s);
        w.CurReading = {"3", "K", "C", "100", "Hi", "98.4", "0"};
        w.Timer1Timer();
        w.CurReading.ReadTemp = "98.5";
        w.Timer1Timer();

        w.Button3Click(); // ALL page: nothing
        QCOMPARE(prompts.saveShown, 0);

        w.PageControl1->setCurrentIndex(3);
        w.Button3->click(); // cancelled
        QCOMPARE(prompts.saveShown, 1);
        QVERIFY(filesIn(dir).isEmpty());

        // Columns dragged in the view do not change the file.
        w.vtC[2]->header()->moveSection(0, 5);
        w.vtC[2]->header()->moveSection(4, 1);
        prompts.saveAnswers = {path};
        w.Button3->click();
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith("    K    Hi    100    98.4    \xA2\x4A\r"));
        QCOMPARE(lines[0].indexOf("    K"), 8); // the time comes first
        QVERIFY(lines[1].endsWith("    K    Hi    100    98.5    \xA2\x4A\r"));
        QVERIFY(prompts.errors.isEmpty());

        {
            FileSizeLimit limit(16);
            prompts.saveAnswers = {dir.filePath(u"other.txt"_s)};
            w.Button3->click();
        }
        QCOMPARE(prompts.errors.size(), 1);
        QVERIFY2(prompts.errors[0].endsWith(u"|Stream write error."_s),
                 qPrintable(prompts.errors[0]));
        QVERIFY(!QFile::exists(dir.filePath(u"other.txt"_s)));
    }
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
