// The channels' settings (core/channelconfig.h): the calibration's arithmetic,
// what makes a configuration usable, and its JSON file.
#include "core/channelconfig.h"

#include "core/jsonfields.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Texts a user sees: translated where a translation is loaded.
struct ChannelTexts
{
    // The macro gives tr() the context kelvara::ChannelConfig. The QT_TRANSLATE_NOOP marks below
    // name the same context and must go on doing so, or textProblem() would not find the
    // translations of "name" and "certificate".
    Q_DECLARE_TR_FUNCTIONS(kelvara::ChannelConfig)
};

// Celsius is the middle step of each conversion here: 212 in Fahrenheit gives (212 - 32) * 5 / 9 =
// 100. A value in any unit but Fahrenheit passes through as it is.
double toCelsius(double v, Unit unit)
{
    return unit == Unit::Fahrenheit ? (v - 32.0) * 5.0 / 9.0 : v;
}

double fromCelsius(double celsius, Unit unit)
{
    return unit == Unit::Fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

// Along the line through a and b.
double along(const CalibrationPoint& a, const CalibrationPoint& b, double v)
{
    // The fraction is how far the reference moves per degree read. The two readings must differ,
    // or this divides by zero; channelProblem() refuses a table where they do not.
    return a.reference + (v - a.reading) * (b.reference - a.reference) / (b.reading - a.reading);
}

// Takes and returns a value in c.unit; corrected() does the converting around it.
double correctedInOwnUnit(const Calibration& c, double v)
{
    if (c.offset)
        return v + *c.offset;
    const std::vector<CalibrationPoint>& p = c.points;
    if (p.empty())
        return v;
    // One point gives no slope, so its difference is added everywhere: a reading of 100 with
    // reference 101.5 adds 1.5 to any value.
    if (p.size() == 1)
        return v + (p[0].reference - p[0].reading);
    // The segment holding v; below the table the first, above it the last.
    std::size_t i = 1;
    // With points (0, 1), (100, 102) and (200, 198), 150 lies above 100, so i goes to 2 and the
    // result is 102 + 50 * 96 / 100 = 150. 250 also ends at i = 2, because the first test stops i
    // at the last point, and gives 246; -10 stays at i = 1 and gives -9.1. The search relies on
    // rising readings.
    while (i + 1 < p.size() && v > p[i].reading)
        ++i;
    return along(p[i - 1], p[i], v);
}

// A text that must be short and on one line: empty when it is.
QString textProblem(const QString& text, int maxLength, const char* what)
{
    // Counted in code points, not UTF-16 units, so that a character QString stores as a surrogate
    // pair counts once.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() > maxLength)
        return ChannelTexts::tr("the %1 is longer than %2 characters.")
            .arg(ChannelTexts::tr(what), QString::number(maxLength));
    // Comes before the test for spaces, as trimmed() strips tabs and line breaks too: a name
    // ending in a tab is reported as holding a control character.
    for (const uint c : codePoints) {
        if (QChar::category(c) == QChar::Other_Control)
            return ChannelTexts::tr("the %1 holds a control character.")
                .arg(ChannelTexts::tr(what));
    }
    if (text != text.trimmed())
        return ChannelTexts::tr("the %1 begins or ends with a space.").arg(ChannelTexts::tr(what));
    return {};
}

bool isColour(const QString& colour)
{
    // The size is tested first, so that colour[0] exists. The short form #abc is refused.
    if (colour.size() != 7 || colour[0] != u'#')
        return false;
    for (qsizetype i = 1; i < colour.size(); ++i) {
        if (!isxdigit(colour[i].toLatin1()))
            return false;
    }
    return true;
}

// The first problem found ends the checks, so a user sees one message at a time, led by the
// channel's number.
QString channelProblem(int n, const ChannelSettings& s)
{
    const QString where = ChannelTexts::tr("Channel %1: ").arg(n);
    QString why = textProblem(s.name, MaxChannelNameLength,
                              QT_TRANSLATE_NOOP("kelvara::ChannelConfig", "name"));
    if (!why.isEmpty())
        return where + why;
    // isColour() refuses an empty text, which is allowed here, so emptiness is asked first.
    if (!s.colour.isEmpty() && !isColour(s.colour))
        return where +
               ChannelTexts::tr("the colour \"%1\" is not of the form #rrggbb.").arg(s.colour);
    const Calibration& c = s.calibration;
    why = textProblem(c.certificate, MaxCertificateLength,
                      QT_TRANSLATE_NOOP("kelvara::ChannelConfig", "certificate"));
    if (!why.isEmpty())
        return where + why;
    // With both, the points would have no effect, since correctedInOwnUnit() returns as soon as it
    // finds an offset.
    if (c.offset && !c.points.empty())
        return where + ChannelTexts::tr("the calibration has both an offset and points.");
    if (c.offset && !std::isfinite(*c.offset))
        return where + ChannelTexts::tr("the offset is not a finite number.");
    if (c.points.size() > MaxCalibrationPoints)
        return where + ChannelTexts::tr("the calibration has more than %1 points.")
                           .arg(MaxCalibrationPoints);
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const CalibrationPoint& p = c.points[i];
        // Must come before the comparisons below: a NaN compares false with both == and <, so it
        // would pass as a rising reading.
        if (!std::isfinite(p.reading) || !std::isfinite(p.reference))
            return where + ChannelTexts::tr("point %1 is not two finite numbers.").arg(i + 1);
        if (i == 0)
            continue;
        // Comparing neighbours is enough to show that the whole table rises. Readings 100, 200,
        // 100 are therefore reported as 100 coming after 200, not as given twice.
        const double before = c.points[i - 1].reading;
        if (p.reading == before)
            return where + ChannelTexts::tr("the reading %1 is given twice.")
                               .arg(jsonNumberText(p.reading));
        if (p.reading < before)
            return where + ChannelTexts::tr("the points' readings do not rise: %1 comes after %2.")
                               .arg(jsonNumberText(p.reading), jsonNumberText(before));
    }
    return {};
}

} // namespace

