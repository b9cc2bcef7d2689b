#include "saver/ScreenSaverDialog.h"

#include "engine/Generator.h"
#include "settings/ImageCatalogue.h"
#include "settings/Utf8Util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTimerEvent>

#include <algorithm>
#include <ctime>

namespace {

// The preview's moment: 2014-09-01 01:11:22 UTC. Fixed, so the picture does
// not change with the time of day.
constexpr std::time_t kPreviewMoment = 1409533882;
// The centre of the preview: the meridian 95 degrees west.
constexpr double kPreviewCenter = 1007.0;
constexpr double kPreviewLatitude = 15.0;
// Delay of a scheduled preview, ms.
constexpr int kPreviewDelayMs = 10;

// The dialog's layout in dialog units: 4 per average character width
// horizontally, 8 per character height vertically.
// `shift` (pixels) moves everything right when the labels of the first
// column need more room in this font than the template gives them.
struct DialogUnits {
    double x;
    double y;
    int shift = 0;
    QRect operator()(int left, int top, int width, int height) const
    {
        return QRect(qRound(left * x) + shift, qRound(top * y), qRound(width * x), qRound(height * y));
    }
};

// The first column's labels, and where their controls begin (dialog units).
const char* const kRowLabels[] = {"&Day image:", "&Night image:", "Night &brightness:", "Cloud cover &thickness:",
                                  "&Sun reflection:"};
constexpr int kControlColumn = 91;
constexpr int kLabelGap = 4;

QSlider* NewSlider(QWidget* parent, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    return slider;
}

int SelectedValue(const QComboBox* list)
{
    return list->currentIndex() < 0 ? -1 : list->currentData().toInt();
}

void SelectValue(QComboBox* list, int value)
{
    const int index = list->findData(value);
    if (index >= 0)
        list->setCurrentIndex(index);
}

// The BGRA picture as a pixmap; the alpha channel of a rendered frame means
// nothing, so the picture is taken as opaque.
QPixmap PreviewPixmap(const cv::Mat& image)
{
    QImage view(image.data, image.cols, image.rows, static_cast<int>(image.step), QImage::Format_RGB32);
    return QPixmap::fromImage(view.copy());
}

} // namespace

CScreenSaverDialog::CScreenSaverDialog(HKEY hive, QWidget* parent)
    : QDialog(parent)
    , settings(CSaverSettings::kScreenSaverSubPath, hive)
    , m_catalogue(std::make_unique<CImageCatalogue>())
    , m_generator(std::make_unique<CGenerator>())
{
    setWindowTitle(QStringLiteral("Lumora Screen Saver"));
    BuildControls();

    try {
        m_catalogue->SetDataFolder();
        m_catalogue->SetImagesFolderFromSaverSettings(hive);
    } catch (const std::exception&) {
        // The preview then finds no images and stays empty.
    }
    currentConfig = settings.ConfigForMonitor(u"Default");
    LoadControls();
    SchedulePreview();
}

CScreenSaverDialog::~CScreenSaverDialog() = default;

