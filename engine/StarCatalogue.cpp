#include "engine/StarCatalogue.h"

// The table is the data file itself, pulled into read-only data by the
// assembler: no generated source, no conversion at build time. The build
// defines LUMORA_STAR_CATALOGUE_FILE (absolute path) and rebuilds this file
// when the data changes. A file of the wrong size (a truncated copy, a
// large-file pointer) stops the build instead of reading past the table.

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "data/star_catalogue.bin holds little-endian floats"
#endif

#ifndef LUMORA_STAR_CATALOGUE_FILE
#error "LUMORA_STAR_CATALOGUE_FILE must name data/star_catalogue.bin"
#endif

// The assembler needs the size as literal text.
#define STAR_CATALOGUE_FILE_BYTES 1913856
#define STAR_CATALOGUE_TEXT2(x) #x
#define STAR_CATALOGUE_TEXT(x) STAR_CATALOGUE_TEXT2(x)
static_assert(STAR_CATALOGUE_FILE_BYTES == kStarCatalogueBytes, "keep the literal in step");

// '%' rather than '@' for the section and symbol types: '@' starts a comment
// in some targets' assembly.
__asm__(".pushsection .rodata.StarCatalogue, \"a\", %progbits\n"
        ".balign 16\n"
        ".globl StarCatalogue\n"
        ".type StarCatalogue, %object\n"
        "StarCatalogue:\n"
        ".incbin \"" LUMORA_STAR_CATALOGUE_FILE "\"\n"
        ".if (. - StarCatalogue) != " STAR_CATALOGUE_TEXT(
            STAR_CATALOGUE_FILE_BYTES) "\n"
                                       ".error \"star catalogue file has the wrong size\"\n"
                                       ".endif\n"
                                       ".size StarCatalogue, . - StarCatalogue\n"
                                       ".popsection\n");
