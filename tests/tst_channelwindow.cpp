// The window's channel settings: the channel settings window, its files, and
// the settings applied, remembered and recorded.
#include "fakeprompts.h"
#include "recording/eventcursor.h"
#include "ui/channelsettingswindow.h"
#include "ui/mainwindow.h"
#include "ui/settingsstore.h"
#include "ui/trendchart.h"
#include "waits.h"

#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

using Window = ChannelSettingsWindow;

// Every kind of cell set on channel 3, a few on channel 8.
ChannelConfig typedConfig()
{
    // These are the settings that roundTrip() types in by hand, so the two have to be changed
    // together. Channel 3 has points in Fahrenheit and channel 8 an offset, which covers both
    // things the correction cell can hold.
    ChannelConfig config;
    ChannelSettings& three = config.channel(3);
    three.name = u"oven inlet"_s;
    three.colour = u"#d04010"_s;
    three.calibration.points = {{0, 0.25}, {100, 99.5}};
    three.calibration.unit = Unit::Fahrenheit;
    three.calibration.certificate = u"CAL-2291"_s;
    three.calibration.due = QDate(2027, 6, 30);
    ChannelSettings& eight = config.channel(8);
    eight.shown = false;
    eight.calibration.offset = -0.4;
    return config;
}

void setCell(Window& window, int channel, int column, const QString& text)
{
    // A row is a channel's index, not its number: channel 3 is row 2. The item must exist already,
    // as the pointer is used unchecked.
    window.table()->item(int(channelIndex(channel)), column)->setText(text);
}

} // namespace

class TestChannelWindow : public QObject
{
    Q_OBJECT
    const QLocale startLocale;

private Q_SLOTS:
    // Runs once, before the first test, so that both calls are in force before a window or a
    // settings object is made.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // QSettings without arguments keeps its values under the organisation's name, so the
        // clear() calls below empty the tests' own store.
        QCoreApplication::setOrganizationName(u"KelvaraTest"_s);
    }
    // QtTest calls this before each test function and each data row, so settings stored by one
    // don't reach the next.
    void init() { QSettings().clear(); }
    void cleanup()
    {
        // roundTrip() changes the default locale. Putting it back here works even when a failed
        // comparison leaves that function early, since cleanup still runs.
        QLocale::setDefault(startLocale);
        QSettings().clear();
    }

    // What is typed into the cells is what OK gives, numbers as the locale
    // writes them; a window started from those settings gives them again.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("offset");
        // Points are parted by semicolons and their two values by a colon, so the comma of the
        // Finnish row can only be a decimal comma.
        QTest::newRow("en_US") << u"en_US"_s << u"0:0.25; 100:99.5"_s << u"-0.4"_s;
        QTest::newRow("fi_FI") << u"fi_FI"_s << u"0:0,25; 100:99,5"_s << u"-0,4"_s;
    }
    void roundTrip()
    {
        QFETCH(QString, locale);
        QFETCH(QString, points);
        QFETCH(QString, offset);
        // The locale is set before the windows are made, as it decides both how a cell is read and
        // how one is written.
        QLocale::setDefault(QLocale(locale));
        FakePrompts prompts;
        Window typed(ChannelConfig{}, prompts);
        // The blanks here and the capital D in the colour below are not in typedConfig(): the
        // comparison needs the name trimmed and the colour in lower case.
        setCell(typed, 3, Window::NameColumn, u"  oven inlet "_s);
        setCell(typed, 3, Window::ColourColumn, u"#D04010"_s);
        setCell(typed, 3, Window::UnitColumn, u"F"_s);
        setCell(typed, 3, Window::CorrectionColumn, points);
        setCell(typed, 3, Window::CertificateColumn, u"CAL-2291"_s);
        // The date has the same form in both locales, unlike the numbers.
        setCell(typed, 3, Window::DueColumn, u"2027-06-30"_s);
        // Row 7 is channel 8. The shown column is a check box, so its state is set and not its
        // text.
        typed.table()->item(7, Window::ShownColumn)->setCheckState(Qt::Unchecked);
        setCell(typed, 8, Window::CorrectionColumn, offset);
        typed.accept();
        // Checked before the result, so that a cell which was refused shows its warning in the
        // test's output.
        QCOMPARE(prompts.warnings, QStringList());
        QCOMPARE(typed.result(), int(QDialog::Accepted));
        QCOMPARE(typed.config(), typedConfig());

        Window shown(typedConfig(), prompts);
        // Here the direction is reversed: the number 0.25 has to come out as the locale writes it,
        // with the separators that the cell reads.
        QCOMPARE(shown.table()->item(2, Window::CorrectionColumn)->text(), points);
        // Confirming without an edit must change nothing, so the text of each cell has to read
        // back to the value it was made from.
        shown.accept();
        QCOMPARE(shown.config(), typedConfig());
    }

    // A cell that does not read, or settings that make no sense, are named
    // in the warning; the window stays open and nothing of it is taken.
    void badCell_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning");
        // A cell that can't be read is named by its channel and its column's heading.
        QTest::newRow("correction")
            << int(Window::CorrectionColumn) << u"warm"_s
            << u"Channel 3, Offset, or points (reading:reference; ...): \u201cwarm\u201d is "
               u"neither a number nor points"_s;
        // These points read well one by one, but break a rule of the settings. The message then
        // names the channel only, and has the wording that the JSON file's check uses.
        QTest::newRow("unsorted points")
            << int(Window::CorrectionColumn) << u"100:99; 0:0.5"_s
            << u"Channel 3: the points' readings do not rise: 0 comes after 100."_s;
        QTest::newRow("due") << int(Window::DueColumn) << u"30.6.2027"_s
                             << u"Channel 3, Due (yyyy-mm-dd): \u201c30.6.2027\u201d is not a "
                                u"date"_s;
        QTest::newRow("unit") << int(Window::UnitColumn) << u"K"_s
                              << u"Channel 3, Unit: \u201cK\u201d is not C or F."_s;
        // The colour's message also comes without a column heading, unlike those for the due date
        // and the unit above.
        QTest::newRow("colour") << int(Window::ColourColumn) << u"red"_s
                                << u"Channel 3: the colour \"red\" is not of the form #rrggbb."_s;
    }
    void badCell()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, warning);
        FakePrompts prompts;
        // The window starts from settings that are not empty, so the last check can tell settings
        // kept from settings lost.
        Window window(typedConfig(), prompts);
        setCell(window, 3, column, text);
        window.accept();
        QCOMPARE(prompts.warnings.size(), 1);
        // Only the beginning is compared; the warning may go on after it.
        QVERIFY2(prompts.warnings.first().startsWith(warning),
                 qPrintable(prompts.warnings.first()));
        // Rejected is also the result of a dialog that was never closed, so this shows that
        // accept() stopped before it took the settings.
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QCOMPARE(window.config(), typedConfig());
    }

    // Export writes what the cells show; Import shows a file's settings, and
    // refuses one that holds none (or a fifo), leaving the cells as they were.
    void exportImport()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"channels.json"_s);
        FakePrompts prompts;
        Window from(typedConfig(), prompts);
        // The path the fake prompts give where the user would choose a file.
        prompts.channelFileAnswers = {file};
        from.exportFile();
        QCOMPARE(prompts.warnings, QStringList());
        QString why;
        // The exported file is read with the function of the core, not through a second window, so
        // an error made alike in export and import can't hide.
        QCOMPARE(readChannelConfigFile(file, &why), std::optional(typedConfig()));

        // This window starts empty, so the settings it gives after OK can only come from the file.
        Window into(ChannelConfig{}, prompts);
        prompts.channelFileAnswers = {file};
        into.importFile();
        // Import fills the cells; it is accept() that turns them into the window's settings.
        into.accept();
        QCOMPARE(into.config(), typedConfig());

        const QString bad = dir.filePath(u"bad.json"_s);
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Valid JSON, but the channels are a text where a list belongs.
        out.write(R"({"channels": "none"})");
        // Closing flushes the text; the import below opens the file by its path and has to find it
        // complete.
        out.close();
        Window kept(typedConfig(), prompts);
        prompts.channelFileAnswers = {bad};
        kept.importFile();
        // The warnings add up over the windows, which share one set of prompts: this is the first,
        // and the fifo's below is the second.
        QCOMPARE(prompts.warnings.size(), 1);
        QVERIFY(prompts.warnings.first().contains(bad));
        kept.accept();
        QCOMPARE(kept.config(), typedConfig());
