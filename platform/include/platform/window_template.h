// Dialog templates held as data, and the resource module (the stand-in for a module's
// resources) that holds a program's templates and icons. Positions and sizes are in
// dialog units, as in a resource script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class ControlClass : uint8_t { Button, Edit, Static };

struct DialogControl {
    int id;  // -1 for controls the code never addresses
    ControlClass controlClass;
    uint32_t style;  // WS_* | BS_*, ES_* or SS_*
    int16_t x, y, cx, cy;
    const char* text;
    int icon;  // resource icon shown by an SS_ICON control, else 0
};

struct DialogTemplate {
    int id;
    uint32_t style;  // WS_* | DS_*
    int16_t cx, cy;
    const char* caption;  // null: no caption text
    const char* font;
    int points;
    const DialogControl* controls;
    size_t controlCount;
};

// A resource icon: its number and the .ico file (a name, looked up in `iconFolder`).
struct IconResource {
    int id;
    const char* file;
};

struct ResourceModule {
    const DialogTemplate* templates;
    size_t templateCount;
    const IconResource* icons;
    size_t iconCount;
    // Folder holding the resource icon files, with a trailing separator; may change
    // at run time (the module sets it when it knows where it was loaded from).
    const char* iconFolder;
};
using HINSTANCE = const ResourceModule*;

const DialogTemplate* findTemplate(HINSTANCE instance, int templateId);

}  // namespace platform
