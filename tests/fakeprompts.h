// Answers the window's boxes and dialogs in tests, and records what was shown.
#pragma once

#include "ui/prompts.h"

#include <QList>
#include <QStringList>

// Answers come from fields the test sets beforehand; nothing opens or waits. The setup, settings
// and question answers stay in place and are given again at each call, while the file name and
// note lists lose an entry each time. With the defaults every dialog is cancelled, but question()
// says yes.
struct FakePrompts : kelvara::Prompts
{
    QStringList warnings;
    QStringList errors; // "title|text"
    int setupShown = 0;
    std::optional<kelvara::SetupChoice> setupAnswer; // nothing = Cancel
    QStringList saveAnswers;                         // taken in turn; empty = Cancel
    int saveShown = 0;

    void warning(QWidget*, const QString& text) override { warnings << text; }
    void errorReport(QWidget*, const QString& title, const QString& text) override
    {
        errors << title + u'|' + text;
    }
    // Neither the current choice nor the callback is used, so a test cannot count on the callback
    // running.
    std::optional<kelvara::SetupChoice> portSetup(QWidget*, const kelvara::SetupChoice&,
                                                  const std::function<void(QWidget*)>&) override
    {
        ++setupShown;
        return setupAnswer;
    }
    int alarmSettingsShown = 0;
    std::optional<kelvara::AlarmSettings> alarmSettingsAnswer; // nothing = Cancel
    std::optional<kelvara::AlarmSettings> alarmSettings(QWidget*,
                                                        const kelvara::AlarmSettings&) override
    {
        ++alarmSettingsShown;
        return alarmSettingsAnswer;
    }
    QStringList alarmFileAnswers; // taken in turn; empty = Cancel
    // An empty string in the list cancels that one call: with "" and then "a.json", the first call
    // cancels and the second gets a.json.
    QString alarmFileName(QWidget*, bool) override
    {
        return alarmFileAnswers.isEmpty() ? QString() : alarmFileAnswers.takeFirst();
    }
    int channelSettingsShown = 0;
    std::optional<kelvara::ChannelConfig> channelSettingsAnswer; // nothing = Cancel
    std::optional<kelvara::ChannelConfig> channelSettings(QWidget*,
                                                          const kelvara::ChannelConfig&) override
    {
        ++channelSettingsShown;
        return channelSettingsAnswer;
    }
    QStringList channelFileAnswers; // taken in turn; empty = Cancel
    QString channelFileName(QWidget*, bool) override
    {
        return channelFileAnswers.isEmpty() ? QString() : channelFileAnswers.takeFirst();
    }
    bool saveAsCsv = false; // the filter chosen with the next answers
    // The csv pointer must not be null: it is written before the answer is chosen, on Cancel too.
    QString saveFileName(QWidget*, bool* csv) override
    {
        ++saveShown;
        *csv = saveAsCsv;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    QStringList noteAnswers; // taken in turn; none = Cancel
    // Unlike with the file names, an empty string here is a note with empty text; only an empty
    // list cancels.
    std::optional<QString> noteText(QWidget*, const QDateTime&) override
    {
        if (noteAnswers.isEmpty())
            return std::nullopt;
        return noteAnswers.takeFirst();
    }
    QStringList questions;
    bool questionAnswer = true;
    bool question(QWidget*, const QString& text) override
    {
        questions << text;
        return questionAnswer;
    }
};
