/*
 * Gives audit event kinds their stored names and back, checks a note's text, and fills in note and
 * setting-change events. Writing an event into a recording goes in a fixed order: take the lock,
 * open the file, append the row. The first step that fails ends the attempt, and its reason is
 * returned as the text for the user.
 */
#include "recording/auditevent.h"

#include "recording/recording.h"
#include "recording/recordinglock.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Indexed by the value of AuditEvent::Kind, so both must keep one order: Note is 6 and gives
// "note". at() throws for a kind without a name here.
constexpr std::array KindNames{
    "run_started",     "run_ended", "setting_changed", "alarm_acknowledged", "alarm_shelved",
    "alarm_unshelved", "note"};

QString translated(const char* text)
{
    return QCoreApplication::translate("AuditEvent", text);
}

} // namespace

QString auditEventKindName(AuditEvent::Kind kind)
{
    return QString::fromLatin1(KindNames.at(std::size_t(kind)));
}

std::optional<AuditEvent::Kind> auditEventKindFromName(QStringView name)
{
    for (std::size_t i = 0; i < KindNames.size(); ++i)
        if (name == QLatin1StringView(KindNames.at(i)))
            return AuditEvent::Kind(i);
    return std::nullopt;
}

std::optional<QString> noteText(const QString& text, QString* problem)
{
    const QString trimmed = text.trimmed();
    // `problem` may be null when the caller wants no reason.
    const auto refuse = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (trimmed.isEmpty())
        return refuse(translated("a note needs a text"));
    if (trimmed.size() > MaxNoteLength)
        return refuse(translated("a note has at most %1 characters").arg(MaxNoteLength));
    // Format characters, such as a zero-width joiner, are refused too, and so is a carriage return
    // inside the text; one at its end was trimmed away.
    const bool control = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) {
        return (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) &&
               c != u'\n' && c != u'\t';
    });
    if (control)
        return refuse(translated("a note cannot hold control characters"));
    return trimmed;
}

AuditEvent noteEvent(const QDateTime& time, const QString& text, const QString& by)
{
    AuditEvent e;
    e.time = time;
    e.kind = AuditEvent::Kind::Note;
    e.text = text;
    e.by = by;
    return e;
}

AuditEvent settingChange(const QDateTime& time, const QString& setting, const QString& oldValue,
                         const QString& newValue)
{
    AuditEvent e;
    e.time = time;
    e.kind = AuditEvent::Kind::SettingChanged;
    e.setting = setting;
    e.oldValue = oldValue;
    e.newValue = newValue;
    return e;
}

QString addEventToRecording(const QString& path, const AuditEvent& event)
{
    QString why;
    // Declared before `file` and so destroyed after it: the file object is gone before the lock
    // is.
    const auto lock = lockRecording(path, &why);
    if (!lock)
        return why;
    RecordingFile file;
    // The header only: reading a long recording through for damage takes
    // seconds, and a note is one row (a damaged page it meets still fails
    // the write, and says so).
    const auto result = file.open(path, false, RecordingFile::Check::Header);
    if (result != RecordingFile::OpenResult::Opened)
        return describeOpenResult(result, path, file.error());
    if (!file.appendAudit(event))
        return translated("cannot write to %1: %2").arg(path, file.error());
    return {};
}

} // namespace kelvara
