/*
 * Edits the channels' names, colours, units and calibration in a table, one row per channel, and
 * turns the cells back into a ChannelConfig. showConfig() fills the cells for the constructor and
 * importFile(); readConfig() parses them for accept() and exportFile(). m_config holds the
 * starting configuration until accept() replaces it, so an import changes nothing but the cells.
 * The constructor has to create the items before the first showConfig(), as neither direction
 * checks for a missing one.
 */
#include "ui/channelsettingswindow.h"

#include "ui/alarmsettingsdialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Used for the header and for the messages of readConfig(), so both name a column alike.
QString columnTitle(int column)
{
    switch (column) {
    case ChannelSettingsWindow::NameColumn:
        return ChannelSettingsWindow::tr("Name");
    case ChannelSettingsWindow::ColourColumn:
        return ChannelSettingsWindow::tr("Colour");
    case ChannelSettingsWindow::ShownColumn:
        return ChannelSettingsWindow::tr("Shown");
    case ChannelSettingsWindow::UnitColumn:
        return ChannelSettingsWindow::tr("Unit");
    case ChannelSettingsWindow::CorrectionColumn:
        return ChannelSettingsWindow::tr("Offset, or points (reading:reference; ...)");
    case ChannelSettingsWindow::CertificateColumn:
        return ChannelSettingsWindow::tr("Certificate");
    case ChannelSettingsWindow::DueColumn:
        return ChannelSettingsWindow::tr("Due (yyyy-mm-dd)");
    default:
        return {};
    }
}

// No group separators, because parseUserDecimal() refuses them when the cell is read again.
QLocale userLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString numberText(double value)
{
    return userLocale().toString(value, 'g', QLocale::FloatingPointShortest);
}

// "-0.4" for an offset, "0:0.2; 100:99.6" for points, empty for none.
QString correctionText(const Calibration& c)
{
    // An offset takes precedence: if one is set, the points are not shown.
    if (c.offset)
        return numberText(*c.offset);
    QStringList points;
    // The numbers use the user's decimal separator. Even a comma stays apart from the ":" and ";"
    // around it, as in "0:0,2; 100:99,6".
    for (const CalibrationPoint& p : c.points)
        points << numberText(p.reading) + u':' + numberText(p.reference);
    return points.join(u"; "_s);
}

// Reads the correction cell into `c`; false when it does not read.
bool readCorrection(const QString& text, Calibration& c)
{
    // Expects a Calibration with neither offset nor points, as readConfig() passes it; an empty
    // cell leaves it so. After a failure `c` may already hold the points read before the bad one,
    // so the caller has to drop it.
    const QLocale locale = userLocale();
    if (text.isEmpty())
        return true;
    // The colon decides the form: "-0.4" is an offset, "0:0.2" a single point.
    if (!text.contains(u':')) {
        c.offset = parseUserDecimal(text, locale);
        return c.offset.has_value();
    }
    // Skipping empty parts allows a closing semicolon: "0:0.2;" is one point.
    const QStringList points = text.split(u';', Qt::SkipEmptyParts);
    for (const QString& point : points) {
        const QStringList pair = point.split(u':');
        // Refuses a part without a colon as well as one with two, such as "1:2:3".
        if (pair.size() != 2)
            return false;
        // parseUserDecimal() trims its text, so the space after a semicolon does no harm.
        const auto reading = parseUserDecimal(pair[0], locale);
        const auto reference = parseUserDecimal(pair[1], locale);
        if (!reading || !reference)
            return false;
        c.points.push_back({*reading, *reference});
    }
    return !c.points.empty();
}

} // namespace

