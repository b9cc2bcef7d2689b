/*
 * Builds the view pages of a tabbed dialog and places their controls by hand, without Qt layouts.
 * Page constructors create child widgets, and slider pages register theirs through AddSlider so
 * that CViewPage can lay out and measure them from one list. Each resize calls the virtual Layout,
 * where the derived pages run the base placement first and then put their own controls on top of
 * it. MinimumHeight repeats the arithmetic of Layout, so the two must change together. Picking a
 * tab leaves through the callback handed to the tab control.
 */
#include "options/LumoraDlgViews.h"

#include "ui/DialogRoutines.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QTextDocument>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <QResizeEvent>

#include <algorithm>
#include <utility>

namespace {

// Page geometry, dialog units.
constexpr int kPreviewX = 0, kPreviewY = 3, kPreviewWidth = CViewPage::kNaturalPreviewWidth;
constexpr int kPreviewBottomMargin = 2; // below the preview, to the page's end
constexpr int kMinimumPreviewHeight = 90;
constexpr int kSliderX = 373, kSliderWidth = 175, kSliderHeight = 15;
constexpr int kSliderRowTop = 3; // the first slider row
constexpr int kRowGap = 2;       // between slider rows closed up
constexpr int kLabelRight = 366; // right-aligned slider labels end here
constexpr int kLabelWidth = 56;
constexpr int kEndTextWidth = 30;

// Decodes UTF-8 because the latitude texts hold a character outside ASCII, which fromLatin1 would
// turn into two.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

CViewPage::CViewPage(const char* name, QWidget* parent) : CTabPageSSL(parent), m_preview(new CMyStatic(this))
{
    setObjectName(QString::fromLatin1(name));
    m_preview->setObjectName(QStringLiteral("preview"));
    // Every page sends its controls' commands on to the dialog.
    routeCommands = routeControlEvents = routeNotifications = true;
}

// The widgets become children of the page, which deletes them. The returned reference points into
// m_sliders and may dangle after the next call, so callers copy the slider pointer out of it at
// once.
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
    // The buddy makes the letter after & in the label a shortcut that moves the focus to the
    // slider.
    entry.label->setBuddy(entry.slider);
    entry.minText = new QLabel(minText, this);
    entry.minText->setAlignment(centreMinText ? Qt::AlignHCenter : Qt::AlignLeft);
    entry.maxText = new QLabel(maxText, this);
    entry.maxText->setAlignment(Qt::AlignRight);
    m_sliders.push_back(entry);
    return m_sliders.back();
}

// Negative on a narrower page: at 2 pixels a unit the natural width is 1106, so a page of 1000
// pixels gives -106.
int CViewPage::ExtraWidth(const CDialogUnits& units) const { return width() - units.X(kNaturalWidth); }

void CViewPage::resizeEvent(QResizeEvent* event)
{
    CTabPageSSL::resizeEvent(event);
    // The units are rebuilt from the present font each time, and the virtual call reaches the
    // derived page's own Layout.
    Layout(CDialogUnits(font()));
}

