// The stored Language value (wxWidgets 3.1.2 numbering: 88 German, 57 to 72 English and
// its variants) as a language of the wxWidgets this program is built with.
#pragma once

#include <cstdint>

namespace Kolmara {

// wxLANGUAGE_DEFAULT when the value could not be read, is 1 (unknown language) or names
// a language this program has no texts for.
int programLanguage(bool read, int32_t stored);

}  // namespace Kolmara
