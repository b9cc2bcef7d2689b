/*
 * Edits a working copy of the settings and shows a live preview of it. LoadControls puts the
 * current display's configuration into the widgets and CollectControls reads them back, so a
 * switch of mode or display has to collect first and load second. Changes request a preview;
 * RefreshPreview turns the collected values into a job for the renderer, and OnPreviewFinished
 * shows the result and starts another if more was asked for meanwhile. Only OK and Apply store the
 * working copy, then post the reconfigure command. While m_loading is set, slider changes count as
 * the program's, not the user's.
 */
#include "options/LumoraDlg.h"

#include "engine/RequestFromConfig.h"
#include "options/LumoraDlgViews.h"
#include "options/PictureChoice.h"
#include "options/PreviewRenderer.h"
#include "platform/Power.h"
#include "ui/AboutDlg.h"
#include "ui/DialogLists.h"
#include "ui/DialogRoutines.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/PreviewBitmap.h"
#include "ui/PreviewTimer.h"
#include "ui/SeparatorComboBox.h"
#include "wallpaper/WallpaperComposer.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>

#include <unistd.h>

namespace {

// Refresh intervals, milliseconds.
const ListEntry kUpdateIntervals[] = {
    {"Every 10 seconds", 10000},  {"Every minute", 60000}, {"Every 5 minutes", 300000},
    {"Every 15 minutes", 900000}, {"Every hour", 3600000},
};

// "Focused on": centring codes first, then regions, then time zones.
const ListEntry kCentres[] = {
    {"Current Time Zone", 1000}, {"Noon", 1001},     {"Midnight", 1002}, {"Sunrise", 1004}, {"Sunset", 1003},
    {"Europe & Africa", 1006},   {"Americas", 1007}, {"Asia", 1008},
};
// Rows of the focus list counted from 0: Current Time Zone, Sunset and Asia. A row added to
// kCentres or taken out shifts them, so the two tables change together.
const int kCentreSeparators[] = {0, 4, 7};

// TimeZoneLongitude reads the offset from fixed character positions. Each text therefore starts
// with "(GMT" followed by either ")" or a sign, two digits of hours, a colon and two digits of
// minutes.
const char* const kTimeZones[] = {
    "(GMT-12:00) International Date Line West",
    "(GMT-11:00) Midway Island, Samoa",
    "(GMT-10:00) Hawaii",
    "(GMT-09:00) Alaska",
    "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
    "(GMT-07:00) Mountain Time (US & Canada)",
    "(GMT-07:00) Chihuahua, La Paz, Mazatlan",
    "(GMT-07:00) Arizona",
    "(GMT-06:00) Central Time (US & Canada)",
    "(GMT-06:00) Saskatchewan",
    "(GMT-06:00) Guadalajara, Mexico City, Monterrey",
    "(GMT-06:00) Central America",
    "(GMT-05:00) Eastern Time (US & Canada)",
    "(GMT-05:00) Indiana (East)",
    "(GMT-05:00) Bogota, Lima, Quito",
    "(GMT-04:00) Atlantic Time (Canada)",
    "(GMT-04:00) Caracas, La Paz",
    "(GMT-04:00) Santiago",
    "(GMT-03:30) Newfoundland",
    "(GMT-03:00) Brasilia",
    "(GMT-03:00) Buenos Aires, Georgetown",
    "(GMT-03:00) Greenland",
    "(GMT-02:00) Mid-Atlantic",
    "(GMT-01:00) Azores",
    "(GMT-01:00) Cape Verde Is.",
    "(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London",
    "(GMT) Casablanca, Monrovia",
    "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague",
    "(GMT+01:00) Sarajevo, Skopje, Warsaw, Zagreb",
    "(GMT+01:00) Brussels, Copenhagen, Madrid, Paris",
    "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
    "(GMT+01:00) West Central Africa",
    "(GMT+02:00) Bucharest",
    "(GMT+02:00) Cairo",
    "(GMT+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
    "(GMT+02:00) Athens, Istanbul, Minsk",
    "(GMT+02:00) Jerusalem",
    "(GMT+02:00) Harare, Pretoria",
    "(GMT+03:00) Moscow, St. Petersburg, Volgograd",
    "(GMT+03:00) Kuwait, Riyadh",
    "(GMT+03:00) Nairobi",
    "(GMT+03:00) Baghdad",
    "(GMT+03:30) Tehran",
    "(GMT+04:00) Abu Dhabi, Muscat",
    "(GMT+04:00) Baku, Tbilisi, Yerevan",
    "(GMT+04:30) Kabul",
    "(GMT+05:00) Ekaterinburg",
    "(GMT+05:00) Islamabad, Karachi, Tashkent",
    "(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi",
    "(GMT+05:45) Kathmandu",
    "(GMT+06:00) Astana, Dhaka",
    "(GMT+06:00) Sri Jayawardenepura",
    "(GMT+06:00) Almaty, Novosibirsk",
    "(GMT+06:30) Rangoon",
    "(GMT+07:00) Bangkok, Hanoi, Jakarta",
    "(GMT+07:00) Krasnoyarsk",
    "(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi",
    "(GMT+08:00) Kuala Lumpur, Singapore",
    "(GMT+08:00) Taipei",
    "(GMT+08:00) Perth",
    "(GMT+08:00) Irkutsk, Ulaan Bataar",
    "(GMT+09:00) Seoul",
    "(GMT+09:00) Osaka, Sapporo, Tokyo",
    "(GMT+09:00) Yakutsk",
    "(GMT+09:30) Darwin",
    "(GMT+09:30) Adelaide",
    "(GMT+10:00) Canberra, Melbourne, Sydney",
    "(GMT+10:00) Brisbane",
    "(GMT+10:00) Hobart",
    "(GMT+10:00) Vladivostok",
    "(GMT+10:00) Guam, Port Moresby",
    "(GMT+11:00) Magadan, Solomon Is., New Caledonia",
    "(GMT+12:00) Fiji, Kamchatka, Marshall Is.",
    "(GMT+12:00) Auckland, Wellington",
    "(GMT+13:00) Nuku'alofa",
};
// Every time zone text is padded with spaces to this many characters.
constexpr int kTimeZoneTextLength = 61;

// The meridian a time zone centres on: its UTC offset in hours times 15,
// truncated toward zero, degrees east. UTC+13 lies past the date line and is
// taken as 195 - 360 degrees.
int TimeZoneLongitude(const QString& text)
{
    // Plain "(GMT)" lies on the prime meridian; a text without the prefix is treated alike.
    if (!text.startsWith(QLatin1String("(GMT")) || text.at(4) == QLatin1Char(')'))
        return 0;
    const int sign = text.at(4) == QLatin1Char('-') ? -1 : 1;
    const int hours = text.mid(5, 2).toInt();
    const int minutes = text.mid(8, 2).toInt();
    // "(GMT-03:30)" gives -(3 * 60 + 30) * 15 / 60 = -3150 / 60 = -52, and "(GMT+05:45)" gives
    // 5175 / 60 = 86. Multiplying before dividing keeps the minutes in the result.
    int degrees = sign * (hours * 60 + minutes) * 15 / 60; // integer division truncates toward zero
    // Only values above 180 wrap: +12:00 stays at 180 and -12:00 at -180, while +13:00 goes from
    // 195 to -165.
    if (degrees > 180)
        degrees -= 360;
    return degrees;
}

// Rows a drop-down list shows at most before it scrolls.
constexpr int kListRows = 20;

// With a buddy, the letter after "&" becomes an Alt shortcut that moves the focus to that control,
// so the letters should differ among controls shown together.
QLabel* NewLabel(const char* text, QWidget* parent, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// Sets up a list that already has its parent and returns it, so that plain and separator lists go
// through the same steps.
QComboBox* NewList(const char* name, QComboBox* list)
{
    list->setObjectName(QString::fromLatin1(name));
    list->setMaxVisibleItems(kListRows);
    // Styles that open a list as a pop-up over the selection (Fusion among
    // them) ignore the row limit and cover the screen with the 83 centres;
    // this asks for a drop-down list of kListRows rows with a scroll bar.
    list->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // A list made before (the separator lists make theirs at once) was set
    // up for the pop-up, without a scroll bar.
    list->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return list;
}

// The range and tick interval are still Qt's defaults here; FillLists sets them from kSliderSpecs.
QSlider* NewSlider(const char* name, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setTickPosition(QSlider::TicksBelow);
    return slider;
}

// Range, tick interval and centre snap (|value| <= snap becomes 0; 0 = none)
// of each slider, in the order of m_sliders.
struct SliderSpec {
    int minimum;
    int maximum;
    int tick;
    int snap;
};
// This order is shared by kSliderSpecs, the slider table in BuildControls and the value table in
// LoadControls. A new slider needs an entry at the same position in all of them, before
// kSliderCount.
enum SliderIndex {
    kNightShadow,
    kCloudFactor,
    kSphereSize,
    kLatitude,
    kSunBrightness,
    kAngleOfView,
    kSphereOffsetX,
    kSphereOffsetY,
    kMoonOffsetX,
    kMoonOffsetY,
    kMoonZoom,
    kMoonSunBrightness,
    kMoonCameraX,
    kMoonCameraY,
    kSliderCount
};
// A row left out at the end would be filled with zeros, giving a slider stuck at 0. As an example
// of the snap, the angle of view has 199: dragged to 150 it goes to 0, dragged to 200 it stays.
const SliderSpec kSliderSpecs[kSliderCount] = {
    {0, 100, 10, 0},        {0, 100, 10, 0},          {30, 500, 10, 0},       {-90, 90, 15, 0},
    {0, 300, 10, 0},        {-9000, 9000, 1500, 199}, {-1000, 1000, 100, 19}, {-1000, 1000, 100, 19},
    {-1000, 1000, 100, 19}, {-1000, 1000, 100, 19},   {100, 2000, 10, 0},     {0, 300, 10, 0},
    {-5000, 5000, 100, 74}, {-5000, 5000, 100, 74},
};

// Unreadable power status counts as no battery.
bool HasSystemBattery()
{
    PowerStatus status;
    return ReadPowerStatus(&status) && status.batteryPresent;
}

// Returns an empty string when the user cancels, which BrowsePicture takes as "no change".
QString ChoosePictureFile(QWidget* parent, const QString& folder)
{
    return QFileDialog::getOpenFileName(
        parent, QString(), folder,
        QStringLiteral("All Picture Files (*.bmp *.dib *.jpg *.jpeg *.png *.tif *.tiff);;"
                       "Windows bitmaps (*.bmp *.dib);;JPEG files (*.jpg *.jpeg);;"
                       "Portable Network Graphics files (*.png);;TIFF files (*.tif *.tiff)"));
}

void ShowErrorBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumora"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // paths are shown as they are
    box.exec();
}

} // namespace

