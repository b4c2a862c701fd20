// Classes that fill a VString; VWindowString takes a window's text.
#pragma once

#include <cstddef>

#include "platform/window.h"
#include "ui/vstring.h"

class VStringManipulator {
  public:
    explicit VStringManipulator(VString& target) : m_string(target) {}
    virtual ~VStringManipulator() = default;
    VString& string() { return m_string; }

  protected:
    VString& m_string;
};

class VWindowString : public VStringManipulator {
  public:
    using VStringManipulator::VStringManipulator;
    // Reads at most `most` characters (all when 0) of the window's text; with `append`
    // they are added, otherwise they replace the string. Null for an empty text.
    const char* read(platform::HWND window, size_t most = 0, bool append = false);
};