double Calibration::corrected(double value, Unit valueUnit) const
{
    if (!corrects())
        return value;
    // Skips the conversion there and back, which could change the value by a rounding error.
    if (valueUnit == unit)
        return correctedInOwnUnit(*this, value);
    // An offset of 1 in Celsius on 212 in Fahrenheit: 212 becomes 100, is corrected to 101 and
    // goes back as 213.8. The offset thus counts as 1.8 in Fahrenheit, as a temperature difference
    // must.
    const double inOwn = fromCelsius(toCelsius(value, valueUnit), unit);
    return fromCelsius(toCelsius(correctedInOwnUnit(*this, inOwn), unit), valueUnit);
}

// Channels are checked in rising order, so the message is about the lowest-numbered one with a
// problem.
QString channelConfigProblem(const ChannelConfig& config)
{
    for (int n = 1; n <= ChannelCount; ++n) {
        QString why = channelProblem(n, config.channel(n));
        if (!why.isEmpty())
            return why;
    }
    return {};
}

// To be applied once per sample: a second call would correct the corrected value again and
// overwrite rawTemperature with it.
void calibrate(Sample& sample, const ChannelConfig& config)
{
    // The channel is tested before it is used, because config.channel() indexes its array
    // unchecked.
    if (!isChannel(sample.channel) || !sample.temperature || !sample.unit)
        return;
    const Calibration& c = config.channel(sample.channel).calibration;
    const double raw = *sample.temperature;
    const double value = c.corrected(raw, *sample.unit);
    // An offset of 0, or a table that happens to agree at this value, leaves rawTemperature
    // untouched, so it is set here only where the temperature changed.
    if (value == raw)
        return;
    sample.rawTemperature = raw;
    sample.temperature = value;
}

// Unlike for a sample, the value before the correction is not kept.
void calibrate(CurrentReading& reading, const ChannelConfig& config)
{
    if (!reading.channel || !isChannel(*reading.channel) || !reading.temperature || !reading.unit)
        return;
    reading.temperature =
        config.channel(*reading.channel).calibration.corrected(*reading.temperature, *reading.unit);
}

std::vector<int> overdueChannels(const ChannelConfig& config, const QDate& today)
{
    std::vector<int> overdue;
    for (int n = 1; n <= ChannelCount; ++n) {
        if (config.channel(n).calibration.isOverdue(today))
            overdue.push_back(n);
    }
    return overdue;
}

// ---------------------------------------------------------------------------
// JSON