// Starts from an environment with its default members; the other constructor replaces the empty
// functions by the real ones.
CLumoraDlg::CLumoraDlg(CommandPoster postCommand, QWidget* parent)
    : CLumoraDlg(std::move(postCommand), OptionsDialogEnvironment{}, parent)
{
}

// m_settings is built from m_env.hive because the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so m_env has to stay declared before
// m_settings.
CLumoraDlg::CLumoraDlg(CommandPoster postCommand, OptionsDialogEnvironment environment, QWidget* parent)
    : QDialog(parent), m_postCommand(std::move(postCommand)), m_env(std::move(environment)), m_settings(m_env.hive),
      m_renderer(std::make_unique<CPreviewRenderer>(
          [this](const PreviewJob& job, const PreviewResult& result) { OnPreviewFinished(job, result); }))
{
    // Each function the caller left empty gets its real counterpart. This has to happen before the
    // first use below, where hasBattery and monitors are called without a test.
    if (!m_env.monitors)
        m_env.monitors = CurrentMonitors;
    if (!m_env.hasBattery)
        m_env.hasBattery = HasSystemBattery;
    if (!m_env.clock)
        m_env.clock = CurrentUtcTime;
    if (!m_env.choosePicture)
        m_env.choosePicture = ChoosePictureFile;
    if (!m_env.showError)
        m_env.showError = ShowErrorBox;
    try {
        m_catalogue.SetDataFolder();
    } catch (const std::exception&) {
        // No texture cache then; the preview still renders.
    }
    // Nothing stored (the start could not store the settings): the images
    // are the ones beside the program, which OK records.
    if (m_settings.noStoredSettings)
        m_settings.Images = ImagesFolderBesideProgram();
    m_catalogue.imagesFolder = m_settings.Images;
    // Set before the tabs are built, because their callback OnViewPageActivated writes through
    // m_currentConfig.
    m_currentConfig = m_settings.ConfigForMonitor(u"Default");

    setWindowTitle(QStringLiteral("Lumora"));
    setWindowIcon(LumoraIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_previewTimer = new CPreviewTimer([this] { RefreshPreview(); }, this);

    // The order matters. Ranges are set before the signals are connected, as a range can itself
    // move a slider: the minimum of 30 for the sphere size lifts its initial 0 and emits
    // valueChanged. Lists and ranges must also be complete before LoadControls selects entries and
    // sets values.
    BuildControls();
    FillLists();
    LayoutControls();
    ConnectControls();
    // The dialog's own labels sit on its surface and on the frame around the
    // views; the pages' controls are their own.
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        LabelColour(control);

    // The disabled state is more than looks: CollectControls leaves the stored battery interval
    // alone while this list is disabled.
    m_batteryList->setEnabled(m_env.hasBattery());
    // Comes before LoadControls, which in per-display mode takes the configuration of the display
    // selected here.
    FillDisplayList();
    LoadControls();
    SchedulePreview();
    // Stays after LoadControls: OnViewPageActivated enables Apply whenever it runs, and the user
    // has not edited anything yet.
    m_apply->setEnabled(false);
    // Put off until the event loop runs. With `this` as context the call is dropped should the
    // dialog be destroyed first.
    QTimer::singleShot(0, this, [this] { BringToForeground(this); });
}

// The explicit order is needed because members would otherwise go in reverse order of declaration,
// and the child widgets only after them, in the QWidget base.
CLumoraDlg::~CLumoraDlg()
{
    // A preview still being drawn is waited for here, while everything it
    // was asked for exists.
    m_renderer.reset();
    // The tab control goes first, while the pages it shows still exist.
    delete m_viewTabs;
    m_viewTabs = nullptr;
}

void CLumoraDlg::BuildControls()
{
    // Created in keyboard (Tab) order.
    m_updateList = NewList("updateList", new QComboBox(this));
    m_updateLabel = NewLabel("&Update:", this, m_updateList);
    m_batteryList = NewList("batteryList", new QComboBox(this));
    m_batteryLabel = NewLabel("...on &battery:", this, m_batteryList);

    m_modeGroup = new QButtonGroup(this);
    const char* modeTexts[] = {"One configuration for every display",
                               "One configuration spanned across multiple displays",
                               "Different configuration for every display"};
    // The button ids are the values of m_configMode: 0 one configuration for all, 1 spanned, 2 one
    // per display.
    for (int mode = 0; mode < 3; ++mode) {
        auto* radio = new QRadioButton(QString::fromUtf8(modeTexts[mode]), this);
        radio->setObjectName(QStringLiteral("mode%1").arg(mode));
        m_modeGroup->addButton(radio, mode);
    }
    m_line = new QFrame(this);
    m_line->setFrameShape(QFrame::HLine);
    m_line->setFrameShadow(QFrame::Sunken);
    m_displaySelector = new CSeparatorComboBox(this);
    NewList("displaySelector", m_displaySelector);

    m_viewFrame = new QGroupBox(this);
    m_viewTabs = new CSphericalOrFlatTabCtrl([this](int pageId) { OnViewPageActivated(pageId); }, this);
    // The pages belong to these unique_ptrs, while the tab control is given plain pointers. The
    // Picture page is made later, when the per-display mode calls for it.
    m_sphericalPage = std::make_unique<CSphericalTab>();
    m_moonPage = std::make_unique<CMoonTab>();
    m_flatPage = std::make_unique<CFlatTab>();
    m_viewTabs->AddPage(QStringLiteral("Spherical"), kPageSpherical, m_sphericalPage.get());
    m_viewTabs->AddPage(QStringLiteral("Moon"), kPageMoon, m_moonPage.get());
    m_viewTabs->AddPage(QStringLiteral("Flat"), kPageFlat, m_flatPage.get());
    // The first preview loads the full-size images, which takes seconds.
    for (CViewPage* page : RenderedPages())
        page->Preview()->SetPlaceholder(QStringLiteral("Preparing the Earth\u2026"));

    m_focusList = new CSeparatorComboBox(this);
    NewList("focusList", m_focusList);
    m_focusLabel = NewLabel("&Focused on:", this, m_focusList);
    m_dayList = new CSeparatorComboBox(this);
    NewList("dayList", m_dayList);
    m_dayLabel = NewLabel("&Day image:", this, m_dayList);
    m_nightList = NewList("nightList", new QComboBox(this));
    m_nightLabel = NewLabel("&Night image:", this, m_nightList);
    m_nightShadow = NewSlider("nightShadow", this);
    // "b" belongs to "...on &battery:", always shown beside it.
    m_nightShadowLabel = NewLabel("Night b&rightness:", this, m_nightShadow);
    m_cloudFactor = NewSlider("cloudFactor", this);
    m_cloudLabel = NewLabel("Cloud cover &thickness:", this, m_cloudFactor);
    const char* ends[] = {"Min", "Max", "Off", "Max"};
    for (int i = 0; i < 4; ++i)
        m_sliderTexts[i] = NewLabel(ends[i], this);

    QSlider* table[kSliderCount] = {m_nightShadow,
                                    m_cloudFactor,
                                    m_sphericalPage->zoom,
                                    m_sphericalPage->latitude,
                                    m_sphericalPage->sunReflection,
                                    m_sphericalPage->angleOfView,
                                    m_sphericalPage->offsetX,
                                    m_sphericalPage->offsetY,
                                    m_moonPage->offsetX,
                                    m_moonPage->offsetY,
                                    m_moonPage->zoom,
                                    m_moonPage->sunReflection,
                                    m_moonPage->cameraX,
                                    m_moonPage->cameraY};
    // Compares the size of the member array with the enum. It catches a missing entry, not a wrong
    // order.
    static_assert(sizeof(m_sliders) / sizeof(m_sliders[0]) == kSliderCount, "one table entry per slider");
    std::copy(std::begin(table), std::end(table), std::begin(m_sliders));

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_apply = new QPushButton(QStringLiteral("&Apply"), this);
    m_apply->setObjectName(QStringLiteral("apply"));
    // Qt makes the buttons of a dialog auto-default, so Enter would press whichever has the focus.
    // Without it Enter stays with OK even while Cancel or Apply is focused.
    for (QPushButton* button : {m_cancel, m_apply})
        button->setAutoDefault(false);

    // Tab order: the intervals, the modes, the display, the view tabs and
    // the active page's controls, the images and sliders, the buttons.
    QWidget* order[] = {m_updateList,           m_batteryList,     m_modeGroup->button(0), m_modeGroup->button(1),
                        m_modeGroup->button(2), m_displaySelector, m_viewTabs->TabBar()};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    QWidget* previous = m_viewTabs->TabBar();
    // Links every child that takes the Tab key, page after page, so a control added to a page
    // joins the chain by itself. Qt passes over hidden widgets, which leaves only the visible
    // page's controls reachable. CreatePicturePage links its own controls.
    for (CViewPage* page : RenderedPages())
        for (QWidget* child : page->findChildren<QWidget*>())
            if (child->focusPolicy() & Qt::TabFocus) {
                setTabOrder(previous, child);
                previous = child;
            }
    QWidget* tail[] = {m_focusList, m_dayList, m_nightList, m_nightShadow, m_cloudFactor, m_ok, m_cancel, m_apply};
    for (QWidget* widget : tail) {
        setTabOrder(previous, widget);
        previous = widget;
    }
}

void CLumoraDlg::FillLists()
{
    // Codes from 1000 up and the longitudes of the time zones, -180 to 180, share the item data
    // without clashing, so CenterOn can hold either.
    for (const ListEntry& entry : kCentres)
        m_focusList->addItem(QString::fromUtf8(entry.text), entry.value);
    for (const char* zone : kTimeZones) {
        // leftJustified pads but does not cut, so a text longer than kTimeZoneTextLength would
        // keep its length. The longitude is taken from the unpadded text.
        const QString text = QString::fromUtf8(zone);
        m_focusList->addItem(text.leftJustified(kTimeZoneTextLength, QLatin1Char(' ')), TimeZoneLongitude(text));
    }
    for (int separator : kCentreSeparators)
        m_focusList->AddSeparator(separator);
    AddEntries(m_updateList, kUpdateIntervals, std::size(kUpdateIntervals));
    AddEntries(m_batteryList, kUpdateIntervals, std::size(kUpdateIntervals));
    AddEntries(m_nightList, kNightImageEntries);
    AddEntries(m_dayList, kDayImageEntries);

    QSlider* const* sliders = m_sliders;
    for (int i = 0; i < kSliderCount; ++i) {
        // setValue clamps to this range. A stored sphere size of 800 is thus shown as 500, and the
        // next CollectControls writes 500 into the working copy.
        sliders[i]->setRange(kSliderSpecs[i].minimum, kSliderSpecs[i].maximum);
        sliders[i]->setTickInterval(kSliderSpecs[i].tick);
        // Page Up/Down moves by one tick, as the marks suggest.
        sliders[i]->setPageStep(kSliderSpecs[i].tick);
    }
}

// Qt emits activated, clicked and idClicked only for what the user does, so LoadControls can set
// lists, boxes and buttons without starting these handlers. A slider's valueChanged comes for any
// change, hence the test of m_loading.
void CLumoraDlg::ConnectControls()
{
    connect(m_displaySelector, &QComboBox::activated, this, [this] { OnDisplaySelected(); });
    for (QComboBox* list : {static_cast<QComboBox*>(m_focusList), static_cast<QComboBox*>(m_dayList)})
        connect(list, &QComboBox::activated, this, [this] {
            RefreshPreviewNow();
            EnableApply();
        });
    // The intervals have no influence on the picture, so no preview is asked for. The working copy
    // gets them at the next CollectControls.
    for (QComboBox* list : {m_updateList, m_batteryList})
        connect(list, &QComboBox::activated, this, [this] { EnableApply(); });
    connect(m_nightList, &QComboBox::activated, this, [this] { OnNightImageChanged(); });
    connect(m_flatPage->crop, &QCheckBox::clicked, this, [this] {
        RefreshPreviewNow();
        EnableApply();
    });
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this] { OnModeClicked(); });
    QSlider* const* sliders = m_sliders;
    for (int i = 0; i < kSliderCount; ++i) {
        QSlider* slider = sliders[i];
        connect(slider, &QSlider::valueChanged, this, [this] {
            if (!m_loading)
                OnSliderMoved();
        });
        // A slider centred on 0 catches the handle near the centre while it
        // is dragged, so the neutral position is easy to hit with the mouse.
        // Keys and the wheel move it exactly, also onto small values.
        const int snap = kSliderSpecs[i].snap;
        // Qt emits actionTriggered when the slider position has moved but the value has not
        // followed yet. Changing the position here means valueChanged reports only the snapped
        // value: with a snap of 19, a drag to 15 arrives as 0 and one to 20 as 20.
        if (snap > 0)
            connect(slider, &QSlider::actionTriggered, this, [slider, snap](int action) {
                if (action == QAbstractSlider::SliderMove && slider->isSliderDown()
                    && std::abs(slider->sliderPosition()) <= snap)
                    slider->setSliderPosition(0);
            });
    }
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
}

