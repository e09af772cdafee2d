// What a lab sets per channel: a name, a colour, whether the channel is
// shown, and its calibration (an offset or a table of points from a
// certificate). Read and written as JSON the same in every locale.
#pragma once

#include "core/channels.h"
#include "core/sample.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

// One point of a certificate: what the channel read, and what the
// reference said, both in the calibration's unit.
struct CalibrationPoint
{
    double reading = 0;
    double reference = 0;
    bool operator==(const CalibrationPoint&) const = default;
};

// A channel's correction: none, an offset, or a table of points read
// linearly between them and, outside the table, along the nearest segment's
// line (one point: its difference is an offset).
struct Calibration
{
    std::optional<double> offset;
    std::vector<CalibrationPoint> points; // by reading, rising
    Unit unit = Unit::Celsius;            // what the offset and the points are in
    QString certificate;                  // the certificate's id; empty for none
    QDate due;                            // when it is due again; null for never

    // Whether it changes any value.
    bool corrects() const { return offset.has_value() || !points.empty(); }
    // `value`, in `valueUnit`, corrected; in another unit than the
    // calibration's it is converted, corrected and converted back.
    double corrected(double value, Unit valueUnit) const;
    // Whether the certificate was due before `today`.
    bool isOverdue(const QDate& today) const { return due.isValid() && due < today; }
    bool operator==(const Calibration&) const = default;
};

struct ChannelSettings
{
    QString name;   // empty: none; trimmed, at most MaxChannelNameLength
    QString colour; // "#rrggbb"; empty: the program's own
    bool shown = true;
    Calibration calibration;
    bool operator==(const ChannelSettings&) const = default;
};

constexpr int MaxChannelNameLength = 64; // characters
constexpr int MaxCertificateLength = 64; // characters
constexpr int MaxCalibrationPoints = 1000;

struct ChannelConfig
{
    std::array<ChannelSettings, ChannelCount> channels{};

    const ChannelSettings& channel(int n) const { return channels[channelIndex(n)]; }
    ChannelSettings& channel(int n) { return channels[channelIndex(n)]; }
    bool operator==(const ChannelConfig&) const = default;
};

// Why `config` cannot be used, for a user, naming the channel and the field
// ("Channel 3: the points' readings do not rise: 100 comes after 200."),
// empty when it can.
QString channelConfigProblem(const ChannelConfig& config);

// The configuration as a JSON document, and back: the channels that differ
// from the defaults, with the fields that do. Parsing refuses unknown keys,
// a key given twice in one object (with its line), wrong types and what
// channelConfigProblem() refuses, with `error` saying where; names and
// certificates are trimmed.
QByteArray channelConfigToJson(const ChannelConfig& config, bool compact = false);
std::optional<ChannelConfig> channelConfigFromJson(const QByteArray& json, QString* error);

constexpr qint64 MaxChannelFileBytes = qint64{1024} * 1024;
// The configuration in the JSON file `path` (a regular file only); nothing,
// with `error` saying why (without the path), when it cannot be read or used.
std::optional<ChannelConfig> readChannelConfigFile(const QString& path, QString* error);

// The sample with its channel's calibration applied: the temperature
// corrected and the value before in rawTemperature, where the calibration
// changes it. Others are left as they are.
void calibrate(Sample& sample, const ChannelConfig& config);

// The reading's temperature corrected as calibrate() corrects a sample's.
void calibrate(CurrentReading& reading, const ChannelConfig& config);

// The channels whose certificate was due before `today`, in order.
std::vector<int> overdueChannels(const ChannelConfig& config, const QDate& today);

} // namespace kelvara
