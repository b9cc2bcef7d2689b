#pragma once

// The view pages of the options dialog: the page picked is the view of the
// configuration being edited (globe, Moon, flat map or a fixed picture), and
// each page holds that view's parameters beside a shared live preview.

#include "options/PictureChoice.h"
#include "ui/TabCtrlSSL.h"

#include <QString>

#include <functional>
#include <vector>

class CDialogUnits;
class CMyStatic;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

// Page ids, fixed whatever tabs come before them.
enum ViewPageId { kPageSpherical = 0, kPageMoon = 1, kPageFlat = 2, kPagePicture = 3 };

// One slider of a page with its label and the two texts under its ends.
struct PageSlider {
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
    QLabel* minText = nullptr;
    QLabel* maxText = nullptr;
    int row = 0; // y of the row, dialog units
};

// A view page: the preview on its left, laid out in dialog units for a page
// of 553 x 180 units. A page of another size (a dialog fitted to a small
// screen, or made larger by the user) gives the difference to the preview:
// the controls keep their distance from the page's right edge, and on a
// page lower than 180 units the slider rows close up to what their controls
// need.
class CViewPage : public CTabPageSSL {
public:
    CViewPage(const char* name, QWidget* parent = nullptr);

    CMyStatic* Preview() const { return m_preview; }
    // Places the page's controls for its font and its present size (each
    // resize does it again).
    virtual void Layout(const CDialogUnits& units);
    // The lowest page, pixels, on which the controls still fit.
    virtual int MinimumHeight(const CDialogUnits& units) const;

    // The page's size in dialog units the layout is drawn for.
    static constexpr int kNaturalWidth = 553;
    static constexpr int kNaturalHeight = 180;
    // The preview's natural width and the narrowest one, dialog units.
    static constexpr int kNaturalPreviewWidth = 307;
    static constexpr int kMinimumPreviewWidth = 160;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // What a page wider than its natural size adds on the right, pixels.
    int ExtraWidth(const CDialogUnits& units) const;

    // A slider row: label "&Zoom:" right-aligned before it, texts under it.
    PageSlider& AddSlider(const char* name, const QString& label, int row, const QString& minText,
                          const QString& maxText, bool centreMinText = false);

    std::vector<PageSlider> m_sliders;

private:
    CMyStatic* m_preview;
};

// Globe: zoom, latitude, angle of view, offsets and sun reflection.
class CSphericalTab : public CViewPage {
public:
    explicit CSphericalTab(QWidget* parent = nullptr);
    QSlider *zoom, *latitude, *angleOfView, *offsetX, *offsetY, *sunReflection;
};

// Moon view: zoom, camera position, offsets and sun reflection.
class CMoonTab : public CViewPage {
public:
    explicit CMoonTab(QWidget* parent = nullptr);
    QSlider *zoom, *cameraX, *cameraY, *offsetX, *offsetY, *sunReflection;
};

// Flat map: whether the map is cropped to fill the display.
class CFlatTab : public CViewPage {
public:
    explicit CFlatTab(QWidget* parent = nullptr);
    void Layout(const CDialogUnits& units) override;
    int MinimumHeight(const CDialogUnits& units) const override;
    QCheckBox* crop;
};

// A fixed picture file, only while every display has its own configuration.
class CImageTab : public CViewPage {
public:
    explicit CImageTab(QWidget* parent = nullptr);
    void Layout(const CDialogUnits& units) override;
    int MinimumHeight(const CDialogUnits& units) const override;
    // Tells which file the preview shows, that none is chosen, or that the
    // chosen one cannot be read.
    void SetPictureState(PictureState state, const QString& path);
    QLabel* note;
    QPushButton* browse;
    QCheckBox* crop;
    QLabel* pictureState;

private:
    void ShowPictureState();
    PictureState m_state = PictureState::None;
    QString m_path;
};

// The dialog's view tabs: a user's pick of a page runs the dialog's page
// activation rule, which is all the tabs know of the dialog.
class CSphericalOrFlatTabCtrl : public CTabCtrlSSL {
public:
    using PageActivated = std::function<void(int pageId)>;

    CSphericalOrFlatTabCtrl(PageActivated pageActivated, QWidget* parent);
    ~CSphericalOrFlatTabCtrl() override;

protected:
    void OnPageActivated(int index, int pageId) override;

private:
    PageActivated m_pageActivated;
};