// Asks for the displays anew and rebuilds the list, which loses the selection: afterwards the
// first display is selected.
void CLumoraDlg::FillDisplayList()
{
    m_monitors = m_env.monitors();
    m_displaySelector->clear();
    for (std::size_t i = 0; i < m_monitors.Count(); ++i)
        m_displaySelector->addItem(
            QStringLiteral("(%1) - %2").arg(i + 1).arg(ShownText(QString::fromStdU16String(m_monitors.modelNames[i]))),
            static_cast<int>(i));
    // -1 means no display was reported; LoadControls then edits the "Default" configuration.
    m_displaySelector->setCurrentIndex(m_monitors.Count() > 0 ? 0 : -1);
}

void CLumoraDlg::LoadControls()
{
    // Keeps the setValue calls below from being taken for edits, which would enable Apply and
    // request a preview per slider.
    m_loading = true;
    // Multiple is looked at first, so it wins when Stretched is set as well.
    if (m_settings.Multiple == 1) {
        m_configMode = 2;
        m_displaySelector->show();
        // The row serves as index into m_monitors, which holds because FillDisplayList adds one
        // row per display in the same order.
        const int entry = m_displaySelector->currentIndex();
        const std::u16string name =
            entry >= 0 ? DisplayNameAt(m_monitors, static_cast<std::size_t>(entry)) : std::u16string();
        // No display reported: there is no display to edit, so edit the
        // configuration every display falls back to.
        m_currentConfig = m_settings.ConfigForMonitor(name.empty() ? u"Default" : name);
        // Three tabs are the fixed ones, so the Picture page is still missing; four, below, mean
        // it is there. A further fixed tab would have to change both numbers.
        if (m_viewTabs->Count() == 3)
            CreatePicturePage();
    } else {
        m_configMode = m_settings.Stretched == 1 ? 1 : 0;
        m_displaySelector->hide();
        m_currentConfig = m_settings.ConfigForMonitor(u"Default");
        if (m_viewTabs->Count() == 4) {
            RemovePicturePage();
            update();
        }
    }
    const CDisplayConfig& config = *m_currentConfig;

    m_focusList->setCurrentIndex(0);
    SelectValue(m_focusList, config.CenterOn);
    // An interval no entry offers shows the default, not the list's first
    // (and most expensive) entry; OK then stores what is shown.
    SelectValueOr(m_updateList, m_settings.UpdateFreq, CSettings::kDefaultUpdateFreq);
    SelectValueOr(m_batteryList, m_settings.UpdateFreqBattery, CSettings::kDefaultUpdateFreqBattery);
    m_flatPage->crop->setChecked(config.Crop != 0);
    // Unknown images show what the renderer draws for them.
    SelectValueOr(m_nightList, config.NighttimeImage, kSimpleShadows);
    SelectValueOr(m_dayList, config.DaytimeImage, kTopographicDay);

    // Image goes before the other flags, and Moon counts only together with Spherical: Spherical 0
    // with Moon 1 shows the flat map.
    int pageId = kPageFlat;
    if (config.Image == 1)
        pageId = m_picturePage ? kPagePicture : kPageFlat; // no picture outside per-display mode: the map
    else if (config.Spherical == 1 && config.Moon == 1)
        pageId = kPageMoon;
    else if (config.Spherical == 1)
        pageId = kPageSpherical;
    m_viewTabs->ActivatePage(m_viewTabs->IndexOfPageId(pageId));

    // The sliders are set after the page was activated, because OnViewPageActivated moves the
    // night shadow to the view's usual value. In this order the stored value has the last word.
    const int values[kSliderCount] = {
        config.NightShadow,   config.CloudFactor, config.SphereSize,    config.SphericalLatitude,
        config.SunBrightness, config.AngleOfView, config.SphereOffsetX, config.SphereOffsetY,
        config.MoonOffsetX,   config.MoonOffsetY, config.MoonZoom,      config.MoonSunBrightness,
        config.MoonCameraX,   config.MoonCameraY,
    };
    QSlider* const* sliders = m_sliders;
    for (int i = 0; i < kSliderCount; ++i)
        sliders[i]->setValue(values[i]);
    if (m_picturePage) {
        m_picturePage->crop->setChecked(config.ImageCrop != 0);
        const QString path = QString::fromStdU16String(config.ImagePath);
        // Loading lasts until OnPreviewFinished replaces it by Shown or Unreadable.
        m_picturePage->SetPictureState(path.isEmpty() ? PictureState::None : PictureState::Loading, path);
    }
    // Depends on the active page, so it has to follow ActivatePage.
    UpdateControlVisibility();
    m_modeGroup->button(m_configMode)->setChecked(true);
    m_loading = false;
}

