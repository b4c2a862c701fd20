// PKCS11Token: base of the tokens a slot holds. It keeps the token information, the
// mechanism list and the table of the token's objects under their object handles, hands
// out those handles, enumerates the objects for searches, counts the sessions opened on
// it and supplies software random numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "support/logable.h"

class CBuffer;
class CPKCS11SCard;
class PKCS11Object;

// One entry of the mechanism list.
struct TokenMechanism {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

// One object of the table as the enumeration hands it out; {0, null} at the end.
struct TokenObjectEntry {
    uint32_t handle;
    PKCS11Object* object;
};

// Position of one walk over a token's objects: the lowest handle not yet handed out.
// A search keeps its own cursor, so walks of several sessions over one token do not
// disturb each other; objects added or destroyed meanwhile are seen or skipped as the
// table stands at each step.
struct TokenObjectCursor {
    uint64_t position = 1;
};

// Result of the token operations that report a card result: no token for that card.
constexpr uint32_t TOKEN_NOT_PRESENT = 0x80100069;  // SCARD_W_REMOVED_CARD
// Result of generateRandom when no random bytes could be made.
constexpr uint32_t TOKEN_RANDOM_FAILED = 0x80100001;  // SCARD_F_INTERNAL_ERROR

class PKCS11Token : public CLogable {
public:
    PKCS11Token();
    // Deletes every object in the table; their handles are not given out again.
    ~PKCS11Token() override;
    PKCS11Token(const PKCS11Token&) = delete;
    PKCS11Token& operator=(const PKCS11Token&) = delete;

    size_t getSize() const override { return sizeof(*this); }

    // Whether the token belongs to `card` (the card in the reader when null): 0 when it
    // does, TOKEN_NOT_PRESENT when not. A token without a card never does.
    virtual uint32_t isCard(CPKCS11SCard* card);
    // Traces every object in handle order (level 4).
    virtual void dump();
    // Replaces the content of `buffer` by as many random bytes as it holds now; 0, or
    // TOKEN_RANDOM_FAILED with the buffer unchanged.
    virtual uint32_t generateRandom(CBuffer& buffer);
    // Logs the user in with the PIN (null or length 0: the token asks for it itself).
    // Tokens without a login answer CKR_FUNCTION_NOT_SUPPORTED.
    virtual CK_RV login(const CK_UTF8CHAR* pin, CK_ULONG pinLength);
    // Ends the card's login; tokens without a login answer CKR_OK.
    virtual CK_RV logout();
    // The application's login ends (C_Logout, its last session of the token closed):
    // logout, and the card leaves the verified state this module set up, so that no
    // other application or session uses it. Tokens without a login answer CKR_OK.
    virtual CK_RV endLogin() { return logout(); }

    // Object table. addObject takes the next module-wide handle (from 1, never handed
    // out twice while the module is loaded) and stores the object under it; a null
    // object takes a handle as well and is then found by no lookup. Gives 0 only when
    // the handles are used up, and deletes the object then.
    uint32_t addObject(std::unique_ptr<PKCS11Object> object);
    // The object under `handle`, or null.
    PKCS11Object* findObject(uint32_t handle) const;
    // Removes and deletes the object: 0, or 1 when there is no such handle.
    int destroyObject(uint32_t handle);
    size_t objectCount() const { return m_objects.size(); }

    // Enumeration in ascending handle order, skipping null objects. reset() puts the
    // cursor on the lowest handle; next() gives the entry at the cursor and moves it on,
    // {0, null} at the end. The token's own cursor serves one walk at a time; searches
    // that may overlap keep a TokenObjectCursor each.
    void reset() { reset(m_cursor); }
    TokenObjectEntry next() { return next(m_cursor); }
    static void reset(TokenObjectCursor& cursor) { cursor.position = 1; }
    TokenObjectEntry next(TokenObjectCursor& cursor) const;

    // Mechanism list in the order it was built.
    void addMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info);
    size_t mechanismCount() const { return m_mechanisms.size(); }
    // Copy of the entry at `index`; false when there is none.
    bool mechanism(size_t index, TokenMechanism* entry) const;

    // The token information; ulSessionCount and ulRwSessionCount follow the sessions.
    const CK_TOKEN_INFO& tokenInfo() const { return m_tokenInfo; }

    // Session counting: every session opened on the token, and among them those in a
    // read/write state.
    void addSession(bool readWrite);
    void removeSession(bool readWrite);
    uint32_t sessionCount() const { return static_cast<uint32_t>(m_tokenInfo.ulSessionCount); }
    uint32_t rwSessionCount() const { return static_cast<uint32_t>(m_tokenInfo.ulRwSessionCount); }
    // Names this token among all tokens the module has built while it is loaded (from 1,
    // never given twice), so that a session can tell the token it was counted on from a
    // later token of the same slot, even one at the same address.
    uint64_t instanceNumber() const { return m_instanceNumber; }
    // How many tokens the module has deleted while it is loaded: a change tells the
    // library that a token went and the sessions opened on it are to be closed.
    static uint64_t deletedCount();

protected:
    CK_TOKEN_INFO& mutableTokenInfo() { return m_tokenInfo; }
    // Fills the token information as both token kinds do: the texts (blank padded),
    // manufacturer "Kolmara", `flags` and the PIN lengths; memory fields unavailable,
    // versions 1.0, no time. The session counts stay as they are.
    void setTokenInfo(const char* label, const char* model, const char* serialNumber, CK_FLAGS flags,
                      CK_ULONG maxPinLength, CK_ULONG minPinLength);

private:
    CK_TOKEN_INFO m_tokenInfo;
    std::vector<TokenMechanism> m_mechanisms;
    std::map<uint32_t, std::unique_ptr<PKCS11Object>> m_objects;
    TokenObjectCursor m_cursor;
    uint64_t m_instanceNumber;
};

// Blank-padded copy of `text` into a Cryptoki text field of `size` bytes (no
// terminating zero; a longer text is cut).
void padTokenText(CK_UTF8CHAR* field, size_t size, const char* text);
