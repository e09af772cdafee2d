// The port setup dialog: port, baud rate, data bits, stop bits, parity and
// flow control. It starts from the current settings; only OK applies them.
#pragma once

#include "device/portlink.h"

#include <QDialog>

class QCheckBox;
class QComboBox;

namespace kelvara {

class PortSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PortSetupDialog(const PortSettings& current, QWidget* parent = nullptr);
    // The settings as shown in the dialog.
    PortSettings settings() const;

    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }

private:
    QComboBox* m_port;
    QComboBox* m_baud;
    QComboBox* m_dataBits;
    QComboBox* m_stopBits;
    QComboBox* m_parity;
    QComboBox* m_flow;
    QCheckBox* m_reconnect;
};

} // namespace kelvara
