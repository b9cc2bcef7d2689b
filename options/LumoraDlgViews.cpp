#include "options/LumoraDlgViews.h"

#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <utility>

namespace {

// Page geometry, dialog units.
constexpr int kPreviewX = 0, kPreviewY = 3, kPreviewWidth = 307, kPreviewHeight = 175;
constexpr int kSliderX = 373, kSliderWidth = 175, kSliderHeight = 15;
constexpr int kLabelRight = 366; // right-aligned slider labels end here
constexpr int kLabelWidth = 56;
constexpr int kEndTextWidth = 30;

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

CViewPage::CViewPage(const char* name, QWidget* parent)
    : CTabPageSSL(parent)
    , m_preview(new CMyStatic(this))
{
    setObjectName(QString::fromLatin1(name));
    m_preview->setObjectName(QStringLiteral("preview"));
    // Every page sends its controls' commands on to the dialog.
    routeCommands = routeControlEvents = routeNotifications = true;
}

PageSlider& CViewPage::AddSlider(const char* name, const QString& label, int row, const QString& minText,
                                 const QString& maxText, bool centreMinText)
{
    PageSlider entry;
    entry.row = row;
    entry.label = new QLabel(label, this);
    entry.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    entry.slider = new QSlider(Qt::Horizontal, this);
    entry.slider->setObjectName(QString::fromLatin1(name));
    entry.slider->setTickPosition(QSlider::TicksBelow);
    entry.label->setBuddy(entry.slider);
    entry.minText = new QLabel(minText, this);
    entry.minText->setAlignment(centreMinText ? Qt::AlignHCenter : Qt::AlignLeft);
    entry.maxText = new QLabel(maxText, this);
    entry.maxText->setAlignment(Qt::AlignRight);
    m_sliders.push_back(entry);
    return m_sliders.back();
}

void CViewPage::Layout(const CDialogUnits& units)
{
    m_preview->setGeometry(units.Rect(kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight));
    for (const PageSlider& s : m_sliders) {
        PlaceControl(s.label, units, kLabelRight - kLabelWidth, s.row + 3, kLabelWidth, 8, true);
        PlaceControl(s.slider, units, kSliderX, s.row, kSliderWidth, kSliderHeight);
        const int textY = s.row + kSliderHeight + 1;
        PlaceControl(s.minText, units, kSliderX, textY, kEndTextWidth, 8);
        PlaceControl(s.maxText, units, kSliderX + kSliderWidth - kEndTextWidth, textY, kEndTextWidth, 8, true);
    }
}

CSphericalTab::CSphericalTab(QWidget* parent)
    : CViewPage("sphericalPage", parent)
{
    zoom = AddSlider("sphereSize", Text("&Zoom:"), 3, Text("Min."), Text("Max.")).slider;
    latitude = AddSlider("sphericalLatitude", Text("&Latitude:"), 33, Text("90\u00BAS"), Text("90\u00BAN")).slider;
    angleOfView = AddSlider("angleOfView", Text("&Angle of view:"), 63, Text("Left"), Text("Right")).slider;
    offsetX = AddSlider("sphereOffsetX", Text("&X offset:"), 93, Text("Left"), Text("Right")).slider;
    offsetY = AddSlider("sphereOffsetY", Text("&Y offset:"), 123, Text("Down"), Text("Up  ")).slider;
    sunReflection = AddSlider("sunBrightness", Text("&Sun reflection:"), 153, Text("Min."), Text("Max.")).slider;
}

CMoonTab::CMoonTab(QWidget* parent)
    : CViewPage("moonPage", parent)
{
    zoom = AddSlider("moonZoom", Text("&Zoom:"), 3, Text("1x"), Text("Max.")).slider;
    cameraX = AddSlider("moonCameraX", Text("Camera &X:"), 33, Text("Left"), Text("Right"), true).slider;
    cameraY = AddSlider("moonCameraY", Text("Camera &Y:"), 63, Text("Down"), Text("Up")).slider;
    offsetX = AddSlider("moonOffsetX", Text("&X offset:"), 93, Text("Left"), Text("Right")).slider;
    offsetY = AddSlider("moonOffsetY", Text("&Y offset:"), 123, Text("Down"), Text("Up  ")).slider;
    sunReflection = AddSlider("moonSunBrightness", Text("&Sun reflection:"), 153, Text("Min."), Text("Max.")).slider;
}

CFlatTab::CFlatTab(QWidget* parent)
    : CViewPage("flatPage", parent)
    , crop(new QCheckBox(Text("Crop the ima&ge if needed"), this))
{
    crop->setObjectName(QStringLiteral("crop"));
}

void CFlatTab::Layout(const CDialogUnits& units)
{
    CViewPage::Layout(units);
    PlaceControl(crop, units, 325, 16, 97, 10);
}

CImageTab::CImageTab(QWidget* parent)
    : CViewPage("picturePage", parent)
    , note(new QLabel(Text("On  multi-monitor systems, you can set up one or more monitors to display an "
                           "arbitrary image instead of a Lumora-generated picture."),
                      this))
    , browse(new QPushButton(Text("Browse..."), this))
    , crop(new QCheckBox(Text("Crop the ima&ge if needed"), this))
{
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    browse->setObjectName(QStringLiteral("browse"));
    browse->setAutoDefault(false);
    crop->setObjectName(QStringLiteral("imageCrop"));
}

void CImageTab::Layout(const CDialogUnits& units)
{
    CViewPage::Layout(units);
    // The note wraps inside its width; give it the height its lines need.
    QRect rect = units.Rect(318, 12, 216, 24);
    rect.setHeight(std::max(rect.height(), note->heightForWidth(rect.width())));
    note->setGeometry(rect);
    const int below = std::max(units.Y(48), rect.bottom() + 1 + units.Y(4));
    PlaceControl(browse, units, 318, 48, 50, 14);
    browse->move(browse->x(), below);
    PlaceControl(crop, units, 319, 71, 97, 10);
    crop->move(crop->x(), std::max(crop->y(), browse->geometry().bottom() + 1 + units.Y(9)));
}

CSphericalOrFlatTabCtrl::CSphericalOrFlatTabCtrl(PageActivated pageActivated, QWidget* parent)
    : CTabCtrlSSL(2, 2, parent)
    , m_pageActivated(std::move(pageActivated))
{
    setObjectName(QStringLiteral("viewTabs"));
}

CSphericalOrFlatTabCtrl::~CSphericalOrFlatTabCtrl()
{
    DestroyAllPages();
}

void CSphericalOrFlatTabCtrl::OnPageActivated(int, int pageId)
{
    m_pageActivated(pageId);
}
