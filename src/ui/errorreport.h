// The program's standard error report: what escapes a handler is shown in one
// modal box, and the program goes on.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

namespace kelvara {

// A failure with a message for the user.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The program's title from its file: no folder, nothing from the first full
// stop on, every letter after the first in lower case ("KELVARA.exe" -> "Kelvara").
QString programTitle(const QString& programPath);

// The report's text: the message, with a full stop added when its last
// character's code is greater than that of the full stop.
QString errorReportText(const QString& message);

// Runs a handler; a failure that escapes it is passed to `report` as the text
// to show (an empty message for failures that are not exceptions of ours).
void runHandler(const std::function<void()>& handler,
                const std::function<void(const QString& text)>& report);

} // namespace kelvara