#ifdef Q_OS_UNIX
        const QString fifo = dir.filePath(u"channels.fifo"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        Window waiting(typedConfig(), prompts);
        prompts.channelFileAnswers = {fifo};
        // Called on the test's own thread, with no writer on the fifo: the import has to refuse it
        // without waiting for one.
        waiting.importFile();
        QCOMPARE(prompts.warnings.size(), 2);
        QVERIFY2(prompts.warnings.last().contains(u"not a regular file"_s),
                 qPrintable(prompts.warnings.last()));
#endif
    }

    // "Channels..." opens the window; what it confirms applies at once, is
    // recorded with its old and new value, and loads at the next start.
    void appliedRecordedRemembered()
    {
        FakePrompts prompts;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"named.kelvara"_s);
        {
            // The window lives in a block of its own, so it is gone before the next one loads the
            // settings and the recording is opened for reading.
            MainWindow w(prompts);
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            QCOMPARE(w.startRecording(config), QString());
            // The recorder reaches this state some time after startRecording() has returned.
            // Waiting for it makes sure that the change of settings falls within the recording.
            QTRY_VERIFY_WITH_TIMEOUT(
                w.stationSetup().recorder().status() == Recorder::Status::Recording, waitMs(10000));
            // The fake hands this over in place of a confirmed dialog; the click then takes the
            // same path as the user's.
            prompts.channelSettingsAnswer = typedConfig();
            w.findChild<QPushButton*>(u"channelsButton"_s)->click();
            QCOMPARE(prompts.channelSettingsShown, 1);
            QCOMPARE(w.station().channelConfig(), typedConfig());
            w.stationSetup().finish();
        }
        MainWindow again(prompts);
        // Nothing was passed to the second window, so these settings come from what the first one
        // stored.
        QCOMPARE(again.station().channelConfig(), typedConfig());
        QCOMPARE(prompts.warnings, QStringList());

        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        EventCursor cursor(file);
        // Only the audit table is selected, which is what allows the loop to take each event as an
        // AuditEvent; std::get throws on another type.
        QVERIFY(cursor.select(0, {}, {}, EventCursor::Tables::Audit));
        std::vector<AuditEvent> changes;
        while (cursor.next() == EventCursor::Step::Row) {
            // A reference to the cursor's own event, so the ones to keep are copied before the
            // next step.
            const auto& e = std::get<AuditEvent>(cursor.event());
            if (e.kind == AuditEvent::Kind::SettingChanged)
                changes.push_back(e);
        }
        // One confirmation makes one entry, even though the change touches two channels.
        QCOMPARE(changes.size(), std::size_t(1));
        QCOMPARE(changes[0].setting, u"channels"_s);
        QString why;
        // The old and new values are JSON texts. They are parsed and not compared as text, so the
        // layout of the JSON may change.
        QCOMPARE(channelConfigFromJson(changes[0].oldValue.toUtf8(), &why),
                 std::optional(ChannelConfig{}));
        QCOMPARE(channelConfigFromJson(changes[0].newValue.toUtf8(), &why),
                 std::optional(typedConfig()));
    }

    // The name beside the window's own texts: the channel's tab keeps its
    // title and tells the name in its tip, the readout's caption names the
    // channel read out (not a hidden one), and a certificate past its due
    // date is said in the status.
    void namesShown()
    {
        FakePrompts prompts;
        ChannelConfig config = typedConfig();
        // A date long past, so the result doesn't depend on the day the test runs.
        config.channel(3).calibration.due = QDate(2020, 6, 30);
        // typedConfig() hides channel 8. It gets a name here so that the empty caption at the end
        // comes from hiding it and not from a missing name.
        config.channel(8).name = u"door"_s;
        // Stored before the window is made, because the window loads the settings when it starts.
        SettingsStore().setChannels(config);
        MainWindow w(prompts);
        QCOMPARE(prompts.warnings, QStringList());
        auto* pages = w.findChild<QTabWidget*>(u"PageControl1"_s);
        QCOMPARE(pages->tabText(3), u"Channel 3"_s);
        // The tip has the name on its first line and the overdue calibration on its second;
        // channel 4 has neither, so its tip is empty.
        QCOMPARE(pages->tabToolTip(3), u"oven inlet\nCalibration past its due date 2020-06-30"_s);
        QCOMPARE(pages->tabToolTip(4), QString());
        QVERIFY2(w.findChild<QLabel*>(u"recordingStatus"_s)
                     ->text()
                     .endsWith(u"\nCalibration past due: channel 3"_s),
                 qPrintable(w.findChild<QLabel*>(u"recordingStatus"_s)->text()));

        auto* caption = w.findChild<QLabel*>(u"readoutName"_s);
        CurrentReading reading;
        reading.channel = 3;
        reading.unit = Unit::Celsius;
        reading.temperature = 20.0;
        // The station's signal is emitted by hand, so no device is needed. The caption is compared
        // right after it, without a turn of the event loop.
        Q_EMIT w.station().readingSampled(reading);
        QCOMPARE(caption->text(), u"oven inlet"_s);
        reading.channel = 8; // hidden
        Q_EMIT w.station().readingSampled(reading);
        // The caption must be emptied and not merely left alone, or the name of channel 3 would
        // stand beside a reading of channel 8.
        QCOMPARE(caption->text(), QString());
    }

    // The live charts draw a channel in the lab's colour, the others in
    // their own; a colour taken away gives the chart's own back.
    void coloursShown()
    {
        FakePrompts prompts;
        MainWindow w(prompts);
        auto* chart = w.findChild<TrendChart*>(u"ChartC3"_s);
        QVERIFY(chart);
        // The pointer is kept over both changes of settings: the series must be recoloured, not
        // replaced.
        QLineSeries* small = chart->series();
        // Taken before the settings are applied, to have the chart's own colour for the last
        // comparison.
        const QColor own = small->color();
        QVERIFY(w.applyChannelSettings(typedConfig()));
        QCOMPARE(small->color(), QColor(0xd0, 0x40, 0x10));
        QCOMPARE(w.findChild<TrendChart*>(u"ChartBigC3"_s)->series()->color(),
                 QColor(0xd0, 0x40, 0x10));
        // Channel 4 has no colour set and must not take over that of channel 3.
        QVERIFY(w.findChild<TrendChart*>(u"ChartC4"_s)->series()->color() !=
                QColor(0xd0, 0x40, 0x10));
        QVERIFY(w.applyChannelSettings(ChannelConfig{}));
        QCOMPARE(small->color(), own);
    }
};

// The windows are widgets, which need a full QApplication.
QTEST_MAIN(TestChannelWindow)
#include "tst_channelwindow.moc"
