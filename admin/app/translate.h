// German source texts (UTF-8 in the source) through the message catalog "TesmarClient".
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

#define TR(text) wxGetTranslation(wxString::FromUTF8(text))

namespace Kolmara {
inline std::string toUtf8(const wxString& text) { return std::string(text.utf8_str()); }
}  // namespace Kolmara
