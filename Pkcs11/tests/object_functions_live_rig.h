// Test rig of the object functions through the built module (dlopen) against a real
// pcscd with the virtual readers: a CardOS card in reader 0 (slot 0, signature objects
// shown), the root-store slot after the readers with the test PKI's CA in its cache
// folder, the trace in the test's folder, and helpers that search and read attributes as
// an application does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/test_pki.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "temp_hives.h"

namespace objects_live {

using Bytes = std::vector<uint8_t>;

struct RigOptions {
    std::string card = "cardos";
    std::string pinpadKeys;    // non-empty: reader 0 has a PIN pad on which these are typed
    std::string dialogScript;  // the scripted presenter's answers
    bool load = true;          // false: the module is left to another program
    std::string userValues;    // further values of the user hive's client key ("name"="text" lines)
};

class LiveObjects {
  public:
    explicit LiveObjects(const RigOptions& options = {}) : m_bed(1) {
        const bool secure = !options.pinpadKeys.empty();
        const std::string install = m_hives.folder() + "/install/";
        std::filesystem::create_directories(install + "Cache");
        const Bytes& ca = cardsim::TestPki::shared().caCertificate;
        std::ofstream(install + "Cache/root.cer", std::ios::binary)
            .write(reinterpret_cast<const char*>(ca.data()), static_cast<std::streamsize>(ca.size()));
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + "\"InstallDir\"=\"" + install + "\"\n" +
                             MACHINE_TRACE + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" +
                             m_hives.folder() + "/live.log\"\n" +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n" +
                             (secure ? "\"isSecure\"=\"Yes\"\n" : ""));
        m_hives.writeUser(std::string(USER_CLIENT) + "\"SigCert\"=\"Yes\"\n" + options.userValues);
        if (secure)
            m_bed.pinpad(0, options.pinpadKeys);
        m_bed.insert(0, options.card);
        const std::string script = m_hives.folder() + "/dialog.script";
        std::ofstream(script) << options.dialogScript;
        setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
        setenv("APPDATA", m_hives.folder().c_str(), 1);
        if (!options.load)
            return;
        m_module = std::make_unique<LoadedModule>();
        if ((*m_module)->C_Initialize(nullptr) != CKR_OK)
            throw std::runtime_error("C_Initialize failed");
    }
    ~LiveObjects() {
        finish();
        unsetenv("TESMAR_DIALOG_SCRIPT");
    }
    // Finalises and unloads the module, which writes out the whole trace.
    void finish() {
        if (!m_module)
            return;
        (*m_module)->C_Finalize(nullptr);
        m_module.reset();
    }

    static constexpr CK_SLOT_ID CARD_SLOT = 0;
    static constexpr CK_SLOT_ID STORE_SLOT = 1;

    CK_FUNCTION_LIST_PTR operator->() const { return m_module->list(); }
    LiveTestbed& bed() { return m_bed; }
    const std::string& folder() const { return m_hives.folder(); }
    // The trace; complete only after finish().
    std::string trace() const { return readFile(findSingleFile(m_hives.folder(), "live")); }

    // A read/write session on the card, a read-only one in the (write-protected) store.
    CK_SESSION_HANDLE open(CK_SLOT_ID slot = CARD_SLOT) {
        CK_SESSION_HANDLE handle = 0;
        const CK_FLAGS flags = CKF_SERIAL_SESSION | (slot == CARD_SLOT ? CKF_RW_SESSION : 0);
        EXPECT_EQ((*this)->C_OpenSession(slot, flags, nullptr, nullptr, &handle), CKR_OK);
        return handle;
    }

    // Every object the template finds, fetched `batch` handles per call.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> wanted,
                                       CK_ULONG batch = 16) {
        EXPECT_EQ(
            (*this)->C_FindObjectsInit(session, wanted.empty() ? nullptr : wanted.data(), wanted.size()),
            CKR_OK);
        std::vector<CK_OBJECT_HANDLE> all;
        for (;;) {
            std::vector<CK_OBJECT_HANDLE> some(batch);
            CK_ULONG count = 0;
            EXPECT_EQ((*this)->C_FindObjects(session, some.data(), batch, &count), CKR_OK);
            if (count == 0)
                break;
            all.insert(all.end(), some.begin(), some.begin() + static_cast<long>(count));
        }
        EXPECT_EQ((*this)->C_FindObjectsFinal(session), CKR_OK);
        return all;
    }
    // The one object of `objectClass` with `label`; 0 when there is not exactly one.
    CK_OBJECT_HANDLE object(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                            const std::string& label) {
        std::vector<CK_ATTRIBUTE> wanted{{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                         {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        const auto found = find(session, wanted);
        EXPECT_EQ(found.size(), 1u) << label;
        return found.size() == 1 ? found[0] : 0;
    }

    // The value of one attribute (length first, then the bytes); CKR code in `rv`.
    Bytes value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                CK_RV* rv = nullptr) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        CK_RV r = (*this)->C_GetAttributeValue(session, object, &a, 1);
        Bytes out;
        if (r == CKR_OK) {
            out.resize(a.ulValueLen);
            a.pValue = out.data();
            r = (*this)->C_GetAttributeValue(session, object, &a, 1);
            out.resize(r == CKR_OK ? a.ulValueLen : 0);
        }
        if (rv != nullptr)
            *rv = r;
        else
            EXPECT_EQ(r, CKR_OK) << "attribute 0x" << std::hex << type;
        return out;
    }
    std::string text(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        const Bytes v = value(session, object, type);
        return std::string(v.begin(), v.end());
    }

  private:
    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<LoadedModule> m_module;
};

// Number of lines of `log` that hold `text`.
inline size_t linesWith(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

}  // namespace objects_live
