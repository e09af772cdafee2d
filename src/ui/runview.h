// The run view: a window showing a whole recording as one chart, with the
// channels to show, a time range typed as dates and times, the crosshair's
// and cursors' readings, exports of the range shown and another recording
// overlaid for comparison.
#pragma once

#include "core/channels.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;

namespace kelvara {

class RunChart;

class RunView : public QWidget
{
    Q_OBJECT
public:
    explicit RunView(QWidget* parent = nullptr);

    // Opens a recording; a file that is not one is said in the window (and
    // by opened()), and so is one that turns out damaged while it is shown.
    void open(const QString& path);
    RunChart* chart() const { return m_chart; }

    // What the buttons do, with the file chosen by the caller.
    void exportCsv(const QString& file);
    bool savePng(const QString& file);
    void compareWith(const QString& path);

    // Opens a run view of `path` (none: the user opens one) as a window of
    // its own, deleted when closed.
    static RunView* showRecording(const QString& path, QWidget* parent = nullptr);

Q_SIGNALS:
    void opened(const QString& error);

private:
    void showRange(qint64 fromMs, qint64 toMs);
    void applyTypedRange();
    void showUnits();
    void chooseCsvFile();
    void choosePngFile();
    void chooseRecording();
    void chooseComparison();

    RunChart* m_chart = nullptr;
    std::array<QCheckBox*, ChannelCount> m_channelBoxes{};
    QDateTimeEdit* m_fromEdit = nullptr;
    QDateTimeEdit* m_toEdit = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_compareButton = nullptr;
    QPushButton* m_uncompareButton = nullptr;
    QLabel* m_readout = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_damage = nullptr; // the recording is damaged
};

} // namespace kelvara