// The pages that share one rendered picture. The Picture page is left out, since it may not exist
// and gets its image separately.
std::array<CViewPage*, 3> CLumoraDlg::RenderedPages() const
{
    return {m_sphericalPage.get(), m_moonPage.get(), m_flatPage.get()};
}

// Page ids are independent of tab positions, so code that compares pages uses the id and not the
// index.
int CLumoraDlg::ActivePageId() const { return m_viewTabs->PageId(m_viewTabs->ActivePage()); }

// Writes the widgets into the working copy, those of hidden pages included, so values set in one
// view survive a visit to another. m_currentConfig must still be the configuration the widgets
// were loaded from; otherwise one display's values land in another's.
void CLumoraDlg::CollectControls()
{
    const int pageId = ActivePageId();
    m_settings.UpdateFreq = SelectedValue(m_updateList);
    // Without a battery the interval cannot be edited; keep what is stored.
    if (m_batteryList->isEnabled())
        m_settings.UpdateFreqBattery = SelectedValue(m_batteryList);
    m_settings.Multiple = m_configMode == 2 ? 1 : 0;
    m_settings.Stretched = m_configMode == 1 ? 1 : 0;

    CDisplayConfig& config = *m_currentConfig;
    config.CenterOn = SelectedValue(m_focusList);
    config.Crop = m_flatPage->crop->isChecked() ? 1 : 0;
    // Outside per-display mode there is no such box, and the stored value stays as it is.
    if (m_picturePage)
        config.ImageCrop = m_picturePage->crop->isChecked() ? 1 : 0;
    config.DaytimeImage = SelectedValue(m_dayList);
    config.NighttimeImage = SelectedValue(m_nightList);
    config.CloudFactor = m_cloudFactor->value();
    config.NightShadow = m_nightShadow->value();
    config.SphereSize = m_sphericalPage->zoom->value();
    // The moon view is a kind of spherical view and sets this flag too; Moon alone tells the two
    // apart.
    config.Spherical = pageId == kPageSpherical || pageId == kPageMoon ? 1 : 0;
    config.Image = pageId == kPagePicture ? 1 : 0;
    config.SphericalLatitude = m_sphericalPage->latitude->value();
    config.AngleOfView = m_sphericalPage->angleOfView->value();
    config.SphereOffsetX = m_sphericalPage->offsetX->value();
    config.SphereOffsetY = m_sphericalPage->offsetY->value();
    config.SunBrightness = m_sphericalPage->sunReflection->value();
    config.MoonZoom = m_moonPage->zoom->value();
    config.MoonCameraX = m_moonPage->cameraX->value();
    config.MoonCameraY = m_moonPage->cameraY->value();
    config.MoonOffsetX = m_moonPage->offsetX->value();
    config.MoonOffsetY = m_moonPage->offsetY->value();
    config.MoonSunBrightness = m_moonPage->sunReflection->value();
    // "Moon" changes only when the user picks a page.
}

