// The window's alarms: the settings dialog, the state on the tabs, the
// readout and the alarm list, acknowledging and shelving from the list. The
// monitor is handed samples directly.
#include "core/username.h"
#include "fakeprompts.h"
#include "recording/eventcursor.h"
#include "ui/alarmalerts.h"
#include "ui/alarmlist.h"
#include "ui/alarmsettingsdialog.h"
#include "ui/mainwindow.h"
#include "ui/settingsstore.h"
#include "waits.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace kelvara;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Dialog = AlarmSettingsDialog;

// What the round trip sets: every kind of cell on channel 1, a few on
// channel 10, and the action.
AlarmSettings typedSettings()
{
    AlarmSettings s;
    ChannelAlarms& one = s.config.channel(1);
    // The four limits keep the order low-low < low < high < high-high (-40, -10.25, 100, 120.5).
    // The dialog refuses a high above the high-high, so values out of order would never come back
    // from OK.
    one.highHigh = 120.5;
    one.high = 100;
    one.low = -10.25;
    one.lowLow = -40;
    one.ratePerMinute = 2.5;
    one.sensorFault = true;
    one.staleAfter = 30s;
    one.deadband = 0.5;
    one.onDelay = 5s;
    one.offDelay = 12s;
    one.latching = true;
    one.severity = AlarmSeverity::Critical;
    one.runAction = true;
    ChannelAlarms& ten = s.config.channel(10);
    ten.low = 3;
    ten.severity = AlarmSeverity::Low;
    s.config.action.program = u"/usr/local/bin/page-operator"_s;
    // The second argument has a space in it, so a round trip that split arguments on spaces would
    // give three instead of two.
    s.config.action.arguments = {u"--to"_s, u"night shift"_s};
    s.config.action.timeout = 45s;
    s.config.action.minInterval = 300s;
    s.sound = false;
    return s;
}

// Sets the item's text directly, with no editor opened, so the text is first judged when the
// dialog is accepted. The cell must already have an item, as item() gives null for one without.
void setCell(Dialog& dialog, int channel, int column, const QString& text)
{
    dialog.table()->item(int(channelIndex(channel)), column)->setText(text);
}

// For the yes/no columns, whose value is the item's check state and not its text.
void check(Dialog& dialog, int channel, int column)
{
    dialog.table()->item(int(channelIndex(channel)), column)->setCheckState(Qt::Checked);
}

// The severity cells hold a combo box as a cell widget, so setCell() can't reach them. The cast is
// unchecked: it relies on that column holding nothing but combo boxes.
QComboBox* severityBox(Dialog& dialog, int channel)
{
    return static_cast<QComboBox*>(
        dialog.table()->cellWidget(int(channelIndex(channel)), Dialog::SeverityColumn));
}

// A sample of `channel` at `time`.
Sample sample(int channel, double temperature, const QDateTime& time)
{
    // The unit is fixed to Celsius, so the temperatures in the tests compare directly with the
    // limits in watchedSettings().
    Sample s;
    s.time = time;
    s.channel = channel;
    s.temperature = temperature;
    s.unit = Unit::Celsius;
    return s;
}

// Channel 3 alarms at 50 and above, channel 5 at 10 and below, channel 8 at
// 30 and above.
AlarmSettings watchedSettings()
{
    // Only channel 5 gets a severity of its own; 3 and 8 share the default, which is what puts
    // channel 5 at the top of the list in acknowledgeAllAndShelve(). Delays, latching and sound
    // also stay at their defaults: the tests count on an alarm being raised by its first sample,
    // and on it sounding.
    AlarmSettings s;
    s.config.channel(3).high = 50;
    s.config.channel(5).low = 10;
    s.config.channel(5).severity = AlarmSeverity::High;
    s.config.channel(8).high = 30;
    return s;
}

} // namespace

