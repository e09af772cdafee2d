// Reading the settings' JSON files (alarms, channels) the same way: each
// field of an object read at most once and checked for its type, unknown
// keys refused, and a key given twice in one object found with its line.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kelvara {

// The longest time a file may give, in seconds: more than any sensible
// setting, small enough for every conversion.
constexpr double MaxJsonSeconds = 1e9;

// Shortest text that reads back as the same double, whatever the locale.
QString jsonNumberText(double v);

// The bytes of the settings file `path`: a regular file (core/regularfile.h)
// of at most `maxBytes`; nothing, with `error` saying why (without the
// path), otherwise.
std::optional<QByteArray> readJsonFile(const QString& path, qint64 maxBytes, QString* error);

// Reads the fields of one JSON object, each at most once, saying where a
// field is wrong; what is left over afterwards is unknown.
class FieldReader
{
public:
    FieldReader(const QJsonObject& object, QString where)
        : m_object(object), m_where(std::move(where))
    {}

    const QString& where() const { return m_where; }
    void setWhere(const QString& where) { m_where = where; }
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    // The first failure is kept, after where().
    void fail(const QString& why);
    // Whether the object has `key`, which counts as known from now on.
    bool has(const QString& key);
    // The field's value when it is there and of its type; nothing when it
    // is not there, or (failing) of another type.
    std::optional<double> number(const QString& key);
    std::optional<std::chrono::seconds> seconds(const QString& key);
    std::optional<bool> boolean(const QString& key);
    std::optional<QString> string(const QString& key);
    // After every known field was read.
    void refuseUnknown();

private:
    const QJsonObject& m_object;
    QString m_where;
    QString m_error;
    QStringList m_known;
};

// A key given twice in one object of `json`, which is valid JSON, and the
// line it is on the second time; QJsonDocument keeps the last one silently.
struct RepeatedKey
{
    QString key;
    int line = 0;
};
std::optional<RepeatedKey> repeatedKey(const QByteArray& json);

} // namespace kelvara