void CLumoraDlg::UpdateControlVisibility()
{
    const int pageId = ActivePageId();
    // The moon and picture views have no use for a centre on the Earth; the picture view also
    // hides the image lists and sliders below.
    const bool focus = pageId != kPageMoon && pageId != kPagePicture;
    m_focusLabel->setVisible(focus);
    m_focusList->setVisible(focus);
    const bool images = pageId != kPagePicture;
    for (QWidget* w : std::initializer_list<QWidget*>{m_dayLabel, m_dayList, m_nightLabel, m_nightList,
                                                      m_nightShadowLabel, m_nightShadow, m_cloudLabel, m_cloudFactor})
        w->setVisible(images);
    for (QLabel* text : m_sliderTexts)
        text->setVisible(images);
}

void CLumoraDlg::SchedulePreview() { m_previewTimer->Schedule(); }

// Covers the whole way of a change: waiting in the timer, being drawn, or noted by RefreshPreview
// while an earlier preview is still being drawn.
bool CLumoraDlg::PreviewPending() const { return m_previewTimer->Pending() || m_renderer->Busy() || m_previewWanted; }

void CLumoraDlg::RefreshPreviewNow() { m_previewTimer->RefreshUnlessPending(); }

void CLumoraDlg::SetSlider(QSlider* slider, int value)
{
    // The old value is restored rather than set to false. A call made during LoadControls would
    // otherwise end the loading state early, and the sliders set after it would count as edits.
    const bool loading = m_loading;
    m_loading = true;
    slider->setValue(value);
    m_loading = loading;
}

