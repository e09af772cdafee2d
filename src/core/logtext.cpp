/*
 * Escapes control characters in text and writes Qt's messages to standard error through that
 * escaping. installLogMessageHandler() keeps the program name and the journal flag in two
 * file-wide variables, which writeLogMessage() reads for each message. The name is kept as a
 * pointer, not copied.
 */
#include "core/logtext.h"

#include <QByteArray>
#include <QMessageLogContext>

#include <algorithm>
#include <cstdio>

namespace kelvara {

QString escapeControlCharacters(QStringView text)
{
    const auto needsEscape = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text.toString();
    static constexpr char16_t Hex[] = u"0123456789abcdef";
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            escaped += c;
            continue;
        }
        escaped += u'\\';
        switch (c.unicode()) {
        case u'\n':
            escaped += u'n';
            break;
        case u'\r':
            escaped += u'r';
            break;
        case u'\t':
            escaped += u't';
            break;
        default:
            // Controls are U+0000..U+001F and U+007F..U+009F: two digits.
            escaped += u'x';
            // The high digit comes first: U+001B becomes \x1b.
            escaped += QChar(Hex[(c.unicode() >> 4) & 0xf]);
            escaped += QChar(Hex[c.unicode() & 0xf]);
            break;
        }
    }
    return escaped;
}

namespace {

const char* g_program = "";
bool g_journal = false;

// syslog priorities: 2 critical, 3 error, 4 warning, 6 info, 7 debug.
int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    // A type outside the cases above is logged as a warning.
    return 4;
}

void writeLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Escaping comes after formatting, so it also covers what the message pattern adds, and a
    // message of several lines stays one log line.
    const QByteArray text =
        escapeControlCharacters(qFormatLogMessage(type, context, message)).toLocal8Bit();
    if (g_journal)
        std::fprintf(stderr, "<%d>%s: %s\n", journalPriority(type), g_program, text.constData());
    else
        std::fprintf(stderr, "%s: %s\n", g_program, text.constData());
    // Qt aborts the process once the handler returns from a fatal message, so the text has to be
    // out by then.
    std::fflush(stderr);
}

} // namespace

QtMessageHandler installLogMessageHandler(const char* program, bool journal)
{
    // Both are set before the handler is installed, because a message may arrive right after.
    g_program = program;
    g_journal = journal;
    return qInstallMessageHandler(writeLogMessage);
}

} // namespace kelvara