namespace {

// Written into each document; channelConfigFromJson() accepts this number or no version at all.
constexpr int JsonVersion = 1;

// Leaves out what has its default value; calibrationFromJson() fills the same defaults in again,
// so the two must change together.
QJsonObject calibrationToJson(const Calibration& c)
{
    QJsonObject o;
    if (!c.certificate.isEmpty())
        o.insert(u"certificate"_s, c.certificate);
    if (c.due.isValid())
        o.insert(u"due"_s, c.due.toString(Qt::ISODate));
    if (c.unit != Unit::Celsius)
        o.insert(u"unit"_s, u"F"_s);
    // Tests whether there is an offset, not its value, so an offset of 0 is written and read back
    // as one.
    if (c.offset)
        o.insert(u"offset"_s, *c.offset);
    if (!c.points.empty()) {
        QJsonArray points;
        for (const CalibrationPoint& p : c.points)
            points.append(QJsonArray{p.reading, p.reference});
        o.insert(u"points"_s, points);
    }
    return o;
}

QJsonObject channelToJson(int n, const ChannelSettings& s)
{
    QJsonObject o;
    // Always written: channels with default settings are left out of the list, so a position in it
    // does not tell the channel.
    o.insert(u"channel"_s, n);
    if (!s.name.isEmpty())
        o.insert(u"name"_s, s.name);
    if (!s.colour.isEmpty())
        o.insert(u"colour"_s, s.colour);
    if (!s.shown)
        o.insert(u"shown"_s, false);
    if (s.calibration != Calibration{})
        o.insert(u"calibration"_s, calibrationToJson(s.calibration));
    return o;
}

// Fills c, which must come in with default values as points are appended to it, and returns the
// reader's error. After an error c may be half filled; channelFromJson() then drops it.
QString calibrationFromJson(const QJsonValue& value, const QString& where, Calibration& c)
{
    if (!value.isObject())
        return where + ChannelTexts::tr("\"calibration\" is not an object.");
    const QJsonObject object = value.toObject();
    FieldReader r(object, where);
    c.certificate = r.string(u"certificate"_s).value_or(QString()).trimmed();
    if (const auto due = r.string(u"due"_s)) {
        // The size test admits only the ten characters of a plain date, so one followed by a time
        // is refused.
        c.due = due->size() == 10 ? QDate::fromString(*due, Qt::ISODate) : QDate();
        if (!c.due.isValid())
            r.fail(ChannelTexts::tr("the due date \"%1\" is not a date (2027-06-30).").arg(*due));
    }
    // Without a unit, or with C, c.unit keeps its default, Celsius.
    if (const auto unit = r.string(u"unit"_s)) {
        if (*unit == u"F"_s)
            c.unit = Unit::Fahrenheit;
        else if (*unit != u"C"_s)
            r.fail(ChannelTexts::tr("the unit \"%1\" is not C or F.").arg(*unit));
    }
    c.offset = r.number(u"offset"_s);
    if (r.has(u"points"_s)) {
        const QJsonValue points = object.value(u"points"_s);
        const QString notPoints =
            ChannelTexts::tr("\"points\" is not a list of [reading, reference] pairs.");
        // An empty list is refused too: a calibration without points has no "points" key at all.
        if (!points.isArray() || points.toArray().isEmpty()) {
            r.fail(notPoints);
        } else {
            for (const auto& p : points.toArray()) {
                const QJsonArray pair = p.toArray();
                if (!p.isArray() || pair.size() != 2 || !pair[0].isDouble() ||
                    !pair[1].isDouble()) {
                    r.fail(notPoints);
                    break;
                }
                c.points.push_back({pair[0].toDouble(), pair[1].toDouble()});
            }
        }
    }
    r.refuseUnknown();
    return r.error();
}

// Reads one list entry into config and returns the problem, empty for none. seen is shared by all
// entries of one document and shows which channels have had theirs.
QString channelFromJson(const QJsonValue& value, qsizetype index, ChannelConfig& config,
                        std::array<bool, ChannelCount>& seen)
{
    if (!value.isObject())
        return ChannelTexts::tr("channels[%1]: not an object.").arg(index);
    const QJsonObject object = value.toObject();
    FieldReader r(object, ChannelTexts::tr("channels[%1]: ").arg(index));
    const auto number = r.number(u"channel"_s);
    if (r.failed())
        return r.error();
    if (!number)
        return r.where() + ChannelTexts::tr("\"channel\" is missing.");
    if (std::trunc(*number) != *number || !isChannel(static_cast<long long>(*number)))
        return r.where() + ChannelTexts::tr("the channel %1 is not one of 1 to %2.")
                               .arg(jsonNumberText(*number), QString::number(ChannelCount));
    const int n = static_cast<int>(*number);
    if (seen[channelIndex(n)])
        return r.where() + ChannelTexts::tr("channel %1 is given twice.").arg(n);
    seen[channelIndex(n)] = true;
    // Until here a message can only give the entry's place in the list; from now on it names the
    // channel.
    r.setWhere(ChannelTexts::tr("Channel %1: ").arg(n));

    // Filled apart and stored only at the end, so a refused entry leaves config as it was.
    ChannelSettings s;
    s.name = r.string(u"name"_s).value_or(QString()).trimmed();
    // In lower case, so that #AABBCC and #aabbcc compare equal as settings.
    s.colour = r.string(u"colour"_s).value_or(QString()).toLower();
    s.shown = r.boolean(u"shown"_s).value_or(true);
    if (r.has(u"calibration"_s)) {
        QString why = calibrationFromJson(object.value(u"calibration"_s), r.where(), s.calibration);
        if (!why.isEmpty())
            return why;
    }
    r.refuseUnknown();
    if (r.failed())
        return r.error();
    config.channel(n) = s;
    return {};
}

} // namespace

