#include "core/alarmaction.h"

#include "core/isotime.h"
#include "core/processgroup.h"
#include "device/reading.h"
#include "device/units.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <list>
#include <memory>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

QString numberText(std::optional<double> v)
{
    return v ? QString::fromStdString(generalFormat(*v)) : QString();
}

QProcessEnvironment environmentFor(const AlarmTransition& t, const QString& station)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QByteArray time;
    appendIsoTime(time, t.time);
    env.insert(u"KELVARA_ALARM_CHANNEL"_s, QString::number(t.channel));
    env.insert(u"KELVARA_ALARM_KIND"_s, alarmKindName(t.kind));
    env.insert(u"KELVARA_ALARM_STATE"_s, alarmStateName(t.state));
    env.insert(u"KELVARA_ALARM_PREVIOUS"_s, alarmStateName(t.previous));
    env.insert(u"KELVARA_ALARM_SEVERITY"_s, alarmSeverityName(t.severity));
    env.insert(u"KELVARA_ALARM_VALUE"_s, numberText(t.value));
    env.insert(u"KELVARA_ALARM_LIMIT"_s, numberText(t.limit));
    const std::string_view unit = unitLetter(t.unit);
    env.insert(u"KELVARA_ALARM_UNIT"_s, QString::fromLatin1(unit.data(), qsizetype(unit.size())));
    env.insert(u"KELVARA_ALARM_TIME"_s, QString::fromLatin1(time));
    env.insert(u"KELVARA_STATION"_s, station);
    return env;
}

} // namespace

struct AlarmActionRunner::Private
{
    AlarmAction action;
    QString station;
    QDateTime lastRun; // the transition time of the last run begun
    std::list<QProcess*> running;
};

AlarmActionRunner::AlarmActionRunner(QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{}

AlarmActionRunner::~AlarmActionRunner()
{
    for (QProcess* process : d->running) {
        // Nothing is announced from here: the listeners may be going too.
        process->disconnect();
        killProcessGroup(*process);
        // Waited for, so that the process is reaped rather than left over.
        process->waitForFinished(5000);
        delete process;
    }
}

void AlarmActionRunner::setAction(const AlarmAction& action)
{
    d->action = action;
}

void AlarmActionRunner::setStationName(const QString& station)
{
    d->station = station;
}

void AlarmActionRunner::run(const AlarmTransition& transition)
{
    if (d->action.program.isEmpty())
        return;
    AlarmActionResult result;
    result.time = transition.time;
    result.channel = transition.channel;
    result.kind = transition.kind;
    // Measured on the transitions' own clock. A clock set back ends the
    // wait rather than stretching it by how far it went back.
    if (d->lastRun.isValid()) {
        const qint64 since = d->lastRun.msecsTo(transition.time);
        const qint64 interval =
            std::chrono::duration_cast<std::chrono::milliseconds>(d->action.minInterval).count();
        if (since >= 0 && since < interval) {
            result.outcome = AlarmActionResult::Outcome::RateLimited;
            Q_EMIT finished(result);
            return;
        }
    }
    d->lastRun = transition.time;

    auto* process = new QProcess(this);
    process->setProgram(d->action.program);
    process->setArguments(d->action.arguments);
    process->setProcessEnvironment(environmentFor(transition, d->station));
    // What it writes is not read: kept, it would grow without bound.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // What it starts is ended with it.
    startInOwnProcessGroup(*process);
    d->running.push_back(process);

    auto* timeout = new QTimer(process);
    timeout->setSingleShot(true);
    // A coarse timer fires up to 5 % early: a run would be cut short.
    timeout->setTimerType(Qt::PreciseTimer);
    auto elapsed = std::make_shared<QElapsedTimer>();
    auto timedOut = std::make_shared<bool>(false);
    const auto end = [this, process, timeout, result, elapsed](AlarmActionResult::Outcome outcome,
                                                               int exitCode) {
        // Reaped: its id, and that of its group, may be another's from now.
        timeout->stop();
        d->running.remove(process);
        process->disconnect();
        process->deleteLater();
        AlarmActionResult r = result;
        r.time = result.time.addMSecs(elapsed->isValid() ? elapsed->elapsed() : 0);
        r.outcome = outcome;
        r.exitCode = exitCode;
        Q_EMIT finished(r);
    };
    connect(timeout, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        killProcessGroup(*process);
    });
    connect(process, &QProcess::finished, this,
            [timedOut, end](int exitCode, QProcess::ExitStatus status) {
                if (*timedOut)
                    end(AlarmActionResult::Outcome::TimedOut, 0);
                else if (status == QProcess::CrashExit)
                    end(AlarmActionResult::Outcome::Crashed, 0);
                else
                    end(AlarmActionResult::Outcome::Exited, exitCode);
            });
    connect(process, &QProcess::errorOccurred, this, [end](QProcess::ProcessError error) {
        // The other errors come with finished() (or, for a kill, after it
        // was asked for); only a failed start ends a run alone.
        if (error == QProcess::FailedToStart)
            end(AlarmActionResult::Outcome::FailedToStart, 0);
    });
    elapsed->start();
    timeout->start(std::chrono::duration_cast<std::chrono::milliseconds>(d->action.timeout));
    process->start();
}

} // namespace kelvara
