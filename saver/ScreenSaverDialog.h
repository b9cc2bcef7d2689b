#pragma once

#include "platform/Registry.h"
#include "settings/SaverSettings.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <memory>

class CGenerator;
class CImageCatalogue;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

// The screen saver's settings window: day and night images, night brightness,
// cloud thickness, Sun reflection and whether one picture spans all
// displays, with a preview of the globe. Edits the configuration "Default"
// of the screen saver's own settings; OK saves, closing cancels.
//
// The preview always shows the same moment and view, so only the edited
// values change it.
class CScreenSaverDialog : public QDialog {
public:
    explicit CScreenSaverDialog(HKEY hive = HKEY_CURRENT_USER, QWidget* parent = nullptr);
    ~CScreenSaverDialog() override;

    void LoadControls();
    void CollectControls();
    void RefreshPreview();
    // A preview 10 ms from now (coalesces requests made meanwhile).
    void SchedulePreview();

    CSaverSettings settings;
    CSaverDisplayConfig* currentConfig = nullptr;

    QComboBox* DayList() const { return m_dayList; }
    QComboBox* NightList() const { return m_nightList; }
    QSlider* NightBrightness() const { return m_nightBrightness; }
    QSlider* CloudThickness() const { return m_cloudThickness; }
    QSlider* SunReflection() const { return m_sunReflection; }
    QCheckBox* Spanned() const { return m_spanned; }
    QLabel* Preview() const { return m_preview; }
    const cv::Mat& PreviewImage() const { return m_previewImage; }
    // Previews drawn so far.
    int PreviewsDrawn() const { return m_previewsDrawn; }

    // OK: collects the controls and saves the settings.
    void accept() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void BuildControls();

    std::unique_ptr<CImageCatalogue> m_catalogue;
    std::unique_ptr<CGenerator> m_generator;
    cv::Mat m_previewImage;
    int m_previewTimer = 0;
    int m_previewsDrawn = 0;
    QComboBox* m_dayList = nullptr;
    QComboBox* m_nightList = nullptr;
    QSlider* m_nightBrightness = nullptr;
    QSlider* m_cloudThickness = nullptr;
    QSlider* m_sunReflection = nullptr;
    QLabel* m_preview = nullptr;
    QCheckBox* m_spanned = nullptr;
};
