#include "ui/runview.h"

#include "core/username.h"
#include "device/units.h"
#include "recording/recording.h"
#include "ui/prompts.h"
#include "ui/runchart.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

const QString DateTimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;

QDateTimeEdit* makeTimeEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QDateTimeEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(DateTimeFormat);
    edit->setCalendarPopup(true);
    return edit;
}

} // namespace

RunView::RunView(QWidget* parent)
    : QWidget(parent), m_noteWriter(&RunView::writeNoteToFile),
      m_notePrompt([](QWidget* parent, const QDateTime& time) {
          return DialogPrompts().noteText(parent, time);
      })
{
    setObjectName(u"runView"_s);
    setWindowTitle(tr("Run view"));
    resize(1200, 700);
    m_chart = new RunChart(this);

    auto* channels = new QHBoxLayout;
    channels->setSpacing(6);
    for (int n = 1; n <= ChannelCount; ++n) {
        auto* box = new QCheckBox(QString::number(n), this);
        box->setObjectName(u"showChannel%1"_s.arg(n));
        box->setChecked(true);
        QPalette pal = box->palette();
        pal.setColor(QPalette::WindowText, channelColour(n));
        box->setPalette(pal);
        connect(box, &QCheckBox::toggled, this,
                [this, n](bool on) { m_chart->setChannelShown(n, on); });
        m_channelBoxes[channelIndex(n)] = box;
        channels->addWidget(box);
    }
    channels->addStretch(1);

    auto* openButton = new QPushButton(tr("Open..."), this);
    openButton->setObjectName(u"openRecordingButton"_s);
    connect(openButton, &QPushButton::clicked, this, &RunView::chooseRecording);
    auto* all = new QPushButton(tr("All"), this);
    all->setObjectName(u"showAllButton"_s);
    all->setToolTip(tr("The whole recording (Home)"));
    connect(all, &QPushButton::clicked, m_chart, &RunChart::showAll);
    m_fromEdit = makeTimeEdit(this, u"rangeFrom"_s);
    m_toEdit = makeTimeEdit(this, u"rangeTo"_s);
    m_applyButton = new QPushButton(tr("Apply"), this);
    m_applyButton->setObjectName(u"applyRangeButton"_s);
    connect(m_applyButton, &QPushButton::clicked, this, &RunView::applyTypedRange);
    auto* csv = new QPushButton(tr("Export CSV..."), this);
    csv->setObjectName(u"exportCsvButton"_s);
    csv->setToolTip(tr("The samples of the range shown, as kelvara-export writes them"));
    connect(csv, &QPushButton::clicked, this, &RunView::chooseCsvFile);
    auto* png = new QPushButton(tr("Save PNG..."), this);
    png->setObjectName(u"savePngButton"_s);
    connect(png, &QPushButton::clicked, this, &RunView::choosePngFile);
    m_compareButton = new QPushButton(tr("Compare..."), this);
    m_compareButton->setObjectName(u"compareButton"_s);
    m_compareButton->setToolTip(
        tr("Another recording drawn dashed over this one, both from their start"));
    connect(m_compareButton, &QPushButton::clicked, this, &RunView::chooseComparison);
    m_uncompareButton = new QPushButton(tr("No comparison"), this);
    m_uncompareButton->setObjectName(u"uncompareButton"_s);
    m_uncompareButton->setEnabled(false);
    connect(m_uncompareButton, &QPushButton::clicked, this, [this] {
        m_chart->closeOverlay();
        m_uncompareButton->setEnabled(false);
    });
    auto* help = new QLabel(tr("Keys and mouse"), this);
    help->setToolTip(RunChart::helpText());
    help->setObjectName(u"runViewHelp"_s);

    auto* range = new QHBoxLayout;
    range->addWidget(openButton);
    range->addWidget(all);
    range->addWidget(new QLabel(tr("From"), this));
    range->addWidget(m_fromEdit);
    range->addWidget(new QLabel(tr("to"), this));
    range->addWidget(m_toEdit);
    range->addWidget(m_applyButton);
    range->addStretch(1);
    range->addWidget(m_compareButton);
    range->addWidget(m_uncompareButton);
    range->addWidget(csv);
    range->addWidget(png);
    range->addWidget(help);

    m_readout = new QLabel(this);
    m_readout->setObjectName(u"runViewReadout"_s);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message = new QLabel(this);
    m_message->setObjectName(u"runViewMessage"_s);
    m_message->setWordWrap(true);
    m_message->hide();
    // Stays while the recording is shown: other messages come and go.
    m_damage = new QLabel(this);
    m_damage->setObjectName(u"runViewDamage"_s);
    m_damage->setWordWrap(true);
    m_damage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = m_damage->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    m_damage->setPalette(warning);
    m_damage->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(channels);
    layout->addLayout(range);
    layout->addWidget(m_damage);
    layout->addWidget(m_message);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_readout);

    connect(m_chart, &RunChart::rangeChanged, this, &RunView::showRange);
    connect(m_chart, &RunChart::readoutChanged, m_readout, &QLabel::setText);
    connect(m_chart, &RunChart::extentChanged, this, &RunView::showUnits);
    connect(m_chart, &RunChart::damaged, this, [this](const QString& why) {
        m_damage->setText(
            tr("The recording is damaged: %1. What the chart shows of it may be incomplete or "
               "wrong; kelvara-export refuses it.")
                .arg(why));
        m_damage->show();
    });
    connect(m_chart, &RunChart::opened, this, [this](const QString& error) {
        m_message->setVisible(!error.isEmpty());
        m_message->setText(error);
        if (error.isEmpty())
            m_chart->setFocus();
        Q_EMIT opened(error);
    });
    connect(m_chart, &RunChart::overlayOpened, this, [this](const QString& error) {
        m_message->setVisible(!error.isEmpty());
        m_message->setText(error);
        m_uncompareButton->setEnabled(error.isEmpty());
    });
    connect(m_chart, &RunChart::exported, this, [this](const QString& file, const QString& error) {
        m_message->setVisible(true);
        m_message->setText(error.isEmpty() ? tr("Saved %1").arg(file) : error);
    });
    connect(m_chart, &RunChart::addNoteRequested, this, &RunView::askForNote);
}

