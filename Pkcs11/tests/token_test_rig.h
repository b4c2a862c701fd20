// Smart-card tokens on simulated cards in the in-process reader: the card built by the
// card factory as a reader builds it, and the token the slot would build on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "card/pkcs11_scard.h"
#include "card/scard_factory.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"
#include "objects/pkcs11_object.h"
#include "slots/pkcs11_scard_token.h"

namespace tokentest {

inline const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }

struct CardRig {
    explicit CardRig(cardsim::CardProfile profile) : sim(std::move(profile)), link(sim), reader(sim) {
        card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        reader.card = card.get();
    }
    // The token on the card (again, when called again: a new token).
    PKCS11SCardToken& token(bool pinPad = false) {
        built = std::make_unique<PKCS11SCardToken>(card.get(), pinPad);
        return *built;
    }

    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    std::unique_ptr<CPKCS11SCard> card;
    std::unique_ptr<PKCS11SCardToken> built;
};

// An attribute's value as a number; `missing` when there is no value.
inline CK_ULONG ulongOf(PKCS11Object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG missing = 0xDEADBEEF) {
    const CK_ATTRIBUTE* a = object.get(type);
    if (a == nullptr || a->pValue == nullptr || a->ulValueLen != sizeof(CK_ULONG)) return missing;
    return *static_cast<const CK_ULONG*>(a->pValue);
}
// -1 absent or unknown, else 0 / 1.
inline int boolOf(PKCS11Object& object, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE* a = object.get(type);
    if (a == nullptr || a->pValue == nullptr || a->ulValueLen != 1) return -1;
    return *static_cast<const CK_BBOOL*>(a->pValue) ? 1 : 0;
}
inline std::string textOf(PKCS11Object& object, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE* a = object.get(type);
    if (a == nullptr || a->pValue == nullptr || a->ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH) return "<none>";
    return std::string(static_cast<const char*>(a->pValue), a->ulValueLen);
}
inline std::string fieldText(const CK_UTF8CHAR* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), size);
}
inline std::string padded(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

// The token's objects in handle order.
inline std::vector<std::pair<uint32_t, PKCS11Object*>> objectsOf(PKCS11Token& token) {
    std::vector<std::pair<uint32_t, PKCS11Object*>> out;
    TokenObjectCursor cursor;
    for (TokenObjectEntry e = token.next(cursor); e.object != nullptr; e = token.next(cursor))
        out.emplace_back(e.handle, e.object);
    return out;
}

// A profile without the file at `path` (a card whose file is missing).
inline cardsim::CardProfile without(cardsim::CardProfile profile, const std::vector<uint16_t>& path) {
    std::erase_if(profile.files, [&](const cardsim::CardFile& f) { return f.path == path; });
    return profile;
}

}  // namespace tokentest
