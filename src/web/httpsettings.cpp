#include "web/httpsettings.h"

#include <QHostAddress>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kelvara {

bool parseHttpListen(const QString& text, HttpSettings& settings, QString* error)
{
    QString address = settings.address;
    QString port = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u"]:"_s);
        if (close < 0) {
            *error = u"an IPv6 address is written [ADDRESS]:PORT"_s;
            return false;
        }
        address = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        address = text.left(colon);
        port = text.mid(colon + 1);
        // "::1:80" could be an address alone, or one with a port.
        if (address.contains(u':')) {
            *error = u"an IPv6 address is written [ADDRESS]:PORT"_s;
            return false;
        }
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535 || port.isEmpty() || !port.front().isDigit()) {
        *error = u"%1 is no port number (0 to 65535)"_s.arg(port);
        return false;
    }
    if (address != u"localhost"_s && QHostAddress(address).isNull()) {
        *error = u"%1 is no IP address"_s.arg(address);
        return false;
    }
    settings.address = address;
    settings.port = quint16(number);
    return true;
}

QString httpSettingsProblem(const HttpSettings& settings)
{
    if (settings.certificateFile.isEmpty() != settings.keyFile.isEmpty())
        return u"--http-cert and --http-key go together"_s;
    if (settings.token && settings.token->isEmpty())
        return u"the token is empty"_s;
    for (const QString& name : settings.hostNames)
        if (!isHostName(name))
            return u"%1 is no host name"_s.arg(name);
    const bool loopback =
        settings.address == u"localhost"_s || QHostAddress(settings.address).isLoopback();
    if (!loopback && (!settings.token || !settings.usesTls()))
        return u"serving on %1 needs a token (--http-token-file) and TLS (--http-cert, "
               "--http-key)"_s.arg(settings.address);
    return {};
}

bool isHostName(const QString& name)
{
    // Labels of letters, digits and hyphens, none starting or ending with a
    // hyphen, at most 253 characters; or an IPv4 address, or an IPv6 one in
    // brackets.
    static const QRegularExpression dns(
        u"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (name.startsWith(u'[') && name.endsWith(u']'))
        return QHostAddress(name.mid(1, name.size() - 2)).protocol() ==
               QAbstractSocket::IPv6Protocol;
    return dns.match(name).hasMatch();
}

std::optional<HttpSettings> httpSettingsFrom(const HttpFields& fields, QString* error)
{
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    if (fields.listen.trimmed().isEmpty())
        return std::nullopt;
    HttpSettings settings;
    if (!parseHttpListen(fields.listen.trimmed(), settings, error))
        return std::nullopt;
    if (!fields.tokenFile.isEmpty()) {
        auto token = std::make_shared<SecretBuffer>();
        QString why;
        if (!readSecretFile(fields.tokenFile, *token, &why))
            return fail(u"the token file: "_s + why);
        settings.token = std::move(token);
    }
    settings.certificateFile = fields.certificateFile;
    settings.keyFile = fields.keyFile;
    for (const QString& name : fields.hostNames)
        settings.hostNames.append(name.trimmed().toLower());
    if (QString problem = httpSettingsProblem(settings); !problem.isEmpty())
        return fail(problem);
    return settings;
}

} // namespace kelvara
