// The port setup dialog: port, baud rate, data bits, stop bits, parity and
// flow control, and what each tick samples. It starts from the current
// settings; only OK applies them.
#pragma once

#include "core/mqttsettings.h"
#include "core/station.h"
#include "device/portlink.h"
#include "web/httpserver.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvara {

class PortSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PortSetupDialog(const PortSettings& current, const MqttFields& publishing = {},
                             QWidget* parent = nullptr);
    // The settings as shown in the dialog.
    PortSettings settings() const;
    // The sampling mode chosen ("Last frame" unless set).
    SamplingMode samplingMode() const;
    void setSamplingMode(SamplingMode mode);
    // The "Publish" group's fields, trimmed.
    MqttFields publishing() const;

    // The "Web server" group's fields, trimmed; shown as given.
    HttpFields httpFields() const;
    // `serving`: where the server is found now (shown); empty: off.
    void setHttpFields(const HttpFields& fields, const QString& serving = {});

    // Shows an "Alarms..." button that calls `handler`; the port settings
    // are not touched by it.
    void setAlarmsHandler(std::function<void()> handler);

    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }

private:
    QComboBox* m_port;
    QComboBox* m_baud;
    QComboBox* m_dataBits;
    QComboBox* m_stopBits;
    QComboBox* m_parity;
    QComboBox* m_flow;
    QComboBox* m_sampling;
    QCheckBox* m_reconnect;
    QLineEdit* m_broker;
    QLineEdit* m_station;
    QComboBox* m_format;
    QLineEdit* m_caFile;
    QLineEdit* m_certFile;
    QLineEdit* m_keyFile;
    QLineEdit* m_user;
    QLineEdit* m_passwordFile;
    QLineEdit* m_httpListen;
    QLineEdit* m_httpTokenFile;
    QLineEdit* m_httpCertFile;
    QLineEdit* m_httpKeyFile;
    QLabel* m_httpServing;
    QPushButton* m_alarms;
};

} // namespace kelvara