void CLumoraDlg::EnableApply() { m_apply->setEnabled(true); }

void CLumoraDlg::OnDisplaySelected()
{
    // m_currentConfig is still the display shown until now, although the list already names the
    // new one. LoadControls then moves on to that.
    CollectControls();
    LoadControls();
    RefreshPreviewNow();
}

void CLumoraDlg::OnModeClicked()
{
    EnableApply();
    const int mode = m_modeGroup->checkedId();
    CollectControls(); // into the configuration shown so far
    m_configMode = mode;
    // CollectControls has just written both flags for the old mode, and LoadControls works out the
    // mode from them, so they have to be set again in between.
    m_settings.Multiple = mode == 2 ? 1 : 0;
    m_settings.Stretched = mode == 1 ? 1 : 0;
    LoadControls();
    RefreshPreviewNow();
}

void CLumoraDlg::OnNightImageChanged()
{
    EnableApply();
    const bool simple = SelectedValue(m_nightList) == kSimpleShadows;
    // Simple shadows need a lighter night side to read as night at all.
    if (ActivePageId() == kPageSpherical)
        SetSlider(m_nightShadow, simple ? 0 : 50);
    else
        SetSlider(m_nightShadow, simple ? 20 : 70);
    RefreshPreviewNow();
}

void CLumoraDlg::OnSliderMoved()
{
    EnableApply();
    RefreshPreviewNow();
}

