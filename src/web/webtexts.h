// What the server answers, made from a snapshot of the station: JSON for the
// page and the API, the Prometheus text exposition for /metrics. Pure
// functions of what they are given, written the same in every locale.
#pragma once

#include "web/livestate.h"

#include <QByteArray>
#include <QJsonObject>

#include <array>
#include <vector>

namespace kelvara {

QJsonObject statusJson(const LiveSnapshot& snapshot);
QJsonObject readingsJson(const LiveSnapshot& snapshot);
QJsonObject alarmsJson(const LiveSnapshot& snapshot);
QJsonObject chartJson(const std::array<std::vector<LivePoint>, ChannelCount>& points);
// One Server-Sent Event "update": the status, readings and alarms, and the
// samples taken since the client's last event.
QByteArray streamEvent(const LiveSnapshot& snapshot, const std::vector<LivePoint>& points);
// The metrics in the Prometheus text format (version 0.0.4).
QByteArray metricsText(const LiveSnapshot& snapshot, const QByteArray& version);

QByteArray compactJson(const QJsonObject& object);
// Degrees Celsius of a temperature in `unit` (Celsius when none is known).
double toCelsius(double value, std::optional<Unit> unit);

} // namespace kelvara
