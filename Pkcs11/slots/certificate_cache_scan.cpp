#include "slots/certificate_cache_scan.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "objects/nss_trust.h"
#include "objects/pkcs11_file_certificate.h"
#include "objects/pkcs11_trust.h"
#include "slots/pkcs11_token.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"

namespace {

constexpr int LEVEL = 4;

// Label stems. Labels are CK_UTF8CHAR text: UTF-8 on Linux; the Windows layout keeps
// the single-byte code page its applications read (u umlaut = 0xFC).
#ifdef TESMAR_WINDOWS_ABI
constexpr char ROOT_LABEL[] = "Kolmara Verschl\xFCsselungs-Root";
constexpr char CA_LABEL[] = "Kolmara Verschl\xFCsselungs-CA";
#else
constexpr char ROOT_LABEL[] = "Kolmara Verschl\xC3\xBCsselungs-Root";
constexpr char CA_LABEL[] = "Kolmara Verschl\xC3\xBCsselungs-CA";
#endif

// The folder InstallDir names (it ends with a separator), or empty when it is missing.
std::string installDir() {
    std::string folder;
    try {
        if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("InstallDir"), cfgText(&folder)}) != 0)
            return std::string();
    } catch (const Vex::CException&) {
        return std::string();
    }
    return folder;
}

// ".cer" or ".crt" at the end of the name, in any letter case.
bool isCertificateFileName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return suffix == ".cer" || suffix == ".crt";
}

// Adds the certificate to the token and labels it "<stem> nn" with the counter's value,
// which then goes up. Gives the label, or an empty text when the token takes no more
// objects.
std::string addNumbered(PKCS11Token& token, std::unique_ptr<PKCS11FileCertificate> certificate, const char* stem,
                        uint32_t& counter) {
    PKCS11FileCertificate* added = certificate.get();
    if (token.addObject(std::move(certificate)) == 0) return std::string();
    char label[64];
    std::snprintf(label, sizeof(label), "%s %02u", stem, static_cast<unsigned>(counter));
    added->setLabel(label);
    ++counter;
    return label;
}

}  // namespace

int searchCache(PKCS11Token& token, CacheScanCounters& counters) {
    static const char* const M = "searchCache";
    logTrace(&token, M, "started.\n", LEVEL, 0);
    int added = 0;
    const std::string folder = installDir();
    if (folder.empty()) {
        logTrace(&token, M, "no InstallDir.\n", LEVEL, 0);
        logTracef(&token, M, LEVEL, 0, "returned: %i.\n", added);
        return added;
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(folder + "Cache"), error);
    if (error) logTracef(&token, M, LEVEL, 0, "no cache folder: %s.\n", error.message().c_str());
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!isCertificateFileName(name)) continue;
        auto certificate = std::make_unique<PKCS11FileCertificate>(entries->path().string());
        certificate->get(CKA_SUBJECT);
        if (certificate->isRoot()) {
            PKCS11FileCertificate* root = certificate.get();
            const std::string label = addNumbered(token, std::move(certificate), ROOT_LABEL, counters.roots);
            if (label.empty()) break;
            ++added;
            root->markTrusted();
            logTrace(&token, M, "Root Certificate added.\n", LEVEL, 0);
            token.addObject(std::make_unique<PKCS11Trust>(label.c_str(), root, CKT_NSS_TRUSTED_DELEGATOR,
                                                          CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_TRUSTED_DELEGATOR,
                                                          CKT_NSS_MUST_VERIFY_TRUST));
        } else if (certificate->isCA()) {
            if (addNumbered(token, std::move(certificate), CA_LABEL, counters.cas).empty()) break;
            ++added;
            logTrace(&token, M, "CA Certificate added.\n", LEVEL, 0);
        }
    }
    logTracef(&token, M, LEVEL, 0, "returned: %i.\n", added);
    return added;
}
