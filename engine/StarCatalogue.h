#pragma once

#include <cstddef>

// The sky's built-in star table, generated from an all-sky catalogue by
// tools/startable/make_star_table.py (provenance in data/README.md) and
// linked in verbatim from data/star_catalogue.bin.
//
// Each entry is x, y, z, grey. (x, y, z) is the star's J2000 direction on the
// sphere of radius 30000 scene units, on equatorial axes: +y the north
// celestial pole, +z right ascension 0 h on the celestial equator, +x right
// ascension 6 h (the globe's axes: +y north, +z the zero meridian, +x 90° E).
// grey is the star's brightness in (0, 1], falling with its magnitude; the
// brightest few are clipped at exactly 1.0. Entries are in catalogue order,
// which is brightest first.

constexpr std::size_t kStarCatalogueCount = 119616;
constexpr std::size_t kStarCatalogueBytes = kStarCatalogueCount * 4 * sizeof(float);

extern "C" const float StarCatalogue[kStarCatalogueCount][4];

static_assert(sizeof(StarCatalogue) == kStarCatalogueBytes, "four packed floats per star");
