#include "ui/AboutDlg.h"

#include "ui/DialogUnits.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "0"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Lumora"));
    const CDialogUnits units(font());
    // 301 x 177 dialog units; the text may make it taller, never narrower.
    setMinimumSize(units.X(301), units.Y(177));

    auto* title = new QLabel(QStringLiteral("<b>Lumora %1</b>").arg(QStringLiteral(LUMORA_VERSION)), this);
    auto* text = new QLabel(this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(false);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setText(
        QStringLiteral("The Earth as your desktop: a live view of the globe, the map or the Moon, lit for "
                       "the current moment.<br><br>"
                       "Copyright &copy; the Lumora developers. Free software under the GNU General Public "
                       "License, version 2 or later.<br><br>"
                       "Imagery: NASA Blue Marble and Earth at night (NASA Earth Observatory / Visible Earth), "
                       "Natural Earth land outlines, the Moon from USGS Astrogeology and Clementine maps as "
                       "shipped by Stellarium. Stars from the Hipparcos and Tycho catalogues. The image "
                       "folder's CREDITS.txt lists every source and licence.<br><br>"
                       "Built with Qt, OpenCV, GLEW, libnova, libcurl and Mesa."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    layout->addWidget(title);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
}
