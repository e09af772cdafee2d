// The alarms' configuration (core/alarms.h): what makes one usable, and its
// JSON file, read and written the same in every locale.
#include "core/alarms.h"

#include "core/jsonfields.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Texts a user sees: translated where a translation is loaded.
struct ConfigTexts
{
    Q_DECLARE_TR_FUNCTIONS(kelvara::AlarmConfig)
};

// Shortest text that reads back as the same double, whatever the locale.
QString numberText(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Upper bound, 86400 s, that channelProblem() puts on the stale time and on both delays.
constexpr std::chrono::seconds MaxDelay{24 * 60 * 60};
constexpr std::chrono::seconds MaxActionTimeout{3600};

} // namespace

// Looks at whether a limit is there, not at its value, so a low limit of 0 degrees counts as set.
// The deadband, the delays, latching, the severity and the action switch do not count: alone they
// raise no alarm.
bool ChannelAlarms::isSet() const
{
    return highHigh || high || low || lowLow || ratePerMinute || sensorFault || staleAfter;
}

// ---------------------------------------------------------------------------
// Checking a configuration

namespace {

// The name is the untranslated source text: QT_TRANSLATE_NOOP only marks it for the translation
// tools, and tr() is applied to it when a message is built.
struct NamedLimit
{
    const char* name = nullptr;
    std::optional<double> value;
};

// Returns the first problem found, or an empty text when the channel can be used. The finite
// checks stand before the comparisons they protect, because NaN compares false with everything and
// would slip through a check of order.
QString channelProblem(int n, const ChannelAlarms& c)
{
    const QString where = ConfigTexts::tr("Channel %1: ").arg(n);
    // Lowest first: each set limit must be below every set limit after it.
    const std::array<NamedLimit, 4> limits = {{
        {QT_TRANSLATE_NOOP("kelvara::AlarmConfig", "low-low"), c.lowLow},
        {QT_TRANSLATE_NOOP("kelvara::AlarmConfig", "low"), c.low},
        {QT_TRANSLATE_NOOP("kelvara::AlarmConfig", "high"), c.high},
        {QT_TRANSLATE_NOOP("kelvara::AlarmConfig", "high-high"), c.highHigh},
    }};
    for (const NamedLimit& l : limits) {
        if (l.value && !std::isfinite(*l.value))
            return where + ConfigTexts::tr("the %1 limit is not a finite number.")
                               .arg(ConfigTexts::tr(l.name));
    }
    // The nearest set limit lower in the list. Unset ones are skipped, so with only low 30 and
    // high-high 20 set, those two are compared directly and refused.
    const NamedLimit* below = nullptr;
    for (const NamedLimit& l : limits) {
        if (!l.value)
            continue;
        // Equal limits are refused as well as reversed ones. The two cases differ only in their
        // wording: high 50 with high-high 40 is "above", 50 with 50 is "equal to".
        if (below && *below->value >= *l.value) {
            const QString text =
                *below->value > *l.value
                    ? ConfigTexts::tr("the %1 limit %2 is above the %3 limit %4.")
                    : ConfigTexts::tr("the %1 limit %2 is equal to the %3 limit %4.");
            return where + text.arg(ConfigTexts::tr(below->name), numberText(*below->value),
                                    ConfigTexts::tr(l.name), numberText(*l.value));
        }
        below = &l;
    }
    if (c.ratePerMinute) {
        // Zero is refused too: a steady temperature has a rate of 0, which would meet a limit of 0
        // both upwards and downwards.
        if (!std::isfinite(*c.ratePerMinute) || *c.ratePerMinute <= 0)
            return where + ConfigTexts::tr(
                               "the rate limit %1 is not a positive number of degrees per minute.")
                               .arg(numberText(*c.ratePerMinute));
    }
    if (!std::isfinite(c.deadband) || c.deadband < 0)
        return where + ConfigTexts::tr("the deadband %1 is not a number of degrees of 0 or more.")
                           .arg(numberText(c.deadband));
    // Past that a rate alarm could never clear while the value stands still.
    if (c.ratePerMinute && c.deadband >= *c.ratePerMinute)
        return where + ConfigTexts::tr("the deadband %1 is not below the rate limit %2.")
                           .arg(numberText(c.deadband), numberText(*c.ratePerMinute));
    if (c.staleAfter && (*c.staleAfter < std::chrono::seconds(1) || *c.staleAfter > MaxDelay))
        return where +
               ConfigTexts::tr("the stale time %1 s is not between 1 and %2 s.")
                   .arg(QString::number(c.staleAfter->count()), QString::number(MaxDelay.count()));
    // Unlike the stale time, a delay may be 0, which means that the alarm follows its condition at
    // once.
    const auto outOfRange = [](std::chrono::seconds delay) {
        return delay < std::chrono::seconds(0) || delay > MaxDelay;
    };
    if (outOfRange(c.onDelay))
        return where +
               ConfigTexts::tr("the on-delay %1 s is not between 0 and %2 s.")
                   .arg(QString::number(c.onDelay.count()), QString::number(MaxDelay.count()));
    if (outOfRange(c.offDelay))
        return where +
               ConfigTexts::tr("the off-delay %1 s is not between 0 and %2 s.")
                   .arg(QString::number(c.offDelay.count()), QString::number(MaxDelay.count()));
    return {};
}

// An empty program passes, since it stands for no action, and AlarmActionRunner::run() then
// returns without doing anything. The times are checked even so.
QString actionProblem(const AlarmAction& a)
{
    if (!a.program.isEmpty() && !QDir::isAbsolutePath(a.program))
        return ConfigTexts::tr("Action: the program \"%1\" is not an absolute path.")
            .arg(a.program);
    if (a.timeout < std::chrono::seconds(1) || a.timeout > MaxActionTimeout)
        return ConfigTexts::tr("Action: the timeout %1 s is not between 1 and %2 s.")
            .arg(QString::number(a.timeout.count()), QString::number(MaxActionTimeout.count()));
    // An interval of 0 is allowed and turns the rate limit off: no time since the last run is
    // below 0.
    if (a.minInterval < std::chrono::seconds(0))
        return ConfigTexts::tr("Action: the minimum interval %1 s is below 0 s.")
            .arg(QString::number(a.minInterval.count()));
    return {};
}

} // namespace