void CViewPage::Layout(const CDialogUnits& units)
{
    const int dx = ExtraWidth(units);
    // The preview takes the whole width difference, while the controls only shift by it. The lower
    // bound of 1 keeps its size positive on a very small page.
    m_preview->setGeometry(units.X(kPreviewX), units.Y(kPreviewY), std::max(1, units.X(kPreviewWidth) + dx),
                           std::max(1, height() - units.Y(kPreviewY) - units.Y(kPreviewBottomMargin)));
    auto moveRight = [dx](QWidget* w) { w->move(w->x() + dx, w->y()); };
    // A page without sliders also takes this branch: its loop does nothing, and the code below may
    // then call front() on the list.
    if (height() >= units.Y(kNaturalHeight) || m_sliders.empty()) {
        for (const PageSlider& s : m_sliders) {
            PlaceControl(s.label, units, kLabelRight - kLabelWidth, s.row + 3, kLabelWidth, 8, true);
            PlaceControl(s.slider, units, kSliderX, s.row, kSliderWidth, kSliderHeight);
            // For the row at 3 the slider ends at 18 and the texts run from 19 to 27, clear of the
            // next row at 33.
            const int textY = s.row + kSliderHeight + 1;
            PlaceControl(s.minText, units, kSliderX, textY, kEndTextWidth, 8);
            PlaceControl(s.maxText, units, kSliderX + kSliderWidth - kEndTextWidth, textY, kEndTextWidth, 8, true);
            for (QWidget* w : {static_cast<QWidget*>(s.label), static_cast<QWidget*>(s.slider),
                               static_cast<QWidget*>(s.minText), static_cast<QWidget*>(s.maxText)})
                moveRight(w);
        }
        return;
    }
    // Rows closed up: each slider as high as it draws, its end texts right
    // under it, the rows spread over the height there is.
    const int sliderHeight = m_sliders.front().slider->sizeHint().height();
    const int textHeight = m_sliders.front().minText->sizeHint().height();
    const int rowHeight = sliderHeight + textHeight;
    const int rows = static_cast<int>(m_sliders.size());
    const int top = units.Y(kSliderRowTop);
    // With 6 rows, a top of 5, rows 30 high and a page of 220 pixels, the pitch is (220 - 5 - 30)
    // / 5 = 37, and the last row ends at 220. The first operand keeps rows from overlapping on a
    // lower page, and the inner max avoids dividing by zero when there is one row.
    const int pitch = std::max(rowHeight + units.Y(kRowGap), (height() - top - rowHeight) / std::max(1, rows - 1));
    for (int i = 0; i < rows; ++i) {
        const PageSlider& s = m_sliders[static_cast<std::size_t>(i)];
        const int y = top + i * pitch;
        s.slider->setGeometry(units.X(kSliderX) + dx, y, units.X(kSliderWidth), sliderHeight);
        // The y of 0 is a placeholder: this call serves for x and size, and the next line centres
        // the label on its slider.
        PlaceControl(s.label, units, kLabelRight - kLabelWidth, 0, kLabelWidth, 8, true);
        s.label->move(s.label->x() + dx, y + (sliderHeight - s.label->height()) / 2);
        PlaceControl(s.minText, units, kSliderX, 0, kEndTextWidth, 8);
        PlaceControl(s.maxText, units, kSliderX + kSliderWidth - kEndTextWidth, 0, kEndTextWidth, 8, true);
        for (QLabel* text : {s.minText, s.maxText})
            text->setGeometry(text->x() + dx, y + sliderHeight, text->width(), textHeight);
    }
}

int CViewPage::MinimumHeight(const CDialogUnits& units) const
{
    // A preview that still shows something.
    const int preview = units.Y(kPreviewY) + units.Y(kMinimumPreviewHeight) + units.Y(kPreviewBottomMargin);
    if (m_sliders.empty())
        return preview;
    // The same row height as in the closed-up branch of Layout, in pixels.
    const int rowHeight =
        m_sliders.front().slider->sizeHint().height() + m_sliders.front().minText->sizeHint().height();
    const int rows = static_cast<int>(m_sliders.size());
    // With 6 rows of 30 pixels, a top of 5, gaps of 3 and a bottom margin of 3 this gives 5 + 180
    // + 15 + 3 = 203.
    return std::max(preview, units.Y(kSliderRowTop) + rows * rowHeight + (rows - 1) * units.Y(kRowGap)
                                 + units.Y(kPreviewBottomMargin));
}

