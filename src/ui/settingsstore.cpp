/*
 * Reads and writes the remembered choices through short-lived QSettings objects, so the class
 * holds no state and a value set by one call is there for the next. The default QSettings
 * constructor takes the organisation and application names from QCoreApplication, which must be
 * set before any of this is used. Simple choices are stored as plain values, connection fields in
 * groups, and alarm and channel settings as JSON text. Getters fall back to a default where
 * nothing usable is stored.
 */
#include "ui/settingsstore.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {
const QString ReconnectKey = u"reconnect"_s;
const QString SamplingKey = u"sampling"_s;
const QString PublishGroup = u"publish"_s;
const QString AlarmConfigKey = u"alarms/config"_s;
const QString AlarmSoundKey = u"alarms/sound"_s;
const QString ChannelConfigKey = u"channels/config"_s;
} // namespace

bool SettingsStore::reconnect() const
{
    return QSettings().value(ReconnectKey, true).toBool();
}

void SettingsStore::setReconnect(bool on)
{
    QSettings().setValue(ReconnectKey, on);
}

SamplingMode SettingsStore::sampling() const
{
    // A stored name that samplingModeNamed() does not know, say from a hand-edited file, gives the
    // last frame as well.
    return samplingModeNamed(QSettings().value(SamplingKey).toString())
        .value_or(SamplingMode::LastFrame);
}

void SettingsStore::setSampling(SamplingMode mode)
{
    QSettings().setValue(SamplingKey, samplingModeName(mode));
}

MqttFields SettingsStore::publishing() const
{
    QSettings s;
    s.beginGroup(PublishGroup);
    // Filled by position: the order must be that of the members of MqttFields. As the values are
    // all strings, two swapped ones would compile unnoticed. A key that is missing gives an empty
    // string.
    return {s.value(u"url"_s).toString(),      s.value(u"station"_s).toString(),
            s.value(u"format"_s).toString(),   s.value(u"caFile"_s).toString(),
            s.value(u"certFile"_s).toString(), s.value(u"keyFile"_s).toString(),
            s.value(u"user"_s).toString(),     s.value(u"passwordFile"_s).toString()};
}

void SettingsStore::setPublishing(const MqttFields& fields)
{
    QSettings s;
    s.beginGroup(PublishGroup);
    s.setValue(u"url"_s, fields.url);
    s.setValue(u"station"_s, fields.station);
    s.setValue(u"format"_s, fields.format);
    s.setValue(u"caFile"_s, fields.caFile);
    s.setValue(u"certFile"_s, fields.certFile);
    s.setValue(u"keyFile"_s, fields.keyFile);
    s.setValue(u"user"_s, fields.user);
    s.setValue(u"passwordFile"_s, fields.passwordFile);
}

HttpFields SettingsStore::http() const
{
    QSettings s;
    s.beginGroup(u"http"_s);
    // By position again, here in the order of HttpFields.
    return {s.value(u"listen"_s).toString(), s.value(u"tokenFile"_s).toString(),
            s.value(u"certFile"_s).toString(), s.value(u"keyFile"_s).toString()};
}

void SettingsStore::setHttp(const HttpFields& fields)
{
    QSettings s;
    s.beginGroup(u"http"_s);
    s.setValue(u"listen"_s, fields.listen);
    s.setValue(u"tokenFile"_s, fields.tokenFile);
    // The key is "certFile" though the member is certificateFile; http() reads the same key.
    s.setValue(u"certFile"_s, fields.certificateFile);
    s.setValue(u"keyFile"_s, fields.keyFile);
}

AlarmSettings SettingsStore::alarms(QString* error) const
{
    const QSettings s;
    AlarmSettings settings;
    // Read before the JSON, so the choice of sound is kept even when the alarms cannot be read.
    settings.sound = s.value(AlarmSoundKey, true).toBool();
    const QString json = s.value(AlarmConfigKey).toString();
    // `error` is left untouched here, so a caller that tests it must pass it in empty.
    if (json.isEmpty())
        return settings;
    if (const auto config = alarmConfigFromJson(json.toUtf8(), error))
        settings.config = *config;
    return settings;
}

void SettingsStore::setAlarms(const AlarmSettings& settings)
{
    QSettings s;
    s.setValue(AlarmConfigKey, QString::fromUtf8(alarmConfigToJson(settings.config)));
    s.setValue(AlarmSoundKey, settings.sound);
}

ChannelConfig SettingsStore::channels(QString* error) const
{
    const QString json = QSettings().value(ChannelConfigKey).toString();
    if (json.isEmpty())
        return {};
    return channelConfigFromJson(json.toUtf8(), error).value_or(ChannelConfig{});
}

void SettingsStore::setChannels(const ChannelConfig& config)
{
    QSettings().setValue(ChannelConfigKey, QString::fromUtf8(channelConfigToJson(config)));
}

// Sets these two fields and leaves the rest of `config` as the caller made it.
void SettingsStore::fill(StationConfig& config) const
{
    config.port.reconnect = reconnect();
    config.sampling = sampling();
}

// One key of its own is enough to stop the copying, so this must run before anything is stored: a
// "reconnect" written first would leave the earlier alarms behind. Keys are copied with their
// groups, "publish/url" staying "publish/url". If there was nothing to copy, the next run looks
// again.
void SettingsStore::adoptEarlierSettings()
{
    QSettings settings;
    if (!settings.allKeys().isEmpty())
        return;
    const QSettings earlier(u"Unknown Organization"_s, u"Kelvara"_s);
    const QStringList keys = earlier.allKeys();
    for (const QString& key : keys)
        settings.setValue(key, earlier.value(key));
}

} // namespace kelvara
