/*
 * Edits an alarm configuration as text, check boxes and spin boxes, and turns them back into a
 * configuration. Data goes in through showConfig(), called by the constructor and by importFile(),
 * and comes out through readConfig(), called by accept() and exportFile(). The widgets hold the
 * working copy: m_settings keeps the starting values until accept() replaces them, so import,
 * export and Cancel leave it alone. The constructor has to create the cells and set the spin box
 * ranges before showConfig() runs, since that fills them without checking. Channels count from 1
 * and table rows from 0.
 */
#include "ui/alarmsettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// The order of the entries in the severity box. Each entry carries its enum value as data, so
// reordering them here does not change what is read back.
constexpr AlarmSeverity Severities[] = {AlarmSeverity::Low, AlarmSeverity::Medium,
                                        AlarmSeverity::High, AlarmSeverity::Critical};

// The columns whose cells hold a check state instead of text. showConfig() and readConfig() name
// these columns themselves, so another check column has to be added there too.
bool isCheckColumn(int column)
{
    return column == AlarmSettingsDialog::SensorFaultColumn ||
           column == AlarmSettingsDialog::LatchingColumn ||
           column == AlarmSettingsDialog::ActionColumn;
}

// Serves both the table header and the messages of readConfig(), so a refusal names the column as
// the user sees it. A column without a case here gets an empty title in both.
QString columnTitle(int column)
{
    switch (column) {
    case AlarmSettingsDialog::HighHighColumn:
        return AlarmSettingsDialog::tr("High-high");
    case AlarmSettingsDialog::HighColumn:
        return AlarmSettingsDialog::tr("High");
    case AlarmSettingsDialog::LowColumn:
        return AlarmSettingsDialog::tr("Low");
    case AlarmSettingsDialog::LowLowColumn:
        return AlarmSettingsDialog::tr("Low-low");
    case AlarmSettingsDialog::RateColumn:
        return AlarmSettingsDialog::tr("Rate (\u00b0/min)");
    case AlarmSettingsDialog::SensorFaultColumn:
        return AlarmSettingsDialog::tr("Sensor fault");
    case AlarmSettingsDialog::StaleColumn:
        return AlarmSettingsDialog::tr("Stale (s)");
    case AlarmSettingsDialog::DeadbandColumn:
        return AlarmSettingsDialog::tr("Deadband");
    case AlarmSettingsDialog::OnDelayColumn:
        return AlarmSettingsDialog::tr("On-delay (s)");
    case AlarmSettingsDialog::OffDelayColumn:
        return AlarmSettingsDialog::tr("Off-delay (s)");
    case AlarmSettingsDialog::LatchingColumn:
        return AlarmSettingsDialog::tr("Latching");
    case AlarmSettingsDialog::SeverityColumn:
        return AlarmSettingsDialog::tr("Severity");
    case AlarmSettingsDialog::ActionColumn:
        return AlarmSettingsDialog::tr("Action");
    default:
        return {};
    }
}

// Leaves out group separators because parseUserDecimal() refuses them: 1234.5 has to show as
// "1234.5", not "1,234.5", to be read again.
QLocale userLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// Writes the fewest digits that still identify the double, so 0.1 shows as "0.1". No value gives
// an empty cell, which readConfig() takes as unset.
QString numberText(const std::optional<double>& value)
{
    return value ? userLocale().toString(*value, 'g', QLocale::FloatingPointShortest) : QString();
}

// Zero gives an empty cell, and readConfig() leaves the delay of an empty cell at its default.
QString secondsText(std::chrono::seconds s)
{
    return s.count() ? QLocale::c().toString(qint64(s.count())) : QString();
}

// Whole seconds, not negative; nothing for anything else.
std::optional<std::chrono::seconds> parseSeconds(const QString& text)
{
    // At most nine digits are taken, so the largest value, 999999999, fits a 32-bit int and
    // toInt() below cannot overflow.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 9)
        return std::nullopt;
    // Plain ASCII digits alone pass, which rules out signs, decimals and inner spaces: "-5" and
    // "1.5" give nothing, "007" gives 7.
    for (const QChar c : t)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return std::chrono::seconds(t.toInt());
}

} // namespace