// Collects first, because some edits, such as the intervals, may not have reached the working copy
// yet. On failure the user gets a message and false comes back; the widgets and working copy keep
// the edits for another try.
bool CLumoraDlg::SaveWorkingCopy()
{
    CollectControls();
    const LSTATUS status = m_settings.Save();
    if (status == ERROR_SUCCESS)
        return true;
    WriteDebugLine("Could not save the settings (status " + std::to_string(status) + ")");
    m_env.showError(this, SettingsNotSavedText(status, RegStoreFolderOf(m_env.hive))
                              + QStringLiteral("\n\nYour changes are kept in this window: press OK or Apply "
                                               "again once this is mended."));
    return false;
}

// The command is posted only after the settings are stored. When storing fails, Apply stays
// enabled. An empty m_postCommand is allowed and means nobody is told.
void CLumoraDlg::OnApply()
{
    if (!SaveWorkingCopy())
        return;
    if (m_postCommand)
        m_postCommand(kCommandReconfigure);
    m_apply->setEnabled(false);
}

// Like Apply, but closes the dialog; a failed save returns before accept, so the window stays open
// with the edits.
void CLumoraDlg::OnOk()
{
    if (!SaveWorkingCopy())
        return;
    if (m_postCommand)
        m_postCommand(kCommandReconfigure);
    accept();
}

// RefreshPreview may name the sample clouds before they exist. The first composition puts them in
// place, so the preview is asked for again afterwards.
void CLumoraDlg::OnCompositionFinished() { RefreshPreviewNow(); }

void CLumoraDlg::OnDisplaysChanged()
{
    // Keep edits the controls hold but no preview has collected yet (the
    // intervals): reloading would otherwise throw them away.
    CollectControls();
    // Selects the first display, so in per-display mode that one is shown next. What was edited
    // for the display shown before is already in its configuration.
    FillDisplayList();
    LoadControls();
    SchedulePreview();
}

void CLumoraDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CLumoraDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowAbout();
        return;
    }
    // QDialog turns Escape into Cancel and Enter into the default button, so the remaining keys
    // have to reach it.
    QDialog::keyPressEvent(event);
}

void CLumoraDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About Lumora..."), this, [this] { ShowAbout(); });
    menu.exec(event->globalPos());
}

// ---- The dialog's view operations ----

CViewPage* CLumoraDlg::ActivePreviewPage() const
{
    // Goes by the configuration, not by the tab control. RefreshPreview collects the controls
    // first, which brings Image and Spherical in line with the active page; Moon was set when the
    // page was activated.
    const CDisplayConfig& config = *m_currentConfig;
    if (config.Image == 1 && m_picturePage)
        return m_picturePage.get();
    if (config.Moon == 1 && config.Spherical == 1)
        return m_moonPage.get();
    if (config.Spherical == 1)
        return m_sphericalPage.get();
    return m_flatPage.get();
}

void CLumoraDlg::OnViewPageActivated(int pageId)
{
    EnableApply();
    CDisplayConfig& config = *m_currentConfig;
    // The three flags encode the page: Picture sets Image alone, Spherical sets Spherical alone,
    // Moon sets Spherical and Moon, and Flat clears them all. LoadControls decodes them in the
    // same way.
    config.Image = pageId == kPagePicture ? 1 : 0;
    config.Spherical = pageId == kPageSpherical || pageId == kPageMoon ? 1 : 0;
    config.Moon = pageId == kPageMoon ? 1 : 0;
    // Each view has its own usual night darkness; simple shadows want less.
    const bool simple = m_nightList->currentIndex() >= 0 && m_nightList->currentData().toInt() == -1;
    // SetSlider keeps this from counting as a slider edit, so the one request below covers page
    // and darkness together. The Picture page leaves the slider untouched.
    if (pageId == kPageSpherical || pageId == kPageMoon)
        SetSlider(m_nightShadow, simple ? 0 : 50);
    else if (pageId == kPageFlat)
        SetSlider(m_nightShadow, simple ? 20 : 70);
    RefreshPreviewNow();
    UpdateControlVisibility();
}

void CLumoraDlg::CreatePicturePage()
{
    m_picturePage = std::make_unique<CImageTab>();
    // This page is made after LayoutControls has run, so it takes its place from the flat page and
    // lays out its own controls here.
    m_picturePage->setGeometry(m_flatPage->geometry());
    m_picturePage->Layout(CDialogUnits(font()));
    connect(m_picturePage->browse, &QPushButton::clicked, this, [this] { BrowsePicture(); });
    connect(m_picturePage->crop, &QCheckBox::clicked, this, [this] {
        RefreshPreviewNow();
        EnableApply();
    });
    m_viewTabs->AddPage(QStringLiteral("Picture"), kPagePicture, m_picturePage.get());
    setTabOrder(m_flatPage->crop, m_picturePage->browse);
    setTabOrder(m_picturePage->browse, m_picturePage->crop);
}