void CScreenSaverDialog::BuildControls()
{
    const QFontMetrics metrics(font());
    DialogUnits du{metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};
    int widest = 0;
    for (const char* text : kRowLabels)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(text).remove(QLatin1Char('&'))));
    const int labelRoom = qRound((kControlColumn - kLabelGap) * du.x);
    du.shift = std::max(0, widest + qRound(kLabelGap * du.x) - labelRoom);
    setFixedSize(du(0, 0, 321, 332).size() + QSize(du.shift, 0));

    auto label = [&](const char* text, QRect where, QWidget* buddy = nullptr) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(where);
        if (buddy)
            l->setBuddy(buddy);
        return l;
    };
    // The row labels end just left of their control whatever the font's
    // widths, as the template's right-aligned columns do.
    auto rowLabel = [&](const char* text, int top, QWidget* buddy) {
        const QRect row = du(0, top, kControlColumn - kLabelGap, 10);
        QLabel* l = label(text, QRect(0, row.top(), row.right() + 1, row.height()), buddy);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };

    m_dayList = new QComboBox(this);
    m_dayList->setGeometry(du(91, 7, 164, 12));
    m_dayList->addItem(QStringLiteral("Topographic"), -1);
    m_dayList->addItem(QStringLiteral("Topographic & Bathymetric"), -2);
    rowLabel("&Day image:", 9, m_dayList);

    m_nightList = new QComboBox(this);
    m_nightList->setGeometry(du(91, 26, 164, 12));
    m_nightList->addItem(QStringLiteral("Land lights"), 0);
    m_nightList->addItem(QStringLiteral("Land, ocean & ice lights"), 1);
    m_nightList->addItem(QStringLiteral("Night Earth"), 2);
    m_nightList->addItem(QStringLiteral("Simple shadows"), -1);
    rowLabel("&Night image:", 28, m_nightList);

    m_nightBrightness = NewSlider(this, 100);
    m_nightBrightness->setGeometry(du(91, 47, 164, 15));
    rowLabel("Night &brightness:", 49, m_nightBrightness);
    label("Min", du(91, 63, 14, 8));
    label("Max", du(241, 63, 16, 8));

    m_cloudThickness = NewSlider(this, 100);
    m_cloudThickness->setGeometry(du(91, 76, 164, 15));
    rowLabel("Cloud cover &thickness:", 78, m_cloudThickness);
    label("Off", du(91, 91, 14, 8));
    label("Max", du(241, 91, 16, 8));

    m_sunReflection = NewSlider(this, 300);
    m_sunReflection->setGeometry(du(91, 102, 164, 15));
    rowLabel("&Sun reflection:", 104, m_sunReflection);
    label("Min.", du(91, 117, 16, 8));
    label("Max.", du(241, 119, 18, 8));

    m_preview = new QLabel(this);
    m_preview->setGeometry(du(7, 130, 307, 175));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    m_spanned = new QCheckBox(QStringLiteral("Spanned across multiple displays"), this);
    m_spanned->setGeometry(du(11, 310, 160, 10));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du(251, 311, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CScreenSaverDialog::accept);

    auto refreshUnlessScheduled = [this] {
        if (m_previewTimer == 0)
            RefreshPreview();
    };
    connect(m_dayList, qOverload<int>(&QComboBox::activated), this, refreshUnlessScheduled);
    connect(m_nightList, qOverload<int>(&QComboBox::activated), this, [this, refreshUnlessScheduled] {
        m_nightBrightness->setValue(SelectedValue(m_nightList) == -1 ? 0 : 50);
        refreshUnlessScheduled();
    });
    for (QSlider* slider : {m_nightBrightness, m_cloudThickness, m_sunReflection})
        connect(slider, &QSlider::sliderReleased, this, refreshUnlessScheduled);
    for (QSlider* slider : {m_nightBrightness, m_cloudThickness, m_sunReflection})
        connect(slider, &QSlider::actionTriggered, this, [this, slider](int action) {
            // Keyboard and page steps arrive as actions; a drag is drawn once,
            // when the handle is released.
            if (action != QAbstractSlider::SliderMove && !slider->isSliderDown())
                QMetaObject::invokeMethod(this, [this] { if (m_previewTimer == 0) RefreshPreview(); },
                                          Qt::QueuedConnection);
        });
}

void CScreenSaverDialog::LoadControls()
{
    SelectValue(m_nightList, currentConfig->NighttimeImage);
    SelectValue(m_dayList, currentConfig->DaytimeImage);
    m_nightBrightness->setValue(currentConfig->NightShadow);
    m_cloudThickness->setValue(currentConfig->CloudFactor);
    m_sunReflection->setValue(currentConfig->SunBrightness);
    m_spanned->setChecked(settings.Stretched != 0);
}

void CScreenSaverDialog::CollectControls()
{
    settings.Stretched = m_spanned->isChecked() ? 1 : 0;
    currentConfig->DaytimeImage = SelectedValue(m_dayList);
    currentConfig->NighttimeImage = SelectedValue(m_nightList);
    currentConfig->CloudFactor = m_cloudThickness->value();
    currentConfig->NightShadow = m_nightBrightness->value();
    currentConfig->SunBrightness = m_sunReflection->value();
}

void CScreenSaverDialog::SchedulePreview()
{
    if (m_previewTimer == 0)
        m_previewTimer = startTimer(kPreviewDelayMs);
}

void CScreenSaverDialog::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_previewTimer) {
        killTimer(m_previewTimer);
        m_previewTimer = 0;
        RefreshPreview();
        return;
    }
    QDialog::timerEvent(event);
}

void CScreenSaverDialog::RefreshPreview()
{
    CollectControls();
    const int w = m_preview->contentsRect().width();
    const int h = m_preview->contentsRect().height();
    if (w <= 0 || h <= 0)
        return;

    CGenerator& g = *m_generator;
    std::time_t moment = kPreviewMoment;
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
        return;
    }
    g.angleOfView = 0.0;
    g.sphereOffsetX = 0.0;
    g.sphereOffsetY = 0.0;
    g.spherical = 1;
    g.antialias = 1;
    g.sunBrightness = static_cast<unsigned>(currentConfig->SunBrightness) / 10;

    cv::Mat image(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!g.Generate(image))
        return;  // the previous preview stays
    m_previewImage = image;
    m_preview->setPixmap(PreviewPixmap(m_previewImage));
    ++m_previewsDrawn;
}

void CScreenSaverDialog::accept()
{
    CollectControls();
    settings.Save();
    QDialog::accept();
}
