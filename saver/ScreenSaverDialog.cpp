/*
 * Lets the user choose the screen saver's images, brightness and clouds above a rendered preview.
 * The constructor builds and places the controls, loads them from the Default configuration and
 * schedules the first preview. After that, list and slider changes ask m_previewTimer for a
 * refresh, and RefreshPreview copies the controls into currentConfig and renders from it. Only
 * accept saves the settings, so closing the dialog any other way leaves the stored ones as they
 * were. m_loading marks slider changes made by the code, which must not ask for a refresh.
 */
#include "saver/ScreenSaverDialog.h"

#include "engine/Generator.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"
#include "ui/DialogLists.h"
#include "ui/DialogRoutines.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/PreviewBitmap.h"
#include "ui/PreviewTimer.h"
#include "ui/SeparatorComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <ctime>
#include <iterator>

namespace {

// The preview's moment: 2014-09-01 01:11:22 UTC. Fixed, so the picture does
// not change with the time of day.
constexpr std::time_t kPreviewMoment = 1409533882;
// The centre of the preview: the meridian 95 degrees west.
constexpr double kPreviewCenter = 1007.0;
constexpr double kPreviewLatitude = 15.0;
// The day list groups its entries with a line under this one.
constexpr int kDayListSeparator = 1;

// The dialog's size and the places of its controls, in dialog units.
constexpr int kDialogWidth = 321, kDialogHeight = 332;
struct LabelPlace {
    const char* text;
    int x, y, width, height;
    bool rightAligned; // ends where the layout says, whatever its font needs
};
// Rows are addressed by position: LabelIndex names those that get a buddy, and m_labels uses the
// same indexes, so moving or inserting a row means changing LabelIndex too.
const LabelPlace kLabelPlaces[] = {
    {"&Day image:", 44, 11, 37, 8, true},
    {"&Night image:", 43, 27, 41, 8, true},
    {"Night &brightness:", 25, 49, 56, 8, true},
    {"Min", 91, 63, 12, 8, false},
    {"Max", 241, 63, 14, 8, true},
    {"Cloud cover &thickness:", 8, 78, 73, 8, true},
    {"Off", 91, 91, 12, 8, false},
    {"Max", 241, 91, 14, 8, true},
    {"&Sun reflection:", 33, 104, 48, 8, true},
    {"Min.", 91, 117, 14, 8, false},
    {"Max.", 241, 119, 17, 8, true},
};
enum LabelIndex { kDayLabel = 0, kNightLabel = 1, kNightBrightnessLabel = 2, kCloudLabel = 5, kSunLabel = 8 };

// Slider ranges; each has a tick every kSliderTick.
constexpr int kNightShadowMax = 100, kCloudFactorMax = 100, kSunBrightnessMax = 300;
constexpr int kSliderTick = 10;
// Night brightness after the night image changed: simple shadows want none.
constexpr int kNightShadowSimple = 0, kNightShadowLights = 50;

QSlider* NewSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setPageStep(kSliderTick);
    return slider;
}

} // namespace

