// What a client asks the server to do (POST): the paths, the JSON bodies
// and whether a request may come from where it says it comes from.
#pragma once

#include "web/httpserver.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace kelvara {

// The paths actions are posted to: /api/v1/alarms/acknowledge,
// /api/v1/alarms/shelve, /api/v1/alarms/unshelve, /api/v1/notes.
bool isActionPath(std::string_view path);

// The action a request to `path` with the JSON `body` asks for; nothing,
// with `error` saying why, when the body is not one (not a JSON object, a
// key it does not take, a value out of range).
std::optional<HttpAction> parseAction(std::string_view path, const QByteArray& body,
                                      QString* error);

// Whether the request's `Content-Type` names JSON ("application/json",
// parameters allowed).
bool isJsonType(const char* contentType);

// Whether a request with these headers (null: not sent) comes from this
// server's own page: `Origin`, when sent, is this server's (its scheme and
// `Host`), and `Sec-Fetch-Site`, when sent, is "same-origin". A program
// that sends neither (curl) is taken at its token's word.
bool comesFromOwnPage(const char* origin, const char* secFetchSite, const char* host, bool tls);

} // namespace kelvara