QByteArray channelConfigToJson(const ChannelConfig& config, bool compact)
{
    QJsonObject root;
    root.insert(u"version"_s, JsonVersion);
    QJsonArray channels;
    for (int n = 1; n <= ChannelCount; ++n) {
        // A configuration with nothing but defaults gives an empty "channels" list.
        if (config.channel(n) != ChannelSettings{})
            channels.append(channelToJson(n, config.channel(n)));
    }
    root.insert(u"channels"_s, channels);
    return QJsonDocument(root).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
}

std::optional<ChannelConfig> channelConfigFromJson(const QByteArray& json, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<ChannelConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const int line = static_cast<int>(json.left(parseError.offset).count('\n')) + 1;
        return fail(ChannelTexts::tr("Line %1: not JSON: %2.")
                        .arg(QString::number(line), parseError.errorString()));
    }
    // Searched in the bytes, because a QJsonObject holds a key once and no longer shows the
    // repetition. It comes after the parse, so the text is known to be JSON.
    if (const auto repeated = repeatedKey(json))
        return fail(ChannelTexts::tr("Line %1: \"%2\" is given twice.")
                        .arg(QString::number(repeated->line), repeated->key));
    if (!document.isObject())
        return fail(ChannelTexts::tr("The document is not a JSON object."));
    const QJsonObject root = document.object();
    FieldReader r(root, QString());
    const auto version = r.number(u"version"_s);
    if (r.failed())
        return fail(r.error());
    // Checked before the channels, so that a document of another version is refused for its
    // version and not for some field in it.
    if (version && *version != JsonVersion)
        return fail(ChannelTexts::tr("The version %1 is not one this program reads (%2).")
                        .arg(jsonNumberText(*version), QString::number(JsonVersion)));
    ChannelConfig config;
    if (r.has(u"channels"_s)) {
        const QJsonValue channels = root.value(u"channels"_s);
        if (!channels.isArray())
            return fail(ChannelTexts::tr("\"channels\" is not a list."));
        std::array<bool, ChannelCount> seen{};
        const QJsonArray list = channels.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString why = channelFromJson(list.at(i), i, config, seen);
            if (!why.isEmpty())
                return fail(why);
        }
    }
    r.refuseUnknown();
    if (r.failed())
        return fail(r.error().at(0).toUpper() + r.error().mid(1));
    // So far mostly types were checked. Points [[200, 1], [100, 2]] parse well and are refused
    // only here, for not rising.
    const QString why = channelConfigProblem(config);
    if (!why.isEmpty())
        return fail(why);
    return config;
}

// The size limit is handed to readJsonFile(); errors of reading and of parsing reach the caller
// through the same error text.
std::optional<ChannelConfig> readChannelConfigFile(const QString& path, QString* error)
{
    const std::optional<QByteArray> json = readJsonFile(path, MaxChannelFileBytes, error);
    return json ? channelConfigFromJson(*json, error) : std::nullopt;
}

} // namespace kelvara
