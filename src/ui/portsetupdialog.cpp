/*
 * Builds the dialog that edits the serial port, sampling, publishing and web server settings, and
 * reads them back as plain structs. The constructor fills in the port and publishing values it is
 * given, while the sampling mode, the web fields and the alarms button start in a neutral state
 * until their setters are called. Fixed choices carry their value as item data, so reading them
 * back doesn't depend on the translated labels or on the row order. The getters read the widgets
 * at the moment of the call, and confirming the dialog applies nothing by itself.
 */
#include "ui/portsetupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSerialPortInfo>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// The value is stored as an int whatever its enum type, because select() searches for an int and
// chosen() casts one back.
template <typename T> void addChoice(QComboBox* box, const QString& text, T value)
{
    box->addItem(text, QVariant::fromValue(int(value)));
}

// Falls back to the first entry when the value isn't in the list: 8 data bits finds index 3, while
// 9 finds nothing (-1) and shows 5. The box must be filled beforehand.
void select(QComboBox* box, int value)
{
    const int i = box->findData(value);
    box->setCurrentIndex(i >= 0 ? i : 0);
}

// T must be the type whose values were added to this box, since the cast checks nothing.
template <typename T> T chosen(const QComboBox* box)
{
    return static_cast<T>(box->currentData().toInt());
}

} // namespace

