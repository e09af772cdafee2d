/*
 * Turns listen text, certificate and key paths, host names and a token file into one HttpSettings,
 * or refuses them with a message for the operator. httpSettingsFrom drives the work: it parses the
 * listen text, reads the tokens, copies the remaining fields, and has httpSettingsProblem judge
 * the whole, since those rules span several fields. The parsers report failure through their
 * return value and write the reason to the caller's error string, which must not be null. Token
 * secrets are held in SecretBuffer memory, while names and messages are ordinary strings.
 */
#include "web/httpsettings.h"

#include "core/regularfile.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <string_view>

using namespace Qt::StringLiterals;

namespace kelvara {

// Takes PORT, ADDRESS:PORT or [ADDRESS]:PORT. A port alone keeps the address already in settings.
// Both fields are written only after all checks pass, so a failure leaves settings as they were.
bool parseHttpListen(const QString& text, HttpSettings& settings, QString* error)
{
    QString address = settings.address;
    QString port = text;
    if (text.startsWith(u'[')) {
        // For "[::1]:8080" close is 4, so the address is the three characters from 1, "::1", and
        // the port starts at 6, after the "]:".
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
    // toUInt would also take a leading space or plus sign, so "+80" is refused by its first
    // character. Port 0 passes.
    if (!ok || number > 65535 || port.isEmpty() || !port.front().isDigit()) {
        *error = u"%1 is no port number (0 to 65535)"_s.arg(port);
        return false;
    }
    // localhost is the one name accepted; anything else must be a literal address, as QHostAddress
    // looks nothing up. ":80" fails here with its empty address.
    if (address != u"localhost"_s && QHostAddress(address).isNull()) {
        *error = u"%1 is no IP address"_s.arg(address);
        return false;
    }
    settings.address = address;
    settings.port = quint16(number);
    return true;
}

// Returns the first problem found, or an empty string when the settings can be used together.
QString httpSettingsProblem(const HttpSettings& settings)
{
    if (settings.certificateFile.isEmpty() != settings.keyFile.isEmpty())
        return u"--http-cert and --http-key go together"_s;
    for (const HttpToken& token : settings.tokens) {
        if (!token.secret || token.secret->isEmpty())
            return u"the token %1 is empty"_s.arg(token.name);
        // The count includes the token itself, so a unique name gives 1.
        if (std::count_if(settings.tokens.begin(), settings.tokens.end(),
                          [&](const HttpToken& t) { return t.name == token.name; }) > 1)
            return u"the token name %1 is given twice"_s.arg(token.name);
    }
    if (settings.allowActions && !settings.hasTokens())
        return u"--http-allow-acknowledge needs a token (--http-token-file)"_s;
    for (const QString& name : settings.hostNames)
        if (!isHostName(name))
            return u"%1 is no host name"_s.arg(name);
    const bool loopback =
        settings.address == u"localhost"_s || QHostAddress(settings.address).isLoopback();
    if (!loopback && (!settings.hasTokens() || !settings.usesTls()))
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

// Replaces tokens with those in the file, one per line as SECRET or NAME:SECRET. On failure tokens
// is left empty, never half filled. namedLines may be null; it receives line numbers and names,
// not secrets.
bool readTokenFile(const QString& path, std::vector<HttpToken>& tokens, QString* error,
                   QStringList* namedLines)
{
    tokens.clear();
    const auto fail = [&](const QString& why) {
        tokens.clear();
        *error = why;
        return false;
    };
    SecretBuffer content;
    if (!content.isValid())
        return fail(u"no memory for the token"_s);
    QFile file;
    QString why;
    if (!openRegularFile(path, file, &why, QIODevice::Unbuffered))
        return fail(u"cannot read %1: %2"_s.arg(path, why));
    // Unbuffered: read straight into the secret's memory, no copy on the way.
    qint64 got = 0;
    // A read may return fewer bytes than asked for, so this goes on until the end of the file or a
    // full buffer.
    for (;;) {
        const qint64 n = file.read(content.data() + got, qint64(SecretBuffer::Capacity) - got);
        if (n < 0)
            return fail(u"cannot read %1: %2"_s.arg(path, file.errorString()));
        if (n == 0 || got + n == qint64(SecretBuffer::Capacity)) {
            got += n;
            break;
        }
        got += n;
    }
    content.setSize(std::size_t(got));
    // A full buffer fits a file of exactly Capacity bytes or the start of a longer one; one more
    // byte tells which. That byte may belong to a token, so it is wiped too.
    if (got == qint64(SecretBuffer::Capacity)) {
        char next = 0;
        const bool longer = file.read(&next, 1) == 1;
        wipeMemory(&next, 1);
        if (longer)
            return fail(u"%1 is longer than %2 bytes"_s.arg(path).arg(SecretBuffer::Capacity));
    }
    static const QRegularExpression namePattern(u"^[A-Za-z0-9._@-]{1,64}$"_s);
    // The lines are views into content, so splitting them makes no further copies of the secrets.
    std::string_view rest(content.c_str(), content.size());
    int lineNumber = 0;
    while (!rest.empty()) {
        ++lineNumber;
        // Without a final newline find gives npos, and both minimums stop at the end. "ab\ncd"
        // removes 3 characters, then 2.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines are skipped but counted, so the line numbers in messages match the file.
        if (line.empty())
            continue;
        // The first colon divides the line: "desk:a:b" is the name desk with the secret "a:b".
        const std::size_t colon = line.find(':');
        HttpToken token;
        std::string_view secret = line;
        if (colon == std::string_view::npos) {
            token.name = QString::fromLatin1(UnnamedTokenName);
        } else {
            token.name = QString::fromUtf8(line.data(), qsizetype(colon));
            secret = line.substr(colon + 1);
            if (!namePattern.match(token.name).hasMatch())
                return fail(u"line %1 of %2: a token's name is letters, digits and . _ @ -, at "
                            "most 64"_s.arg(lineNumber)
                                .arg(path));
            if (namedLines)
                namedLines->append(
                    u"token file line %1: the token of %2"_s.arg(lineNumber).arg(token.name));
        }
        if (secret.empty())
            return fail(u"line %1 of %2 holds no token"_s.arg(lineNumber).arg(path));
        // Lines without a name share UnnamedTokenName, so a file can hold only one of them.
        if (std::any_of(tokens.begin(), tokens.end(),
                        [&](const HttpToken& t) { return t.name == token.name; }))
            return fail(u"the token name %1 is given twice in %2"_s.arg(token.name, path));
        auto buffer = std::make_shared<SecretBuffer>();
        if (!buffer->assign(secret))
            return fail(u"no memory for the token"_s);
        token.secret = std::move(buffer);
        tokens.push_back(std::move(token));
    }
    if (tokens.empty())
        return fail(u"%1 holds no token"_s.arg(path));
    return true;
}

// An empty listen text gives nullopt with error untouched: no server is wanted. A failure also
// gives nullopt but sets error, so a caller telling them apart must pass in an empty string.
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
        QString why;
        QStringList namedLines;
        if (!readTokenFile(fields.tokenFile, settings.tokens, &why, &namedLines))
            return fail(u"the token file: "_s + why);
        // Said once, as the file is read: a token holding a colon in an
        // older file now reads as a name and a shorter token.
        for (const QString& line : namedLines)
            qInfo("%s", qUtf8Printable(line));
    }
    settings.allowActions = fields.allowActions;
    settings.certificateFile = fields.certificateFile;
    settings.keyFile = fields.keyFile;
    // Trimmed before the check below, as isHostName refuses surrounding spaces.
    for (const QString& name : fields.hostNames)
        settings.hostNames.append(name.trimmed().toLower());
    if (QString problem = httpSettingsProblem(settings); !problem.isEmpty())
        return fail(problem);
    return settings;
}

} // namespace kelvara
