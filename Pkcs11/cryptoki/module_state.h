// Process-wide state of the module: the library object between C_Initialize and
// C_Finalize, the version bytes for CK_INFO, and what process attach and detach do.
#pragma once

#include <cstdint>

class PKCS11Library;

PKCS11Library* currentLibrary();
void setCurrentLibrary(PKCS11Library* library);
// Clears the reference under the library lock, then deletes the library. The caller
// holds the LibraryChange (cryptoki/library_guard.h).
void destroyLibrary(PKCS11Library* library);

// libraryVersion of CK_INFO: major x 10 + minor, build x 10 + revision, 8 bits each.
struct LibraryVersionBytes {
    uint8_t major;
    uint8_t minor;
};
LibraryVersionBytes libraryVersionBytes();

// Module entry: process attach writes the banner and reads the settings taken once
// per load; process detach deletes a library the application did not finalise.
void moduleProcessAttach(const void* addressInModule);
void moduleProcessDetach();
