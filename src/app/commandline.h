// The command line of the programs: help, version, usage errors and failures
// look alike in every one of them.
#pragma once

#include "core/logtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <optional>

namespace kelvara {

// A usage error as every program reports it: one line naming the program and
// the problem (its control characters escaped: it may quote an argument), one
// pointing at the help. Returns the exit status, 2.
inline int printUsageError(const char* program, const QString& why)
{
    std::fprintf(stderr, "%s: %s\nTry '--help' for more information.\n", program,
                 qPrintable(escapeControlCharacters(why)));
    return 2;
}

class ToolCommandLine
{
public:
    // `name` starts every message; help and version options are added.
    ToolCommandLine(const char* name, const QString& description) : m_name(name)
    {
        m_parser.setApplicationDescription(description);
        m_parser.addHelpOption();
        m_parser.addVersionOption();
    }

    QCommandLineParser& parser() { return m_parser; }

    // Parses the program's arguments. Returns the exit status when the
    // program is to stop here: 0 after help or version, 2 after a usage error
    // (also for arguments beside the options where none are taken).
    std::optional<int> parse(bool takesArguments)
    {
        if (!m_parser.parse(QCoreApplication::arguments()))
            return usageError(m_parser.errorText());
        if (m_parser.isSet(QStringLiteral("help"))) {
            std::fputs(qPrintable(m_parser.helpText()), stdout);
            return 0;
        }
        if (m_parser.isSet(QStringLiteral("version"))) {
            std::printf("%s %s\n", m_name, qPrintable(QCoreApplication::applicationVersion()));
            return 0;
        }
        if (!takesArguments && !m_parser.positionalArguments().isEmpty())
            return usageError(QStringLiteral("unexpected argument: ") +
                              m_parser.positionalArguments().first());
        return std::nullopt;
    }

    // "<name>: <why>", then where to find the help; status 2.
    int usageError(const QString& why) const { return printUsageError(m_name, why); }
    // "<name>: <why>", its control characters escaped; returns `status`.
    int fail(const QString& why, int status) const
    {
        std::fprintf(stderr, "%s: %s\n", m_name, qPrintable(escapeControlCharacters(why)));
        return status;
    }

private:
    const char* m_name;
    QCommandLineParser m_parser;
};

} // namespace kelvara
