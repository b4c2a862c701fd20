/*
 * Exposes one certificate file as a token certificate object whose value and derived attributes
 * start unknown. The first get of an unknown attribute calls load, which reads the whole file,
 * parses it, and fills CKA_VALUE, the derived attributes and the root and CA flags. Once a read
 * completes, m_loaded stays true, so the file is not read again even if it did not parse. An open
 * or read failure leaves m_loaded false, and a later get tries again.
 */
#include "objects/pkcs11_file_certificate.h"

#include <cstdio>
#include <vector>

#include "objects/certificate.h"
#include "objects/certificate_attributes.h"
#include "support/trace.h"

namespace {

constexpr int LEVEL = 4;

}  // namespace

PKCS11FileCertificate::PKCS11FileCertificate(std::string path, const char* label) : m_path(std::move(path)) {
    setULong(CKA_CLASS, CKO_CERTIFICATE);
    setBool(CKA_TOKEN, true);
    setBool(CKA_PRIVATE, false);
    setBool(CKA_MODIFIABLE, false);
    setText(CKA_LABEL, label);
    setULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    setUnknown(CKA_VALUE);
    setUnknown(CKA_SUBJECT);
    setUnknown(CKA_ID);
    setUnknown(CKA_ISSUER);
    setUnknown(CKA_SERIAL_NUMBER);
}

CK_ATTRIBUTE* PKCS11FileCertificate::get(CK_ATTRIBUTE_TYPE type) {
    static const char* const M = "get";
    logTracef(this, M, LEVEL, 0, "Type: 0x%08x.\n", static_cast<unsigned>(type));
    CK_ATTRIBUTE* entry = PKCS11Object::get(type);
    // Only an unknown entry of a file not yet read triggers load.
    if (entry != nullptr && attributeValueUnknown(entry) && !m_loaded) {
        logTrace(this, M, "reading Certificate.\n", LEVEL, 0);
        load();
        // A failed read makes get return nullptr rather than the unknown placeholder.
        if (!m_loaded) {
            logTrace(this, M, "reading Certificate ends unsuccessful.\n", LEVEL, 0);
            return nullptr;
        }
        entry = PKCS11Object::get(type);
        logTrace(this, M, "reading Certificate ends successful.\n", LEVEL, 0);
    }
    traceRequestedValue(this, entry, "Logging Buffer too small.\n", LEVEL);
    return entry;
}

void PKCS11FileCertificate::load() {
    static const char* const M = "load";
    FILE* file = std::fopen(m_path.c_str(), "rb");
    if (file == nullptr) {
        logTracef(this, M, 0, 0, "cannot open %s.\n", m_path.c_str());
        return;
    }
    // The whole file, so that certificates of any realistic size load.
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    bool failed = false;
    // Reads 4096-byte chunks until a short read marks the end or an error, stopping early once
    // more than MAX_FILE_SIZE bytes have arrived.
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > MAX_FILE_SIZE) {
            logTracef(this, M, 0, 0, "%s is too large for a certificate.\n", m_path.c_str());
            failed = true;
            break;
        }
        if (n < sizeof(chunk)) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (failed) return;
    // Set before parsing, so a file that was read but does not parse is not read again, and its
    // attributes stay unknown.
    m_loaded = true;
    CCertificate certificate(CCertificate::FromHeader{}, bytes.data(), bytes.size());
    if (certificate.empty()) return;
    set(CKA_VALUE, bytes.data(), static_cast<CK_ULONG>(bytes.size()));
    // The root and CA flags stay false unless the derived attributes could be set.
    if (!setDerivedAttributes(*this, certificate, SerialForm::Der)) return;
    m_root = certificate.isRoot();
    m_ca = certificate.isCA();
}
