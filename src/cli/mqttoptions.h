// The publishing options of the command line, alike in the window and the
// logger.
#pragma once

#include "core/mqttsettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

namespace kelvara {

class MqttOptions
{
    Q_DECLARE_TR_FUNCTIONS(MqttOptions)

public:
    MqttOptions();
    void addTo(QCommandLineParser& parser) const;
    bool isSet(const QCommandLineParser& parser) const
    {
        return KELVARA_WITH_MQTT && parser.isSet(m_url);
    }
    // The fields as given (an empty url when --mqtt is not).
    MqttFields fields(const QCommandLineParser& parser) const;
    // The settings given; nothing (with `error`) when they cannot work.
    std::optional<MqttSettings> settings(const QCommandLineParser& parser, QString* error) const;

private:
    QCommandLineOption m_url, m_station, m_format, m_ca, m_cert, m_key, m_user, m_passwordFile;
};

} // namespace kelvara