// Rewrites the text in the plain "-12.5" form and lets std::from_chars read it, which ignores the
// locale. With a decimal comma "-12,5" gives -12.5 and "1,234" gives 1.234; with a decimal point
// "1,234" is refused, as the comma stays in the text. The channel settings window reads its
// corrections with this too.
std::optional<double> parseUserDecimal(const QString& text, const QLocale& locale)
{
    QString t = text.trimmed();
    t.replace(locale.decimalPoint(), u"."_s);
    t.replace(locale.negativeSign(), u"-"_s);
    t.replace(u'\u2212', u'-'); // the minus sign some locales write
    // std::from_chars accepts a leading minus but no plus.
    if (t.startsWith(u'+'))
        t.remove(0, 1);
    // Runs after the replacements, when the locale's own signs have become ASCII. It also keeps
    // out "inf" and "nan", which std::from_chars would accept.
    for (const QChar c : t)
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-'))
            return std::nullopt; // no exponents, no group separators
    const std::string s = t.toStdString();
    double value = 0;
    // std::from_chars stops at the first character it cannot use, so the end is compared below:
    // "1.2.3" stops after "1.2" and is refused. A number too large for a double comes back as an
    // error.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The widgets are created without a parent; the layouts they are added to give them one, and with
// it an owner.
AlarmSettingsDialog::AlarmSettingsDialog(const AlarmSettings& current, Prompts& prompts,
                                         QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_settings(current),
      m_table(new QTableWidget(ChannelCount, ColumnCount)), m_program(new QLineEdit),
      m_arguments(new QPlainTextEdit), m_timeout(new QSpinBox), m_minInterval(new QSpinBox),
      m_sound(new QCheckBox(tr("&Beep until an alarm is acknowledged")))
{
    setObjectName(u"alarmSettingsDialog"_s);
    setWindowTitle(tr("Alarms"));

    m_table->setObjectName(u"alarmTable"_s);
    QStringList titles;
    // Titles on two lines where they can break, to keep the columns narrow.
    for (int column = 0; column < ColumnCount; ++column)
        titles << columnTitle(column).replace(u" ("_s, u"\n("_s).replace(u' ', u'\n');
    m_table->setHorizontalHeaderLabels(titles);
    QStringList channels;
    for (int n = 1; n <= ChannelCount; ++n)
        channels << tr("Channel %1").arg(n);
    m_table->setVerticalHeaderLabels(channels);
    // The columns follow their contents from here on, so the user cannot drag them to another
    // width.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Room for a number even where the title is short.
    m_table->horizontalHeader()->setMinimumSectionSize(
        m_table->fontMetrics().horizontalAdvance(u"-000.00"_s) + 12);
    m_table->setToolTip(tr("Limits in the unit the channel shows; an empty cell sets nothing."));
    for (int row = 0; row < ChannelCount; ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            // A severity cell holds a combo box and no item: item() returns null for this column,
            // so it has to be reached through cellWidget().
            if (column == SeverityColumn) {
                auto* box = new QComboBox;
                for (const AlarmSeverity severity : Severities)
                    box->addItem(alarmSeverityText(severity), int(severity));
                m_table->setCellWidget(row, column, box);
                continue;
            }
            auto* item = new QTableWidgetItem;
            if (isCheckColumn(column)) {
                // Without ItemIsEditable no text can be typed beside the check box.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                // An item shows a check box only once it has a check state, so it is set even
                // though showConfig() sets it again.
                item->setCheckState(Qt::Unchecked);
            } else {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            m_table->setItem(row, column, item);
        }
    }

    auto* action = new QGroupBox(tr("Action on an alarm of a channel with \u201cAction\u201d"));
    action->setObjectName(u"alarmAction"_s);
    auto* form = new QFormLayout(action);
    m_program->setObjectName(u"actionProgram"_s);
    m_program->setPlaceholderText(tr("none"));
    form->addRow(tr("&Program:"), m_program);
    m_arguments->setObjectName(u"actionArguments"_s);
    m_arguments->setPlaceholderText(tr("one argument a line"));
    // Tab moves on to the next field instead of putting a tab character into an argument.
    m_arguments->setTabChangesFocus(true);
    m_arguments->setFixedHeight(m_arguments->fontMetrics().lineSpacing() * 4 + 12);
    form->addRow(tr("A&rguments:"), m_arguments);
    m_timeout->setObjectName(u"actionTimeout"_s);
    // The ranges have to be set before showConfig() fills the boxes: a spin box clamps what it is
    // given, and its default maximum of 99 would cut a timeout of 300 s down to 99.
    m_timeout->setRange(1, 3600);
    m_timeout->setSuffix(tr(" s"));
    form->addRow(tr("&Killed after:"), m_timeout);
    m_minInterval->setObjectName(u"actionMinInterval"_s);
    m_minInterval->setRange(0, 86400);
    m_minInterval->setSuffix(tr(" s"));
    form->addRow(tr("Run at &most once in:"), m_minInterval);

    m_sound->setObjectName(u"alarmSound"_s);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Buttons with ActionRole emit neither accepted nor rejected, so Export and Import leave the
    // dialog open.
    auto* exportButton = buttons->addButton(tr("&Export\u2026"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(u"exportAlarms"_s);
    auto* importButton = buttons->addButton(tr("&Import\u2026"), QDialogButtonBox::ActionRole);
    importButton->setObjectName(u"importAlarms"_s);
    // Push buttons in a dialog are auto-default unless told otherwise; with that off, Enter is
    // left to the default button and does not open a file prompt.
    for (QPushButton* button : {exportButton, importButton})
        button->setAutoDefault(false);
    connect(exportButton, &QPushButton::clicked, this, &AlarmSettingsDialog::exportFile);
    connect(importButton, &QPushButton::clicked, this, &AlarmSettingsDialog::importFile);
    // Goes to the override, which may refuse and keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(action);
    layout->addWidget(m_sound);
    layout->addWidget(buttons);

    // Filled before anything is measured, as the column widths below depend on the texts in the
    // cells.
    showConfig(current.config);
    // The sound is not part of AlarmConfig, so showConfig() does not touch it and an import leaves
    // the box as it is.
    m_sound->setChecked(current.sound);
    // Wide enough to show every column.
    m_table->resizeColumnsToContents();
    // The width the table needs without scrolling: the row titles, the frame on both sides, then
    // each column.
    int width = m_table->verticalHeader()->sizeHint().width() + 2 * m_table->frameWidth();
    for (int column = 0; column < ColumnCount; ++column)
        width += m_table->horizontalHeader()->sectionSizeHint(column);
    // And tall enough for every channel.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              ChannelCount * m_table->verticalHeader()->defaultSectionSize() +
                              2 * m_table->frameWidth());
    resize(width + layout->contentsMargins().left() + layout->contentsMargins().right() + 24,
           sizeHint().height());
}

// The reverse of readConfig(). It writes to each cell, with an empty text for an unset value, so
// nothing of the earlier contents remains after an import.
void AlarmSettingsDialog::showConfig(const AlarmConfig& config)
{
    const auto setText = [this](int row, int column, const QString& text) {
        m_table->item(row, column)->setText(text);
    };
    const auto setChecked = [this](int row, int column, bool on) {
        m_table->item(row, column)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelAlarms& c = config.channel(n);
        const int row = n - 1; // the table lists channel 1 first
        setText(row, HighHighColumn, numberText(c.highHigh));
        setText(row, HighColumn, numberText(c.high));
        setText(row, LowColumn, numberText(c.low));
        setText(row, LowLowColumn, numberText(c.lowLow));
        setText(row, RateColumn, numberText(c.ratePerMinute));
        setChecked(row, SensorFaultColumn, c.sensorFault);
        // Not secondsText(), because here zero and unset differ: a set value of 0 shows as "0",
        // and an empty cell means there is none.
        setText(row, StaleColumn,
                c.staleAfter ? QLocale::c().toString(qint64(c.staleAfter->count())) : QString());
        // The deadband is a plain number without an unset state, so 0 shows as an empty cell and
        // readConfig() turns that back into 0.
        setText(row, DeadbandColumn, c.deadband != 0 ? numberText(c.deadband) : QString());
        setText(row, OnDelayColumn, secondsText(c.onDelay));
        setText(row, OffDelayColumn, secondsText(c.offDelay));
        setChecked(row, LatchingColumn, c.latching);
        auto* severity = static_cast<QComboBox*>(m_table->cellWidget(row, SeverityColumn));
        // Looks the entry up by enum value, not by position or translated text.
        severity->setCurrentIndex(severity->findData(int(c.severity)));
        setChecked(row, ActionColumn, c.runAction);
    }
    m_program->setText(config.action.program);
    // One argument a line, the form readConfig() splits again.
    m_arguments->setPlainText(config.action.arguments.join(u'\n'));
    m_timeout->setValue(int(config.action.timeout.count()));
    m_minInterval->setValue(int(config.action.minInterval.count()));
}

// Starts from a default AlarmConfig, so an empty cell leaves its field at the default. It goes row
// by row and stops at the first cell that does not read; the configuration as a whole is checked
// last. It is not const because a refusal moves the current cell and the focus.
std::optional<AlarmConfig> AlarmSettingsDialog::readConfig(QString* problem)
{
    const QLocale locale = userLocale();
    AlarmConfig config;
    for (int n = 1; n <= ChannelCount; ++n) {
        ChannelAlarms& c = config.channel(n);
        const int row = n - 1; // the table lists channel 1 first
        // Says what is wrong with the cell and shows it.
        const auto refuse = [&](int column, const QString& why) {
            *problem =
                tr("Channel %1, %2: \u201c%3\u201d %4")
                    .arg(n)
                    .arg(columnTitle(column), m_table->item(row, column)->text().trimmed(), why);
            // Takes the user to the refused cell. The lambda then returns std::nullopt, so "return
            // refuse(...)" sets the message, moves the focus and leaves readConfig() in one step.
            m_table->setCurrentCell(row, column);
            m_table->setFocus();
            return std::nullopt;
        };
        const auto text = [&](int column) { return m_table->item(row, column)->text().trimmed(); };
        const auto checked = [&](int column) {
            return m_table->item(row, column)->checkState() == Qt::Checked;
        };
        // The deadband goes through a local optional so that it can share the loop below with the
        // limits, whose fields are optional themselves.
        std::optional<double> deadband;
        using DecimalCell = std::pair<int, std::optional<double>*>;
        // Pairs each column with the field it fills. The order decides which of several bad cells
        // in a row is reported first.
        for (const auto& [column, field] :
             {DecimalCell{HighHighColumn, &c.highHigh}, DecimalCell{HighColumn, &c.high},
              DecimalCell{LowColumn, &c.low}, DecimalCell{LowLowColumn, &c.lowLow},
              DecimalCell{RateColumn, &c.ratePerMinute}, DecimalCell{DeadbandColumn, &deadband}}) {
            if (text(column).isEmpty())
                continue;
            *field = parseUserDecimal(text(column), locale);
            // Empty cells were skipped above, so a missing value here means that the text did not
            // read.
            if (!*field)
                return refuse(column, tr("is not a number."));
        }
        c.deadband = deadband.value_or(0);
        c.sensorFault = checked(SensorFaultColumn);
        // Tested for emptiness first because parseSeconds() gives nothing both for an empty cell,
        // which is allowed, and for a bad one.
        if (!text(StaleColumn).isEmpty()) {
            c.staleAfter = parseSeconds(text(StaleColumn));
            if (!c.staleAfter)
                return refuse(StaleColumn, tr("is not a whole number of seconds."));
        }
        using SecondsCell = std::pair<int, std::chrono::seconds*>;
        for (const auto& [column, field] :
             {SecondsCell{OnDelayColumn, &c.onDelay}, SecondsCell{OffDelayColumn, &c.offDelay}}) {
            if (text(column).isEmpty())
                continue;
            // Read into a local because the delays are plain seconds and could not show that the
            // text was bad.
            const auto seconds = parseSeconds(text(column));
            if (!seconds)
                return refuse(column, tr("is not a whole number of seconds."));
            *field = *seconds;
        }
        c.latching = checked(LatchingColumn);
        const auto* severity = static_cast<QComboBox*>(m_table->cellWidget(row, SeverityColumn));
        // The data is the enum value that the constructor stored with each entry.
        c.severity = static_cast<AlarmSeverity>(severity->currentData().toInt());
        c.runAction = checked(ActionColumn);
    }
    config.action.program = m_program->text().trimmed();
    const QStringList lines = m_arguments->toPlainText().split(u'\n');
    // Empty lines are dropped, so an empty argument cannot be given. The other lines stay
    // untrimmed and whole: "-s", an empty line and "hello world" give the two arguments "-s" and
    // "hello world".
    for (const QString& line : lines)
        if (!line.isEmpty())
            config.action.arguments << line;
    config.action.timeout = std::chrono::seconds(m_timeout->value());
    config.action.minInterval = std::chrono::seconds(m_minInterval->value());
    *problem = alarmConfigProblem(config);
    // An empty text means that the alarms fit together. A problem found here is about the
    // configuration, not one cell's text, so no cell is selected for it.
    if (!problem->isEmpty())
        return std::nullopt;
    return config;
}

// Returning without calling QDialog::accept() is what keeps the dialog open when a cell is
// refused. m_settings is replaced before the base call, so whoever reacts to the accepted signal
// already finds the new settings.
void AlarmSettingsDialog::accept()
{
    QString problem;
    const auto config = readConfig(&problem);
    if (!config) {
        m_prompts.warning(this, problem);
        return;
    }
    m_settings = {*config, m_sound->isChecked()};
    QDialog::accept();
}

// Checks the cells before asking for a name, so a bad cell cannot cost the user an existing file.
// It writes what the cells show, confirmed or not, but not the sound.
void AlarmSettingsDialog::exportFile()
{
    QString problem;
    const auto config = readConfig(&problem);
    if (!config) {
        m_prompts.warning(this, problem);
        return;
    }
    const QString name = m_prompts.alarmFileName(this, true);
    // No name means there is nothing to write to, and the dialog stays as it was.
    if (name.isEmpty())
        return;
    QFile file(name);
    const QByteArray json = alarmConfigToJson(*config);
    // QFile buffers its writes, so a full disk may show only at flush(); without it the failure
    // would go unreported. Opening with Truncate discards what the file held.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size() ||
        !file.flush())
        m_prompts.warning(this, tr("Cannot write %1: %2").arg(name, file.errorString()));
}

// The file is read completely before a cell changes, so one that does not read leaves the table as
// it was.
void AlarmSettingsDialog::importFile()
{
    const QString name = m_prompts.alarmFileName(this, false);
    if (name.isEmpty())
        return;
    // The same reading as the logger's --alarms: a regular file of at most
    // MaxAlarmFileBytes (a fifo or a device would never end).
    QString error;
    const auto config = readAlarmConfigFile(name, &error);
    if (!config) {
        m_prompts.warning(this, tr("%1 holds no alarm settings: %2").arg(name, error));
        return;
    }
    showConfig(*config);
}

} // namespace kelvara
