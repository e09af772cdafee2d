// The main window and its connection controls, against a pseudo-terminal.
#include "errorreport.h"
#include "fakeprompts.h"
#include "frame_encoder.h"
#include "mainwindow.h"
#include "portsetupdialog.h"
#include "pty_posix.h"

#include <QComboBox>
#include <QFile>

#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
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
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    FakePrompts* prompts = nullptr;
    TfMain* w = nullptr;
    Device* device = nullptr;

    void usePort(const QString& name)
    {
        PortSettings s = w->ComPort1.settings();
        s.portName = name;
        w->ComPort1.setSettings(s);
    }
    void connectDevice()
    {
        QVERIFY(device->plugIn());
        usePort(device->link());
        w->btnConn->click();
        QVERIFY(w->ComPort1.isOpen());
    }

private Q_SLOTS:
    void init()
    {
        prompts = new FakePrompts;
        w = new TfMain(*prompts);
        device = new Device;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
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
        QCOMPARE(w->PageControl1->currentWidget(), w->tabALL);
        QCOMPARE(w->PageControl1->count(), 11);
        QVERIFY(!w->Button3->isEnabled());
        QVERIFY(!w->Button2->isEnabled());
        QCOMPARE(w->Button2->text(), u"Stop"_s);
        QCOMPARE(w->btnConn->text(), u"Connect"_s);
        QCOMPARE(w->edInterval->text(), u"1"_s);
        QVERIFY(!w->Timer1.isTicking());
        QVERIFY(!w->ComPort1.isOpen());
        for (const char* name : {"edChannel", "edtype", "edsettemp", "edLoHi", "edreadtemp"})
            QVERIFY(w->findChild<QLineEdit*>(QLatin1StringView(name))->text().isEmpty());
        QCOMPARE(w->findChild<QLabel*>(u"lbUnit"_s)->text(), QString(u'\u2103'));
        QCOMPARE(w->findChild<QLabel*>(u"lbUnit2"_s)->text(), QString(u'\u2103'));
        for (int n = 1; n <= 10; ++n) {
            auto* small = w->findChild<TrendChart*>(u"ChartC%1"_s.arg(n));
            auto* big = w->findChild<TrendChart*>(u"ChartBigC%1"_s.arg(n));
            auto* table = w->findChild<HistoryView*>(u"vtC%1"_s.arg(n));
            QVERIFY(small && big && table);
            QCOMPARE(small->parentWidget(), w->tabALL);
            QCOMPARE(big->parentWidget(), w->tabC[size_t(n - 1)]);
            QCOMPARE(w->PageControl1->tabText(n), u"Channel %1"_s.arg(n));
            QCOMPARE(small->series()->count(), 0);
            QCOMPARE(table->model()->rowCount(), 0);
        }
        // Keyboard order of the top panel, then the pages.
        QCOMPARE(w->btnSetting->nextInFocusChain(), static_cast<QWidget*>(w->btnConn));
        QCOMPARE(w->btnConn->nextInFocusChain(), static_cast<QWidget*>(w->edInterval));
        QCOMPARE(w->Button2->nextInFocusChain(), static_cast<QWidget*>(w->Button3));
    }

    void saveResultFollowsPage()
    {
        w->PageControl1->setCurrentIndex(4);
        QVERIFY(w->Button3->isEnabled());
        w->PageControl1->setCurrentWidget(w->tabALL);
        QVERIFY(!w->Button3->isEnabled());
    }

    void resizing()
    {
        w->resize(1200, 800);
        w->PageControl1->setCurrentIndex(2);
        QTRY_COMPARE(w->findChild<TrendChart*>(u"ChartBigC2"_s)->width(), 473);
        QTRY_VERIFY(w->vtC[1]->width() > 600);
        QCOMPARE(w->Panel1->height(), 49);
        QCOMPARE(w->findChild<TrendChart*>(u"ChartC5"_s)->geometry(), QRect(0, 160, 224, 159));
    }

    void intervalCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("period"); // -1: rejected
        QTest::newRow("1") << u"1"_s << qint64(1000);
        QTest::newRow("spaces before") << u"  2"_s << qint64(2000);
        QTest::newRow("hex") << u"$A"_s << qint64(10000);
        QTest::newRow("0") << u"0"_s << qint64(0);
        QTest::newRow("negative") << u"-3"_s << qint64(-3000);
        QTest::newRow("letters") << u"abc"_s << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
        QTest::newRow("trailing space") << u"1 "_s << qint64(-1);
        QTest::newRow("decimal") << u"1.5"_s << qint64(-1);
        QTest::newRow("non-ASCII digit") << u"\u0661"_s << qint64(-1);
    }
    void intervalCheck()
    {
        QFETCH(QString, text);
        QFETCH(qint64, period);
        usePort(u"/dev/kelvara-no-such-port"_s);
        w->edInterval->setText(text);
        w->btnConn->click();
        if (period == -1) {
            QCOMPARE(prompts->warnings, QStringList{u"Interval value must be an integer."_s});
            QCOMPARE(w->edInterval->text(), u"1"_s);
            QTRY_VERIFY(w->edInterval->hasFocus());
            QCOMPARE(prompts->setupShown, 0); // the port was not tried
        } else {
            QCOMPARE(w->Timer1.period(), period);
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
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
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
        w->btnConn->click();
        QCOMPARE(prompts->warnings,
                 QStringList{u"Please set the ComPort and Re-plug the USB Cable."_s});
        QCOMPARE(prompts->setupShown, 1);
        QVERIFY(!w->ComPort1.isOpen());
        QCOMPARE(w->btnConn->text(), u"Connect"_s);
        QVERIFY(!w->Timer1.isTicking());
    }

    void connectToMissingPort()
    {
        usePort(u"/dev/kelvara-no-such-port"_s);
        PortSettings chosen = w->ComPort1.settings();
        chosen.portName = u"/dev/ttyS7"_s;
        prompts->setupAnswer = chosen;
        w->btnConn->click();
        QCOMPARE(prompts->warnings,
                 QStringList{u"Please set the ComPort and Re-plug the USB Cable."_s});
        QCOMPARE(prompts->setupShown, 1);
        QCOMPARE(w->ComPort1.settings().portName, u"/dev/ttyS7"_s); // the dialog applied
        QCOMPARE(w->btnConn->text(), u"Connect"_s);
        QVERIFY(!w->Timer1.isTicking());
        QVERIFY(!w->ComPort1.isOpen());
    }

    void samplingEndToEnd()
    {
        connectDevice();
        QCOMPARE(w->btnConn->text(), u"Disconnect"_s);
        QVERIFY(w->Button2->isEnabled());
        QCOMPARE(w->Timer1.period(), 1000);
        QVERIFY(w->Timer1.isTicking());
        QVERIFY(device->send(CelsiusFrame(3, 20.0)));
        QTRY_COMPARE(w->CurReading.Channel, std::string("3"));
        QTRY_COMPARE_WITH_TIMEOUT(w->history().model(3)->rowCount(), 2, 4000);
        QCOMPARE(w->findChild<QLineEdit*>(u"edreadtemp"_s)->text(), u"20.0"_s);
        QCOMPARE(w->trends().channel(3).small->series()->count(), 2);

        // "Set" with a new interval re-periods; Stop and Go pause and resume.
        w->edInterval->setText(u"5"_s);
        w->Button1->click();
        QCOMPARE(w->Timer1.period(), 5000);
        w->Button2->click();
        QCOMPARE(w->Button2->text(), u"Go"_s);
        QVERIFY(!w->Timer1.isTicking());
        QVERIFY(w->ComPort1.isOpen());
        w->Button2->click();
        QCOMPARE(w->Button2->text(), u"Stop"_s);
        QVERIFY(w->Timer1.isTicking());

        // A bad interval while connected: warning, the port stays open.
        w->edInterval->setText(u"x"_s);
        w->btnConn->click();
        QVERIFY(w->ComPort1.isOpen());
        QCOMPARE(prompts->warnings, QStringList{u"Interval value must be an integer."_s});

        w->btnConn->click();
        QVERIFY(!w->ComPort1.isOpen());
        QCOMPARE(w->btnConn->text(), u"Connect"_s);
        QVERIFY(!w->Timer1.isTicking());
        QVERIFY(!w->Button2->isEnabled());
    }

    void setWithUnchangedIntervalKeepsSchedule()
    {
        connectDevice();
        QTest::qWait(600);
        const int before = w->Timer1.remainingTime();
        w->Button1->click();
        QVERIFY2(w->Timer1.remainingTime() <= before, qPrintable(QString::number(before)));
    }

    void setWhileDisconnected()
    {
        w->edInterval->setText(u"4"_s);
        w->Button1->click();
        QVERIFY(prompts->warnings.isEmpty());
        QVERIFY(!w->Timer1.isTicking());
        w->edInterval->setText(u"4s"_s);
        w->Button1->click();
        QCOMPARE(prompts->warnings, QStringList{u"Interval value must be an integer."_s});
        QCOMPARE(w->edInterval->text(), u"1"_s);
    }

    void goWhileClosedWarns()
    {
        w->Button2->setText(u"Go"_s);
        w->Button2Click();
        QCOMPARE(prompts->warnings, QStringList{u"Please connect the ComPort."_s});
        QVERIFY(!w->Timer1.isTicking());
    }

    void zeroIntervalGivesNoTicks()
    {
        w->edInterval->setText(u"0"_s);
        connectDevice();
        QCOMPARE(w->btnConn->text(), u"Disconnect"_s);
        QVERIFY(!w->Timer1.isTicking());
    }

    // The cable is pulled while sampling: one warning, the port closed, the
    // window idle with everything kept; Connect works once it is back.
    void unplugKeepsHistory()
    {
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(6, 30.0)));
        QTRY_COMPARE(w->CurReading.Channel, std::string("6"));
        w->Timer1Timer();
        w->Timer1Timer();
        device->pty.close();
        QTRY_COMPARE(prompts->warnings, QStringList{u"USB has been ejected."_s});
        QVERIFY(!w->ComPort1.isOpen());
        QCOMPARE(w->btnConn->text(), u"Connect"_s);
        QVERIFY(!w->Timer1.isTicking());
        QVERIFY(!w->Button2->isEnabled());
        QCOMPARE(w->history().model(6)->rowCount(), 2);
        QCOMPARE(w->trends().channel(6).big->series()->count(), 2);
        QTest::qWait(200);
        QCOMPARE(prompts->warnings.size(), 1);

        QVERIFY(device->plugIn());
        w->btnConn->click();
        QVERIFY(w->ComPort1.isOpen());
        QVERIFY(device->send(CelsiusFrame(6, 31.0)));
        QTRY_COMPARE(w->CurReading.ReadTemp, std::string("31.0"));
    }

    void controlFramesReachReadout()
    {
        connectDevice();
        QVERIFY(device->send(CelsiusFrame(2, 25.0)));
        QTRY_COMPARE(w->CurReading.Channel, std::string("2"));
        w->Timer1Timer();
        auto* edChannel = w->findChild<QLineEdit*>(u"edChannel"_s);
        QCOMPARE(edChannel->text(), u"2"_s);
        QVERIFY(device->send(ControlFrame(0x11)));
        QTRY_VERIFY(edChannel->text().isEmpty());
        QCOMPARE(w->CurReading.Channel, std::string("2"));
        QVERIFY(device->send(ControlFrame(0x99)));
        QTRY_VERIFY(w->CurReading.Channel.empty());
    }

    // A failure escaping a handler is reported with the program's title and
    // the full-stop rule, and the program goes on.
    void errorReport()
    {
        w->PageControl1->setCurrentIndex(1);
        prompts->saveAnswers = {u"/nonexistent-folder/result.txt"_s};
        w->Button3->click();
        const QString title = ProgramTitle(QCoreApplication::applicationFilePath());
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
        QCOMPARE(ErrorReportText(message), text);
    }

    void programTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"/usr/bin/kelvara"_s << u"kelvara"_s;
        QTest::newRow("mixed case") << u"/usr/bin/KelVARA"_s << u"Kelvara"_s;
        QTest::newRow("windows") << u"C:/Tools/KELVARA.EXE"_s << u"Kelvara"_s;
        QTest::newRow("two dots") << u"/opt/kel.v2.bin"_s << u"kel"_s;
    }
    void programTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ProgramTitle(path), title);
    }

    void nonStandardFailureHasEmptyText()
    {
        QStringList reported;
        RunHandler([] { throw 42; }, [&](const QString& t) { reported << t; });
        RunHandler([] { throw Error(u"Disk full"_s); }, [&](const QString& t) { reported << t; });
        QCOMPARE(reported, (QStringList{QString(), u"Disk full."_s}));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
