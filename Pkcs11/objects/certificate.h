// CCertificate: one X.509 certificate parsed from DER bytes with OpenSSL in the module's
// own library context, and the representations the certificate objects derive from it
// (serial number, issuer and subject as one-line text or DER, public key bits, e-mail address,
// RSA key parts, CA and root rules). The bytes come from cards and files nobody checked:
// the parser is never given more than the bytes the caller holds.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "card/card_result.h"
#include "support/buffer.h"
#include "support/logable.h"

// Key accessors on a certificate without an RSA key, or an unreadable key.
constexpr CardResult CERT_E_KEY = 0x80010001u;

class CCertificate : public CLogable {
public:
    // Representation kinds of getRepresentation().
  enum Kind : int {
      getSerialRep = 2,       // the serial number as DER INTEGER (02, length, two's complement)
      getIssuerRep = 18,      // issuer, one-line text
      getSubjectRep = 19,     // subject, one-line text
      getPublicKeyBits = 20,  // contents of the subject public key bit string
      getIssuerAscii = 21,    // issuer, one-line text
      getIssuerDer = 22,      // issuer, the DER Name as it stands in the certificate
      getSubjectDer = 23,     // subject, the DER Name as it stands in the certificate
  };

  // Parses exactly `length` bytes; the DER length is `length`.
  CCertificate(const uint8_t* der, size_t length);
  // Takes the DER length from the header (30 82 hh ll: hh * 256 + ll + 4, and the other
  // definite length forms), parsing only that many bytes; a header that claims more
  // than the `available` bytes leaves the object empty.
  struct FromHeader {};
  CCertificate(FromHeader, const uint8_t* der, size_t available);
  ~CCertificate() override;
  CCertificate(const CCertificate&) = delete;
  CCertificate& operator=(const CCertificate&) = delete;
  size_t getSize() const override { return sizeof(*this); }

  // The DER length a header announces (tag 30, definite length), or 0 when the first
  // `available` bytes hold no such header.
  static size_t lengthFromHeader(const uint8_t* der, size_t available);

  bool empty() const { return m_x509 == nullptr; }
  // As given or computed at construction (also for an empty object).
  size_t getDerLength() const { return m_derLength; }

  // `out` receives the representation of `kind`; 0, or CARD_E_BAD_ARGUMENT for an empty
  // object, CARD_E_NO_DATA for other kinds or a value that cannot be built.
  CardResult getRepresentation(int kind, CBuffer& out) const;
  // The first rfc822Name of the subject alternative name; CERT_E_KEY when there is none.
  CardResult getSubjectAltName(CBuffer& out) const;
  // Big-endian RSA modulus and public exponent; CERT_E_KEY when the key is not RSA.
  CardResult getModulus(CBuffer& out) const;
  CardResult getPublicExponent(CBuffer& out) const;
  // (bits of the modulus + 7) / 8; 0 when the key is not RSA.
  size_t getModulusLength() const;

  // The basic constraints extension is present with the CA flag.
  bool isCA() const;
  // A CA without authority key identifier, or whose subject key identifier equals the
  // authority key identifier's key identifier.
  bool isRoot() const;

private:
    void parse(const uint8_t* der, size_t length);
    CardResult rsaPart(const char* name, CBuffer& out) const;

    X509* m_x509 = nullptr;
    size_t m_derLength = 0;
};
