// CCertificate over DER bytes that come from cards and cache files, and the certificate
// object that derives its attributes from them.
//
// The parser must never go past the bytes given (ASan watches the exact-size copy), a
// parsed certificate keeps the DER length it was given or its header announced, and the
// representations keep their shapes.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_hives.h"
#include "objects/certificate.h"
#include "objects/pkcs11_certificate.h"

using fuzz::check;

namespace {

void exercise(const CCertificate& certificate) {
    CBuffer out;
    const CardResult serial = certificate.getRepresentation(CCertificate::getSerialRep, out);
    if (serial == CARD_OK) check(out.size() >= 2 && out[0] == 0x02 && out[1] == out.size() - 2, "serial form");
    for (int kind : {CCertificate::getIssuerRep, CCertificate::getSubjectRep, CCertificate::getIssuerAscii}) {
        if (certificate.getRepresentation(kind, out) == CARD_OK) check(out.size() <= 1023, "one-line name too long");
    }
    certificate.getRepresentation(CCertificate::getPublicKeyBits, out);
    certificate.getSubjectAltName(out);
    if (certificate.getModulus(out) == CARD_OK) check(certificate.getModulusLength() == out.size(), "modulus length");
    certificate.getPublicExponent(out);
    check(!certificate.isRoot() || certificate.isCA(), "a root that is no CA");
    if (certificate.empty()) {
        check(certificate.getRepresentation(CCertificate::getSubjectRep, out) == CARD_E_BAD_ARGUMENT, "empty object");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is a heap overflow.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();

    CCertificate given(p, bytes.size());
    check(given.getDerLength() == bytes.size(), "DER length not as given");
    exercise(given);

    CCertificate fromHeader(CCertificate::FromHeader{}, p, bytes.size());
    check(fromHeader.getDerLength() == CCertificate::lengthFromHeader(p, bytes.size()), "DER length not the header's");
    check(fromHeader.empty() || fromHeader.getDerLength() <= bytes.size(), "parsed past the bytes given");
    exercise(fromHeader);

    CK_ATTRIBUTE value{CKA_VALUE, const_cast<uint8_t*>(p), static_cast<CK_ULONG>(bytes.size())};
    PKCS11Certificate session(&value, 1);
    for (CK_ATTRIBUTE_TYPE type : {CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_ID}) session.get(type);
    return 0;
}
