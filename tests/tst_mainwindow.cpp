// The main window and its connection controls, against a pseudo-terminal.
#include "device/frameencoder.h"
#include "fakeprompts.h"
#include "file_helpers.h"
#include "pty_posix.h"
#include "recording/recording.h"
#include "sql_helpers.h"
#include "ui/errorreport.h"
#include "ui/historyview.h"
#include "ui/mainwindow.h"
#include "ui/portsetupdialog.h"
#include "ui/settingsstore.h"
#include "ui/trendchart.h"
#include "waits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>

#include <QHeaderView>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// A thermometer on a pseudo-terminal, reachable under a fixed name so that
// it can be unplugged and plugged in again.
struct Device
{
    QTemporaryDir dir;
    PseudoTerminal pty;
    QString link() const { return dir.filePath(u"ttyKELVARA"_s); }
    bool plugIn()
    {
        pty.close();
        return pty.open() && makeSymlink(pty.slavePath(), link().toStdString());
    }
    bool send(const std::string& bytes) { return pty.writeAll(bytes.data(), bytes.size()); }
    // The cable pulled: the line goes, and its name with it, as a USB
    // adapter's does (a terminal's number may soon serve another program).
    void unplug()
    {
        pty.close();
        QFile::remove(link());
    }
};

// What the command line gives the window to record into: a file, a new file
// in a folder, or nothing.
StationConfig recordingTo(StationConfig::Recording recording, const QString& path = {})
{
    StationConfig config;
    config.recording = recording;
    config.recordingPath = path;
    return config;
}

// What the web server on the loopback answers `path` with, as JSON; empty
// when it does not answer.
QJsonObject answerOf(quint16 port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs(10000)))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    while (socket.waitForReadyRead(waitMs(10000)))
        raw += socket.readAll();
    const qsizetype body = raw.indexOf("\r\n\r\n");
    return body < 0 ? QJsonObject() : QJsonDocument::fromJson(raw.mid(body + 4)).object();
}

