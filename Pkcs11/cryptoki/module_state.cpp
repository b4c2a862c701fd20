#include "cryptoki/module_state.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "card/scard_factory.h"
#include "support/call_context.h"
#include "cryptoki/library_guard.h"
#include "cryptoki/pkcs11_library.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "support/crypto_context.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"
#include "ui/vapplication.h"

namespace {

std::atomic<PKCS11Library*> g_library{nullptr};
LibraryVersionBytes g_versionBytes{0, 0};

void writeBanner(const void* addressInModule, const platform::ProductVersion& v) {
    const std::string stars(72, '*');
    logText((stars + "\n").c_str(), 4, 0);
    logTextf(4, 0, "*  Kolmara CSP - LOG, Version %d.%d.%d.%d\n*\n", v.major, v.minor & 0xFF, v.build,
             v.revision & 0xFF);
    logTextf(4, 0, "*  DLL:   %s\n*\n", platform::modulePath(addressInModule).c_str());
    logText("*  64 Bit Version\n*\n", 4, 0);
    const std::string host = platform::hostProgramPath();
    if (!host.empty()) {
        logTextf(4, 0, "*  PROCESS ATTACH called by %s.\n*  PID: %d\n*\n", host.c_str(),
                 static_cast<int>(platform::processId()));
    }
    if (platform::isRemotelyControlled()) logText("*  session is remotly controlled.\n", 4, 0);
    logText(platform::isRemoteSession() ? "*  remote user session.\n" : "*  local user session.\n", 4, 0);
    logText((stars + "\n").c_str(), 4, 0);
}

// Synchron is read once per load: the API lock exists only when it was "Yes" then.
bool synchronRequested() {
    try {
        std::string value;
        if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("Synchron"), cfgText(&value)}) != 0) {
            return false;
        }
        return value.size() == 3 && (value[0] | 0x20) == 'y' && (value[1] | 0x20) == 'e' && (value[2] | 0x20) == 's';
    } catch (const Vex::CException& e) {
        logTextf(0, 0, "PROCESS ATTACH: settings unavailable: %s", e.reason().c_str());
        return false;
    }
}

}  // namespace

PKCS11Library* currentLibrary() { return g_library.load(std::memory_order_acquire); }

void setCurrentLibrary(PKCS11Library* library) { g_library.store(library, std::memory_order_release); }

void destroyLibrary(PKCS11Library* library) {
    // The caller holds the library change, so no call is inside the library and none
    // can enter; the library lock is still taken around clearing the reference, for
    // the library's own code. It is left before the object (which owns it) is deleted.
    library->lock();
    setCurrentLibrary(nullptr);
    library->unlock();
    delete library;
}

LibraryVersionBytes libraryVersionBytes() { return g_versionBytes; }

void moduleProcessAttach(const void* addressInModule) {
    const platform::ProductVersion v = platform::productVersion();
    g_versionBytes.major = static_cast<uint8_t>(v.major * 10 + (v.minor & 0xFF));
    g_versionBytes.minor = static_cast<uint8_t>(v.build * 10 + (v.revision & 0xFF));

    setTimestamps(false);
    writeBanner(addressInModule, v);
    setTimestamps(true);

    createApiLock(synchronRequested());
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The dialogs load their templates and icons through the application object.
    createApplicationObject(addressInModule);
}

void moduleProcessDetach() {
    logText("PROCESS DETACH called.\n", 0, 0);
    {
        LibraryChange change;
        if (PKCS11Library* library = currentLibrary()) {
            logText("PROCESS DETACH delete library.\n", 0, 0);
            destroyLibrary(library);
        }
    }
    logText("", 0, 0);
    // The module's process-wide state is freed here explicitly: depending on how the
    // module goes away (dlclose or process exit), static destructors run before or after
    // this point, so none of this state is held by static objects.
    CPKCS11ReaderFactory::destroy();
    ReaderSettings::destroy();
    destroyApiLock();
    destroyLibraryGuard();
    CPKCS11SCardFactory::destroy();
    destroyApplicationObject();
    destroyModuleCryptoContext();
    destroyKonfigurator();
    shutdownTrace();
    platform::regShutdown();
}
