// What a lab audits in a recording besides its samples and alarms: when a
// run started and ended, every setting that changes what is recorded (with
// its old and new value), who acknowledged or shelved an alarm, and notes.
// Kept in the table `audit_event` (docs/recording-format.md), which older
// programs do not read.
#pragma once

#include "core/alarms.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kelvara {

struct AuditEvent
{
    enum class Kind
    {
        RunStarted,        // newValue: the settings the run started with (JSON)
        RunEnded,          // cleanly
        SettingChanged,    // setting, oldValue, newValue (as text or JSON)
        AlarmAcknowledged, // channel, alarm, by
        AlarmShelved,      // channel, alarm, by; newValue: until when (ISO 8601)
        AlarmUnshelved,    // channel, alarm, by
        Note,              // text, by
    };
    QDateTime time;
    Kind kind = Kind::Note;
    int channel = 0; // 0: none
    std::optional<AlarmKind> alarm;
    // The setting changed, lower case: "interval", "port", "alarms",
    // "sampling"; any
    // other name a later setting takes.
    QString setting;
    QString oldValue;
    QString newValue;
    // Who did it: a user's name, or the name of the HTTP token used; empty
    // for what the program did by itself.
    QString by;
    QString text; // a note's

    bool operator==(const AuditEvent&) const = default;
};

// Stable names, as recorded: "run_started", "run_ended", "setting_changed",
// "alarm_acknowledged", "alarm_shelved", "alarm_unshelved", "note"; the
// parser takes exactly these.
QString auditEventKindName(AuditEvent::Kind kind);
std::optional<AuditEvent::Kind> auditEventKindFromName(QStringView name);

// The longest note taken, in characters.
constexpr qsizetype MaxNoteLength = 2000;
// A note's text as recorded: trimmed; why it cannot be one (empty, too
// long, holding control characters other than line breaks and tabs) in
// `problem`, for a user.
std::optional<QString> noteText(const QString& text, QString* problem);

// A note at `time`, by `by`.
AuditEvent noteEvent(const QDateTime& time, const QString& text, const QString& by);
// A setting's change at `time`.
AuditEvent settingChange(const QDateTime& time, const QString& setting, const QString& oldValue,
                         const QString& newValue);

// Adds `event` to the recording at `path`, which no program is writing
// (this process's recorder included: hand notes for the recording it
// writes to it), as an event of its last run. Empty when done, else why not,
// for a user.
QString addEventToRecording(const QString& path, const AuditEvent& event);

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::AuditEvent)
