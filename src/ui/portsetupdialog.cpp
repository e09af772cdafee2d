#include "ui/portsetupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QSerialPortInfo>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

template <typename T> void addChoice(QComboBox* box, const QString& text, T value)
{
    box->addItem(text, QVariant::fromValue(int(value)));
}

void select(QComboBox* box, int value)
{
    const int i = box->findData(value);
    box->setCurrentIndex(i >= 0 ? i : 0);
}

template <typename T> T chosen(const QComboBox* box)
{
    return static_cast<T>(box->currentData().toInt());
}

} // namespace

PortSetupDialog::PortSetupDialog(const PortSettings& current, const MqttFields& publishing,
                                 QWidget* parent)
    : QDialog(parent), m_port(new QComboBox), m_baud(new QComboBox), m_dataBits(new QComboBox),
      m_stopBits(new QComboBox), m_parity(new QComboBox), m_flow(new QComboBox),
      m_reconnect(new QCheckBox(u"Reconnect automatically"_s)), m_broker(new QLineEdit),
      m_station(new QLineEdit), m_format(new QComboBox), m_caFile(new QLineEdit),
      m_certFile(new QLineEdit), m_keyFile(new QLineEdit), m_user(new QLineEdit),
      m_passwordFile(new QLineEdit)
{
    setWindowTitle(u"Port settings"_s);
    setObjectName(u"PortSetupDialog"_s);

    // The ports the system reports, with their descriptions; any other path
    // (a pseudo-terminal, a symlink) can be typed in.
    m_port->setEditable(true);
    m_port->setObjectName(u"portName"_s);
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        QString label = info.portName();
        if (!info.description().isEmpty())
            label += u" \u2014 "_s + info.description();
        m_port->addItem(label, info.systemLocation());
    }
    m_port->setCurrentIndex(-1);
    m_port->setEditText(current.portName);
    // Enter accepts the dialog with the text shown; it must not add the text
    // to the list as an item without a path.
    m_port->setInsertPolicy(QComboBox::NoInsert);
    // A port picked from the list is shown by its path, not its label.
    connect(m_port, &QComboBox::activated, this, [this](int i) {
        const QString path = m_port->itemData(i).toString();
        if (!path.isEmpty())
            m_port->setEditText(path);
    });

    m_baud->setEditable(true);
    m_baud->setObjectName(u"baudRate"_s);
    m_baud->setValidator(new QIntValidator(1, 4000000, m_baud));
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200})
        m_baud->addItem(QLocale::c().toString(rate));
    m_baud->setEditText(QLocale::c().toString(current.baudRate));

    for (int bits = 5; bits <= 8; ++bits)
        addChoice(m_dataBits, QLocale::c().toString(bits), bits);
    addChoice(m_stopBits, u"1"_s, QSerialPort::OneStop);
    addChoice(m_stopBits, u"1.5"_s, QSerialPort::OneAndHalfStop);
    addChoice(m_stopBits, u"2"_s, QSerialPort::TwoStop);
    addChoice(m_parity, u"None"_s, QSerialPort::NoParity);
    addChoice(m_parity, u"Odd"_s, QSerialPort::OddParity);
    addChoice(m_parity, u"Even"_s, QSerialPort::EvenParity);
    addChoice(m_parity, u"Mark"_s, QSerialPort::MarkParity);
    addChoice(m_parity, u"Space"_s, QSerialPort::SpaceParity);
    addChoice(m_flow, u"None"_s, QSerialPort::NoFlowControl);
    addChoice(m_flow, u"Hardware (RTS/CTS)"_s, QSerialPort::HardwareControl);
    addChoice(m_flow, u"Software (XON/XOFF)"_s, QSerialPort::SoftwareControl);
    select(m_dataBits, current.dataBits);
    select(m_stopBits, current.stopBits);
    select(m_parity, current.parity);
    select(m_flow, current.flowControl);

    auto* form = new QFormLayout(this);
    form->addRow(u"&Port:"_s, m_port);
    form->addRow(u"&Baud rate:"_s, m_baud);
    form->addRow(u"&Data bits:"_s, m_dataBits);
    form->addRow(u"&Stop bits:"_s, m_stopBits);
    form->addRow(u"P&arity:"_s, m_parity);
    form->addRow(u"&Flow control:"_s, m_flow);
    m_reconnect->setObjectName(u"reconnect"_s);
    m_reconnect->setChecked(current.reconnect);
    form->addRow(m_reconnect);

    // Publishing to an MQTT broker: off while the broker field is empty. The
    // password is read from a file or the environment, never kept here.
    auto* publish = new QGroupBox(u"Publish"_s);
    publish->setObjectName(u"publish"_s);
    auto* fields = new QFormLayout(publish);
    const auto addField = [fields](const QString& label, const char* name, QLineEdit* edit,
                                   const QString& text, const QString& hint) {
        edit->setObjectName(QLatin1StringView(name));
        edit->setText(text);
        edit->setPlaceholderText(hint);
        fields->addRow(label, edit);
    };
    addField(u"B&roker:"_s, "broker", m_broker, publishing.url, u"mqtt://host[:port]/prefix"_s);
    addField(u"S&tation:"_s, "station", m_station, publishing.station, defaultStationName());
    m_format->setObjectName(u"format"_s);
    m_format->addItem(u"JSON"_s, u"json"_s);
    m_format->addItem(u"InfluxDB line protocol"_s, u"influx"_s);
    m_format->setCurrentIndex(publishing.format == u"influx"_s ? 1 : 0);
    fields->addRow(u"Fo&rmat:"_s, m_format);
    addField(u"CA file:"_s, "caFile", m_caFile, publishing.caFile, u"mqtts: the system's"_s);
    addField(u"Client certificate:"_s, "certFile", m_certFile, publishing.certFile, {});
    addField(u"Client key:"_s, "keyFile", m_keyFile, publishing.keyFile, {});
    addField(u"&User:"_s, "user", m_user, publishing.user, {});
    addField(u"Password file:"_s, "passwordFile", m_passwordFile, publishing.passwordFile,
             u"else $KELVARA_MQTT_PASSWORD"_s);
    form->addRow(publish);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

MqttFields PortSetupDialog::publishing() const
{
    return {m_broker->text().trimmed(),         m_station->text().trimmed(),
            m_format->currentData().toString(), m_caFile->text().trimmed(),
            m_certFile->text().trimmed(),       m_keyFile->text().trimmed(),
            m_user->text().trimmed(),           m_passwordFile->text().trimmed()};
}

PortSettings PortSetupDialog::settings() const
{
    PortSettings s;
    s.portName = m_port->currentText().trimmed();
    bool ok = false;
    const int baud = QLocale::c().toInt(m_baud->currentText().trimmed(), &ok);
    s.baudRate = ok && baud > 0 ? baud : 9600;
    s.dataBits = chosen<QSerialPort::DataBits>(m_dataBits);
    s.stopBits = chosen<QSerialPort::StopBits>(m_stopBits);
    s.parity = chosen<QSerialPort::Parity>(m_parity);
    s.flowControl = chosen<QSerialPort::FlowControl>(m_flow);
    s.reconnect = m_reconnect->isChecked();
    return s;
}

} // namespace kelvara