// Gives one problem at a time: the channels in ascending order, then the action. An empty text
// means that the configuration is usable. AlarmMonitor::setConfig() and alarmConfigFromJson() both
// rely on it, so a rule added here binds a configuration from a file and one made in the program
// alike.
QString alarmConfigProblem(const AlarmConfig& config)
{
    for (int n = 1; n <= ChannelCount; ++n) {
        QString why = channelProblem(n, config.channel(n));
        if (!why.isEmpty())
            return why;
    }
    return actionProblem(config.action);
}

// ---------------------------------------------------------------------------
// JSON

namespace {

// The reader accepts exactly this number, so raising it makes the files written before unreadable
// unless alarmConfigFromJson() learns to take both.
constexpr int JsonVersion = 1;

// Writes only what differs from a fresh ChannelAlarms, which keeps the file short. What is left
// out must read back as the same value: channelFromJson() puts 0 for a missing deadband or delay,
// false for a missing switch, and keeps the severity of a fresh ChannelAlarms. A default changed
// in one place has to be changed in the other.
QJsonObject channelToJson(int n, const ChannelAlarms& c)
{
    const ChannelAlarms defaults;
    QJsonObject o;
    o.insert(u"channel"_s, n);
    // Tests for presence, so a limit of 0 is written and not taken for a missing one.
    const auto putOptional = [&o](const QString& key, const std::optional<double>& v) {
        if (v)
            o.insert(key, *v);
    };
    putOptional(u"high_high"_s, c.highHigh);
    putOptional(u"high"_s, c.high);
    putOptional(u"low"_s, c.low);
    putOptional(u"low_low"_s, c.lowLow);
    putOptional(u"rate_per_minute"_s, c.ratePerMinute);
    if (c.sensorFault)
        o.insert(u"sensor_fault"_s, true);
    if (c.staleAfter)
        o.insert(u"stale_seconds"_s, static_cast<double>(c.staleAfter->count()));
    if (c.deadband != defaults.deadband)
        o.insert(u"deadband"_s, c.deadband);
    if (c.onDelay != defaults.onDelay)
        o.insert(u"on_delay_seconds"_s, static_cast<double>(c.onDelay.count()));
    if (c.offDelay != defaults.offDelay)
        o.insert(u"off_delay_seconds"_s, static_cast<double>(c.offDelay.count()));
    if (c.latching)
        o.insert(u"latching"_s, true);
    if (c.severity != defaults.severity)
        o.insert(u"severity"_s, alarmSeverityName(c.severity));
    if (c.runAction)
        o.insert(u"run_action"_s, true);
    return o;
}

// One entry of "channels" into `config`; the error when it cannot be read.
QString channelFromJson(const QJsonValue& value, qsizetype index, AlarmConfig& config,
                        std::array<bool, ChannelCount>& seen)
{
    // The index counts from 0, as in the message "channels[0]: not an object." for the first
    // entry.
    if (!value.isObject())
        return ConfigTexts::tr("channels[%1]: not an object.").arg(index);
    const QJsonObject object = value.toObject();
    // Until the channel's number is known, messages can only point at the entry by its place in
    // the list.
    FieldReader r(object, ConfigTexts::tr("channels[%1]: ").arg(index));
    const auto number = r.number(u"channel"_s);
    if (r.failed())
        return r.error();
    if (!number)
        return r.where() + ConfigTexts::tr("\"channel\" is missing.");
    if (std::trunc(*number) != *number || !isChannel(static_cast<long long>(*number)))
        return r.where() + ConfigTexts::tr("the channel %1 is not one of 1 to %2.")
                               .arg(numberText(*number), QString::number(ChannelCount));
    // Loses nothing: a number with a fraction has been refused by now, as 2.5 differs from its
    // truncation 2.
    const int n = static_cast<int>(*number);
    // Two entries for one channel are separate objects, each with its own "channel" key, so the
    // search for repeated keys in alarmConfigFromJson() does not find them. Without this the later
    // entry would silently replace the earlier.
    if (seen[channelIndex(n)])
        return r.where() + ConfigTexts::tr("channel %1 is given twice.").arg(n);
    seen[channelIndex(n)] = true;
    // From here on messages name the channel, which a user can find more easily than a place in
    // the list.
    r.setWhere(ConfigTexts::tr("Channel %1: ").arg(n));

    // Filled apart from `config` and copied there only once the whole entry has been read without
    // an error. The fields are read straight through, and the reader is asked about errors once,
    // after the last of them.
    ChannelAlarms c;
    c.highHigh = r.number(u"high_high"_s);
    c.high = r.number(u"high"_s);
    c.low = r.number(u"low"_s);
    c.lowLow = r.number(u"low_low"_s);
    c.ratePerMinute = r.number(u"rate_per_minute"_s);
    c.sensorFault = r.boolean(u"sensor_fault"_s).value_or(false);
    c.staleAfter = r.seconds(u"stale_seconds"_s);
    c.deadband = r.number(u"deadband"_s).value_or(0);
    c.onDelay = r.seconds(u"on_delay_seconds"_s).value_or(std::chrono::seconds(0));
    c.offDelay = r.seconds(u"off_delay_seconds"_s).value_or(std::chrono::seconds(0));
    c.latching = r.boolean(u"latching"_s).value_or(false);
    // A missing severity leaves the one a fresh ChannelAlarms has; an unknown name is an error
    // rather than a fallback, so a misspelling does not quietly change how an alarm ranks.
    if (const auto severity = r.string(u"severity"_s)) {
        const auto s = alarmSeverityFromName(*severity);
        if (!s)
            r.fail(ConfigTexts::tr("the severity \"%1\" is not low, medium, high or critical.")
                       .arg(*severity));
        else
            c.severity = *s;
    }
    c.runAction = r.boolean(u"run_action"_s).value_or(false);
    // Comes after each known key has been asked for. A new field has to be read above this line.
    r.refuseUnknown();
    if (r.failed())
        return r.error();
    config.channel(n) = c;
    return {};
}

// Writes straight into `action`, which may be left half filled when an error is returned. That
// does no harm in alarmConfigFromJson(), which then drops the whole configuration.
QString actionFromJson(const QJsonValue& value, AlarmAction& action)
{
    if (!value.isObject())
        return ConfigTexts::tr("\"action\" is not an object.");
    const QJsonObject object = value.toObject();
    FieldReader r(object, ConfigTexts::tr("Action: "));
    action.program = r.string(u"program"_s).value_or(QString());
    // A missing list leaves the arguments as they were, and an empty one adds none. Each entry
    // becomes one argument as it stands, so a text with spaces is not split.
    if (r.has(u"arguments"_s)) {
        const QJsonValue arguments = object.value(u"arguments"_s);
        if (!arguments.isArray()) {
            r.fail(ConfigTexts::tr("\"arguments\" is not a list of texts."));
        } else {
            const QJsonArray list = arguments.toArray();
            for (const auto& a : list) {
                if (!a.isString()) {
                    r.fail(ConfigTexts::tr("\"arguments\" is not a list of texts."));
                    break;
                }
                action.arguments.append(a.toString());
            }
        }
    }
    // A missing time keeps the value that AlarmAction starts with; its range is checked later by
    // actionProblem().
    if (const auto t = r.seconds(u"timeout_seconds"_s))
        action.timeout = *t;
    if (const auto t = r.seconds(u"min_interval_seconds"_s))
        action.minInterval = *t;
    r.refuseUnknown();
    // The caller takes an empty text for success.
    return r.error();
}

} // namespace

