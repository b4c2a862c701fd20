/*
 * Maps the stored Language number to a wxWidgets language constant: German directly, each English
 * variant by its offset into a table, and everything else to the default language.
 */
#include "app/program_language.h"

#include <wx/language.h>

#include "app/admin_settings.h"

namespace Kolmara {

int programLanguage(bool read, int32_t stored) {
    // English and its variants in the order of the stored numbering, from 57.
    static const int english[] = {
        wxLANGUAGE_ENGLISH,           wxLANGUAGE_ENGLISH_UK,        wxLANGUAGE_ENGLISH_US,
        wxLANGUAGE_ENGLISH_AUSTRALIA, wxLANGUAGE_ENGLISH_BELIZE,    wxLANGUAGE_ENGLISH_BOTSWANA,
        wxLANGUAGE_ENGLISH_CANADA,    wxLANGUAGE_ENGLISH_CARIBBEAN, wxLANGUAGE_ENGLISH_DENMARK,
        wxLANGUAGE_ENGLISH_EIRE,      wxLANGUAGE_ENGLISH_JAMAICA,   wxLANGUAGE_ENGLISH_NEW_ZEALAND,
        wxLANGUAGE_ENGLISH_PHILIPPINES, wxLANGUAGE_ENGLISH_SOUTH_AFRICA, wxLANGUAGE_ENGLISH_TRINIDAD,
        wxLANGUAGE_ENGLISH_ZIMBABWE,
    };
    // Keeps the table and the stored English range the same length, so every index that passes the
    // range check below falls inside the table.
    static_assert(sizeof(english) / sizeof(english[0]) == LANGUAGE_ENGLISH_LAST - LANGUAGE_ENGLISH + 1);
    if (!read) return wxLANGUAGE_DEFAULT;
    if (stored == LANGUAGE_GERMAN) return wxLANGUAGE_GERMAN;
    // Example: a stored 59 is the third entry of the range, english[2], which is
    // wxLANGUAGE_ENGLISH_US.
    if (stored >= LANGUAGE_ENGLISH && stored <= LANGUAGE_ENGLISH_LAST) return english[stored - LANGUAGE_ENGLISH];
    return wxLANGUAGE_DEFAULT;
}

}  // namespace Kolmara
