/*
 * Builds the window and turns clicks, timer ticks and port events into handler calls, each run
 * through guarded() so that a failure ends in an error report. ComPort1 is given CurReading, and
 * so is the sampler, which Timer1 drives and which also gets the readout, charts and history
 * tables. Whether the window is connected, sampling or stopped is held by ComPort1, Timer1 and the
 * button captions together; the connection handlers must change them in step, and enterIdle() is
 * the common way back.
 */
#include "mainwindow.h"

#include "errorreport.h"
#include "numbers.h"
#include "resultfile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Places of the small charts on the ALL page, channel 1 to 10.
constexpr QRect SmallChartPlaces[10] = {
    {1, 0, 224, 161},   {225, 1, 224, 160},   {449, 1, 224, 160},   {672, 0, 225, 161},
    {0, 160, 224, 159}, {225, 160, 224, 161}, {449, 160, 224, 159}, {673, 160, 224, 159},
    {1, 321, 224, 160}, {225, 321, 224, 160},
};
constexpr int BigChartWidth = 473;

// Sized in pixels, not points, so the text fits the fixed pixel geometry whatever the screen's
// DPI.
QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(name));
    button->setGeometry(place);
    return button;
}

QLabel* makeBoldLabel(QWidget* parent, const char* name, const QString& text, QRect place)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1StringView(name));
    label->setGeometry(place);
    label->setFont(pixelFont(label->font().family(), 13, true));
    return label;
}

} // namespace

TfMain::TfMain(Prompts& prompts, QWidget* parent)
    : QWidget(parent), m_prompts(prompts),
      m_title(ProgramTitle(QCoreApplication::applicationFilePath()))
{
    setObjectName(u"fMain"_s);
    setWindowTitle(u"Kelvara"_s);
    setFont(pixelFont(u"MS Sans Serif"_s, 11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    buildTopPanel();
    buildPages();
    // Dereferences what buildPages() has made, so it cannot come earlier; wire() comes after it
    // because Timer1Timer() dereferences m_sampler.
    m_sampler = std::make_unique<Sampler>(CurReading, *m_readout, *m_trends, *m_history);
    wire();

    // Outer size 912 x 594 with a usual frame; centred on the screen.
    resize(896, 555);
    // move() places the frame, not the client area, hence half of the outer size: 456 left of and
    // 297 above the centre. Without a screen the position is left to the system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(912 / 2, 594 / 2));
    FormCreate();
}

TfMain::~TfMain()
{
    // Members are destroyed in reverse order, so m_sampler and m_readout go before ComPort1.
    // Closing the port here means that a signal sent while it closes still finds them.
    ComPort1.close();
}

void TfMain::buildTopPanel()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(u"Panel1"_s);
    Panel1->setFixedHeight(49);
    Label1 = makeBoldLabel(Panel1, "Label1", u"Interval :"_s, {8, 8, 65, 13});
    edInterval = new QLineEdit(u"1"_s, Panel1);
    edInterval->setObjectName(u"edInterval"_s);
    edInterval->setGeometry(72, 8, 33, 21);
    Label6 = makeBoldLabel(Panel1, "Label6", u"sec"_s, {112, 8, 25, 13});
    Button1 = makeButton(Panel1, "Button1", u"Set"_s, {144, 8, 49, 25});
    Button2 = makeButton(Panel1, "Button2", u"Stop"_s, {192, 8, 49, 25});
    Button2->setEnabled(false);
    Button3 = makeButton(Panel1, "Button3", u"SaveResult"_s, {384, 8, 121, 33});
    btnSetting = makeButton(Panel1, "btnSetting", u"Setting"_s, {728, 8, 75, 25});
    btnConn = makeButton(Panel1, "btnConn", u"Connect"_s, {808, 8, 75, 25});
}

void TfMain::buildPages()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(u"PageControl1"_s);
    PageControl1->setDocumentMode(true); // flat tabs
    PageControl1->tabBar()->setExpanding(false);

    tabALL = new QWidget;
    tabALL->setObjectName(u"tabALL"_s);
    PageControl1->addTab(tabALL, u"ALL"_s);

    m_trends = std::make_unique<TrendWindows>(tabALL);
    m_history = std::make_unique<HistoryTables>(this);
    // The ALL page took tab index 0, so channel n gets tab index n, which Button3Click() relies
    // on. The arrays start at 0: channel 10 is tab 10 but slot 9.
    for (int n = 1; n <= 10; ++n) {
        const auto& pair = m_trends->channel(n);
        pair.small->setGeometry(SmallChartPlaces[n - 1]);

        QWidget* page = new QWidget;
        page->setObjectName(u"tabC%1"_s.arg(n));
        auto* layout = new QHBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        pair.big->setParent(page);
        pair.big->setFixedWidth(BigChartWidth);
        layout->addWidget(pair.big);
        auto* table = new HistoryView(page);
        table->setObjectName(u"vtC%1"_s.arg(n));
        table->setModel(m_history->model(n));
        // Stretch 1 gives the table the width the chart leaves, about 896 - 473 = 423 pixels at
        // the starting size.
        layout->addWidget(table, 1);
        tabC[size_t(n - 1)] = page;
        vtC[size_t(n - 1)] = table;
        PageControl1->addTab(page, u"Channel %1"_s.arg(n));
    }
    m_readout = std::make_unique<Readout>(tabALL);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(PageControl1, 1);

    // Each call puts its second widget right after its first, so the pairs must follow one another
    // as a chain.
    setTabOrder(btnSetting, btnConn);
    setTabOrder(btnConn, edInterval);
    setTabOrder(edInterval, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, PageControl1);
}

