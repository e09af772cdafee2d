/*
 * Builds the live readout at fixed pixel places on a page and fills it from readings. The
 * constructor creates the widgets that the other methods write to. Reading, alarm mark and channel
 * name are set separately: a new reading changes neither the mark nor the name, so a caller that
 * switches channels must update all three.
 */
#include "ui/readout.h"

#include "device/units.h"
#include "ui/alarmlist.h"
#include "ui/controls.h"

#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

QFont readoutFont(bool bold)
{
    return pixelFont(u"Times New Roman"_s, 19, bold);
}

QLabel* makeLabel(QWidget* page, const char* name, const QString& text, QRect place)
{
    auto* label = placeControl<QLabel>(page, name, place, text);
    label->setFont(readoutFont(true));
    return label;
}

QLineEdit* makeBox(QWidget* page, const char* name, QRect place, bool bold = true)
{
    auto* box = placeControl<QLineEdit>(page, name, place);
    box->setFont(readoutFont(bold));
    box->setReadOnly(true);
    return box;
}

// Latin-1 turns each byte into one character, so no byte is rejected and the length stays the
// same.
QString text8(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

Readout::Readout(QWidget* page)
{
    makeLabel(page, "Label3", tr("Channel:"), {464, 336, 81, 25});
    m_channel = makeBox(page, "edChannel", {544, 336, 33, 30});
    makeLabel(page, "Label2", tr("Type:"), {608, 336, 49, 25});
    m_type = makeBox(page, "edtype", {664, 336, 33, 30});
    makeLabel(page, "Label7", tr("LoHi:"), {728, 336, 57, 25});
    m_loHi = makeBox(page, "edLoHi", {784, 336, 33, 29}, false);
    makeLabel(page, "Label5", tr("Set:"), {464, 392, 41, 25});
    m_setPoint = makeBox(page, "edsettemp", {504, 392, 121, 30});
    // Both unit labels start as Celsius and keep that until a reading brings a unit.
    m_setPointUnit = makeLabel(page, "lbUnit2", unitSymbol(Unit::Celsius), {632, 392, 25, 25});
    makeLabel(page, "Label8", tr("Temp:"), {664, 392, 57, 25});
    m_measured = makeBox(page, "edreadtemp", {720, 392, 121, 30});
    m_measuredUnit = makeLabel(page, "lbUnit", unitSymbol(Unit::Celsius), {848, 392, 25, 25});
    // Under the boxes, only while the channel shown is in alarm.
    m_alarm = placeControl<QLabel>(page, "alarmState", {464, 436, 409, 30});
    m_alarm->setFont(pixelFont(u"Times New Roman"_s, 17, true));
    m_alarm->setAlignment(Qt::AlignCenter);
    // A label normally paints no background, and without this the alarm colour set as its Window
    // colour would not show.
    m_alarm->setAutoFillBackground(true);
    m_alarm->hide();
    // In the free space between the two rows of boxes.
    m_name = placeControl<QLabel>(page, "readoutName", {464, 366, 409, 24});
    m_name->setAlignment(Qt::AlignCenter);
}

void Readout::showName(const QString& name)
{
    if (m_name->text() != name)
        m_name->setText(name);
}

// A state without a valid colour counts as unmarked: the box goes back to the page's look and the
// label is hidden.
void Readout::showAlarm(AlarmState state, const QString& text)
{
    const QColor colour = alarmStateColor(state);
    // Starting from the parent's palette, not the box's own, drops the colours of an earlier
    // alarm.
    QPalette box = m_measured->parentWidget()->palette();
    if (colour.isValid()) {
        box.setColor(QPalette::Base, colour);
        box.setColor(QPalette::Text, Qt::black);
    }
    m_measured->setPalette(box);
    m_alarm->setVisible(colour.isValid());
    if (!colour.isValid())
        return;
    QPalette label = m_alarm->palette();
    label.setColor(QPalette::Window, colour);
    label.setColor(QPalette::WindowText, Qt::black);
    m_alarm->setPalette(label);
    m_alarm->setText(text);
}

void Readout::showReading(const CurrentReading& r)
{
    const ReadingTexts t = readingTexts(r);
    m_channel->setText(text8(t.channel));
    m_type->setText(text8(t.type));
    // A reading without a unit leaves the labels at the last one known.
    if (r.unit) {
        m_measuredUnit->setText(unitSymbol(r.unit));
        m_setPointUnit->setText(unitSymbol(r.unit));
    }
    m_setPoint->setText(text8(t.setPoint));
    m_loHi->setText(text8(t.loHi));
    // Otherwise the box is emptied, so that an old value does not pass for a current one.
    if (r.channel && r.status == 0)
        m_measured->setText(text8(t.temperature));
    else
        m_measured->clear();
}

// Units, name and alarm mark stay as they are.
void Readout::clearReadout()
{
    for (QLineEdit* box : {m_channel, m_type, m_setPoint, m_loHi, m_measured})
        box->clear();
}

} // namespace kelvara
