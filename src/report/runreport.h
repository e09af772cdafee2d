// A report of a time range of a recording as a PDF file: the station and
// its runs, the period, the instrument's port, the calibration in force,
// the chart of the range as the run view draws it (each page column the
// lowest and highest sample under it), the statistics, the notes and the
// alarms' transitions. Qt Gui's own PDF writer: a QGuiApplication must
// exist (kelvara-export starts one on the offscreen platform).
#pragma once

#include "core/channels.h"
#include "recording/runstatistics.h"

#include <QColor>
#include <QPageSize>
#include <QString>

#include <array>

namespace kelvara {

class RunReader;

// The colour each channel is drawn in, by channel number 1 to 10: the run
// view's and the report's.
QColor channelColour(int channel);

struct ReportRequest
{
    StatisticsRequest range; // the time range, the limits, the activation energy
    std::array<bool, ChannelCount> channels = allChannels(); // those drawn and listed
    // The paper: A4, or Letter where the locale measures in US units.
    QPageSize pageSize = defaultPageSize();

    static std::array<bool, ChannelCount> allChannels();
    static QPageSize defaultPageSize();
};

// Where the chart lies on the first page, in points from the page's top
// left corner (1/72 inch), for whoever checks its pixels.
QRectF reportChartRect(const QPageSize& pageSize);

// Writes the report of the recording `reader` has open to `pdfPath`
// (through a file beside it, renamed over it once complete). False, with
// `error`, when the recording cannot be read or the file cannot be written.
bool writeRunReport(RunReader& reader, const QString& recordingName, const ReportRequest& request,
                    const QString& pdfPath, QString* error);

} // namespace kelvara