// Keep the calls in order from top to bottom: the closed-up layout places rows by their index in
// the list, not by their row value. Each label needs a shortcut letter of its own on the page.
CSphericalTab::CSphericalTab(QWidget* parent) : CViewPage("sphericalPage", parent)
{
    zoom = AddSlider("sphereSize", Text("&Zoom:"), 3, Text("Min."), Text("Max.")).slider;
    latitude = AddSlider("sphericalLatitude", Text("&Latitude:"), 33, Text("90\u00BAS"), Text("90\u00BAN")).slider;
    // "A" is the dialog's Apply, on every page.
    angleOfView = AddSlider("angleOfView", Text("Angle of &view:"), 63, Text("Left"), Text("Right")).slider;
    offsetX = AddSlider("sphereOffsetX", Text("&X offset:"), 93, Text("Left"), Text("Right")).slider;
    offsetY = AddSlider("sphereOffsetY", Text("&Y offset:"), 123, Text("Down"), Text("Up  ")).slider;
    sunReflection = AddSlider("sunBrightness", Text("&Sun reflection:"), 153, Text("Min."), Text("Max.")).slider;
}

// The camera labels use M and E as shortcuts because X and Y belong to the offsets below them.
CMoonTab::CMoonTab(QWidget* parent) : CViewPage("moonPage", parent)
{
    zoom = AddSlider("moonZoom", Text("&Zoom:"), 3, Text("1x"), Text("Max.")).slider;
    // "X" and "Y" are the offsets' letters on both pages.
    cameraX = AddSlider("moonCameraX", Text("Ca&mera X:"), 33, Text("Left"), Text("Right"), true).slider;
    cameraY = AddSlider("moonCameraY", Text("Cam&era Y:"), 63, Text("Down"), Text("Up")).slider;
    offsetX = AddSlider("moonOffsetX", Text("&X offset:"), 93, Text("Left"), Text("Right")).slider;
    offsetY = AddSlider("moonOffsetY", Text("&Y offset:"), 123, Text("Down"), Text("Up  ")).slider;
    sunReflection = AddSlider("moonSunBrightness", Text("&Sun reflection:"), 153, Text("Min."), Text("Max.")).slider;
}

CFlatTab::CFlatTab(QWidget* parent)
    : CViewPage("flatPage", parent), crop(new QCheckBox(Text("Crop the ima&ge if needed"), this))
{
    crop->setObjectName(QStringLiteral("crop"));
}

void CFlatTab::Layout(const CDialogUnits& units)
{
    // The base goes first and, with no sliders here, places just the preview.
    CViewPage::Layout(units);
    PlaceControl(crop, units, 325, 16, 97, 10);
    crop->move(crop->x() + ExtraWidth(units), crop->y());
}

int CFlatTab::MinimumHeight(const CDialogUnits& units) const
{
    // The 16 is the check box's y in Layout. The base gives 3 + 90 + 2 = 95 units, so the check
    // box decides only when it is higher than about 76 units.
    return std::max(CViewPage::MinimumHeight(units), units.Y(16) + crop->sizeHint().height() + units.Y(3));
}