// Qt Test runs each private slot as a test, with init() and cleanup() around every test and every
// data row. A slot ending in _data fills the rows for the test of the same name. Each test builds
// its own prompts and windows, so what could leak from one to the next is the stored settings and
// the default locale.
class TestAlarmWindow : public QObject
{
    Q_OBJECT
    QLocale startLocale;
    // Samples are timed as offsets from this fixed moment, so results don't hang on the clock of
    // the machine.
    const QDateTime t0 = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);

private Q_SLOTS:
    void initTestCase()
    {
        // Both calls must come before the first QSettings() in init(). The default constructor
        // finds its store by the organization name, so this name keeps the clear() calls away from
        // the settings of an installed program.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"KelvaraTest"_s);
    }
    // A window loads its alarms from the store when it is built, so leftovers of an aborted run
    // would change what the next test sees.
    void init() { QSettings().clear(); }
    void cleanup()
    {
        // The default locale belongs to the whole process. cleanup() runs after a failed
        // comparison too, so a locale set by one row doesn't reach the next test.
        QLocale::setDefault(startLocale);
        QSettings().clear();
    }

    // What is typed into the cells is what OK gives; a dialog started from
    // those settings shows them so that OK gives them again, in every
    // locale.
    void dialogRoundTrip_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << u"en_US"_s;
        QTest::newRow("fi_FI") << u"fi_FI"_s;
        QTest::newRow("zh_TW") << u"zh_TW"_s;
    }
    void dialogRoundTrip()
    {
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        // Stands in for the message boxes and file questions: warnings are collected in a list and
        // answers are set beforehand, so nothing waits for a user.
        FakePrompts prompts;
        Dialog typed(AlarmSettings{}, prompts);
        setCell(typed, 1, Dialog::HighHighColumn, u"120.5"_s);
        // The spaces around the number are deliberate: the cell has to read as 100 all the same.
        setCell(typed, 1, Dialog::HighColumn, u" 100 "_s);
        setCell(typed, 1, Dialog::LowColumn, u"-10.25"_s);
        setCell(typed, 1, Dialog::LowLowColumn, u"-40"_s);
        setCell(typed, 1, Dialog::RateColumn, u"2.5"_s);
        check(typed, 1, Dialog::SensorFaultColumn);
        setCell(typed, 1, Dialog::StaleColumn, u"30"_s);
        setCell(typed, 1, Dialog::DeadbandColumn, u"0.5"_s);
        setCell(typed, 1, Dialog::OnDelayColumn, u"5"_s);
        setCell(typed, 1, Dialog::OffDelayColumn, u"12"_s);
        check(typed, 1, Dialog::LatchingColumn);
        // The entry is looked up by the severity stored as its data, so the test doesn't depend on
        // the wording or order of the box.
        severityBox(typed, 1)->setCurrentIndex(
            severityBox(typed, 1)->findData(int(AlarmSeverity::Critical)));
        check(typed, 1, Dialog::ActionColumn);
        setCell(typed, 10, Dialog::LowColumn, u"3"_s);
        severityBox(typed, 10)->setCurrentIndex(
            severityBox(typed, 10)->findData(int(AlarmSeverity::Low)));
        typed.findChild<QLineEdit*>(u"actionProgram"_s)->setText(u"/usr/local/bin/page-operator"_s);
        // One argument per line. The newline at the end must not add an empty third argument, and
        // "night shift" must stay a single one.
        typed.findChild<QPlainTextEdit*>(u"actionArguments"_s)
            ->setPlainText(u"--to\nnight shift\n"_s);
        typed.findChild<QSpinBox*>(u"actionTimeout"_s)->setValue(45);
        typed.findChild<QSpinBox*>(u"actionMinInterval"_s)->setValue(300);
        typed.findChild<QCheckBox*>(u"alarmSound"_s)->setChecked(false);
        // Called directly instead of through exec(), so no event loop runs and the result can be
        // read on the next lines.
        typed.accept();
        QCOMPARE(prompts.warnings, QStringList());
        QCOMPARE(typed.result(), int(QDialog::Accepted));
        // Compares the settings as a whole, so channels that were not touched must come back at
        // their defaults as well.
        QCOMPARE(typed.settings(), typedSettings());

        // This second dialog has to read back the texts it wrote itself. In fi_FI the high-high
        // cell shows "120,5", and OK must turn that into 120.5 again.
        Dialog shown(typedSettings(), prompts);
        // Shown as the user writes numbers.
        QCOMPARE(shown.table()->item(0, Dialog::HighHighColumn)->text(),
                 QLocale().toString(120.5, 'g', QLocale::FloatingPointShortest));
        // The one change made here; everything else in the result must come from what the dialog
        // was started with.
        shown.findChild<QCheckBox*>(u"alarmSound"_s)->setChecked(true);
        shown.accept();
        AlarmSettings expected = typedSettings();
        expected.sound = true;
        QCOMPARE(shown.settings(), expected);
    }

    // A cell that does not read, or alarms that make no sense, are named in
    // the warning; the dialog stays open and nothing of it is taken. The
    // locale's decimal separator and "." are both numbers.
    void badCell_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning"); // empty: accepted
        // Channel and column are written out because each row that uses this text puts its value
        // in the High cell of channel 3. The seconds text below takes the column name as well,
        // since two different columns use it.
        const QString notNumber = u"Channel 3, High: \u201c%1\u201d is not a number."_s;
        const QString notSeconds =
            u"Channel 3, %1: \u201c%2\u201d is not a whole number of seconds."_s;
        QTest::newRow("letters") << u"en_US"_s << int(Dialog::HighColumn) << u"warm"_s
                                 << notNumber.arg(u"warm"_s);
        QTest::newRow("two points")
            << u"en_US"_s << int(Dialog::HighColumn) << u"60.5.1"_s << notNumber.arg(u"60.5.1"_s);
        // 6e1 would be 60 to a C++ number parser, but the cells don't take exponents.
        QTest::newRow("exponent") << u"en_US"_s << int(Dialog::HighColumn) << u"6e1"_s
                                  << notNumber.arg(u"6e1"_s);
        // In en_US the comma groups thousands. A lenient reading that drops it would turn 60,5
        // into 605, so the text has to be refused.
        QTest::newRow("comma where it groups")
            << u"en_US"_s << int(Dialog::HighColumn) << u"60,5"_s << notNumber.arg(u"60,5"_s);
        // The accepted rows all mean 60.5 in the High column, the value badCell() compares with.
        // Another accepted value would need a column of its own.
        QTest::newRow("fi_FI comma")
            << u"fi_FI"_s << int(Dialog::HighColumn) << u"60,5"_s << QString();
        QTest::newRow("fi_FI point")
            << u"fi_FI"_s << int(Dialog::HighColumn) << u"60.5"_s << QString();
        QTest::newRow("zh_TW point")
            << u"zh_TW"_s << int(Dialog::HighColumn) << u"60.5"_s << QString();
        // 1,5 is a good number in fi_FI, so this row fails on being a fraction and not on its
        // separator. The warning quotes the text as it was typed.
        QTest::newRow("fraction of a second") << u"fi_FI"_s << int(Dialog::StaleColumn) << u"1,5"_s
                                              << notSeconds.arg(u"Stale (s)"_s, u"1,5"_s);
        QTest::newRow("negative delay") << u"en_US"_s << int(Dialog::OnDelayColumn) << u"-3"_s
                                        << notSeconds.arg(u"On-delay (s)"_s, u"-3"_s);
        // Above the high-high limit of 90: the monitor's own check.
        QTest::newRow("high above high-high")
            << u"en_US"_s << int(Dialog::HighColumn) << u"95"_s << u"Channel 3"_s;
    }
    void badCell()
    {
        QFETCH(QString, locale);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, warning);
        QLocale::setDefault(QLocale(locale));
        FakePrompts prompts;
        AlarmSettings start;
        // The limit of 90 serves the last row, where 95 lies above it. The accepted 60.5 lies
        // below it and passes.
        start.config.channel(3).highHigh = 90;
        start.config.channel(7).high = 20;
        Dialog dialog(start, prompts);
        setCell(dialog, 7, Dialog::HighColumn, u"25"_s); // a good change beside the bad one
        setCell(dialog, 3, column, text);
        dialog.accept();
        if (warning.isEmpty()) {
            QCOMPARE(prompts.warnings, QStringList());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.settings().config.channel(3).high, 60.5);
            QCOMPARE(dialog.settings().config.channel(7).high, 25.0);
            // Ends the accepted rows here; the checks below are for a refused dialog.
            return;
        }
        QCOMPARE(prompts.warnings.size(), 1);
        // Only the start is compared, because the row with 95 above 90 gives no more than the
        // channel; the rest of that message is the monitor's wording.
        QVERIFY2(prompts.warnings.first().startsWith(warning),
                 qPrintable(prompts.warnings.first()));
        // A QDialog's result is Rejected until something accepts it, so this shows that accept()
        // stopped before closing the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Channel 7 must still be at 20 here although its 25 was a good value: one bad cell holds
        // back all the changes.
        QCOMPARE(dialog.settings(), start);
    }

    // Export writes what the cells show; Import shows a file's alarms, and
    // refuses one that holds none, leaving the cells as they were.
    void exportImport()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"alarms.json"_s);
        FakePrompts prompts;
        Dialog from(typedSettings(), prompts);
        prompts.alarmFileAnswers = {file};
        // Exports without accept() first, so the file is written from the cells and not from
        // confirmed settings.
        from.exportFile();
        QCOMPARE(prompts.warnings, QStringList());

        Dialog into(AlarmSettings{}, prompts);
        prompts.alarmFileAnswers = {file};
        into.importFile();
        // The import only fills the cells; accept() is what turns them into settings.
        into.accept();
        AlarmSettings expected = typedSettings();
        expected.sound = true; // not part of the file
        QCOMPARE(into.settings(), expected);

        const QString bad = dir.filePath(u"bad.json"_s);
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Well-formed JSON whose "channels" is a string where a list belongs, so the refusal must
        // come from looking at the content and not from the parser.
        out.write(R"({"channels": "none"})");
        // Closing writes out the buffered text; without it the import could find an empty file and
        // be refused for another reason.
        out.close();
        Dialog kept(typedSettings(), prompts);
        prompts.alarmFileAnswers = {bad};
        kept.importFile();
        QCOMPARE(prompts.warnings.size(), 1);
        QVERIFY(prompts.warnings.first().contains(bad));
        // Accepting after the refused import shows that the cells still hold the earlier alarms,
        // not a half-loaded or emptied table.
        kept.accept();
        QCOMPARE(kept.settings().config, typedSettings().config);

