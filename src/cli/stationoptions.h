// The options of a station that the window and the logger both take: its
// port, its recording and its publishing, read into one StationConfig. Each
// program words the port's and the recording's help for itself and places the
// options in its help where it lists them; their checks and messages are the
// same in both.
#pragma once

#include "cli/mqttoptions.h"
#include "station/stationsetup.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <optional>

namespace kelvara {

class StationOptions
{
    Q_DECLARE_TR_FUNCTIONS(StationOptions)

public:
    // `httpDocument`: the installed description of the HTTP API, which the
    // help of --http names.
    StationOptions(const QString& portHelp, const QString& recordHelp, const QString& httpDocument);

    // --port
    void addPortTo(QCommandLineParser& parser) const;
    // --record, --no-record
    void addRecordingTo(QCommandLineParser& parser) const;
    // --sample, its help ending with `byDefault`, the program's default.
    void addSamplingTo(QCommandLineParser& parser, const QString& byDefault) const;
    // --mqtt and the options that go with it, where the build can publish.
    void addPublishingTo(QCommandLineParser& parser) const { m_mqtt.addTo(parser); }

    // --http and the options that go with it.
    void addHttpTo(QCommandLineParser& parser) const;
    // The server's settings given, the token read; nothing when --http is
    // not given or (with `error`) when they cannot work.
    std::optional<HttpSettings> http(const QCommandLineParser& parser, QString* error) const;
    // The server's options as given; empty when --http is not.
    HttpFields httpFields(const QCommandLineParser& parser) const;

    // The port given; nothing when --port is not.
    std::optional<QString> port(const QCommandLineParser& parser) const;
    // Why the recording options cannot go together; empty when they can.
    QString recordingProblem(const QCommandLineParser& parser) const;
    // The sampling mode given; nothing when --sample is not, or (with
    // `error`) names no mode.
    std::optional<SamplingMode> sampling(const QCommandLineParser& parser,
                                         QString* error = nullptr) const;
    // The publishing settings given, the password read; nothing when --mqtt
    // is not given or (with `error`) when they cannot work.
    std::optional<MqttSettings> publishing(const QCommandLineParser& parser, QString* error) const
    {
        return m_mqtt.settings(parser, error);
    }
    // The publishing options as given; nothing when --mqtt is not.
    std::optional<MqttFields> publishingFields(const QCommandLineParser& parser) const;

    // The port name and the sampling mode (when given) and the recording
    // into `config`: the file given, nothing with --no-record, otherwise a
    // new file in the folder where recordings are kept.
    void fill(const QCommandLineParser& parser, StationConfig& config) const;

private:
    QCommandLineOption m_port, m_record, m_noRecord, m_sample;
    QCommandLineOption m_http, m_httpToken, m_httpCert, m_httpKey, m_httpHost;
    QCommandLineOption m_httpAllowAcknowledge;
    MqttOptions m_mqtt;
};

} // namespace kelvara
