// The programs the tests run, where CTest says they are built, and the
// simulated thermometer on a pseudo-terminal of its own for them to open.
#pragma once

#include "waits.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// "kelvara", "kelvara-logger", "kelvara-export" (beside KELVARA_PROGRAM) or
// a tool ("kelvara-sim", "kelvara-dump", in KELVARA_TOOLS_DIR).
inline QString tool(const char* name)
{
    if (qstrcmp(name, "kelvara") == 0)
        return qEnvironmentVariable("KELVARA_PROGRAM");
    if (qstrcmp(name, "kelvara-export") == 0 || qstrcmp(name, "kelvara-logger") == 0)
        return QFileInfo(qEnvironmentVariable("KELVARA_PROGRAM")).path() + u'/' +
               QLatin1StringView(name);
    return qEnvironmentVariable("KELVARA_TOOLS_DIR") + u'/' + QLatin1StringView(name);
}

struct Simulator
{
    QProcess process;
    QString port;
    // Starts it with `arguments`; true once it has said which port it serves.
    bool start(const QStringList& arguments = {QStringLiteral("--rate"), QStringLiteral("20")})
    {
        process.start(tool("kelvara-sim"), arguments);
        if (!process.waitForStarted())
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < waitMs(30000))
            process.waitForReadyRead(100);
        port = QString::fromLocal8Bit(process.readLine().trimmed());
        return !port.isEmpty();
    }
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished();
    }
};
