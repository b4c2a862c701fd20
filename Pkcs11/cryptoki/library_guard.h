// The library's life against the calls that use it. Every call that reaches the library
// holds a shared use of it for its whole body; C_Initialize, C_Finalize and process
// detach create or delete the library only while they hold the exclusive change. So no
// call ever sees a library that is being deleted, and finalisation waits until the calls
// inside the library have left it.
#pragma once

class PKCS11Library;

// A shared use of the current library for the life of the object. A use nested on the
// same thread is counted, not taken again. While a change waits, new uses wait behind
// it, so that a steady stream of calls cannot keep C_Finalize out for ever.
class LibraryUse {
public:
    LibraryUse();
    ~LibraryUse();
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;

    // The library this use keeps alive; none while the library is not initialised.
    PKCS11Library* library() const { return m_library; }

private:
    PKCS11Library* m_library;
};

// The exclusive change of the current library for the life of the object: no call is
// inside the library while it is held. Not to be taken by a thread that holds a use.
class LibraryChange {
public:
    LibraryChange();
    ~LibraryChange();
    LibraryChange(const LibraryChange&) = delete;
    LibraryChange& operator=(const LibraryChange&) = delete;
};

// Frees the guard's state at module unload; nothing may take a use or a change after.
void destroyLibraryGuard();