// A sample of the reading, now, to the window's tables and trend windows, as
// a tick of its station hands it.
void takeSample(MainWindow& window, const CurrentReading& reading)
{
    const auto sample = sampleOf(reading, QDateTime::currentDateTime());
    QVERIFY(sample);
    window.liveHistory().sink()->takeSample(*sample);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    FakePrompts* prompts = nullptr;
    MainWindow* w = nullptr;
    Device* device = nullptr;

    // The window's controls, found by their names.
    template <typename T> T* named(const QString& name) const
    {
        T* child = w->findChild<T*>(name);
        if (!child)
            qFatal("no control named %s", qPrintable(name));
        return child;
    }
    QPushButton* button(const char* name) const
    {
        return named<QPushButton>(QLatin1StringView(name));
    }
    QLineEdit* intervalBox() const { return named<QLineEdit>(u"edInterval"_s); }
    QTabWidget* pages() const { return named<QTabWidget>(u"PageControl1"_s); }
    QWidget* overviewPage() const { return named<QWidget>(u"tabALL"_s); }
    const PortLink& link() const { return w->station().link(); }
    const SampleTimer& timer() const { return w->station().timer(); }
    const CurrentReading& reading() const { return w->station().reading(); }

    void usePort(const QString& name)
    {
        PortSettings s = link().settings();
        s.portName = name;
        w->station().applyPortSettings(s);
    }
    void connectDevice()
    {
        QVERIFY(device->plugIn());
        usePort(device->link());
        button("btnConn")->click();
        QVERIFY(link().isOpen());
    }

private Q_SLOTS:
    void init()
    {
        prompts = new FakePrompts;
        w = new MainWindow(*prompts);
        device = new Device;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, waitMs(10000)));
    }
    void cleanup()
    {
        delete w;
        delete device;
        delete prompts;
    }

    void stateAfterStart()
    {
        QCOMPARE(w->windowTitle(), u"Kelvara"_s);
        QCOMPARE(pages()->currentWidget(), overviewPage());
        QCOMPARE(pages()->count(), 11);
        QVERIFY(!button("Button3")->isEnabled());
        QVERIFY(!button("Button2")->isEnabled());
        QCOMPARE(button("Button2")->text(), u"Stop"_s);
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        QCOMPARE(intervalBox()->text(), u"1"_s);
        QVERIFY(!timer().isTicking());
        QVERIFY(!link().isOpen());
        for (const char* name : {"edChannel", "edtype", "edsettemp", "edLoHi", "edreadtemp"})
            QVERIFY(w->findChild<QLineEdit*>(QLatin1StringView(name))->text().isEmpty());
        QCOMPARE(w->findChild<QLabel*>(u"lbUnit"_s)->text(), QString(u'\u2103'));
        QCOMPARE(w->findChild<QLabel*>(u"lbUnit2"_s)->text(), QString(u'\u2103'));
        for (int n = 1; n <= 10; ++n) {
            auto* small = w->findChild<TrendChart*>(u"ChartC%1"_s.arg(n));
            auto* big = w->findChild<TrendChart*>(u"ChartBigC%1"_s.arg(n));
            auto* table = w->findChild<HistoryView*>(u"vtC%1"_s.arg(n));
            QVERIFY(small && big && table);
            QCOMPARE(small->parentWidget(), overviewPage());
            QCOMPARE(big->parentWidget(), named<QWidget>(u"tabC%1"_s.arg(n)));
            QCOMPARE(pages()->tabText(n), u"Channel %1"_s.arg(n));
            QCOMPARE(small->series()->count(), 0);
            QCOMPARE(table->model()->rowCount(), 0);
        }
        // Keyboard order of the top panel, then the pages.
        QCOMPARE(button("btnSetting")->nextInFocusChain(),
                 static_cast<QWidget*>(button("btnConn")));
        QCOMPARE(button("btnConn")->nextInFocusChain(), static_cast<QWidget*>(intervalBox()));
        QCOMPARE(button("Button2")->nextInFocusChain(), static_cast<QWidget*>(button("Button3")));
    }

    void saveResultFollowsPage()
    {
        pages()->setCurrentIndex(4);
        QVERIFY(button("Button3")->isEnabled());
        pages()->setCurrentWidget(overviewPage());
        QVERIFY(!button("Button3")->isEnabled());
    }

    void resizing()
    {
        w->resize(1200, 800);
        pages()->setCurrentIndex(2);
        QTRY_COMPARE_WITH_TIMEOUT(w->findChild<TrendChart*>(u"ChartBigC2"_s)->width(), 473,
                                  waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(named<HistoryView>(u"vtC2"_s)->width() > 600, waitMs(10000));
        QCOMPARE(named<QWidget>(u"Panel1"_s)->height(), 49);
        QCOMPARE(w->findChild<TrendChart*>(u"ChartC5"_s)->geometry(), QRect(0, 160, 224, 159));
    }

    void intervalCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("period"); // -1: rejected
        QTest::addColumn<QString>("warning");
        const QString notWhole = u"Interval value must be an integer."_s;
        const QString tooLong = u"Interval value must be at most 2147483 seconds."_s;
        QTest::newRow("1") << u"1"_s << qint64(1000) << QString();
        QTest::newRow("spaces before") << u"  2"_s << qint64(2000) << QString();
        QTest::newRow("hex") << u"$A"_s << qint64(10000) << QString();
        QTest::newRow("0") << u"0"_s << qint64(0) << QString();
        QTest::newRow("negative") << u"-3"_s << qint64(-3000) << QString();
        QTest::newRow("longest the timer holds") << u"2147483"_s << qint64(2147483000) << QString();
        QTest::newRow("a second longer") << u"2147484"_s << qint64(-1) << tooLong;
        QTest::newRow("largest hex") << u"$7FFFFFFF"_s << qint64(-1) << tooLong;
        QTest::newRow("letters") << u"abc"_s << qint64(-1) << notWhole;
        QTest::newRow("empty") << QString() << qint64(-1) << notWhole;
        QTest::newRow("trailing space") << u"1 "_s << qint64(-1) << notWhole;
        QTest::newRow("decimal") << u"1.5"_s << qint64(-1) << notWhole;
        QTest::newRow("non-ASCII digit") << u"\u0661"_s << qint64(-1) << notWhole;
    }
    void intervalCheck()
    {
        QFETCH(QString, text);
        QFETCH(qint64, period);
        QFETCH(QString, warning);
        usePort(u"/dev/kelvara-no-such-port"_s);
        intervalBox()->setText(text);
        button("btnConn")->click();
        if (period == -1) {
            QCOMPARE(prompts->warnings, QStringList{warning});
            QCOMPARE(intervalBox()->text(), u"1"_s);
            QTRY_VERIFY_WITH_TIMEOUT(intervalBox()->hasFocus(), waitMs(10000));
            QCOMPARE(prompts->setupShown, 0); // the port was not tried
        } else {
            QCOMPARE(timer().period(), period);
            QCOMPARE(prompts->warnings.size(), 1); // the port failed to open instead
        }
    }

    // The setup dialog starts from the current settings and gives back what
    // it shows; any path can be typed as the port.
    void portSetupDialog()
    {
        PortSettings current;
        current.portName = u"/dev/pts/42"_s;
        current.baudRate = 19200;
        current.dataBits = QSerialPort::Data7;
        current.stopBits = QSerialPort::TwoStop;
        current.parity = QSerialPort::EvenParity;
        current.flowControl = QSerialPort::SoftwareControl;
        PortSetupDialog dialog(current);
        QCOMPARE(dialog.settings(), current);
        dialog.portBox()->setEditText(u"/tmp/ttyKELVARA"_s);
        dialog.baudBox()->setEditText(u"115200"_s);
        const PortSettings edited = dialog.settings();
        QCOMPARE(edited.portName, u"/tmp/ttyKELVARA"_s);
        QCOMPARE(edited.baudRate, 115200);
        QCOMPARE(edited.parity, QSerialPort::EvenParity);
        QCOMPARE(PortSettings().portName, u"/dev/ttyUSB0"_s);
        QCOMPARE(PortSettings().baudRate, 9600);
    }

    // Enter accepts the dialog with exactly the port shown: the one it
    // started with, a typed path, or one picked from the list by keyboard.
    void portSetupDialogEnter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pick");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unchanged") << QString() << false << u"/dev/ttyUSB7"_s;
        QTest::newRow("typed") << u"/tmp/ttyKELVARA"_s << false << u"/tmp/ttyKELVARA"_s;
        QTest::newRow("picked") << QString() << true << u"/dev/ttyS9"_s;
    }
    void portSetupDialogEnter()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pick);
        QFETCH(QString, expected);
        PortSettings current;
        current.portName = u"/dev/ttyUSB7"_s;
        PortSetupDialog dialog(current);
        QComboBox* box = dialog.portBox();
        box->insertItem(0, u"ttyS9 \u2014 Test adapter"_s, u"/dev/ttyS9"_s);
        box->setCurrentIndex(-1);
        box->setEditText(current.portName);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, waitMs(10000)));
        box->setFocus();
        if (!typed.isEmpty()) {
            box->lineEdit()->clear();
            QTest::keyClicks(box->lineEdit(), typed);
        }
        if (pick)
            QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.settings().portName, expected);
        QCOMPARE(box->currentText(), expected);
    }

    // Ports that cannot be opened: a warning, the setup dialog, still idle.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("regular file") << u"file"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("busy") << u"busy"_s;
    }
    void connectFailures()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QSerialPort other;
        QString name = dir.filePath(u"no-such-port"_s);
        if (kind == u"file"_s) {
            name = dir.filePath(u"notes.txt"_s);
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == u"folder"_s) {
            name = dir.path();
        } else if (kind == u"busy"_s) {
            QVERIFY(device->plugIn());
            name = QString::fromStdString(device->pty.slavePath());
            other.setPortName(name);
            QVERIFY(other.open(QIODevice::ReadOnly));
        }
        usePort(name);
        button("btnConn")->click();
        QCOMPARE(prompts->warnings,
                 QStringList{u"Please set the ComPort and Re-plug the USB Cable."_s});
        QCOMPARE(prompts->setupShown, 1);
        QVERIFY(!link().isOpen());
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        QVERIFY(!timer().isTicking());
    }

    // The setup dialog shown after a port that cannot be opened is the one
    // "Setting" shows: what it gives is applied and remembered.
    void connectToMissingPort()
    {
        usePort(u"/dev/kelvara-no-such-port"_s);
        PortSettings chosen = link().settings();
        chosen.portName = u"/dev/ttyS7"_s;
        chosen.reconnect = false;
        QSettings().remove(u"reconnect"_s);
        prompts->setupAnswer = SetupChoice{chosen, {}};
        button("btnConn")->click();
        QCOMPARE(prompts->warnings,
                 QStringList{u"Please set the ComPort and Re-plug the USB Cable."_s});
        QCOMPARE(prompts->setupShown, 1);
        QCOMPARE(link().settings(), chosen); // the dialog applied
        QCOMPARE(SettingsStore().reconnect(), false);
        QSettings().remove(u"reconnect"_s);
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        QVERIFY(!timer().isTicking());
        QVERIFY(!link().isOpen());
    }

    void samplingEndToEnd()
    {
        connectDevice();
        QCOMPARE(button("btnConn")->text(), u"Disconnect"_s);
        QVERIFY(button("Button2")->isEnabled());
        QCOMPARE(timer().period(), 1000);
        QVERIFY(timer().isTicking());
        QVERIFY(device->send(CelsiusFrame(3, 20.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("3"), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(w->liveHistory().history().table(3)->rowCount(), 2,
                                  waitMs(10000));
        QCOMPARE(w->findChild<QLineEdit*>(u"edreadtemp"_s)->text(), u"20.0"_s);
        QCOMPARE(w->liveHistory().trends().overview(3).points().size(), qsizetype(2));

        // "Set" with a new interval re-periods; Stop and Go pause and resume.
        intervalBox()->setText(u"5"_s);
        button("Button1")->click();
        QCOMPARE(timer().period(), 5000);
        button("Button2")->click();
        QCOMPARE(button("Button2")->text(), u"Go"_s);
        QVERIFY(!timer().isTicking());
        QVERIFY(link().isOpen());
        button("Button2")->click();
        QCOMPARE(button("Button2")->text(), u"Stop"_s);
        QVERIFY(timer().isTicking());

        // A bad interval while connected: warning, the port stays open.
        intervalBox()->setText(u"x"_s);
        button("btnConn")->click();
        QVERIFY(link().isOpen());
        QCOMPARE(prompts->warnings, QStringList{u"Interval value must be an integer."_s});

        button("btnConn")->click();
        QVERIFY(!link().isOpen());
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        QVERIFY(!timer().isTicking());
        QVERIFY(!button("Button2")->isEnabled());
    }

    void setWithUnchangedIntervalKeepsSchedule()
    {
        connectDevice();
        // Part of the period gone: a timer started anew would have more left.
        QTRY_VERIFY_WITH_TIMEOUT(timer().remainingTime() < 500, waitMs(10000));
        const int before = timer().remainingTime();
        button("Button1")->click();
        QVERIFY2(timer().remainingTime() <= before, qPrintable(QString::number(before)));
    }

    void setWhileDisconnected()
    {
        intervalBox()->setText(u"4"_s);
        button("Button1")->click();
        QVERIFY(prompts->warnings.isEmpty());
        QVERIFY(!timer().isTicking());
        intervalBox()->setText(u"4s"_s);
        button("Button1")->click();
        QCOMPARE(prompts->warnings, QStringList{u"Interval value must be an integer."_s});
        QCOMPARE(intervalBox()->text(), u"1"_s);
    }

    void goWhileClosedWarns()
    {
        // Paused while the port is closed: "Go" cannot resume.
        w->station().pause();
        QCOMPARE(button("Button2")->text(), u"Go"_s);
        button("Button2")->click();
        QCOMPARE(prompts->warnings, QStringList{u"Please connect the ComPort."_s});
        QVERIFY(!timer().isTicking());
    }

    void zeroIntervalGivesNoTicks()
    {
        intervalBox()->setText(u"0"_s);
        connectDevice();
        QCOMPARE(button("btnConn")->text(), u"Disconnect"_s);
        QVERIFY(!timer().isTicking());
    }

    // The cable is pulled while sampling: one warning, the port closed, the
    // window idle with everything kept; Connect works once it is back.
    void unplugKeepsHistory()
    {
        PortSettings noReconnect = link().settings();
        noReconnect.reconnect = false;
        w->station().applyPortSettings(noReconnect);
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(6, 30.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("6"), waitMs(10000));
        w->station().tick();
        w->station().tick();
        device->pty.close();
        QTRY_COMPARE_WITH_TIMEOUT(prompts->warnings, QStringList{u"USB has been ejected."_s},
                                  waitMs(10000));
        QVERIFY(!link().isOpen());
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        QVERIFY(!timer().isTicking());
        QVERIFY(!button("Button2")->isEnabled());
        QCOMPARE(w->liveHistory().history().table(6)->rowCount(), 2);
        QCOMPARE(w->liveHistory().trends().channelPage(6).points().size(), qsizetype(2));
        // Nothing is waited for, and what the port had to say is said once.
        QVERIFY(!w->station().reconnectTimer().isActive());
        QCoreApplication::processEvents();
        QCOMPARE(prompts->warnings.size(), 1);

        QVERIFY(device->plugIn());
        button("btnConn")->click();
        QVERIFY(link().isOpen());
        QVERIFY(device->send(CelsiusFrame(6, 31.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).temperature, std::string("31.0"),
                                  waitMs(10000));
    }

    void controlFramesReachReadout()
    {
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(2, 25.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("2"), waitMs(10000));
        w->station().tick();
        auto* edChannel = w->findChild<QLineEdit*>(u"edChannel"_s);
        QCOMPARE(edChannel->text(), u"2"_s);
        QVERIFY(device->send(ControlFrame(0x11)));
        QTRY_VERIFY_WITH_TIMEOUT(edChannel->text().isEmpty(), waitMs(10000));
        QCOMPARE(readingTexts(reading()).channel, std::string("2"));
        QVERIFY(device->send(ControlFrame(0x99)));
        QTRY_VERIFY_WITH_TIMEOUT(readingTexts(reading()).channel.empty(), waitMs(10000));
    }

    // A failure escaping a handler is reported with the program's title and
    // the full-stop rule, and the program goes on.
    void errorReport()
    {
        pages()->setCurrentIndex(1);
        prompts->saveAnswers = {u"/nonexistent-folder/result.txt"_s};
        button("Button3")->click();
        const QString title = programTitle(QCoreApplication::applicationFilePath());
        QCOMPARE(prompts->errors,
                 QStringList{title + u"|Cannot create file /nonexistent-folder/result.txt."_s});
        QVERIFY(w->isVisible());
    }

    void reportTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << u"Stream write error"_s << u"Stream write error."_s;
        QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
        QTest::newRow("question mark") << u"Why?"_s << u"Why?."_s;
        QTest::newRow("digit") << u"Code 5"_s << u"Code 5."_s;
        QTest::newRow("closing bracket") << u"(x)"_s << u"(x)"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void reportTexts()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(errorReportText(message), text);
    }

    void titleFromProgramPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"/usr/bin/kelvara"_s << u"kelvara"_s;
        QTest::newRow("mixed case") << u"/usr/bin/KelVARA"_s << u"Kelvara"_s;
        QTest::newRow("windows") << u"C:/Tools/KELVARA.EXE"_s << u"Kelvara"_s;
        QTest::newRow("two dots") << u"/opt/kel.v2.bin"_s << u"kel"_s;
    }
    void titleFromProgramPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(programTitle(path), title);
    }

    void nonStandardFailureHasEmptyText()
    {
        QStringList reported;
        runHandler([] { throw 42; }, [&](const QString& t) { reported << t; });
        runHandler([] { throw Error(u"Disk full"_s); }, [&](const QString& t) { reported << t; });
        QCOMPARE(reported, (QStringList{QString(), u"Disk full."_s}));
    }

    // "SaveResult" in the window: the shown channel, oldest first; cancel and
    // the ALL page touch nothing; failures reach the error report.
    void saveFromWindow()
    {
        FakePrompts prompts;
        MainWindow w(prompts);
        auto* saveButton = w.findChild<QPushButton*>(u"Button3"_s);
        auto* pages = w.findChild<QTabWidget*>(u"PageControl1"_s);
        auto* table = w.findChild<HistoryView*>(u"vtC3"_s);
        QVERIFY(saveButton && pages && table);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"channel3.txt"_s);
        CurrentReading reading{3, ThermocoupleType::K, LoHi::Hi, 0, Unit::Celsius, 100, 98.4};
        takeSample(w, reading);
        reading.temperature = 98.5;
        takeSample(w, reading);

        w.saveResult(); // ALL page: nothing
        QCOMPARE(prompts.saveShown, 0);

        pages->setCurrentIndex(3);
        saveButton->click(); // cancelled
        QCOMPARE(prompts.saveShown, 1);
        QVERIFY(filesIn(dir).isEmpty());

        // Columns dragged in the view do not change the file.
        table->header()->moveSection(0, 5);
        table->header()->moveSection(4, 1);
        prompts.saveAnswers = {path};
        saveButton->click();
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith("    K    Hi    100    98.4    \xA2\x4A\r"));
        QCOMPARE(lines[0].indexOf("    K"), 8); // the time comes first
        QVERIFY(lines[1].endsWith("    K    Hi    100    98.5    \xA2\x4A\r"));
        QVERIFY(prompts.errors.isEmpty());

        // The third filter: CSV with date and time.
        const QString csvPath = dir.filePath(u"channel3.csv"_s);
        prompts.saveAsCsv = true;
        prompts.saveAnswers = {csvPath};
        saveButton->click();
        prompts.saveAsCsv = false;
        const QList<QByteArray> csv = readAll(csvPath).split('\n');
        QCOMPARE(csv.size(), 4);
        QCOMPARE(csv[0], QByteArray("time,channel,type,lo_hi,set_point,temperature,unit,status\r"));
        QVERIFY2(csv[2].endsWith(",3,K,Hi,100,98.5,C,0\r"), csv[2].constData());
        QCOMPARE(QDateTime::fromString(QString::fromLatin1(csv[2].left(25)), Qt::ISODate).date(),
                 QDate::currentDate());

        {
            FileSizeLimit limit(16);
            prompts.saveAnswers = {dir.filePath(u"other.txt"_s)};
            saveButton->click();
        }
        QCOMPARE(prompts.errors.size(), 1);
        QVERIFY2(prompts.errors[0].endsWith(u"|Stream write error."_s),
                 qPrintable(prompts.errors[0]));
        QVERIFY(!QFile::exists(dir.filePath(u"other.txt"_s)));

        // A recording picked by mistake is not replaced.
        const QString recordingPath = dir.filePath(u"run.kelvara"_s);
        {
            RecordingFile recording;
            QCOMPARE(recording.open(recordingPath), RecordingFile::OpenResult::Opened);
        }
        const QByteArray recording = readAll(recordingPath);
        prompts.saveAnswers = {recordingPath};
        saveButton->click();
        QCOMPARE(prompts.errors.size(), 2);
        QVERIFY2(prompts.errors[1].endsWith(recordingPath +
                                            u" is a Kelvara recording: it is not replaced."_s),
                 qPrintable(prompts.errors[1]));
        QCOMPARE(readAll(recordingPath), recording);
    }

    // With the CSV filter a name without a suffix gets ".csv", asking before
    // it replaces a file of that name; the result file's filters add nothing.
    void saveAddsCsvSuffix_data()
    {
        QTest::addColumn<bool>("csv");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written"); // empty: nothing written
        QTest::addColumn<bool>("existing");   // "channel3.csv" there before
        QTest::addColumn<bool>("replace");    // the answer when asked
        QTest::newRow("csv, no suffix")
            << true << u"channel3"_s << u"channel3.csv"_s << false << true;
        QTest::newRow("csv, other suffix")
            << true << u"channel3.txt"_s << u"channel3.txt"_s << false << true;
        QTest::newRow("csv, no suffix, replace")
            << true << u"channel3"_s << u"channel3.csv"_s << true << true;
        QTest::newRow("csv, no suffix, keep")
            << true << u"channel3"_s << QString() << true << false;
        QTest::newRow("result file, no suffix")
            << false << u"channel3"_s << u"channel3"_s << false << true;
    }
    void saveAddsCsvSuffix()
    {
        QFETCH(bool, csv);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(bool, existing);
        QFETCH(bool, replace);
        QTemporaryDir dir;
        const QString earlier = dir.filePath(u"channel3.csv"_s);
        if (existing) {
            QFile f(earlier);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me\n");
        }
        takeSample(*w, {3, ThermocoupleType::K, LoHi::Hi, 0, Unit::Celsius, 100, 98.4});
        pages()->setCurrentIndex(3);
        prompts->saveAsCsv = csv;
        prompts->questionAnswer = replace;
        prompts->saveAnswers = {dir.filePath(typed)};
        button("Button3")->click();
        QCOMPARE(prompts->questions,
                 existing
                     ? QStringList{u"channel3.csv already exists.\nDo you want to replace it?"_s}
                     : QStringList{});
        QStringList expected = existing ? QStringList{u"channel3.csv"_s} : QStringList{};
        if (!written.isEmpty() && !expected.contains(written))
            expected << written;
        expected.sort();
        QCOMPARE(filesIn(dir), expected);
        if (written.isEmpty()) {
            QCOMPARE(readAll(earlier), QByteArray("keep me\n"));
            return;
        }
        const QByteArray text = readAll(dir.filePath(written));
        QVERIFY2(text.contains(csv ? ",3,K,Hi,100,98.4,C,0\r\n" : "    K    Hi    100    98.4    "),
                 text.constData());
        QVERIFY(prompts->errors.isEmpty());
    }

    // After an unclean end the last recording is offered once: Yes loads its
    // history and records on into it, No leaves it as it is and starts anew.
    void restoreAfterUncleanEnd_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void restoreAfterUncleanEnd()
    {
        QFETCH(bool, answer);
        QTemporaryDir dir;
        const QString crashed = dir.filePath(u"2026-12-15 08-00-00.kelvara"_s);
        const QDateTime started = QDateTime::currentDateTime().addSecs(-60);
        {
            RecordingFile file;
            QCOMPARE(file.open(crashed), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({PortSettings()}));
            for (int i = 0; i < 3; ++i)
                QVERIFY(file.append({started.addSecs(i), 4, kelvara::ThermocoupleType::K,
                                     kelvara::LoHi::Hi, 130, 134.5, kelvara::Unit::Celsius, 0}));
        } // never ended: as after a crash
        const QByteArray before = readAll(crashed);
        prompts->questionAnswer = answer;
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::NewInFolder, dir.path()))
                    .isEmpty());
        QCOMPARE(prompts->questions.size(), 1);
        QVERIFY2(prompts->questions[0].startsWith(u"The last recording (started "_s),
                 qPrintable(prompts->questions[0]));
        QVERIFY(prompts->questions[0].contains(u", 3 samples, last sample "_s));
        QVERIFY(prompts->questions[0].endsWith(
            u" was not closed. Load its history and continue it?"_s));
        const Recorder& recorder = w->stationSetup().recorder();
        QVERIFY2(prompts->warnings.isEmpty(), qPrintable(prompts->warnings.join(u'|')));
        QCOMPARE(recorder.status(), Recorder::Status::Recording);
        auto* status = named<QLabel>(u"recordingStatus"_s);
        QCOMPARE(status->toolTip(), recorder.path());
        if (answer) {
            QCOMPARE(recorder.path(), crashed);
            QCOMPARE(w->liveHistory().history().table(4)->rowCount(), 3);
            QCOMPARE(w->liveHistory().trends().channelPage(4).points().size(), qsizetype(3));
            QCOMPARE(named<TrendChart>(u"ChartBigC4"_s)->series()->count(), 3);
            QCOMPARE(status->text(), u"Recording: 3 samples"_s);
        } else {
            QVERIFY(recorder.path() != crashed);
            QCOMPARE(w->liveHistory().history().table(4)->rowCount(), 0);
            QCOMPARE(status->text(), u"Recording: 0 samples"_s);
            QCOMPARE(readAll(crashed), before);
        }
        // A tick goes into the recording chosen.
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(4, 30.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("4"), waitMs(10000));
        w->station().tick();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                  answer ? u"Recording: 4 samples"_s : u"Recording: 1 samples"_s,
                                  waitMs(10000));
    }

    // A window that took samples while recording shows the same trend
    // windows and table rows after a restart that continues the recording,
    // and its next sample continues them.
    void restartShowsSameHistory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::File, path)).isEmpty());
        connectDevice();
        button("Button2")->click(); // paused: only the ticks below take samples
        QCOMPARE(w->station().state(), Station::State::Paused);
        // More samples than a window holds on channel 2, fewer on 9.
        for (int i = 0; i < 40; ++i) {
            const int channel = i % 4 == 0 ? 9 : 2;
            const double temperature = 20.0 + i * 0.5;
            QVERIFY(device->send(CelsiusFrame(channel, temperature)));
            QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).temperature,
                                      temperatureText(temperature, Unit::Celsius), waitMs(10000));
            w->station().tick();
        }
        struct Shown
        {
            QList<QList<QPointF>> windows;
            QList<QStringList> rows;
            bool operator==(const Shown&) const = default;
        };
        const auto shown = [this] {
            Shown out;
            for (int n = 1; n <= ChannelCount; ++n) {
                const TrendWindows& trends = w->liveHistory().trends();
                out.windows << trends.overview(n).points() << trends.channelPage(n).points();
                const QAbstractItemModel* table = named<HistoryView>(u"vtC%1"_s.arg(n))->model();
                for (int row = 0; row < table->rowCount(); ++row) {
                    QStringList texts;
                    for (int column = 0; column < table->columnCount(); ++column)
                        texts << table->data(table->index(row, column)).toString();
                    out.rows << texts;
                }
            }
            return out;
        };
        const Shown before = shown();
        QCOMPARE(before.rows.size(), 40);
        QCOMPARE(before.windows[3].size(),
                 qsizetype(TrendWindows::ChannelPageCapacity)); // channel 2
        QCOMPARE(before.windows[3].last().x(), 29.0);
        w->stationSetup().finish();
        QVERIFY(!QFileInfo::exists(path + u"-wal"_s)); // the tables let go of the file first
        delete w;

        w = new MainWindow(*prompts);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, waitMs(10000)));
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::File, path)).isEmpty());
        QVERIFY2(prompts->warnings.isEmpty(), qPrintable(prompts->warnings.join(u'|')));
        const Shown after = shown();
        QCOMPARE(after.windows, before.windows);
        QCOMPARE(after.rows, before.rows);
        QCOMPARE(named<TrendChart>(u"ChartBigC2"_s)->series()->count(),
                 TrendWindows::ChannelPageCapacity);

        connectDevice();
        button("Button2")->click();
        QVERIFY(device->send(CelsiusFrame(2, 99.5)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).temperature, std::string("99.5"),
                                  waitMs(10000));
        w->station().tick();
        const QList<QPointF>& page = w->liveHistory().trends().channelPage(2).points();
        QCOMPARE(page.last(), QPointF(30.0, 99.5));
        QCOMPARE(page.first().x(), 5.0);
        QCOMPARE(w->liveHistory().history().table(2)->data(
                     w->liveHistory().history().table(2)->index(0, HistoryTable::ReadTempColumn)),
                 QVariant(u"99.5"_s));
        QCOMPARE(w->liveHistory().history().table(2)->rowCount(), 31);
        w->stationSetup().finish();
    }

    // A recording an older program wrote is upgraded before its history is
    // shown, the progress in view meanwhile and gone once it is done.
    void olderRecordingUpgradedThenShown()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"older.kelvara"_s);
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({PortSettings()}));
            std::vector<Sample> samples;
            samples.reserve(300);
            const QDateTime t0 = QDateTime::currentDateTime().addSecs(-1000);
            for (int i = 0; i < 300; ++i)
                samples.push_back({t0.addSecs(i), 1 + i % 3, ThermocoupleType::K, LoHi::Hi, 100,
                                   i * 0.5, Unit::Celsius, 0});
            QVERIFY(file.appendAll(samples));
            QVERIFY(file.endRun());
        }
        QVERIFY(makeOlderFormat(path));
        {
            RecordingFile file;
            QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
            QVERIFY(file.needsUpgrade());
        }

        auto* progress = named<QProgressBar>(u"upgradeProgress"_s);
        QVERIFY(!progress->isVisible());
        QList<bool> shownDuring;
        connect(&w->stationSetup().recorder(), &Recorder::upgradeProgress, this,
                [&](qint64, qint64) { shownDuring << progress->isVisible(); });
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::File, path)).isEmpty());
        // A writer done before the window looked at the file has its
        // progress still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(shownDuring.size() >= 2 && !shownDuring.last(), waitMs(10000));
        QCOMPARE(shownDuring.first(), true);
        QVERIFY(!progress->isVisible());
        QVERIFY2(prompts->warnings.isEmpty(), qPrintable(prompts->warnings.join(u'|')));
        QCOMPARE(w->liveHistory().history().table(2)->rowCount(), 100);
        QCOMPARE(named<HistoryView>(u"vtC2"_s)->model(), w->liveHistory().history().table(2));
        const QList<QPointF>& page = w->liveHistory().trends().channelPage(2).points();
        QCOMPARE(page.size(), qsizetype(TrendWindows::ChannelPageCapacity));
        QCOMPARE(page.last(), QPointF(99.0, 298 * 0.5)); // sample 298 is channel 2's newest
        w->stationSetup().finish();
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        QVERIFY(!file.needsUpgrade());
    }

    // Recording into a given file: a foreign file is refused with a message;
    // recording off says so.
    void recordingChoices()
    {
        QTemporaryDir dir;
        const QString notes = dir.filePath(u"notes.txt"_s);
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a recording\n");
        f.close();
        const QString refused =
            w->startRecording(recordingTo(StationConfig::Recording::File, notes));
        QVERIFY2(refused.contains(u"is not a Kelvara recording"_s), qPrintable(refused));
        QCOMPARE(readAll(notes), QByteArray("not a recording\n"));
        // A folder that cannot be made: one warning, recording stopped, the
        // window goes on.
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::NewInFolder,
                                              u"/proc/kelvara-recordings"_s))
                    .isEmpty());
        QCOMPARE(
            prompts->warnings,
            QStringList{u"Recording stopped: cannot create the folder /proc/kelvara-recordings"_s});
        auto* status = named<QLabel>(u"recordingStatus"_s);
        QCOMPARE(status->text(), u"Recording stopped: no folder"_s);
        QCOMPARE(status->toolTip(), u"/proc/kelvara-recordings"_s);
        // Still so once the thermometer is connected: nothing is recorded.
        connectDevice();
        QCOMPARE(status->text(), u"Recording stopped: no folder"_s);
        QVERIFY(w->startRecording(recordingTo(StationConfig::Recording::None)).isEmpty());
        QCOMPARE(named<QLabel>(u"recordingStatus"_s)->text(), u"Recording off"_s);
        QVERIFY(prompts->questions.isEmpty());
    }

    // The web page shows the recording's status in the window's words.
    void liveStatusIsWindowStatus_data()
    {
        QTest::addColumn<int>("recording"); // a StationConfig::Recording
        QTest::addColumn<QString>("path");  // in a folder of the test's when relative
        QTest::addColumn<QString>("text");
        QTest::newRow("recording")
            << int(StationConfig::Recording::File) << u"run.kelvara"_s << u"Recording: 0 samples"_s;
        QTest::newRow("off") << int(StationConfig::Recording::None) << QString()
                             << u"Recording off"_s;
        QTest::newRow("no folder")
            << int(StationConfig::Recording::NewInFolder) << u"/proc/kelvara-recordings"_s
            << u"Recording stopped: no folder"_s;
    }
    void liveStatusIsWindowStatus()
    {
        QFETCH(int, recording);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QCOMPARE(w->startHttp(HttpFields{u"127.0.0.1:0"_s, {}, {}, {}}), QString());
        const QString where =
            path.isEmpty() || QDir::isAbsolutePath(path) ? path : dir.filePath(path);
        QVERIFY(
            w->startRecording(recordingTo(StationConfig::Recording(recording), where)).isEmpty());
        QCOMPARE(named<QLabel>(u"recordingStatus"_s)->text(), text);
        const QJsonObject status = answerOf(w->httpServer()->port(), "/api/v1/status");
        QCOMPARE(status[u"recording"_s].toObject()[u"text"_s].toString(), text);
        w->stationSetup().finish();
    }

    // With reconnecting on, a pulled cable is waited for: one warning, the
    // status says so, and sampling goes on into the same tables and
    // recording once the thermometer is back, the gap marked.
    void reconnectAfterUnplug()
    {
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        QVERIFY(
            w->startRecording(recordingTo(StationConfig::Recording::File, recording)).isEmpty());
        QVERIFY(link().settings().reconnect);
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(6, 30.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).channel, std::string("6"), waitMs(10000));
        w->station().tick();

        device->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(prompts->warnings, QStringList{u"USB has been ejected."_s},
                                  waitMs(10000));
        QCOMPARE(w->station().state(), Station::State::Waiting);
        QCOMPARE(button("btnConn")->text(), u"Disconnect"_s);
        QVERIFY(!button("Button2")->isEnabled());
        QVERIFY(!timer().isTicking());
        auto* status = named<QLabel>(u"recordingStatus"_s);
        QCOMPARE(status->text(), u"Waiting for the thermometer on %1..."_s.arg(device->link()));
        // Still gone: the attempts to reopen it fail, and say nothing.
        const QTimer& retry = w->station().reconnectTimer();
        QVERIFY(retry.isActive());
        QSignalSpy attempts(&retry, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(attempts.count() >= 2, waitMs(10000));
        QCOMPARE(w->station().state(), Station::State::Waiting);
        QCOMPARE(prompts->warnings.size(), 1);

        // Back: found by the next attempt, so within one retry interval.
        QCOMPARE(retry.interval(), 1000);
        const qsizetype triedBefore = attempts.count();
        QVERIFY(device->plugIn());
        QTRY_COMPARE_WITH_TIMEOUT(w->station().state(), Station::State::Sampling, waitMs(10000));
        QCOMPARE(attempts.count(), triedBefore + 1);
        QVERIFY(!retry.isActive());
        QVERIFY(link().isOpen());
        QVERIFY(timer().isTicking());
        QCOMPARE(button("btnConn")->text(), u"Disconnect"_s);
        QVERIFY(device->send(CelsiusFrame(6, 31.0)));
        QTRY_COMPARE_WITH_TIMEOUT(readingTexts(reading()).temperature, std::string("31.0"),
                                  waitMs(10000));
        w->station().tick();
        QCOMPARE(w->liveHistory().history().table(6)->rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(w->stationSetup().recorder().samples(), qint64(2), waitMs(10000));

        // Waiting again; one click stops it for good.
        device->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w->station().state(), Station::State::Waiting, waitMs(10000));
        QVERIFY(retry.isActive());
        button("btnConn")->click();
        QCOMPARE(w->station().state(), Station::State::Idle);
        QCOMPARE(button("btnConn")->text(), u"Connect"_s);
        // No attempt is made any more, not even once it is back.
        QVERIFY(!retry.isActive());
        QVERIFY(device->plugIn());
        QCoreApplication::processEvents();
        QVERIFY(!link().isOpen());
        QCOMPARE(prompts->warnings.size(), 2);

        w->stationSetup().finish();
        RecordingFile file;
        QCOMPARE(file.open(recording, true), RecordingFile::OpenResult::Opened);
        QStringList kinds;
        for (const auto& [time, kind] : file.events())
            kinds << kind;
        QCOMPARE(kinds, (QStringList{u"lost"_s, u"found"_s, u"lost"_s}));
        QCOMPARE(file.sampleCount(), qint64(2));
    }

    // The choice to reconnect is in the setup dialog and is remembered.
    void reconnectChoiceRemembered()
    {
        PortSettings off = link().settings();
        off.reconnect = false;
        prompts->setupAnswer = SetupChoice{off, {}};
        button("btnSetting")->click();
        QCOMPARE(link().settings().reconnect, false);
        QCOMPARE(QSettings().value(u"reconnect"_s).toBool(), false);
        MainWindow next(*prompts);
        QCOMPARE(next.station().link().settings().reconnect, false);
        QSettings().remove(u"reconnect"_s);
        PortSetupDialog dialog(off);
        QVERIFY(!dialog.findChild<QCheckBox*>(u"reconnect"_s)->isChecked());
        dialog.findChild<QCheckBox*>(u"reconnect"_s)->setChecked(true);
        QVERIFY(dialog.settings().reconnect);
    }

    // A tick samples the last frame until every channel is chosen in the
    // setup dialog, which remembers the choice; then every channel that
    // sent a frame gets its row and its point at the next tick.
    void samplingChoiceRemembered()
    {
        QSettings().remove(u"sampling"_s);
        const PortSetupDialog plain(link().settings());
        const auto* box = plain.findChild<QComboBox*>(u"sampling"_s);
        QVERIFY(box);
        QCOMPARE(box->currentText(), u"Last frame"_s);
        QCOMPARE(w->station().samplingMode(), SamplingMode::LastFrame);

        SetupChoice every{link().settings(), {}};
        every.sampling = SamplingMode::EveryChannel;
        prompts->setupAnswer = every;
        button("btnSetting")->click();
        QCOMPARE(w->station().samplingMode(), SamplingMode::EveryChannel);
        QCOMPARE(QSettings().value(u"sampling"_s).toString(), u"every"_s);
        {
            MainWindow next(*prompts);
            QCOMPARE(next.station().samplingMode(), SamplingMode::EveryChannel);
        }
        PortSetupDialog shown(link().settings());
        shown.setSamplingMode(SamplingMode::EveryChannel);
        QCOMPARE(shown.findChild<QComboBox*>(u"sampling"_s)->currentText(), u"Every channel"_s);
        QCOMPARE(shown.samplingMode(), SamplingMode::EveryChannel);

        connectDevice();
        std::string cycle;
        for (int channel = 1; channel <= ChannelCount; ++channel)
            cycle += CelsiusFrame(channel, 20.0 + channel);
        QVERIFY(device->send(cycle));
        const auto allSampled = [&] {
            for (int channel = 1; channel <= ChannelCount; ++channel) {
                if (w->liveHistory().history().table(channel)->rowCount() == 0)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allSampled(), waitMs(10000));
        for (int channel = 1; channel <= ChannelCount; ++channel) {
            QCOMPARE(w->liveHistory().history().table(channel)->rowCount(), 1);
            QCOMPARE(w->liveHistory().trends().overview(channel).points().last().y(),
                     20.0 + channel);
        }
        // The readout shows the reading of the last frame, as before.
        QCOMPARE(w->findChild<QLineEdit*>(u"edreadtemp"_s)->text(), u"30.0"_s);
        QSettings().remove(u"sampling"_s);
    }

    // The setup dialog has its "Publish" group in every build, one that
    // cannot publish too (choosing a broker there says why not).
    void setupShowsPublishGroup()
    {
        const PortSetupDialog dialog(link().settings());
        const auto* group = dialog.findChild<QGroupBox*>(u"publish"_s);
        QVERIFY(group);
        QVERIFY(group->isVisibleTo(&dialog));
        QVERIFY(group->findChild<QLineEdit*>(u"broker"_s));
    }

    // What earlier runs remembered loads as it was kept, and is kept again
    // in the same form: the keys and formats of a user's settings file.
    void rememberedSettingsLoad()
    {
        const QByteArray earlier = "[General]\nreconnect=false\n\n[publish]\n"
                                   "caFile=/etc/kelvara/ca.pem\ncertFile=\nformat=influx\n"
                                   "keyFile=\npasswordFile=/etc/kelvara/pw\nstation=hall-2\n"
                                   "url=mqtts://broker:8883/lab\nuser=lab\n";
        const QString path = QSettings().fileName();
        QSettings().clear();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        const MqttFields fields{u"mqtts://broker:8883/lab"_s,
                                u"hall-2"_s,
                                u"influx"_s,
                                u"/etc/kelvara/ca.pem"_s,
                                {},
                                {},
                                u"lab"_s,
                                u"/etc/kelvara/pw"_s};
        SettingsStore store;
        QCOMPARE(store.reconnect(), false);
        QCOMPARE(store.publishing(), fields);
        MainWindow next(*prompts);
        QCOMPARE(next.station().link().settings().reconnect, false);

        QSettings().clear();
        QSettings().sync();
        store.setReconnect(false);
        store.setPublishing(fields);
        QSettings().sync();
        QCOMPARE(readAll(path), earlier);
        QSettings().clear();
        QVERIFY(SettingsStore().reconnect());
    }

    // Publishing is chosen in the setup dialog's "Publish" group, shown in
    // the status text and remembered, the password never.
    void publishingChosenInSetup()
    {
        if (!StationSetup::CanPublish)
            QSKIP("built without MQTT");
        qputenv("KELVARA_MQTT_PASSWORD", "s3cret-word");
        const MqttFields fields{
            u"mqtt://127.0.0.1:9/lab"_s, u"lab-3"_s, u"influx"_s, {}, {}, {}, u"lab"_s, {}};
        PortSetupDialog dialog(link().settings(), fields);
        QCOMPARE(dialog.publishing(), fields);
        dialog.findChild<QLineEdit*>(u"station"_s)->setText(u" hall-2 "_s);
        QCOMPARE(dialog.publishing().station, u"hall-2"_s);

        prompts->setupAnswer = SetupChoice{link().settings(), fields};
        button("btnSetting")->click();
        QVERIFY(w->publisher());
        auto* status = w->findChild<QLabel*>(u"publishingStatus"_s);
        QVERIFY(status->isVisibleTo(w));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(u"Publishing: broker away"_s),
                                 waitMs(10000));
        QVERIFY(status->toolTip().contains(u"mqtt://127.0.0.1:9/lab"_s));
        MainWindow next(*prompts);
        next.startPublishing();
        QCOMPARE(next.publishing(), fields);
        QSettings settings;
        settings.sync();
        QVERIFY(!readAll(settings.fileName()).contains("s3cret-word"));

        // An address with a password in it: refused, said so, nothing sent.
        MqttFields bad = fields;
        bad.url = u"mqtt://lab:s3cret-word@127.0.0.1/lab"_s;
        prompts->setupAnswer = SetupChoice{link().settings(), bad};
        button("btnSetting")->click();
        QVERIFY(!w->publisher());
        QVERIFY(prompts->warnings.last().startsWith(u"Publishing off: "_s));
        QVERIFY(!prompts->warnings.last().contains(u"s3cret"_s));
        QVERIFY(status->text().startsWith(u"Publishing off: "_s));

        // No broker: no publishing, no publishing status.
        prompts->setupAnswer = SetupChoice{link().settings(), {}};
        button("btnSetting")->click();
        QVERIFY(!w->publisher());
        QVERIFY(!status->isVisibleTo(w));
        QSettings().remove(u"publish"_s);
        qunsetenv("KELVARA_MQTT_PASSWORD");
    }

    // The web server is chosen in the setup dialog's "Web server" group,
    // started at once and remembered; settings that cannot work are said
    // and leave it off.
    void webServerChosenInSetup()
    {
        const HttpFields fields{u"127.0.0.1:0"_s, {}, {}, {}};
        PortSetupDialog dialog(link().settings(), {});
        dialog.setHttpFields(fields);
        dialog.findChild<QLineEdit*>(u"httpListen"_s)->setText(u" 127.0.0.1:0 "_s);
        QCOMPARE(dialog.httpFields(), fields);

        prompts->setupAnswer = SetupChoice{link().settings(), {}, fields};
        button("btnSetting")->click();
        QVERIFY(w->httpServer());
        QVERIFY(w->httpServer()->port() != 0);
        MainWindow next(*prompts);
        QCOMPARE(next.startHttp(), QString());
        QCOMPARE(next.httpFields(), fields);
        QVERIFY(next.httpServer());

        // Any address but the loopback needs a token and TLS.
        const HttpFields open{u"0.0.0.0:0"_s, {}, {}, {}};
        prompts->setupAnswer = SetupChoice{link().settings(), {}, open};
        button("btnSetting")->click();
        QVERIFY(!w->httpServer());
        QVERIFY(prompts->warnings.last().startsWith(u"Web server off: "_s));

        prompts->setupAnswer = SetupChoice{link().settings(), {}, {}};
        button("btnSetting")->click();
        QVERIFY(!w->httpServer());
        QSettings().remove(u"http"_s);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
