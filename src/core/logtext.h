// Log lines that text from outside the program cannot forge.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace kelvara {

// Text as it goes into a log line, on a terminal or into systemd's journal:
// every control character written as an escape ("\n", "\r", "\t", or "\x"
// and two hex digits of its code, C1 controls included), so that a port path,
// a file name or a message from a broker or the system can neither end the
// line and start one of its own (under systemd, with a priority of its
// choosing) nor move a terminal's cursor. Everything else, letters of any
// script and backslashes included, is kept as it is.
QString escapeControlCharacters(QStringView text);

// Writes Qt's messages (qWarning() and the like, Qt's own included) to
// standard error as log lines: "<program>: " in front of the message as
// QT_MESSAGE_PATTERN formats it, its control characters escaped, and where
// `journal` (standard error is systemd's journal) the journal's priority for
// the message's type before that. `program` must outlive the process's
// messages (a literal). Returns the handler it replaced.
QtMessageHandler installLogMessageHandler(const char* program, bool journal);

} // namespace kelvara
