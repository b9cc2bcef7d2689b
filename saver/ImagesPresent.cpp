/*
 * Looks up the images folder through a fresh catalogue at each call and treats an exception on the
 * way as images missing.
 */
#include "saver/ImagesPresent.h"

#include "settings/ImageCatalogue.h"

#include <exception>

bool CheckImagesPresent(const SaverMessageSink* show, HKEY hive)
{
    CImageCatalogue catalogue;
    bool present = false;
    try {
        catalogue.SetDataFolder();
        catalogue.SetImagesFolderFromSaverSettings(hive);
        present = !catalogue.imagesFolder.empty() && catalogue.AllImagesPresent();
    } catch (const std::exception&) {
        present = false;
    }
    // A null pointer and an empty function both mean silence.
    if (!present && show && *show)
        (*show)("Please run the Lumora application first!");
    return present;
}
