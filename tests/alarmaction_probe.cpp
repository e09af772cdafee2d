// Stands in for an alarm action in tests: starts the children
// KELVARA_PROBE_CHILDREN asks for (each waits until it is killed), writes its
// arguments, its process id, its children's and the KELVARA_ variables of its
// environment as JSON to the file KELVARA_PROBE_OUT names, then does what the
// other KELVARA_PROBE_ variables ask: write much to stdout and stderr, sleep,
// crash, exit with a code.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    QJsonObject variables;
    for (const QString& name : env.keys()) {
        if (name.startsWith(QStringLiteral("KELVARA_")) &&
            !name.startsWith(QStringLiteral("KELVARA_PROBE_")))
            variables.insert(name, env.value(name));
    }
    // What a script leaves behind when it runs a step without exec.
    QJsonArray children;
    const int childCount = env.value(QStringLiteral("KELVARA_PROBE_CHILDREN")).toInt();
    for (int i = 0; i < childCount; ++i) {
        const pid_t child = fork();
        if (child < 0)
            return 102;
        if (child == 0) {
            for (;;)
                pause();
        }
        children.append(qint64(child));
    }
    const QJsonObject report{{QStringLiteral("pid"), qint64(getpid())},
                             {QStringLiteral("children"), children},
                             {QStringLiteral("arguments"), arguments},
                             {QStringLiteral("environment"), variables}};
    const QString out = env.value(QStringLiteral("KELVARA_PROBE_OUT"));
    if (!out.isEmpty()) {
        // Whole or not at all: a test may read it while this still runs.
        QFile f(out + QStringLiteral(".part"));
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(report).toJson()) < 0)
            return 100;
        f.close();
        QFile::remove(out);
        if (!f.rename(out))
            return 101;
    }
    const qint64 noise = env.value(QStringLiteral("KELVARA_PROBE_NOISE_MB")).toLongLong();
    const QByteArray block(1 << 20, 'x');
    for (qint64 i = 0; i < noise; ++i) {
        std::fwrite(block.constData(), 1, std::size_t(block.size()), stdout);
        std::fwrite(block.constData(), 1, std::size_t(block.size()), stderr);
    }
    std::fflush(stdout);
    const qint64 sleepMs = env.value(QStringLiteral("KELVARA_PROBE_SLEEP_MS")).toLongLong();
    if (sleepMs > 0)
        QThread::msleep(quint64(sleepMs));
    if (env.contains(QStringLiteral("KELVARA_PROBE_CRASH")))
        std::abort();
    return env.value(QStringLiteral("KELVARA_PROBE_EXIT")).toInt();
}