CScreenSaverDialog::CScreenSaverDialog(HKEY hive, QWidget* parent)
    : QDialog(parent), settings(CSaverSettings::kScreenSaverSubPath, hive),
      m_catalogue(std::make_unique<CImageCatalogue>()), m_generator(std::make_unique<CGenerator>())
{
    setWindowTitle(QStringLiteral("Lumora Screen Saver"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(LumoraIcon());
    m_previewTimer = new CPreviewTimer([this] { RefreshPreview(); }, this);
    BuildControls();
    LayoutControls();

    try {
        m_catalogue->SetDataFolder();
        m_catalogue->SetImagesFolderFromSaverSettings(hive);
    } catch (const std::exception&) {
        // The preview then finds no images and stays empty.
    }
    currentConfig = settings.ConfigForMonitor(u"Default");
    LoadControls();
    SchedulePreview();
    // Runs from the event loop, once the constructor has returned and exec() has had the chance to
    // show the dialog.
    QTimer::singleShot(0, this, [this] { BringToForeground(this); });
}

// Defined here, where CGenerator and CImageCatalogue are complete types, as deleting them through
// a unique_ptr requires.
CScreenSaverDialog::~CScreenSaverDialog() = default;

void CScreenSaverDialog::BuildControls()
{
    // Created in keyboard (Tab) order.
    m_dayList = new CSeparatorComboBox(this);
    m_dayList->setObjectName(QStringLiteral("dayList"));
    AddEntries(m_dayList, kDayImageEntries);
    m_dayList->AddSeparator(kDayListSeparator);
    m_nightList = new QComboBox(this);
    m_nightList->setObjectName(QStringLiteral("nightList"));
    AddEntries(m_nightList, kNightImageEntries);
    m_nightBrightness = NewSlider(this);
    m_nightBrightness->setObjectName(QStringLiteral("nightBrightness"));
    m_cloudThickness = NewSlider(this);
    m_cloudThickness->setObjectName(QStringLiteral("cloudThickness"));
    m_sunReflection = NewSlider(this);
    m_sunReflection->setObjectName(QStringLiteral("sunReflection"));
    m_preview = new CMyStatic(this);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_spanned = new QCheckBox(QStringLiteral("Spanned across multiple displays"), this);
    m_spanned->setObjectName(QStringLiteral("spanned"));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);

    for (std::size_t i = 0; i < std::size(kLabelPlaces); ++i) {
        m_labels[i] = new QLabel(QString::fromUtf8(kLabelPlaces[i].text), this);
        if (kLabelPlaces[i].rightAligned)
            m_labels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        LabelColour(m_labels[i]);
    }
    // A buddy takes the focus when the label's Alt letter is pressed, as with D for the day list.
    m_labels[kDayLabel]->setBuddy(m_dayList);
    m_labels[kNightLabel]->setBuddy(m_nightList);
    m_labels[kNightBrightnessLabel]->setBuddy(m_nightBrightness);
    m_labels[kCloudLabel]->setBuddy(m_cloudThickness);
    m_labels[kSunLabel]->setBuddy(m_sunReflection);

    connect(m_ok, &QPushButton::clicked, this, &CScreenSaverDialog::accept);
    // QComboBox sends activated only for a choice by the user, so selecting entries from code
    // starts no refresh and needs no m_loading check.
    connect(m_dayList, qOverload<int>(&QComboBox::activated), this, [this] { m_previewTimer->RefreshUnlessPending(); });
    connect(m_nightList, qOverload<int>(&QComboBox::activated), this, [this] { OnNightImageChanged(); });
    for (QSlider* slider : {m_nightBrightness, m_cloudThickness, m_sunReflection})
        connect(slider, &QSlider::valueChanged, this, [this] {
            // Drawn after the events already queued: a drag's moves made
            // during one render collapse into the next.
            if (!m_loading)
                m_previewTimer->RefreshSoon();
        });
    // The check box changes nothing the preview shows.
}

void CScreenSaverDialog::LayoutControls()
{
    // Dialog units grow with the font, so the fixed size and the controls' places follow the font
    // of the dialog.
    const CDialogUnits u(font());
    setFixedSize(u.X(kDialogWidth), u.Y(kDialogHeight));
    PlaceControl(m_dayList, u, 91, 7, 164, 12);
    PlaceControl(m_nightList, u, 91, 26, 164, 12);
    PlaceControl(m_nightBrightness, u, 91, 47, 164, 15);
    PlaceControl(m_cloudThickness, u, 91, 76, 164, 15);
    PlaceControl(m_sunReflection, u, 91, 102, 164, 15);
    // Leaves a margin of 7 units on both sides: 7 + 307 + 7 is the dialog's 321.
    m_preview->setGeometry(u.Rect(7, 130, 307, 175));
    PlaceControl(m_spanned, u, 11, 310, 120, 10);
    PlaceControl(m_ok, u, 251, 311, 50, 14);
    for (std::size_t i = 0; i < std::size(kLabelPlaces); ++i) {
        const LabelPlace& p = kLabelPlaces[i];
        PlaceControl(m_labels[i], u, p.x, p.y, p.width, p.height, p.rightAligned);
    }
}

void CScreenSaverDialog::OnNightImageChanged()
{
    // The slider jumps to 0 for simple shadows and to 50 for any other night image, replacing what
    // the user had set. m_loading keeps that jump from asking for a refresh of its own, since the
    // one request below covers both changes.
    m_loading = true;
    m_nightBrightness->setValue(SelectedValue(m_nightList) == kSimpleShadows ? kNightShadowSimple : kNightShadowLights);
    m_loading = false;
    m_previewTimer->RefreshUnlessPending();
}

void CScreenSaverDialog::LoadControls()
{
    m_loading = true;
    SelectValue(m_nightList, currentConfig->NighttimeImage);
    SelectValue(m_dayList, currentConfig->DaytimeImage);
    const std::pair<QSlider*, int> sliders[] = {{m_nightBrightness, kNightShadowMax},
                                                {m_cloudThickness, kCloudFactorMax},
                                                {m_sunReflection, kSunBrightnessMax}};
    // The range must come before the value: a new QSlider ends at 99 and would cut a stored sun
    // brightness of 250 down to that.
    for (const auto& [slider, maximum] : sliders) {
        slider->setRange(0, maximum);
        slider->setTickInterval(kSliderTick);
    }
    m_nightBrightness->setValue(currentConfig->NightShadow);
    m_cloudThickness->setValue(currentConfig->CloudFactor);
    m_sunReflection->setValue(currentConfig->SunBrightness);
    m_spanned->setChecked(settings.Stretched != 0);
    m_loading = false;
}

// Reverses LoadControls, but only in memory; since RefreshPreview calls it as well, currentConfig
// may already hold choices the user later abandons.
void CScreenSaverDialog::CollectControls()
{
    settings.Stretched = m_spanned->isChecked() ? 1 : 0;
    currentConfig->DaytimeImage = SelectedValue(m_dayList);
    currentConfig->NighttimeImage = SelectedValue(m_nightList);
    currentConfig->CloudFactor = m_cloudThickness->value();
    currentConfig->NightShadow = m_nightBrightness->value();
    currentConfig->SunBrightness = m_sunReflection->value();
}

void CScreenSaverDialog::SchedulePreview() { m_previewTimer->Schedule(); }

bool CScreenSaverDialog::PreviewPending() const { return m_previewTimer->Pending(); }

void CScreenSaverDialog::RefreshPreview()
{
    CollectControls();
    // The picture is drawn in device pixels and shown 1:1.
    const QSize size = m_preview->PictureSize();
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0)
        return;

    CGenerator& g = *m_generator;
    std::time_t moment = kPreviewMoment;
    // Fills the date in UTC; it must come before the DayPath call below, which takes g.date as an
    // argument.
    gmtime_r(&moment, &g.date);
    g.center = kPreviewCenter;
    g.cloudfactor = currentConfig->CloudFactor;
    g.sphericalCenterLatitude = kPreviewLatitude;
    g.nightDarken = currentConfig->NightShadow;
    g.sphereScale = 1.0;
    g.outputWidth = w;
    g.outputHeight = h;
    g.atmosphere = 1;
    g.bars = 0;
    try {
        g.clouds = utf8util::Utf8FromUtf16(m_catalogue->CloudsPath(*currentConfig));
        g.night = utf8util::Utf8FromUtf16(m_catalogue->NightPath(*currentConfig));
        g.mask = utf8util::Utf8FromUtf16(m_catalogue->ScreenSaverMaskPath());
        g.day = utf8util::Utf8FromUtf16(m_catalogue->DayPath(*currentConfig, g.date));
    } catch (const std::exception&) {
        // A path that cannot be built or converted leaves the previous preview in place.
        return;
    }
    g.angleOfView = 0.0;
    g.sphereOffsetX = 0.0;
    g.sphereOffsetY = 0.0;
    g.spherical = 1;
    g.antialias = 1;
    // The slider's 0 to 300 becomes 0 to 30 by whole-number division, so 250 and 259 both give 25.
    g.sunBrightness = static_cast<unsigned>(currentConfig->SunBrightness) / 10;

    // cv::Mat takes rows before columns, so the height comes first; the four 8-bit channels all
    // start at zero.
    cv::Mat image(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!g.Generate(image))
        return; // the previous preview stays
    // Assigning a cv::Mat shares its pixels by reference count, so they outlive the local image.
    m_previewImage = image;
    QImage shown = MakePreviewBitmap(image);
    // At a ratio of 2, a picture of 600 x 400 device pixels covers 300 x 200 logical ones, so it
    // is not scaled up.
    shown.setDevicePixelRatio(m_preview->devicePixelRatioF());
    m_preview->SetPicture(shown); // the picture shown before is released
    ++m_previewsDrawn;
}

void CScreenSaverDialog::accept()
{
    // Collected again because a slider move may still wait for its refresh and the check box never
    // starts one.
    CollectControls();
    settings.Save();
    QDialog::accept();
}
