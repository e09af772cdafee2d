// The main window: top panel with the connection controls, the ALL page with
// ten small trend charts and the live readout, and one page per channel with
// its large chart and history table.
#pragma once

#include "history.h"
#include "historyview.h"
#include "portlink.h"
#include "prompts.h"
#include "readout.h"
#include "sampler.h"
#include "sampletimer.h"
#include "trend.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kelvara {

class TfMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfMain(Prompts& prompts, QWidget* parent = nullptr);
    ~TfMain() override;

    // Top panel
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edInterval = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* Button1 = nullptr; // "Set"
    QPushButton* Button2 = nullptr; // "Stop" / "Go"
    QPushButton* Button3 = nullptr; // "SaveResult"
    QPushButton* btnSetting = nullptr;
    QPushButton* btnConn = nullptr;
    // Pages
    QTabWidget* PageControl1 = nullptr;
    QWidget* tabALL = nullptr;
    std::array<QWidget*, 10> tabC{};
    std::array<HistoryView*, 10> vtC{};

    TCurrentReading CurReading;
    PortLink ComPort1{CurReading};
    SampleTimer Timer1;

    Readout& readout() { return *m_readout; }
    TrendWindows& trends() { return *m_trends; }
    HistoryTables& history() { return *m_history; }

    // Handlers
    void FormCreate();
    void PageControl1Change();
    void btnSettingClick();
    void btnConnClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();

    // The caption of the standard error report.
    QString title() const { return m_title; }

private:
    void buildTopPanel();
    void buildPages();
    void wire();
    // The one boundary for failures that escape a handler.
    void guarded(const std::function<void()>& handler);
    template <typename Sender, typename Signal>
    void onSignal(Sender* sender, Signal signal, void (TfMain::*handler)());

    bool intervalCheck(std::int32_t& seconds);
    bool openPort();
    void enterIdle();
    void onFrame(RxResult result);
    void onDeviceLost();

    Prompts& m_prompts;
    QString m_title;
    std::unique_ptr<Readout> m_readout;
    std::unique_ptr<TrendWindows> m_trends;
    std::unique_ptr<HistoryTables> m_history;
    std::unique_ptr<Sampler> m_sampler;
};

} // namespace kelvara
