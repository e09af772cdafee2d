// Reading the settings' JSON files: see core/jsonfields.h.
#include "core/jsonfields.h"

#include "core/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>

#include <cmath>
#include <vector>

namespace kelvara {

namespace {

// Texts a user sees: translated where a translation is loaded.
struct FieldTexts
{
    Q_DECLARE_TR_FUNCTIONS(kelvara::JsonFields)
};

} // namespace

QString jsonNumberText(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

std::optional<QByteArray> readJsonFile(const QString& path, qint64 maxBytes, QString* error)
{
    QFile file;
    if (!openRegularFile(path, file, error))
        return std::nullopt;
    // Refuses an oversized file before any of it is read into memory; a file of exactly `maxBytes`
    // passes.
    if (file.size() > maxBytes) {
        *error = FieldTexts::tr("it is larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    QByteArray json = file.read(maxBytes + 1);
    // read() gives an empty array on failure as well as for an empty file, so only error() tells
    // them apart. An empty file returns empty bytes, not nothing.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return json;
}

void FieldReader::fail(const QString& why)
{
    // `m_where` is put in front at once, so a later setWhere() does not change a message already
    // kept.
    if (m_error.isEmpty())
        m_error = m_where + why;
}

bool FieldReader::has(const QString& key)
{
    // Recorded even when the key is absent, which does no harm: refuseUnknown() walks only the
    // keys the object holds. The typed readers come through here, so reading a field is what makes
    // it known.
    m_known.append(key);
    return m_object.contains(key);
}

std::optional<double> FieldReader::number(const QString& key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (!v.isDouble()) {
        fail(FieldTexts::tr("\"%1\" is not a number.").arg(key));
        return std::nullopt;
    }
    return v.toDouble();
}

std::optional<std::chrono::seconds> FieldReader::seconds(const QString& key)
{
    const auto v = number(key);
    // number() has already recorded a wrong type, so nothing is added here.
    if (!v)
        return std::nullopt;
    // 1.5 truncates to 1 and is refused; -60 passes, as whole negative numbers do. The range has
    // to be checked before the cast, which is undefined for a double that long long cannot hold.
    if (std::trunc(*v) != *v || std::abs(*v) > MaxJsonSeconds) {
        fail(FieldTexts::tr("\"%1\" is not a whole number of seconds.").arg(key));
        return std::nullopt;
    }
    return std::chrono::seconds(static_cast<long long>(*v));
}

std::optional<bool> FieldReader::boolean(const QString& key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (!v.isBool()) {
        fail(FieldTexts::tr("\"%1\" is not true or false.").arg(key));
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QString> FieldReader::string(const QString& key)
{
    if (!has(key))
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (!v.isString()) {
        fail(FieldTexts::tr("\"%1\" is not a text.").arg(key));
        return std::nullopt;
    }
    return v.toString();
}

void FieldReader::refuseUnknown()
{
    for (auto it = m_object.begin(); it != m_object.end(); ++it) {
        if (!m_known.contains(it.key())) {
            fail(FieldTexts::tr("unknown key \"%1\".").arg(it.key()));
            // One unknown key is enough, since fail() would drop the message for a second.
            return;
        }
    }
}

// Walks the bytes once with one Level for each open object or array, so a key counts as repeated
// only within its own object. In {"a":{"a":1},"a":2} the inner "a" has its own set, and the last
// one is reported.
std::optional<RepeatedKey> repeatedKey(const QByteArray& json)
{
    struct Level
    {
        bool object = false;
        bool expectsKey = false; // in an object, before its next key
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    int line = 1;
    for (qsizetype i = 0; i < json.size(); ++i) {
        switch (json[i]) {
        case '\n':
            ++line;
            break;
        case '{':
            levels.push_back({true, true, {}});
            break;
        case '[':
            levels.push_back({false, false, {}});
            break;
        case '}':
        case ']':
            // pop_back() on an empty vector is undefined, so a stray closing bracket is passed
            // over.
            if (!levels.empty())
                levels.pop_back();
            break;
        case ',':
            // A comma inside an array leads to another value, not to a key.
            if (!levels.empty() && levels.back().object)
                levels.back().expectsKey = true;
            break;
        case '"': {
            // A text holds no line break; an escape never ends it.
            const qsizetype start = i;
            bool escaped = false;
            // Stepping over the character after a backslash keeps \" from ending the text. The
            // loop stops on the closing quote, and the outer ++i moves past it.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            // A text that is a value is still scanned to its end, so that braces, commas and
            // quotes in it are not taken for structure.
            if (levels.empty() || !levels.back().expectsKey)
                break;
            Level& level = levels.back();
            level.expectsKey = false;
            const QByteArray quoted = json.mid(start, i + 1 - start);
            // Spelt with escapes, the key is read as JSON reads it.
            const QString key =
                escaped ? QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString()
                        : QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
            if (level.keys.contains(key))
                return RepeatedKey{key, line};
            level.keys.insert(key);
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace kelvara