// The widgets are created without a parent. They get their owner further down, when they are added
// to a layout or button box that belongs to the dialog.
PortSetupDialog::PortSetupDialog(const PortSettings& current, const MqttFields& publishing,
                                 QWidget* parent)
    : QDialog(parent), m_port(new QComboBox), m_baud(new QComboBox), m_dataBits(new QComboBox),
      m_stopBits(new QComboBox), m_parity(new QComboBox), m_flow(new QComboBox),
      m_sampling(new QComboBox), m_reconnect(new QCheckBox(tr("Reconnect automatically"))),
      m_broker(new QLineEdit), m_station(new QLineEdit), m_format(new QComboBox),
      m_caFile(new QLineEdit), m_certFile(new QLineEdit), m_keyFile(new QLineEdit),
      m_user(new QLineEdit), m_passwordFile(new QLineEdit), m_httpListen(new QLineEdit),
      m_httpTokenFile(new QLineEdit), m_httpCertFile(new QLineEdit), m_httpKeyFile(new QLineEdit),
      m_httpServing(new QLabel), m_alarms(new QPushButton(tr("Alarms\u2026")))
{
    setWindowTitle(tr("Port settings"));
    setObjectName(u"PortSetupDialog"_s);

    // The ports the system reports, with their descriptions; any other path
    // (a pseudo-terminal, a symlink) can be typed in.
    m_port->setEditable(true);
    m_port->setObjectName(u"portName"_s);
    // The list is taken once, so a port plugged in while the dialog is open doesn't appear in it.
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        QString label = info.portName();
        if (!info.description().isEmpty())
            label += u" \u2014 "_s + info.description();
        m_port->addItem(label, info.systemLocation());
    }
    // The first item added to an empty box becomes current and puts its label in the edit field.
    // Clearing the selection also clears that text, so the current port name has to be set after
    // it.
    m_port->setCurrentIndex(-1);
    m_port->setEditText(current.portName);
    // Enter accepts the dialog with the text shown; it must not add the text
    // to the list as an item without a path.
    m_port->setInsertPolicy(QComboBox::NoInsert);
    // A port picked from the list is shown by its path, not its label.
    connect(m_port, &QComboBox::activated, this, [this](int i) {
        // settings() takes the port name from the visible text, so a label with its description
        // left there would be used as the port.
        const QString path = m_port->itemData(i).toString();
        if (!path.isEmpty())
            m_port->setEditText(path);
    });

    m_baud->setEditable(true);
    m_baud->setObjectName(u"baudRate"_s);
    m_baud->setValidator(new QIntValidator(1, 4000000, m_baud));
    // The C locale writes 115200 without group separators, and settings() parses with the same
    // locale. Rates outside this list can still be shown and typed.
    for (int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200})
        m_baud->addItem(QLocale::c().toString(rate));
    m_baud->setEditText(QLocale::c().toString(current.baudRate));

    // The numbers 5 to 8 are also the values of QSerialPort::DataBits, which settings() casts them
    // back to.
    for (int bits = 5; bits <= 8; ++bits)
        addChoice(m_dataBits, QLocale::c().toString(bits), bits);
    // The values don't follow the row order: OneAndHalfStop is 3 in the second row and TwoStop is
    // 2 in the third. An index must therefore not stand in for the value.
    addChoice(m_stopBits, u"1"_s, QSerialPort::OneStop);
    addChoice(m_stopBits, u"1.5"_s, QSerialPort::OneAndHalfStop);
    addChoice(m_stopBits, u"2"_s, QSerialPort::TwoStop);
    addChoice(m_parity, tr("None"), QSerialPort::NoParity);
    addChoice(m_parity, tr("Odd"), QSerialPort::OddParity);
    addChoice(m_parity, tr("Even"), QSerialPort::EvenParity);
    addChoice(m_parity, tr("Mark"), QSerialPort::MarkParity);
    addChoice(m_parity, tr("Space"), QSerialPort::SpaceParity);
    addChoice(m_flow, tr("None"), QSerialPort::NoFlowControl);
    addChoice(m_flow, tr("Hardware (RTS/CTS)"), QSerialPort::HardwareControl);
    addChoice(m_flow, tr("Software (XON/XOFF)"), QSerialPort::SoftwareControl);
    select(m_dataBits, current.dataBits);
    select(m_stopBits, current.stopBits);
    select(m_parity, current.parity);
    select(m_flow, current.flowControl);

    auto* form = new QFormLayout(this);
    form->addRow(tr("&Port:"), m_port);
    form->addRow(tr("&Baud rate:"), m_baud);
    form->addRow(tr("&Data bits:"), m_dataBits);
    form->addRow(tr("&Stop bits:"), m_stopBits);
    form->addRow(tr("P&arity:"), m_parity);
    form->addRow(tr("&Flow control:"), m_flow);
    // A tick takes the reading of the last frame, whichever channel sent it,
    // or every channel's latest.
    m_sampling->setObjectName(u"sampling"_s);
    addChoice(m_sampling, tr("Last frame"), SamplingMode::LastFrame);
    addChoice(m_sampling, tr("Every channel"), SamplingMode::EveryChannel);
    m_sampling->setToolTip(tr("Last frame: each tick samples the channel of the last frame "
                              "received. Every channel: each tick samples every channel that "
                              "sent a frame since its sample before."));
    form->addRow(tr("Sa&mpling:"), m_sampling);
    m_reconnect->setObjectName(u"reconnect"_s);
    m_reconnect->setChecked(current.reconnect);
    form->addRow(m_reconnect);

    // Publishing to an MQTT broker: off while the broker field is empty. The
    // password is read from a file or the environment, never kept here.
    auto* publish = new QGroupBox(tr("Publish"));
    publish->setObjectName(u"publish"_s);
    auto* fields = new QFormLayout(publish);
    // The hint is just a placeholder: a station field left blank is returned by publishing() as
    // empty, not as the default name shown in it.
    const auto addField = [fields](const QString& label, const char* name, QLineEdit* edit,
                                   const QString& text, const QString& hint) {
        edit->setObjectName(QLatin1StringView(name));
        edit->setText(text);
        edit->setPlaceholderText(hint);
        fields->addRow(label, edit);
    };
    addField(tr("B&roker:"), "broker", m_broker, publishing.url, u"mqtt://host[:port]/prefix"_s);
    addField(tr("S&tation:"), "station", m_station, publishing.station, defaultStationName());
    m_format->setObjectName(u"format"_s);
    m_format->addItem(tr("JSON"), u"json"_s);
    m_format->addItem(tr("InfluxDB line protocol"), u"influx"_s);
    // Any format other than "influx", including an empty one, shows as JSON and is then returned
    // as "json".
    m_format->setCurrentIndex(publishing.format == u"influx"_s ? 1 : 0);
    fields->addRow(tr("Fo&rmat:"), m_format);
    addField(tr("CA file:"), "caFile", m_caFile, publishing.caFile, tr("mqtts: the system's"));
    addField(tr("Client certificate:"), "certFile", m_certFile, publishing.certFile, {});
    addField(tr("Client key:"), "keyFile", m_keyFile, publishing.keyFile, {});
    addField(tr("&User:"), "user", m_user, publishing.user, {});
    addField(tr("Password file:"), "passwordFile", m_passwordFile, publishing.passwordFile,
             tr("else $KELVARA_MQTT_PASSWORD"));
    form->addRow(publish);

    // The read-only web page and metrics: off while the address is empty.
    auto* web = new QGroupBox(tr("Web server"));
    web->setObjectName(u"webServer"_s);
    auto* webFields = new QFormLayout(web);
    // Takes no text, unlike addField: the values arrive later through setHttpFields().
    const auto addWebField = [webFields](const QString& label, const char* name, QLineEdit* edit,
                                         const QString& hint) {
        edit->setObjectName(QLatin1StringView(name));
        edit->setPlaceholderText(hint);
        webFields->addRow(label, edit);
    };
    addWebField(tr("&Listen on:"), "httpListen", m_httpListen,
                tr("[address:]port, e.g. 8080; empty: off"));
    addWebField(tr("Token file:"), "httpTokenFile", m_httpTokenFile,
                tr("needed away from 127.0.0.1"));
    addWebField(tr("TLS certificate:"), "httpCertFile", m_httpCertFile, {});
    addWebField(tr("TLS key:"), "httpKeyFile", m_httpKeyFile, {});
    m_httpServing->setObjectName(u"httpServing"_s);
    m_httpServing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_httpServing->setText(tr("Off"));
    webFields->addRow(tr("Now:"), m_httpServing);
    form->addRow(web);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The alarms are their own dialog, applied when it is confirmed.
    m_alarms->setObjectName(u"alarmsButton"_s);
    // A push button in a dialog is auto-default unless told otherwise, and would take Enter from
    // OK while it has the focus.
    m_alarms->setAutoDefault(false);
    // Stays hidden until setAlarmsHandler() gives it something to do.
    m_alarms->hide();
    // The action role triggers neither accepted nor rejected, so a click leaves this dialog open.
    buttons->addButton(m_alarms, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Call it once, with a callable handler: each call adds a further connection, and a click would
// then run both handlers.
void PortSetupDialog::setAlarmsHandler(std::function<void()> handler)
{
    connect(m_alarms, &QPushButton::clicked, this, std::move(handler));
    m_alarms->show();
}

// Trimming makes a listen field of blanks count as empty, which means off. The values are
// positional, in the order listen, token file, certificate, key.
HttpFields PortSetupDialog::httpFields() const
{
    return {m_httpListen->text().trimmed(), m_httpTokenFile->text().trimmed(),
            m_httpCertFile->text().trimmed(), m_httpKeyFile->text().trimmed()};
}

// `serving` describes what is served now, apart from the fields: they can hold an address while
// the label says Off because `serving` is empty.
void PortSetupDialog::setHttpFields(const HttpFields& fields, const QString& serving)
{
    m_httpServing->setText(serving.isEmpty() ? tr("Off") : tr("Serving %1").arg(serving));
    m_httpListen->setText(fields.listen);
    m_httpTokenFile->setText(fields.tokenFile);
    m_httpCertFile->setText(fields.certificateFile);
    m_httpKeyFile->setText(fields.keyFile);
}

SamplingMode PortSetupDialog::samplingMode() const
{
    return chosen<SamplingMode>(m_sampling);
}

void PortSetupDialog::setSamplingMode(SamplingMode mode)
{
    select(m_sampling, int(mode));
}

// Eight strings are matched by position, so two swapped ones would still compile. The format is
// the item's data, not its label, and the password is represented by its file's path.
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
    // The text is used rather than the item data because a typed path has no list item behind it.
    s.portName = m_port->currentText().trimmed();
    bool ok = false;
    const int baud = QLocale::c().toInt(m_baud->currentText().trimmed(), &ok);
    // Text that is empty, not a number or not positive gives 9600: "19200" stays 19200, while "0"
    // becomes 9600.
    s.baudRate = ok && baud > 0 ? baud : 9600;
    s.dataBits = chosen<QSerialPort::DataBits>(m_dataBits);
    s.stopBits = chosen<QSerialPort::StopBits>(m_stopBits);
    s.parity = chosen<QSerialPort::Parity>(m_parity);
    s.flowControl = chosen<QSerialPort::FlowControl>(m_flow);
    s.reconnect = m_reconnect->isChecked();
    return s;
}

} // namespace kelvara