#ifdef Q_OS_UNIX
        // A fifo is refused at once rather than read for ever.
        const QString fifo = dir.filePath(u"alarms.fifo"_s);
        // Opening a fifo for reading normally waits for a writer, and there is none here, so an
        // import that didn't check the kind of file first would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        Dialog waiting(typedSettings(), prompts);
        prompts.alarmFileAnswers = {fifo};
        waiting.importFile();
        // Two, because the warning about bad.json is still in the list.
        QCOMPARE(prompts.warnings.size(), 2);
        QVERIFY2(prompts.warnings.last().contains(u"not a regular file"_s),
                 qPrintable(prompts.warnings.last()));
#endif
    }

    // Settings confirmed in the dialog apply at once and load at the next
    // start.
    void settingsRemembered()
    {
        FakePrompts prompts;
        {
            // The block destroys this window before the next one is built, so the second can have
            // the alarms only from the stored settings. The prompts are declared outside because
            // both windows use them.
            MainWindow w(prompts);
            // Plays the user's part: showAlarmSettings() gets these settings back as if they had
            // been confirmed with OK.
            prompts.alarmSettingsAnswer = typedSettings();
            w.showAlarmSettings();
            QCOMPARE(prompts.alarmSettingsShown, 1);
            QCOMPARE(w.alarms().config(), typedSettings().config);
            QVERIFY(!w.alarmAlerts().sound());
        }
        MainWindow again(prompts);
        QCOMPARE(again.alarms().config(), typedSettings().config);
        QVERIFY(!again.alarmAlerts().sound());
        QCOMPARE(prompts.warnings, QStringList());
    }

    // An alarm shows on its channel's tab and, while its channel is the one
    // read out, on the readout, in words and in colour; the list shows it
    // first. Acknowledging from the list changes the monitor's state and
    // stops the beeping.
    void transitionShownAndAcknowledged()
    {
        FakePrompts prompts;
        // Must be stored before the window is built, as the window reads its alarms at the start.
        SettingsStore().setAlarms(watchedSettings());
        MainWindow w(prompts);
        auto* pages = w.findChild<QTabWidget*>(u"PageControl1"_s);
        auto* readTemp = w.findChild<QLineEdit*>(u"edreadtemp"_s);
        auto* alarmLabel = w.findChild<QLabel*>(u"alarmState"_s);
        // Taken before any alarm, to compare with both the coloured field and the field after the
        // alarm has gone.
        const QColor normalBase = readTemp->palette().color(QPalette::Base);
        w.show();
        // isVisible() is true only when the parents are shown too, so the checks on the label and
        // the list need a window that is really up.
        QVERIFY(QTest::qWaitForWindowExposed(&w, waitMs(10000)));

        // Makes channel 3 the one read out, without which the label would stay hidden. The reading
        // goes to the window only; the monitor gets its samples separately through takeSample().
        CurrentReading reading{3, ThermocoupleType::K, LoHi::Lo, 0, Unit::Celsius, 20, 62.0};
        Q_EMIT w.station().readingSampled(reading);
        // 45 is under the limit of 50, so this sample must leave every mark off. The 62 one second
        // later crosses it.
        w.alarms().takeSample(sample(3, 45, t0));
        QCOMPARE(pages->tabText(3), u"Channel 3"_s);
        QVERIFY(!alarmLabel->isVisible());
        QVERIFY(!w.alarmAlerts().isSounding());

        w.alarms().takeSample(sample(3, 62, t0.addSecs(1)));
        QCOMPARE(w.alarms().status(3, AlarmKind::High).state, AlarmState::ActiveUnacknowledged);
        // The exclamation mark stands for an alarm still waiting to be acknowledged; after the
        // acknowledgement below only the triangle is left.
        QCOMPARE(pages->tabText(3), u"Channel 3 \u25b2!"_s);
        QCOMPARE(pages->tabText(4), u"Channel 4"_s);
        // A tab without a colour of its own gives an invalid QColor, so a valid one means the
        // alarm has coloured it.
        QVERIFY(pages->tabBar()->tabTextColor(3).isValid());
        QVERIFY(alarmLabel->isVisible());
        // The expected words come from the same functions the program uses, so a change of wording
        // doesn't break the test.
        QVERIFY(alarmLabel->text().contains(alarmStateText(AlarmState::ActiveUnacknowledged)));
        QVERIFY(alarmLabel->text().contains(alarmKindText(AlarmKind::High)));
        QVERIFY(readTemp->palette().color(QPalette::Base) != normalBase);
        QVERIFY(w.alarmAlerts().isSounding());

        AlarmList* list = w.alarmList();
        QCOMPARE(list->objectName(), u"alarmList"_s);
        QVERIFY(list->isVisible()); // came up with the alarm
        QTableWidget* rows = list->table();
        // Counts only the alarms now active. They take the top rows of the table, with past
        // transitions under them, which is why rowCount() is larger.
        QCOMPARE(list->activeRows(), 1);
        QCOMPARE(rows->item(0, AlarmList::ChannelColumn)->text(), u"3"_s);
        QCOMPARE(rows->item(0, AlarmList::KindColumn)->text(), alarmKindText(AlarmKind::High));
        QCOMPARE(rows->item(0, AlarmList::StateColumn)->text(),
                 alarmStateText(AlarmState::ActiveUnacknowledged));
        QCOMPARE(rows->item(0, AlarmList::ValueColumn)->text(), u"62 \u2103"_s);
        QCOMPARE(rows->item(0, AlarmList::LimitColumn)->text(), u"50 \u2103"_s);
        // Below it, the transition that raised it.
        QVERIFY(rows->rowCount() >= 2);
        QCOMPARE(rows->item(1, AlarmList::StateColumn)->text(),
                 alarmStateText(AlarmState::ActiveUnacknowledged));

        rows->selectRow(0);
        // The button works on the selected row, so the selection has to come first.
        auto* acknowledge = list->findChild<QPushButton*>(u"acknowledge"_s);
        QVERIFY(acknowledge->isEnabled());
        // click() runs the connected slots before it returns, so the new state can be checked at
        // once without waiting.
        acknowledge->click();
        QCOMPARE(w.alarms().status(3, AlarmKind::High).state, AlarmState::ActiveAcknowledged);
        QCOMPARE(pages->tabText(3), u"Channel 3 \u25b2"_s);
        QCOMPARE(rows->item(0, AlarmList::StateColumn)->text(),
                 alarmStateText(AlarmState::ActiveAcknowledged));
        QVERIFY(!w.alarmAlerts().isSounding());

        // Back to normal: the marks go.
        w.alarms().takeSample(sample(3, 40, t0.addSecs(2)));
        // 40 is under the limit of 50, and the alarm was acknowledged and doesn't latch, so it
        // ends with this sample.
        QCOMPARE(pages->tabText(3), u"Channel 3"_s);
        QVERIFY(!alarmLabel->isVisible());
        QCOMPARE(readTemp->palette().color(QPalette::Base), normalBase);
        QCOMPARE(list->activeRows(), 0);
    }

    // "Acknowledge all" takes every waiting alarm; "Shelve" hides the
    // selected one for the chosen time.
    void acknowledgeAllAndShelve()
    {
        FakePrompts prompts;
        SettingsStore().setAlarms(watchedSettings());
        MainWindow w(prompts);
        AlarmList* list = w.alarmList();
        const QDateTime now = t0.addSecs(10);
        // The end of the shelving is counted from this clock, not from the sample times. Pinned to
        // t0 plus 10 s, one hour gives exactly t0 plus 3610 s.
        list->setClock([now] { return QDateTime(now); });
        // 70 is above channel 3's limit of 50, and 2 is below channel 5's low limit of 10, so both
        // alarm at once.
        w.alarms().takeSample(sample(3, 70, t0));
        w.alarms().takeSample(sample(5, 2, t0.addSecs(1)));
        QCOMPARE(list->activeRows(), 2);
        // The more severe first.
        QCOMPARE(list->table()->item(0, AlarmList::ChannelColumn)->text(), u"5"_s);

        // Row 1 is channel 3, under the more severe channel 5.
        list->table()->selectRow(1);
        // The selection stays with its alarm as the list changes.
        w.alarms().takeSample(sample(8, 40, t0.addSecs(2)));
        QCOMPARE(list->activeRows(), 3);
        // Channel 8 came in above channel 3 and pushed it from row 1 to row 2. A selection kept by
        // row number would now shelve channel 8.
        QCOMPARE(list->table()->item(2, AlarmList::ChannelColumn)->text(), u"3"_s);
        auto* shelve = list->findChild<QToolButton*>(u"shelve"_s);
        QVERIFY(shelve->isEnabled());
        const QList<QAction*> durations = shelve->menu()->actions();
        QCOMPARE(durations.size(), 3);
        durations.at(1)->trigger(); // 1 hour
        const AlarmStatus shelved = w.alarms().status(3, AlarmKind::High);
        QCOMPARE(shelved.state, AlarmState::Shelved);
        QCOMPARE(shelved.shelvedUntil, now.addSecs(3600));
        // Shelving touches the selected alarm alone; channel 5 is still waiting.
        QCOMPARE(w.alarms().status(5, AlarmKind::Low).state, AlarmState::ActiveUnacknowledged);

        list->findChild<QPushButton*>(u"acknowledgeAll"_s)->click();
        QCOMPARE(w.alarms().status(5, AlarmKind::Low).state, AlarmState::ActiveAcknowledged);
        // Nothing waits any more: 5 and 8 are acknowledged and 3 is shelved. One alarm missed by
        // the button would keep the sound going.
        QVERIFY(!w.alarmAlerts().isSounding());
    }

    // The sound chosen off: an alarm waits silently.
    void soundOff()
    {
        FakePrompts prompts;
        AlarmSettings settings = watchedSettings();
        settings.sound = false;
        SettingsStore().setAlarms(settings);
        MainWindow w(prompts);
        w.alarms().takeSample(sample(3, 70, t0));
        QCOMPARE(w.alarms().status(3, AlarmKind::High).state, AlarmState::ActiveUnacknowledged);
        QVERIFY(!w.alarmAlerts().isSounding());
        // Turning the sound on must take up an alarm that is already waiting, with no new sample
        // to start it.
        w.alarmAlerts().setSound(true);
        QVERIFY(w.alarmAlerts().isSounding());
    }

    // What a lab audits of a window's run: its start with the settings it
    // started with, each setting that changes what is recorded with its old
    // and new value, who acknowledged and shelved an alarm, a note from the
    // top panel, and the run's end.
    void auditedRun()
    {
        FakePrompts prompts;
        SettingsStore().setAlarms(watchedSettings());
        QTemporaryDir dir;
        const QString path = dir.filePath(u"audited.kelvara"_s);
        {
            // The window lives only in this block, so it is gone before the file is opened for
            // checking.
            MainWindow w(prompts);
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            // An empty string means the start went well; otherwise it holds the reason, which the
            // comparison then prints.
            QCOMPARE(w.startRecording(config), QString());
            // Recording isn't under way as soon as startRecording() returns, so the test waits for
            // it. The actions below then fall within the run.
            QTRY_VERIFY_WITH_TIMEOUT(
                w.stationSetup().recorder().status() == Recorder::Status::Recording, waitMs(10000));
            AlarmList* list = w.alarmList();
            // This name signs the acknowledgement and the shelving. The note below isn't made from
            // the list and is signed with the system's user name.
            list->setUserName(u"anna"_s);
            w.alarms().takeSample(sample(3, 70, t0));
            list->table()->selectRow(0);
            list->findChild<QPushButton*>(u"acknowledge"_s)->click();
            // No new selection is needed: the row stays selected after the acknowledgement.
            list->findChild<QToolButton*>(u"shelve"_s)->menu()->actions().at(1)->trigger();

            w.station().setInterval(std::chrono::seconds(5));
            // Changes a copy of the current settings, so the baud rate is the only part of the
            // port that differs between the old and new value.
            PortSettings port = w.station().portSettings();
            port.baudRate = 19200;
            w.station().applyPortSettings(port);
            AlarmSettings changed = watchedSettings();
            changed.config.channel(3).high = 55;
            prompts.alarmSettingsAnswer = changed;
            w.showAlarmSettings();

            prompts.noteAnswers = {u"Lid opened, sample 4 moved"_s};
            w.findChild<QPushButton*>(u"noteButton"_s)->click();
            QCOMPARE(prompts.warnings, QStringList());
            // Ends the run while the window still exists, which adds the closing run_ended entry.
            w.stationSetup().finish();
        }
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        EventCursor cursor(file);
        QVERIFY(cursor.select(0, {}, {}, EventCursor::Tables::Audit));
        std::vector<AuditEvent> events;
        // The loop stops at the end and on an error alike; a list cut short by an error shows in
        // the comparison of kinds. Only the audit table was selected, so std::get always finds an
        // AuditEvent.
        while (cursor.next() == EventCursor::Step::Row)
            events.push_back(std::get<AuditEvent>(cursor.event()));
        QStringList kinds;
        for (const AuditEvent& e : events)
            kinds << auditEventKindName(e.kind) + (e.setting.isEmpty() ? u""_s : u':' + e.setting);
        // Compares the whole list in the order of the actions above, so an extra, missing or
        // misplaced entry fails here. It also makes sure that the indexes used below exist.
        QCOMPARE(kinds, (QStringList{u"run_started"_s, u"alarm_acknowledged"_s, u"alarm_shelved"_s,
                                     u"setting_changed:interval"_s, u"setting_changed:port"_s,
                                     u"setting_changed:alarms"_s, u"note"_s, u"run_ended"_s}));
        const QJsonObject started = QJsonDocument::fromJson(events[0].newValue.toUtf8()).object();
        QVERIFY(started.contains(u"interval_ms"_s));
        QCOMPARE(started[u"port"_s].toObject()[u"baud_rate"_s].toInt(), 9600);
        // Both sides are compared as parsed objects, so spacing and the order of keys in the text
        // don't matter.
        QCOMPARE(started[u"alarms"_s].toObject(),
                 QJsonDocument::fromJson(alarmConfigToJson(watchedSettings().config)).object());
        QCOMPARE(events[1].by, u"anna"_s);
        QCOMPARE(events[1].channel, 3);
        QCOMPARE(events[1].alarm, std::optional(AlarmKind::High));
        QCOMPARE(events[2].by, u"anna"_s);
        QVERIFY(!events[2].newValue.isEmpty()); // until when
        // The old interval is taken from the run_started entry, so the test needs no default
        // written into it and the two entries must agree.
        QCOMPARE(events[3].oldValue, QString::number(started[u"interval_ms"_s].toInteger()));
        QCOMPARE(events[3].newValue, u"5000"_s);
        const auto json = [](const QString& text) {
            return QJsonDocument::fromJson(text.toUtf8()).object();
        };
        QCOMPARE(json(events[4].oldValue)[u"baud_rate"_s].toInt(), 9600);
        QCOMPARE(json(events[4].newValue)[u"baud_rate"_s].toInt(), 19200);
        QCOMPARE(json(events[5].oldValue),
                 QJsonDocument::fromJson(alarmConfigToJson(watchedSettings().config)).object());
        // The first entry of "channels" is channel 3, the lowest channel with an alarm set, so
        // this is the limit that was raised from 50 to 55.
        QCOMPARE(json(events[5].newValue)[u"channels"_s]
                     .toArray()
                     .at(0)
                     .toObject()[u"high"_s]
                     .toDouble(),
                 55.0);
        QCOMPARE(events[6].text, u"Lid opened, sample 4 moved"_s);
        QCOMPARE(events[6].by, systemUserName());
        // Needed beside the line above, which would also pass if both names were empty.
        QVERIFY(!events[6].by.isEmpty());
    }

    // Without a recording a note has nowhere to go: the window says so.
    void noteWithoutRecording()
    {
        FakePrompts prompts;
        MainWindow w(prompts);
        prompts.noteAnswers = {u"nothing recorded"_s};
        w.findChild<QPushButton*>(u"noteButton"_s)->click();
        // Exactly one warning: the note must neither vanish silently nor be reported twice.
        QCOMPARE(prompts.warnings.size(), 1);
        QVERIFY(prompts.warnings.constFirst().contains(u"nothing is being recorded"_s));
    }
};

// Supplies main() with the application object that widgets need. The include after it is required
// because a class with Q_OBJECT is defined in this .cpp and its moc output must be compiled along
// with it.
QTEST_MAIN(TestAlarmWindow)
#include "tst_alarmwindow.moc"
