// The live readout on the ALL page: five read-only boxes and two unit labels.
#pragma once

#include "core/alarms.h"
#include "device/reading.h"

#include <QCoreApplication>

class QLabel;
class QLineEdit;
class QWidget;

namespace kelvara {

class Readout
{
    Q_DECLARE_TR_FUNCTIONS(Readout)

public:
    // Creates the readout's labels and boxes on `page` at their places.
    explicit Readout(QWidget* page);

    // Copies the reading into the boxes; the measured value shows only while
    // Status begins with '0'. The unit labels change only for "C" or "F".
    void showReading(const CurrentReading& reading);
    // Blanks the five boxes.
    void clearReadout();
    // Marks the measured value with the alarm state of the channel shown:
    // its box coloured, the state in words below. Normal unmarks it.
    void showAlarm(AlarmState state, const QString& text);
    // The name of the channel read out, between the two rows of boxes;
    // empty: none.
    void showName(const QString& name);

private:
    QLineEdit* m_channel = nullptr;   // edChannel
    QLineEdit* m_type = nullptr;      // edtype
    QLineEdit* m_setPoint = nullptr;  // edsettemp
    QLineEdit* m_loHi = nullptr;      // edLoHi
    QLineEdit* m_measured = nullptr;  // edreadtemp
    QLabel* m_setPointUnit = nullptr; // lbUnit2
    QLabel* m_measuredUnit = nullptr; // lbUnit
    QLabel* m_alarm = nullptr;
    QLabel* m_name = nullptr;
};

} // namespace kelvara
