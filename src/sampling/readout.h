// The live readout on the ALL page: five read-only boxes and two unit labels.
#pragma once

#include "reading.h"

#include <QString>
#include <string_view>

class QLabel;
class QLineEdit;
class QWidget;

namespace kelvara {

// "C" -> "℃", "F" -> "℉", anything else -> empty.
QString UnitSymbol(std::string_view unit);

class Readout
{
public:
    // Creates the readout's labels and boxes on `page` at their places.
    explicit Readout(QWidget* page);

    // Copies the reading into the boxes; the measured value shows only while
    // Status begins with '0'.
    void ShowReading(const TCurrentReading& reading);
    // Blanks the five boxes; the reading itself is kept.
    void ClearReadout();
    // Blanks the five boxes and empties the reading.
    void ResetReading(TCurrentReading& reading);

    QLineEdit* edChannel = nullptr;
    QLineEdit* edtype = nullptr;
    QLineEdit* edsettemp = nullptr;
    QLineEdit* edLoHi = nullptr;
    QLineEdit* edreadtemp = nullptr;
    QLabel* lbUnit2 = nullptr;
    QLabel* lbUnit = nullptr;
};

} // namespace kelvara
