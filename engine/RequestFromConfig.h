#pragma once

#include "engine/RenderRequest.h"

#include <ctime>

class CDisplayConfig;
class CImageCatalogue;

// Fills the drawing fields of a request from one display configuration, the
// way the wallpaper composer and the options dialog's preview both do: the
// moment (taken once per wallpaper run or preview), centring, clouds, night
// shadow, zoom, offsets and brightness, the image paths from the catalogue
// (converted to UTF-8), anti-aliasing on; the Moon view's own values replace
// the Earth view's when "Moon" is 1. View and tile fields are the caller's.
// Throws utf8util::utf8_conversion_error for a path that is not valid text.
void FillRequestFromConfig(CRenderRequest& request, const CDisplayConfig& config, const CImageCatalogue& catalogue,
                           const std::tm& date);