void RunView::open(const QString& path)
{
    setWindowTitle(tr("Run view: %1").arg(QFileInfo(path).fileName()));
    m_damage->hide();
    m_damage->clear();
    m_chart->open(path);
}

QString RunView::writeNoteToFile(const QString& path, const QDateTime& time, const QString& text)
{
    QString problem;
    const std::optional<QString> note = noteText(text, &problem);
    if (!note)
        return problem;
    return addEventToRecording(path, noteEvent(time, *note, systemUserName()));
}

QString RunView::addNote(qint64 timeMs, const QString& text)
{
    const QString path = m_chart->path();
    QString problem = path.isEmpty()
                          ? tr("No recording is shown.")
                          : m_noteWriter(path, QDateTime::fromMSecsSinceEpoch(timeMs), text);
    if (!problem.isEmpty()) {
        m_message->setVisible(true);
        m_message->setText(tr("The note was not added: %1").arg(problem));
        return problem;
    }
    m_message->hide();
    m_chart->reloadNotes();
    return {};
}

void RunView::askForNote(qint64 timeMs)
{
    if (const auto text = m_notePrompt(this, QDateTime::fromMSecsSinceEpoch(timeMs)))
        addNote(timeMs, *text);
}

RunView* RunView::showRecording(const QString& path, QWidget* parent)
{
    auto* view = new RunView(parent);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    if (!path.isEmpty())
        view->open(path);
    view->show();
    return view;
}

void RunView::showRange(qint64 fromMs, qint64 toMs)
{
    // Not under the user's typing (the range grows with a recording).
    if (!m_fromEdit->hasFocus())
        m_fromEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs));
    if (!m_toEdit->hasFocus())
        m_toEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
}

void RunView::applyTypedRange()
{
    const qint64 from = m_fromEdit->dateTime().toMSecsSinceEpoch();
    const qint64 to = m_toEdit->dateTime().toMSecsSinceEpoch();
    if (to <= from) {
        m_message->setVisible(true);
        m_message->setText(tr("The end of the range is not after its start."));
        return;
    }
    m_message->hide();
    m_chart->setRange(from, to);
}

void RunView::showUnits()
{
    for (int n = 1; n <= ChannelCount; ++n) {
        const size_t i = channelIndex(n);
        const QString unit = unitSymbol(m_chart->extent().units[i]);
        m_channelBoxes[i]->setText(unit.isEmpty() ? QString::number(n)
                                                  : u"%1 %2"_s.arg(n).arg(unit));
        m_channelBoxes[i]->setToolTip(
            tr("Channel %1: %2 samples").arg(n).arg(m_chart->extent().samples[i]));
    }
}

void RunView::exportCsv(const QString& file)
{
    m_chart->exportCsv(file);
}

bool RunView::savePng(const QString& file)
{
    const bool saved = m_chart->savePng(file);
    m_message->setVisible(true);
    m_message->setText(saved ? tr("Saved %1").arg(file) : tr("Cannot write %1").arg(file));
    return saved;
}

void RunView::compareWith(const QString& path)
{
    m_chart->openOverlay(path);
}

void RunView::chooseCsvFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Export the range shown"), {}, tr("CSV (*.csv)"));
    if (!file.isEmpty())
        exportCsv(file);
}

void RunView::choosePngFile()
{
    const QString file =
        QFileDialog::getSaveFileName(this, tr("Save the chart"), {}, tr("PNG image (*.png)"));
    if (!file.isEmpty())
        savePng(file);
}

void RunView::chooseRecording()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Open a recording"),
        m_chart->path().isEmpty() ? defaultRecordingFolder() : QFileInfo(m_chart->path()).path(),
        tr("Kelvara recordings (*.kelvara);;All files (*)"));
    if (!file.isEmpty())
        open(file);
}

void RunView::chooseComparison()
{
    const QString file = QFileDialog::getOpenFileName(
        this, tr("Compare with a recording"), QFileInfo(m_chart->path()).path(),
        tr("Kelvara recordings (*.kelvara);;All files (*)"));
    if (!file.isEmpty())
        compareWith(file);
}

} // namespace kelvara