// Qt does not support exceptions that leave a slot and pass through its event loop, so handlers
// run inside RunHandler(), which gets a callback that shows the failure text under m_title.
void TfMain::guarded(const std::function<void()>& handler)
{
    RunHandler(handler,
               [this](const QString& text) { m_prompts.errorReport(this, m_title, text); });
}

// The lambda takes no arguments, so signals that carry one, such as clicked(bool) and
// currentChanged(int), fit handlers without parameters. Having `this` as context ends the
// connection with the window.
template <typename Sender, typename Signal>
void TfMain::onSignal(Sender* sender, Signal signal, void (TfMain::*handler)())
{
    connect(sender, signal, this,
            [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void TfMain::wire()
{
    onSignal(btnSetting, &QPushButton::clicked, &TfMain::btnSettingClick);
    onSignal(btnConn, &QPushButton::clicked, &TfMain::btnConnClick);
    onSignal(Button1, &QPushButton::clicked, &TfMain::Button1Click);
    onSignal(Button2, &QPushButton::clicked, &TfMain::Button2Click);
    onSignal(Button3, &QPushButton::clicked, &TfMain::Button3Click);
    onSignal(PageControl1, &QTabWidget::currentChanged, &TfMain::PageControl1Change);
    onSignal(&Timer1, &SampleTimer::timeout, &TfMain::Timer1Timer);
    connect(&ComPort1, &PortLink::frameHandled, this,
            [this](RxResult r) { guarded([this, r] { onFrame(r); }); });
    connect(&ComPort1, &PortLink::deviceLost, this,
            [this] { guarded([this] { onDeviceLost(); }); });
}

// Button3 is disabled by hand: the first tab added is already current, so selecting it again emits
// no currentChanged and PageControl1Change() does not run.
void TfMain::FormCreate()
{
    PageControl1->setCurrentWidget(tabALL);
    Button3->setEnabled(false);
}

void TfMain::PageControl1Change()
{
    Button3->setEnabled(PageControl1->currentWidget() != tabALL);
}

// Writes `seconds` only on success. On bad text such as "abc" the field is reset to 1, but the
// caller gives up; the new value counts from the next click.
bool TfMain::intervalCheck(std::int32_t& seconds)
{
    const auto value = ParseWholeNumber(edInterval->text().toStdString());
    if (value) {
        seconds = *value;
        return true;
    }
    m_prompts.warning(this, u"Interval value must be an integer."_s);
    edInterval->setText(u"1"_s);
    edInterval->setFocus();
    return false;
}

bool TfMain::openPort()
{
    if (ComPort1.open())
        return true;
    m_prompts.warning(this, u"Please set the ComPort and Re-plug the USB Cable."_s);
    return false;
}

// Does not touch the port: callers have closed it or failed to open it. The caption of Button2
// must return to "Stop" because Button2Click() reads its state from it.
void TfMain::enterIdle()
{
    Timer1.setEnabled(false);
    btnConn->setText(u"Connect"_s);
    Button2->setText(u"Stop"_s);
    Button2->setEnabled(false);
}

void TfMain::btnSettingClick()
{
    const auto chosen = m_prompts.portSetup(this, ComPort1.settings());
    // An empty result or unchanged settings leave an open port undisturbed.
    if (!chosen || *chosen == ComPort1.settings())
        return;
    ComPort1.setSettings(*chosen);
    if (!ComPort1.isOpen())
        return;
    // An open port takes the new settings by reopening.
    ComPort1.close();
    // When reopening works, the timer and buttons stay as they were, so sampling goes on, or stays
    // stopped, as before.
    if (!openPort())
        enterIdle();
}

void TfMain::btnConnClick()
{
    std::int32_t seconds = 0;
    if (!intervalCheck(seconds))
        return;
    // Widened before multiplying: 3000000 seconds are 3000000000 ms, more than 32 signed bits
    // hold.
    Timer1.setPeriod(qint64(seconds) * 1000);
    if (ComPort1.isOpen()) {
        ComPort1.close();
        enterIdle();
        return;
    }
    if (!openPort()) {
        // The chosen settings are only stored. Nothing is retried here, so the caption stays
        // "Connect" and the next click opens the port with them.
        if (const auto chosen = m_prompts.portSetup(this, ComPort1.settings()))
            ComPort1.setSettings(*chosen);
        return;
    }
    btnConn->setText(u"Disconnect"_s);
    Timer1.setEnabled(true);
    Button2->setText(u"Stop"_s);
    Button2->setEnabled(true);
}

void TfMain::Button1Click()
{
    std::int32_t seconds = 0;
    if (!intervalCheck(seconds))
        return;
    // With the port closed the interval is not applied yet; btnConnClick() reads the field again
    // when connecting.
    if (!ComPort1.isOpen())
        return;
    Timer1.setPeriod(qint64(seconds) * 1000);
    Timer1.setEnabled(true);
    Button2->setText(u"Stop"_s);
}

// The caption is the state: "Stop" means the timer runs, "Go" that it is halted. Stopping leaves
// the port open, and "Go" resumes with the period set before.
void TfMain::Button2Click()
{
    if (Button2->text() == u"Stop"_s) {
        Timer1.setEnabled(false);
        Button2->setText(u"Go"_s);
    } else if (Button2->text() == u"Go"_s) {
        if (ComPort1.isOpen()) {
            Timer1.setEnabled(true);
            Button2->setText(u"Stop"_s);
        } else {
            m_prompts.warning(this, u"Please connect the ComPort."_s);
        }
    }
}

void TfMain::Button3Click()
{
    const int channel = PageControl1->currentIndex(); // page n shows channel n
    if (channel < 1 || channel > 10)
        return; // nothing is saved from the ALL page
    const QString name = m_prompts.saveFileName(this);
    if (name.isEmpty())
        return;
    const HistoryModel* model = m_history->model(channel);
    // The row count is read once, before writing starts, while the texts are fetched from the
    // model row by row.
    const SaveStatus status = WriteResultFile(name, model->size(), [model](qsizetype i) {
        const HistoryRecordView v = model->oldestFirst(i);
        return ResultRow{v.Time, v.Type, v.LoHi, v.SetTemp, v.ReadTemp, v.Unit};
    });
    // Thrown rather than shown here: guarded() turns it into the standard error report. A
    // successful save says nothing.
    if (status == SaveStatus::CannotCreate)
        throw Error(u"Cannot create file "_s + name);
    if (status == SaveStatus::WriteError)
        throw Error(u"Stream write error"_s);
}

void TfMain::Timer1Timer()
{
    m_sampler->Timer1Timer();
}

// Handles only the two results that change the readout at once; recording is left to the sampler
// on the timer's ticks.
void TfMain::onFrame(RxResult result)
{
    if (result == RxResult::Clear)
        m_readout->ClearReadout();
    else if (result == RxResult::Reset)
        m_readout->ResetReading(CurReading);
}

void TfMain::onDeviceLost()
{
    // The port is closed already; everything received and recorded stays.
    enterIdle();
    // Comes after enterIdle(): a modal prompt may run its own event loop, in which a timer still
    // enabled would go on sampling.
    m_prompts.warning(this, u"USB has been ejected."_s);
}

} // namespace kelvara