void CLumoraDlg::RemovePicturePage()
{
    const int index = m_viewTabs->IndexOfPageId(kPagePicture);
    // Removing the tab deletes the page; the flat page takes over when the
    // picture was shown.
    CImageTab* page = m_picturePage.release();
    // release() has already emptied m_picturePage, so the page has one owner only and code that
    // runs during the removal sees no Picture page. If the tab was not found or not removed, the
    // page is deleted here instead.
    if (index < 0 || !m_viewTabs->RemovePage(index))
        delete page;
    update();
}

void CLumoraDlg::BrowsePicture()
{
    const QString path =
        m_env.choosePicture(this, PictureStartFolder(QString::fromStdU16String(m_currentConfig->ImagePath)));
    if (path.isEmpty())
        return;
    // Goes straight into the working copy, because CollectControls reads the path from no control.
    m_currentConfig->ImagePath = path.toStdU16String();
    m_picturePage->SetPictureState(PictureState::Loading, path);
    EnableApply();
    RefreshPreviewNow();
}

void CLumoraDlg::RefreshPreview()
{
    // One preview is drawn at a time. However many requests come meanwhile, they leave a single
    // flag, and OnPreviewFinished starts one more preview for them.
    if (m_renderer->Busy()) {
        // Drawn once the running preview is in, with the values of then.
        m_previewWanted = true;
        return;
    }
    m_previewWanted = false;
    // Has to come before the page is chosen and the request filled, as both read the
    // configuration.
    CollectControls();
    CViewPage* target = ActivePreviewPage();
    const QSize size = target->Preview()->PictureSize();
    // Without an area there is nothing to draw, and no job is started.
    if (size.isEmpty())
        return;
    const CDisplayConfig& config = *m_currentConfig;
    PreviewJob job;
    job.width = size.width();
    job.height = size.height();
    if (target == m_picturePage.get()) {
        job.picture = true;
        job.config = config;
    } else {
        try {
            FillRequestFromConfig(job.request, config, m_catalogue, m_env.clock());
        } catch (const std::exception& error) {
            // A path that is not valid text: nothing can be drawn from it,
            // and an exception must not leave the event loop. Keep the old
            // preview.
            WriteDebugLine(std::string("Preview not drawn: ") + error.what());
            return;
        }
        job.request.viewWidth = job.request.viewHeight = 0;
        job.request.tileX = job.request.tileY = 0;
        // Nothing downloaded yet (a first start): the sample clouds, which the
        // first composition puts in place.
        if (!job.request.clouds.empty() && ::access(job.request.clouds.c_str(), R_OK) != 0)
            job.request.clouds = QString::fromStdU16String(m_catalogue.SampleCloudsPath()).toStdString();
        // Without stored settings (options that end with Cancel leave them
        // so) the preview leaves no texture cache behind either.
        if (!m_catalogue.dataFolder.empty() && !m_settings.noStoredSettings)
            job.request.textureCacheFolder = QString::fromStdU16String(m_catalogue.dataFolder).toStdString();
    }
    // The result comes back through OnPreviewFinished, along with the job it belongs to.
    m_renderer->Start(std::move(job));
}

void CLumoraDlg::OnPreviewFinished(const PreviewJob& job, const PreviewResult& result)
{
    // Qt divides an image's size by this ratio when showing it: at a ratio of 2, an image 400
    // pixels wide takes up 200 units of the layout.
    const qreal ratio = devicePixelRatioF();
    if (job.picture) {
        // The Picture page may have gone meanwhile (another mode chosen).
        if (m_picturePage) {
            QImage shown = MakePreviewBitmap(result.image);
            shown.setDevicePixelRatio(ratio);
            m_picturePage->Preview()->SetPicture(shown);
            // The path comes from the job and not from the current configuration, which may name
            // another file by now; the state has to describe the image being shown.
            const QString path = QString::fromStdU16String(job.config.ImagePath);
            m_picturePage->SetPictureState(path.isEmpty()       ? PictureState::None
                                           : result.pictureRead ? PictureState::Shown
                                                                : PictureState::Unreadable,
                                           path);
        }
        m_previewImage = result.image;
        ++m_previewRenders;
    } else if (result.drawn && result.failure.empty()) {
        m_previewImage = result.image;
        QImage shown = MakePreviewBitmap(result.image);
        shown.setDevicePixelRatio(ratio);
        // One picture for the three rendered views.
        for (CViewPage* page : RenderedPages())
            page->Preview()->SetPicture(shown);
        ++m_previewRenders;
    } else {
        // Say why instead of showing a black or half-drawn Earth.
        WriteDebugLine("Preview not drawn: " + result.failure);
        const QString why = QStringLiteral("The preview could not be drawn: %1").arg(ShownText(result.failure));
        for (CViewPage* page : RenderedPages()) {
            // The empty image takes away the old picture so that the text shows. m_previewImage
            // and the render count keep the values of the last preview that worked.
            page->Preview()->SetPicture(QImage());
            page->Preview()->SetPlaceholder(why);
        }
    }
    // RefreshPreview collects the controls anew, so this draws the latest values and not those of
    // the moment the request was noted.
    if (m_previewWanted)
        RefreshPreview();
}
