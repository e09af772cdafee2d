// The HTTP server's settings: as the server takes them, and as a user gives
// them (options, a dialog, the remembered settings), checked.
#pragma once

#include "core/secretbuffer.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace kelvara {

// A token clients give (Authorization: Bearer), and its name, which is
// recorded with what a client does with it: never secret, unlike the token.
struct HttpToken
{
    QString name;
    Secret secret;
};
// The name of a token given without one.
inline constexpr auto UnnamedTokenName = "token";

struct HttpSettings
{
    QString address = QStringLiteral("127.0.0.1"); // an IPv4 or IPv6 address, or "localhost"
    quint16 port = 0;                              // 0: any free port
    std::vector<HttpToken> tokens;                 // none: no token asked for
    // Clients with a token may acknowledge and shelve alarms and add notes
    // (POST); needs a token, on any address.
    bool allowActions = false;
    QString certificateFile; // TLS when both are given (PEM)
    QString keyFile;
    // Without a token, only requests naming the server in their Host header
    // are answered: 127.0.0.1, localhost, [::1], the address listened on and
    // these names (lower case).
    QStringList hostNames;
    // A connection without a byte either way for this long is closed.
    std::chrono::seconds idleTimeout{30};
    // A request's line and headers must all come within this, counted from
    // the connection's start or from the previous answer on it.
    std::chrono::milliseconds requestTimeout{5000};
    bool usesTls() const { return !certificateFile.isEmpty(); }
    bool hasTokens() const { return !tokens.empty(); }
};

// The settings as a user gives them (options, a dialog, the remembered
// settings): texts, and a token file rather than a token. An empty `listen`
// means no server.
struct HttpFields
{
    QString listen; // "[ADDRESS:]PORT"
    QString tokenFile;
    QString certificateFile;
    QString keyFile;
    QStringList hostNames = {}; // more names for the Host header (--http-host)
    bool allowActions = false;  // --http-allow-acknowledge
    bool operator==(const HttpFields&) const = default;
};
// The tokens in the file at `path`: one a line, each "NAME:TOKEN" or (without
// a colon) a token alone, named UnnamedTokenName; empty lines are skipped.
// Names are letters, digits and ". _ @ -", at most 64, each once. False with
// `error` (never a token) when the file cannot be read or holds no token.
// A line with a colon is read as NAME:TOKEN, so a token of an older file
// that holds one is now named by what comes before it: `namedLines` gets
// "token file line N: the token of NAME" for each such line (never the
// token), for the program to say at start.
bool readTokenFile(const QString& path, std::vector<HttpToken>& tokens, QString* error,
                   QStringList* namedLines = nullptr);

// The settings the fields give, the token read; nothing (and `error`) when
// they cannot work, or (without `error`) when `listen` is empty. Never puts
// the token in `error`.
std::optional<HttpSettings> httpSettingsFrom(const HttpFields& fields, QString* error);

// "[ADDRESS:]PORT" ("8080", "0.0.0.0:8080", "[::]:8080") into `settings`;
// false with `error` when it is none.
bool parseHttpListen(const QString& text, HttpSettings& settings, QString* error);
// Why the settings cannot be served (an address other than the loopback
// without a token and TLS, a certificate without its key, a host name that
// is none); empty when they can.
QString httpSettingsProblem(const HttpSettings& settings);
// Whether `name` can be a Host header's name: a DNS name or an IP address.
bool isHostName(const QString& name);

} // namespace kelvara
