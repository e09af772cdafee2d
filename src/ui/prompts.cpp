/*
 * Shows each prompt as a modal Qt box or dialog and returns once the user has answered. No method
 * keeps state: the settings prompts build their dialog on the stack from the current values, run
 * it, and read the widgets back only when it was accepted, so a cancelled dialog yields nothing.
 * The alarm and channel dialogs are given this object, so they can raise prompts of their own
 * through the same interface.
 */
#include "ui/prompts.h"

#include "ui/alarmsettingsdialog.h"
#include "ui/channelsettingswindow.h"
#include "ui/portsetupdialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace kelvara {

void DialogPrompts::warning(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, tr("Warning!"), text, QMessageBox::Ok);
}

void DialogPrompts::errorReport(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

// The dialog is filled before exec(), and the button's lambda may hold references because both the
// dialog and showAlarms outlive the modal loop.
std::optional<SetupChoice> DialogPrompts::portSetup(QWidget* parent, const SetupChoice& current,
                                                    const std::function<void(QWidget*)>& showAlarms)
{
    PortSetupDialog dialog(current.port, current.publish, parent);
    dialog.setHttpFields(current.http, current.serving);
    dialog.setSamplingMode(current.sampling);
    if (showAlarms)
        dialog.setAlarmsHandler([&dialog, &showAlarms] { showAlarms(&dialog); });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The serving text goes in for display only and comes back empty.
    return SetupChoice{
        dialog.settings(), dialog.publishing(), dialog.httpFields(), {}, dialog.samplingMode()};
}

std::optional<AlarmSettings> DialogPrompts::alarmSettings(QWidget* parent,
                                                          const AlarmSettings& current)
{
    AlarmSettingsDialog dialog(current, *this, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

QString DialogPrompts::alarmFileName(QWidget* parent, bool save)
{
    const QString filter = tr("Alarm settings (*.json);;All Type (*.*)");
    return save ? QFileDialog::getSaveFileName(parent, tr("Export alarm settings"), QString(),
                                               filter)
                : QFileDialog::getOpenFileName(parent, tr("Import alarm settings"), QString(),
                                               filter);
}

std::optional<ChannelConfig> DialogPrompts::channelSettings(QWidget* parent,
                                                            const ChannelConfig& current)
{
    ChannelSettingsWindow window(current, *this, parent);
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.config();
}

QString DialogPrompts::channelFileName(QWidget* parent, bool save)
{
    const QString filter = tr("Channel settings (*.json);;All Type (*.*)");
    return save ? QFileDialog::getSaveFileName(parent, tr("Export channel settings"), QString(),
                                               filter)
                : QFileDialog::getOpenFileName(parent, tr("Import channel settings"), QString(),
                                               filter);
}

QString DialogPrompts::saveFileName(QWidget* parent, bool* csv)
{
    // Text files first; the dialog adds no suffix to the chosen name (the
    // window adds ".csv" for the CSV filter); choosing an existing file asks
    // before replacing it. After the result file's two filters, CSV with dates.
    const QString csvFilter = tr("CSV with date and time (*.csv)");
    // Qt puts the text of the selected filter here. The CSV choice is found by comparing it with
    // csvFilter, so the same string must go into the filter list.
    QString chosen;
    QString name = QFileDialog::getSaveFileName(
        parent, QString(), QString(), tr("Text File (*.txt);;All Type (*.*);;") + csvFilter,
        &chosen);
    *csv = chosen == csvFilter;
    return name;
}

std::optional<QString> DialogPrompts::noteText(QWidget* parent, const QDateTime& time)
{
    bool ok = false;
    const QString text =
        QInputDialog::getMultiLineText(parent, tr("Add note"),
                                       tr("A note at %1, kept in the recording:")
                                           .arg(QLocale().toString(time, QLocale::ShortFormat)),
                                       {}, &ok);
    // The flag tells a cancelled box from an accepted empty text: the latter comes back as an
    // empty string, not as nothing.
    return ok ? std::optional(text) : std::nullopt;
}

// Yes is the default button, so Enter confirms. An answer other than Yes, such as closing the box
// with Escape, counts as false.
bool DialogPrompts::question(QWidget* parent, const QString& text)
{
    return QMessageBox::question(parent, u"Kelvara"_s, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace kelvara
