#include "ui/prompts.h"

#include "ui/portsetupdialog.h"

#include <QFileDialog>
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

std::optional<SetupChoice> DialogPrompts::portSetup(QWidget* parent, const SetupChoice& current)
{
    PortSetupDialog dialog(current.port, current.publish, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return SetupChoice{dialog.settings(), dialog.publishing()};
}

QString DialogPrompts::saveFileName(QWidget* parent, bool* csv)
{
    // Text files first; the dialog adds no suffix to the chosen name (the
    // window adds ".csv" for the CSV filter); choosing an existing file asks
    // before replacing it. After the result file's two filters, CSV with dates.
    const QString csvFilter = tr("CSV with date and time (*.csv)");
    QString chosen;
    QString name = QFileDialog::getSaveFileName(
        parent, QString(), QString(), tr("Text File (*.txt);;All Type (*.*);;") + csvFilter,
        &chosen);
    *csv = chosen == csvFilter;
    return name;
}

bool DialogPrompts::question(QWidget* parent, const QString& text)
{
    return QMessageBox::question(parent, u"Kelvara"_s, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace kelvara
