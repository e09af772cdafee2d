/*
 * Places the widgets that show one live reading on a page and fills or blanks them. The
 * constructor makes each widget a child of the page, so the page deletes them and Readout keeps
 * plain pointers that must not be used after the page is gone. ShowReading overwrites what the
 * boxes held; ResetReading blanks them through ClearReadout and then empties the reading too.
 */
#include "readout.h"

#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace kelvara {

QString UnitSymbol(std::string_view unit)
{
    if (unit == "C")
        return u"\u2103"_s;
    if (unit == "F")
        return u"\u2109"_s;
    return {};
}

namespace {

QFont readoutFont(bool bold)
{
    QFont font(u"Times New Roman"_s);
    font.setPixelSize(19);
    font.setBold(bold);
    return font;
}

QLabel* makeLabel(QWidget* page, const char* name, const QString& text, QRect place)
{
    auto* label = new QLabel(text, page);
    label->setObjectName(QLatin1StringView(name));
    label->setGeometry(place);
    label->setFont(readoutFont(true));
    return label;
}

QLineEdit* makeBox(QWidget* page, const char* name, QRect place, bool bold = true)
{
    auto* box = new QLineEdit(page);
    box->setObjectName(QLatin1StringView(name));
    box->setGeometry(place);
    box->setFont(readoutFont(bold));
    box->setReadOnly(true);
    return box;
}

QString text8(const std::string& s)
{
    // Latin-1 turns each byte into one character, so bytes above 127 convert as well and the
    // length stays the same.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

Readout::Readout(QWidget* page)
{
    makeLabel(page, "Label3", u"Channel:"_s, {464, 336, 81, 25});
    edChannel = makeBox(page, "edChannel", {544, 336, 33, 30});
    makeLabel(page, "Label2", u"Type:"_s, {608, 336, 49, 25});
    edtype = makeBox(page, "edtype", {664, 336, 33, 30});
    makeLabel(page, "Label7", u"LoHi:"_s, {728, 336, 57, 25});
    edLoHi = makeBox(page, "edLoHi", {784, 336, 33, 29}, false);
    makeLabel(page, "Label5", u"Set:"_s, {464, 392, 41, 25});
    edsettemp = makeBox(page, "edsettemp", {504, 392, 121, 30});
    lbUnit2 = makeLabel(page, "lbUnit2", UnitSymbol("C"), {632, 392, 25, 25});
    makeLabel(page, "Label8", u"Temp:"_s, {664, 392, 57, 25});
    edreadtemp = makeBox(page, "edreadtemp", {720, 392, 121, 30});
    lbUnit = makeLabel(page, "lbUnit", UnitSymbol("C"), {848, 392, 25, 25});
}

void Readout::ShowReading(const TCurrentReading& r)
{
    edChannel->setText(text8(r.Channel));
    edtype->setText(text8(r.Type));
    // With another unit, or none, both labels keep the symbol they last showed.
    if (r.Unit == "C" || r.Unit == "F") {
        lbUnit->setText(UnitSymbol(r.Unit));
        lbUnit2->setText(UnitSymbol(r.Unit));
    }
    edsettemp->setText(text8(r.SetTemp));
    edLoHi->setText(text8(r.LoHi));
    // empty() is tested first because front() on an empty string is undefined; an empty status
    // therefore blanks the measured value.
    if (!r.Status.empty() && r.Status.front() == '0')
        edreadtemp->setText(text8(r.ReadTemp));
    else
        edreadtemp->clear();
}

void Readout::ClearReadout()
{
    for (QLineEdit* box : {edChannel, edtype, edsettemp, edLoHi, edreadtemp})
        box->clear();
}

void Readout::ResetReading(TCurrentReading& reading)
{
    ClearReadout();
    reading.clear();
}

} // namespace kelvara