// Gives each cell an item, the unit and the colour included, which are typed as text.
ChannelSettingsWindow::ChannelSettingsWindow(const ChannelConfig& current, Prompts& prompts,
                                             QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_config(current),
      m_table(new QTableWidget(ChannelCount, ColumnCount))
{
    setWindowTitle(tr("Channels \u2014 Kelvara"));
    m_table->setObjectName(u"channelTable"_s);
    for (int column = 0; column < ColumnCount; ++column)
        m_table->setHorizontalHeaderItem(column, new QTableWidgetItem(columnTitle(column)));
    for (int n = 1; n <= ChannelCount; ++n) {
        m_table->setVerticalHeaderItem(n - 1, new QTableWidgetItem(tr("Channel %1").arg(n)));
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem;
            // Leaves out ItemIsEditable so that the cell can be ticked but not typed in. The check
            // box itself appears once showConfig() sets a state.
            if (column == ShownColumn)
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            m_table->setItem(n - 1, column, item);
        }
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // ActionRole keeps the window open after a click, as it triggers neither accepted nor
    // rejected.
    auto* exportButton = buttons->addButton(tr("&Export\u2026"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(u"exportChannels"_s);
    auto* importButton = buttons->addButton(tr("&Import\u2026"), QDialogButtonBox::ActionRole);
    importButton->setObjectName(u"importChannels"_s);
    // Leaves Enter to the default button instead of starting an export or import.
    for (QPushButton* button : {exportButton, importButton})
        button->setAutoDefault(false);
    connect(exportButton, &QPushButton::clicked, this, &ChannelSettingsWindow::exportFile);
    connect(importButton, &QPushButton::clicked, this, &ChannelSettingsWindow::importFile);
    connect(buttons, &QDialogButtonBox::accepted, this, &ChannelSettingsWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);

    // Has to come before the columns are fitted, as their widths are taken from the texts.
    showConfig(current);
    m_table->resizeColumnsToContents();
    // Adds up the row titles, the frame and the fitted columns, so that the window opens wide
    // enough for the whole table.
    int width = m_table->verticalHeader()->sizeHint().width() + 2 * m_table->frameWidth();
    for (int column = 0; column < ColumnCount; ++column)
        width += m_table->horizontalHeader()->sectionSize(column);
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              ChannelCount * m_table->verticalHeader()->defaultSectionSize() +
                              2 * m_table->frameWidth());
    resize(width + layout->contentsMargins().left() + layout->contentsMargins().right() + 24,
           sizeHint().height());
}

void ChannelSettingsWindow::showConfig(const ChannelConfig& config)
{
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelSettings& s = config.channel(n);
        const int row = n - 1;
        m_table->item(row, NameColumn)->setText(s.name);
        m_table->item(row, ColourColumn)->setText(s.colour);
        m_table->item(row, ShownColumn)->setCheckState(s.shown ? Qt::Checked : Qt::Unchecked);
        // Written as the bare letter, one of the forms readConfig() accepts.
        m_table->item(row, UnitColumn)
            ->setText(s.calibration.unit == Unit::Fahrenheit ? u"F"_s : u"C"_s);
        m_table->item(row, CorrectionColumn)->setText(correctionText(s.calibration));
        m_table->item(row, CertificateColumn)->setText(s.calibration.certificate);
        // An invalid date gives an empty text, so a channel without a due date shows an empty
        // cell.
        m_table->item(row, DueColumn)->setText(s.calibration.due.toString(Qt::ISODate));
    }
}

// Builds the result from a default ChannelConfig and stops at the first cell that does not read,
// so a caller gets either a complete configuration or none. Names and colours are taken over here
// as text; what is wrong with them can come up only in the check of the whole configuration at the
// end.
std::optional<ChannelConfig> ChannelSettingsWindow::readConfig(QString* problem)
{
    ChannelConfig config;
    for (int n = 1; n <= ChannelCount; ++n) {
        ChannelSettings& s = config.channel(n);
        const int row = n - 1;
        const auto text = [&](int column) { return m_table->item(row, column)->text().trimmed(); };
        const auto refuse = [&](int column, const QString& why) {
            *problem = tr("Channel %1, %2: \u201c%3\u201d %4")
                           .arg(n)
                           .arg(columnTitle(column), text(column), why);
            // Moves to the refused cell; the std::nullopt returned next becomes the result of
            // readConfig().
            m_table->setCurrentCell(row, column);
            m_table->setFocus();
            return std::nullopt;
        };
        s.name = text(NameColumn);
        // Lower case, so "#FF0000" and "#ff0000" give the same configuration.
        s.colour = text(ColourColumn).toLower();
        s.shown = m_table->item(row, ShownColumn)->checkState() == Qt::Checked;
        Calibration& c = s.calibration;
        // Upper case lets "f" and "c" pass too. An empty cell is no error and leaves the default
        // unit.
        const QString unit = text(UnitColumn).toUpper();
        if (unit == u"F"_s || unit == u"\u2109"_s)
            c.unit = Unit::Fahrenheit;
        else if (!unit.isEmpty() && unit != u"C"_s && unit != u"\u2103"_s)
            return refuse(UnitColumn, tr("is not C or F."));
        if (!readCorrection(text(CorrectionColumn), c))
            return refuse(
                CorrectionColumn,
                tr("is neither a number nor points such as \u201c0:0.2; 100:99.6\u201d."));
        c.certificate = text(CertificateColumn);
        if (!text(DueColumn).isEmpty()) {
            // The length test admits just the full ten-character form: "2027-6-30", or a date with
            // a time after it, becomes an invalid date and is refused below.
            c.due = text(DueColumn).size() == 10 ? QDate::fromString(text(DueColumn), Qt::ISODate)
                                                 : QDate();
            if (!c.due.isValid())
                return refuse(DueColumn, tr("is not a date such as 2027-06-30."));
        }
    }
    *problem = channelConfigProblem(config);
    // Set from the check of the whole configuration; empty when it holds. No cell is selected for
    // a problem found here.
    if (!problem->isEmpty())
        return std::nullopt;
    return config;
}

// Leaves the window open after a warning, since QDialog::accept() is not reached. m_config is set
// before that call, while the window is still open.
void ChannelSettingsWindow::accept()
{
    QString problem;
    const auto config = readConfig(&problem);
    if (!config) {
        m_prompts.warning(this, problem);
        return;
    }
    m_config = *config;
    QDialog::accept();
}

// Exports the cells as they stand, without applying them. They have to read first, so an existing
// file is not truncated for a configuration that is refused.
void ChannelSettingsWindow::exportFile()
{
    QString problem;
    const auto config = readConfig(&problem);
    if (!config) {
        m_prompts.warning(this, problem);
        return;
    }
    const QString name = m_prompts.channelFileName(this, true);
    if (name.isEmpty())
        return;
    QFile file(name);
    const QByteArray json = channelConfigToJson(*config);
    // Opens, writes and flushes in that order and stops at the first failure. The flush brings out
    // errors that buffering would otherwise hide until the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size() ||
        !file.flush())
        m_prompts.warning(this, tr("Cannot write %1: %2").arg(name, file.errorString()));
}

// Replaces the cells only after the whole file has been read. The result still has to pass
// readConfig() when OK is clicked.
void ChannelSettingsWindow::importFile()
{
    const QString name = m_prompts.channelFileName(this, false);
    if (name.isEmpty())
        return;
    // The same reading as the logger's --channels: a regular file of at most
    // MaxChannelFileBytes (a fifo or a device would never end).
    QString error;
    const auto config = readChannelConfigFile(name, &error);
    if (!config) {
        m_prompts.warning(this, tr("%1 holds no channel settings: %2").arg(name, error));
        return;
    }
    showConfig(*config);
}

} // namespace kelvara
