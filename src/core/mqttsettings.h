// The settings of publishing to an MQTT broker, as a user gives them and as
// checked for use. Needs no MQTT client: the window's settings and the
// command line take them whether or not the program can publish.
#pragma once

#include "core/mqttmessage.h"
#include "core/secretbuffer.h"

#include <QString>

#include <optional>

namespace kelvara {

struct MqttSettings
{
    MqttTarget target;
    QString station = defaultStationName();
    MqttFormat format = MqttFormat::Json;
    QString caFile;   // TLS: the authority that signed the broker's certificate
    QString certFile; // TLS: an optional client certificate and its key
    QString keyFile;
    QString user;
    // Never shown, logged or stored; read from a file or the environment into
    // memory kept out of core dumps, shared by every copy of the settings.
    Secret password;

    // What a recording's mark of acknowledged samples is kept under: one
    // per broker and station.
    QString markName() const { return target.displayUrl() + u' ' + station; }
};

// The publishing settings as a user gives them (the command line, the setup
// dialog, the remembered settings): texts, and a password file rather than a
// password. An empty url means no publishing.
struct MqttFields
{
    QString url;
    QString station; // empty: the host name
    QString format;  // "json" (or empty) or "influx"
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    QString passwordFile; // empty: the KELVARA_MQTT_PASSWORD environment variable
    bool operator==(const MqttFields&) const = default;
};

// The settings the fields give, with the password read; nothing (and
// `error`) when they cannot work. Never puts the password in `error`.
std::optional<MqttSettings> mqttSettingsFrom(const MqttFields& fields, QString* error);

// Reads the password for the broker: from `file` when given (its first line;
// a regular file only), else from the KELVARA_MQTT_PASSWORD environment
// variable; nothing when neither gives one. Once a password is held, the
// process is kept out of core dumps (see keepProcessOutOfDumps()). False
// (with `error`) when the file cannot be read.
bool readMqttPassword(const QString& file, Secret* password, QString* error);

} // namespace kelvara