CImageTab::CImageTab(QWidget* parent)
    : CViewPage("picturePage", parent),
      note(new QLabel(Text("On  multi-monitor systems, you can set up one or more monitors to display an "
                           "arbitrary image instead of a Lumora-generated picture."),
                      this)),
      browse(new QPushButton(Text("Browse..."), this)), crop(new QCheckBox(Text("Crop the ima&ge if needed"), this)),
      pictureState(new QLabel(this))
{
    pictureState->setObjectName(QStringLiteral("pictureState"));
    // A file name is shown as it is, never as markup.
    pictureState->setTextFormat(Qt::PlainText);
    pictureState->setWordWrap(true);
    pictureState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Gives the label its text for the initial state, before SetPictureState is ever called.
    ShowPictureState();
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    browse->setObjectName(QStringLiteral("browse"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press Browse instead
    // of the dialog's default button.
    browse->setAutoDefault(false);
    crop->setObjectName(QStringLiteral("imageCrop"));
}

void CImageTab::Layout(const CDialogUnits& units)
{
    CViewPage::Layout(units);
    const int dx = ExtraWidth(units);
    // The note wraps inside its width; give it the height its lines need.
    QRect rect = units.Rect(318, 12, 216, 24).translated(dx, 0);
    // The 24 units are a minimum: a large font or a longer text makes the note grow downwards and
    // push the controls under it.
    rect.setHeight(std::max(rect.height(), note->heightForWidth(rect.width())));
    note->setGeometry(rect);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. At 2 pixels a unit, a
    // note 90 pixels high starts at 24 and ends at 114, so the button moves from 96 to 122.
    const int below = std::max(units.Y(48), rect.bottom() + 1 + units.Y(4));
    PlaceControl(browse, units, 318, 48, 50, 14);
    browse->move(browse->x() + dx, below);
    PlaceControl(crop, units, 319, 71, 97, 10);
    // At natural size both operands agree: 48 + 14 + 9 = 71. A button pushed down takes the check
    // box with it.
    crop->move(crop->x() + dx, std::max(crop->y(), browse->geometry().bottom() + 1 + units.Y(9)));
    // Below the check box, as wide as the note, down to the page's end.
    const int stateTop = crop->geometry().bottom() + 1 + units.Y(9);
    pictureState->setGeometry(rect.left(), stateTop, rect.width(), std::max(0, height() - stateTop - units.Y(3)));
    // The label's width may have changed, so the name has to be shortened afresh.
    ShowPictureState();
}

int CImageTab::MinimumHeight(const CDialogUnits& units) const
{
    // The note, Browse, the check box and two lines of the file's state.
    const int width = units.X(216);
    // Adds up the column as Layout stacks it. The note's width is fixed at 216 units, so its
    // wrapped height doesn't depend on the page's width.
    const int controls = units.Y(12) + std::max(units.Y(24), note->heightForWidth(width)) + units.Y(4)
                         + std::max(units.Y(14), browse->sizeHint().height()) + units.Y(9) + crop->sizeHint().height()
                         + units.Y(9) + 2 * pictureState->fontMetrics().height() + units.Y(3);
    return std::max(CViewPage::MinimumHeight(units), controls);
}

// State and path are kept, not just shown, so that Layout can rebuild the text later without the
// caller.
void CImageTab::SetPictureState(PictureState state, const QString& path)
{
    m_state = state;
    m_path = path;
    ShowPictureState();
}

void CImageTab::ShowPictureState()
{
    // The file's name, shortened in its middle when it is longer than the
    // label is wide; the whole path is in the tool tip.
    QString shown = ShownText(QFileInfo(m_path).fileName());
    // Only the name is shortened, before it goes into the sentence, so the words around it stay
    // whole and the label wraps them.
    if (pictureState->width() > 0)
        shown = pictureState->fontMetrics().elidedText(shown, Qt::ElideMiddle, pictureState->width());
    pictureState->setText(PictureStateText(m_state, shown));
    // Tool tips detect rich text by themselves, so the path is escaped to show characters such as
    // < literally. With no picture chosen the tip is cleared, leaving no earlier path behind.
    pictureState->setToolTip(m_state == PictureState::None ? QString() : Qt::convertFromPlainText(ShownText(m_path)));
}

// The callback must hold a target, because calling an empty std::function throws.
CSphericalOrFlatTabCtrl::CSphericalOrFlatTabCtrl(PageActivated pageActivated, QWidget* parent)
    : CTabCtrlSSL(2, 2, parent), m_pageActivated(std::move(pageActivated))
{
    setObjectName(QStringLiteral("viewTabs"));
}

// Runs while m_pageActivated still exists and virtual calls still reach this class, which would no
// longer hold in the base destructor.
CSphericalOrFlatTabCtrl::~CSphericalOrFlatTabCtrl() { DestroyAllPages(); }

// Passes on the id and drops the index, which shifts when other tabs come first.
void CSphericalOrFlatTabCtrl::OnPageActivated(int, int pageId) { m_pageActivated(pageId); }
