#include "options/LumoraDlgViews.h"

#include "options/LumoraDlg.h"
#include "wallpaper/WallpaperComposer.h"
#include "engine/RequestFromConfig.h"
#include "ui/PreviewBitmap.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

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

CSphericalOrFlatTabCtrl::CSphericalOrFlatTabCtrl(CLumoraDlg* owner, QWidget* parent)
    : CTabCtrlSSL(2, 2, parent)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("viewTabs"));
}

CSphericalOrFlatTabCtrl::~CSphericalOrFlatTabCtrl()
{
    DestroyAllPages();
}

void CSphericalOrFlatTabCtrl::OnPageActivated(int, int pageId)
{
    m_owner->OnViewPageActivated(pageId);
}

// ---- The dialog's view operations ----

CViewPage* CLumoraDlg::ActivePreviewPage() const
{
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
    config.Image = pageId == kPagePicture ? 1 : 0;
    config.Spherical = pageId == kPageSpherical || pageId == kPageMoon ? 1 : 0;
    config.Moon = pageId == kPageMoon ? 1 : 0;
    // Each view has its own usual night darkness; simple shadows want less.
    const bool simple = m_nightList->currentIndex() >= 0 && m_nightList->currentData().toInt() == -1;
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
    m_picturePage->resize(m_flatPage->size());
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
    if (index < 0 || !m_viewTabs->RemovePage(index))
        delete page;
    update();
}

void CLumoraDlg::BrowsePicture()
{
    const QString path = m_env.choosePicture(this);
    if (path.isEmpty())
        return;
    m_currentConfig->ImagePath = path.toStdU16String();
    EnableApply();
    RefreshPreviewNow();
}

void CLumoraDlg::RefreshPreview()
{
    CollectControls();
    CViewPage* target = ActivePreviewPage();
    const QSize size = target->Preview()->PictureSize();
    if (size.isEmpty())
        return;
    const qreal ratio = target->Preview()->devicePixelRatioF();
    const CDisplayConfig& config = *m_currentConfig;

    if (target == m_picturePage.get()) {
        // Letterboxed on black, or filling the area when cropped; a file that
        // cannot be read leaves it black.
        cv::Mat picture(size.height(), size.width(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
        FitPictureIntoImage(config, picture);
        m_previewImage = picture;
        QImage shown = MakePreviewBitmap(picture);
        shown.setDevicePixelRatio(ratio);
        m_picturePage->Preview()->SetPicture(shown);
        ++m_previewRenders;
        return;
    }

    try {
        FillRequestFromConfig(*m_generator, config, m_catalogue, m_env.clock());
    } catch (const std::exception& error) {
        // A path that is not valid text: nothing can be drawn from it, and an
        // exception must not leave the event loop. Keep the old preview.
        WriteDebugLine(std::string("Preview not drawn: ") + error.what());
        return;
    }
    m_generator->viewWidth = m_generator->viewHeight = 0;
    m_generator->tileX = m_generator->tileY = 0;
    if (m_generator->textureCacheFolder.empty() && !m_catalogue.dataFolder.empty())
        m_generator->textureCacheFolder = QString::fromStdU16String(m_catalogue.dataFolder).toStdString();
    // A fresh picture each time: the one on screen keeps its own buffer.
    cv::Mat picture(size.height(), size.width(), CV_8UC4);
    if (!m_generator->Generate(picture))
        return;
    m_previewImage = picture;
    QImage shown = MakePreviewBitmap(picture);
    shown.setDevicePixelRatio(ratio);
    // One picture for the three rendered views.
    for (CViewPage* page : std::initializer_list<CViewPage*>{m_sphericalPage.get(), m_moonPage.get(), m_flatPage.get()})
        page->Preview()->SetPicture(shown);
    ++m_previewRenders;
}
