// What the run chart's parts share: its margins, and the arithmetic of an
// axis of values, for any values a double holds (a recording may hold
// 1e308 and -1e308, whose span is beyond a double).
#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kelvara::runchart {

constexpr int LeftMargin = 64;
constexpr int RightMargin = 16;
constexpr int TopMargin = 28;
constexpr int BottomMargin = 44;

inline qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr double MostValue = std::numeric_limits<double>::max();

// A temperature with `decimals` digits after the point; one beyond a billion
// in the shortest form that keeps as many digits (a recording may hold any
// number a double holds).
inline QString number(double value, int decimals)
{
    if (std::abs(value) >= 1e9)
        return QLocale::c().toString(value, 'g', 9 + decimals);
    return QLocale::c().toString(value, 'f', decimals);
}

// A tick step of 1, 2 or 5 times a power of ten, about `rough`.
inline double niceStep(double rough)
{
    if (!(rough > 0))
        return 1;
    rough = std::min(rough, MostValue);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double f = rough / power;
    const double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
    return std::isfinite(step) ? step : power;
}

// The temperatures a plot of the values from `lo` to `hi` shows: a little
// more on either side, at least a degree about a single value, and never so
// narrow that the doubles in it run out; within the largest doubles.
inline std::pair<double, double> paddedRange(double lo, double hi)
{
    const double magnitude = std::max(std::abs(lo), std::abs(hi));
    // A twentieth of the span, halved first: the span of two large values
    // of either sign is beyond a double.
    double pad = (hi / 2 - lo / 2) / 10;
    pad = std::max({pad, magnitude * 1e-9, 1e-6});
    if (hi == lo)
        pad = std::max(pad, 1.0);
    return {std::max(lo - pad, -MostValue), std::min(hi + pad, MostValue)};
}

// Where `v` lies between `lo` (0) and `hi` (1), without a span beyond a
// double on the way.
inline double fractionOf(double v, double lo, double hi)
{
    return (v / 2 - lo / 2) / (hi / 2 - lo / 2);
}

// A tick's label: as many digits as the step needs; large or tiny values in
// the form with an exponent, which stays short.
inline QString tickLabel(double value, double step, double magnitude)
{
    if (std::abs(value) < step / 2)
        value = 0;
    if (magnitude < 1e6 && step >= 1e-4)
        return QLocale::c().toString(value, 'f', std::max(0, int(-std::floor(std::log10(step)))));
    const int digits =
        int(std::floor(std::log10(std::max(magnitude, step))) - std::floor(std::log10(step))) + 1;
    return QLocale::c().toString(value, 'g', std::clamp(digits, 1, 15));
}

// The most ticks an axis draws, whatever its range: a drawing never waits
// on them.
constexpr int MostTicks = 400;

} // namespace kelvara::runchart