// Does not check the configuration: one with a problem is written all the same and refused when
// read back. Channels that equal a fresh ChannelAlarms are left out, while the "channels" list
// itself is written even when empty.
QByteArray alarmConfigToJson(const AlarmConfig& config)
{
    QJsonObject root;
    root.insert(u"version"_s, JsonVersion);
    // Unlike a channel, an action that differs in any field from the default is written with all
    // its fields.
    if (config.action != AlarmAction{}) {
        QJsonObject action;
        action.insert(u"program"_s, config.action.program);
        action.insert(u"arguments"_s, QJsonArray::fromStringList(config.action.arguments));
        action.insert(u"timeout_seconds"_s, static_cast<double>(config.action.timeout.count()));
        action.insert(u"min_interval_seconds"_s,
                      static_cast<double>(config.action.minInterval.count()));
        root.insert(u"action"_s, action);
    }
    QJsonArray channels;
    for (int n = 1; n <= ChannelCount; ++n) {
        if (config.channel(n) != ChannelAlarms{})
            channels.append(channelToJson(n, config.channel(n)));
    }
    root.insert(u"channels"_s, channels);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Goes from the outside in: syntax, repeated keys, version, action, channels, unknown fields, and
// at last the rules of alarmConfigProblem(). The first failure ends it, and a configuration is
// returned only when all have passed. `error` may be null; it is not touched on success.
std::optional<AlarmConfig> alarmConfigFromJson(const QByteArray& json, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<AlarmConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(ConfigTexts::tr("Not JSON: %1 at offset %2.")
                        .arg(parseError.errorString(), QString::number(parseError.offset)));
    // Looked for in the bytes, because QJsonObject holds one value per key and no longer shows
    // that there were two.
    if (const auto repeated = repeatedKey(json))
        return fail(ConfigTexts::tr("Line %1: \"%2\" is given twice.")
                        .arg(QString::number(repeated->line), repeated->key));
    if (!document.isObject())
        return fail(ConfigTexts::tr("The document is not a JSON object."));
    const QJsonObject root = document.object();
    FieldReader r(root, QString());
    const auto version = r.number(u"version"_s);
    if (r.failed())
        return fail(r.error());
    if (!version)
        return fail(ConfigTexts::tr("\"version\" is missing."));
    // Checked before the rest, so that a file of another version is reported as that and not for
    // some field it has differently.
    if (*version != JsonVersion)
        return fail(ConfigTexts::tr("The version %1 is not one this program reads (%2).")
                        .arg(numberText(*version), QString::number(JsonVersion)));

    AlarmConfig config;
    if (r.has(u"action"_s)) {
        const QString why = actionFromJson(root.value(u"action"_s), config.action);
        if (!why.isEmpty())
            return fail(why);
    }
    if (r.has(u"channels"_s)) {
        const QJsonValue channels = root.value(u"channels"_s);
        if (!channels.isArray())
            return fail(ConfigTexts::tr("\"channels\" is not a list."));
        std::array<bool, ChannelCount> seen{};
        const QJsonArray list = channels.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString why = channelFromJson(list.at(i), i, config, seen);
            if (!why.isEmpty())
                return fail(why);
        }
    }
    r.refuseUnknown();
    // No "Channel 3: " stands before this message, so its first letter is made a capital.
    if (r.failed())
        return fail(r.error().at(0).toUpper() + r.error().mid(1));
    // Finds what no single field shows: high 50 and high_high 40 are each a fine number, but not
    // together.
    const QString why = alarmConfigProblem(config);
    if (!why.isEmpty())
        return fail(why);
    return config;
}

// The file is read up to a size limit, MaxAlarmFileBytes. Whichever step fails, reading or
// parsing, is handed the same `error` to explain itself in.
std::optional<AlarmConfig> readAlarmConfigFile(const QString& path, QString* error)
{
    const std::optional<QByteArray> json = readJsonFile(path, MaxAlarmFileBytes, error);
    return json ? alarmConfigFromJson(*json, error) : std::nullopt;
}

} // namespace kelvara
