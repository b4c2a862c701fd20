// PKCS11FileCertificate: a DER certificate file of the local certificate cache, shown by
// the fixed cache token. The file is read once, when a value is first asked for.
#pragma once

#include <string>

#include "objects/pkcs11_object.h"

class PKCS11FileCertificate : public PKCS11Object {
public:
    // Files larger than this are not loaded: far beyond any certificate.
    static constexpr size_t MAX_FILE_SIZE = 1024 * 1024;

    // A null label leaves CKA_LABEL unknown until setLabel().
    explicit PKCS11FileCertificate(std::string path, const char* label = nullptr);
    size_t getSize() const override { return sizeof(*this); }

    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;

    void setLabel(const char* label) { setText(CKA_LABEL, label); }
    // A root the installation trusts: CKA_TRUSTED true, which applications that look for
    // trusted issuers in a token (rather than for NSS trust records) search by.
    void markTrusted() { setBool(CKA_TRUSTED, true); }
    const std::string& path() const { return m_path; }
    // Whether the file was read (successfully parsed or not); the flags below are valid
    // after that.
    bool loaded() const { return m_loaded; }
    bool isRoot() const { return m_root; }
    bool isCA() const { return m_ca; }

private:
    void load();

    std::string m_path;
    bool m_loaded = false;
    bool m_root = false;
    bool m_ca = false;
};
