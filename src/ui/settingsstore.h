// What the window remembers between runs, every key in one place: on Linux
// in ~/.config/Kelvara/kelvara.conf. The keys and how their values are stored
// stay as they are, so that what a user's earlier runs remembered still loads.
#pragma once

#include "core/mqttsettings.h"
#include "station/stationsetup.h"
#include "ui/prompts.h"
#include "web/httpserver.h"

namespace kelvara {

class SettingsStore
{
public:
    // Whether a lost thermometer is waited for and reconnected; on unless
    // chosen off ("reconnect").
    bool reconnect() const;
    void setReconnect(bool on);

    // What each tick takes ("sampling": "last" or "every"); the last frame
    // unless chosen otherwise.
    SamplingMode sampling() const;
    void setSampling(SamplingMode mode);

    // The publishing fields of the setup dialog ("publish/..."); never the
    // password itself.
    MqttFields publishing() const;
    void setPublishing(const MqttFields& fields);
    // The web server's fields ("http/..."); an empty address: off.
    HttpFields http() const;
    void setHttp(const HttpFields& fields);

    // The alarm settings as JSON text ("alarms/config"), and whether the
    // window beeps for them ("alarms/sound", on unless chosen off). Nothing
    // remembered gives no alarms; what cannot be read gives none either, with
    // `error` saying why.
    AlarmSettings alarms(QString* error) const;
    void setAlarms(const AlarmSettings& settings);
    // The channel settings as JSON text ("channels/config"); nothing
    // remembered gives the defaults, what cannot be read too, with `error`
    // saying why.
    ChannelConfig channels(QString* error) const;
    void setChannels(const ChannelConfig& config);

    // The remembered choices of `config`: its port's reconnecting and the
    // sampling mode.
    void fill(StationConfig& config) const;

    // The settings were once kept without the organisation's name (on Linux
    // in ~/.config/Unknown Organization/Kelvara.conf): taken over once, while
    // the settings have nothing of their own. The earlier file is left as it
    // is.
    static void adoptEarlierSettings();
};

} // namespace kelvara
