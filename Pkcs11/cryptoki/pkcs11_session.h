// PKCS11Session: a session ties an application's calls to one slot. This part holds the
// session's identity and login state: its handle, its internal state with the
// CK_SESSION_INFO that follows from it, the private key of a card operation in progress,
// and whether a login of this session keeps the slot's reader online.
//
// The operation states (object search, signing, verification, encryption, decryption,
// digests, Infobox entries) join as members of their own types beside these fields;
// sessions hold only handles and pointers into the token, never own its objects.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"
#include "cryptoki/session_find.h"
#include "cryptoki/session_signing.h"
#include "support/logable.h"

class PKCS11PrivateKey;

class PKCS11Session : public CLogable {
  public:
    // Internal states; each one fixes `state` and CKF_RW_SESSION of the session
    // information (Closed leaves both as they were).
    enum State : int {
        ReadOnlyPublic = 1,
        ReadOnlyUser = 2,
        ReadWriteSO = 3,
        ReadWriteUser = 4,
        ReadWritePublic = 5,
        Closed = 6,
    };

    // A new session of `slotId`: read-only public, CKF_SERIAL_SESSION, handle 0, no key
    // in use.
    explicit PKCS11Session(uint32_t slotId);
    ~PKCS11Session() override;
    PKCS11Session(const PKCS11Session&) = delete;
    PKCS11Session& operator=(const PKCS11Session&) = delete;
    size_t getSize() const override { return sizeof(*this); }

    uint32_t slotId() const { return m_slotId; }
    uint32_t handle() const { return m_handle; }
    void setHandle(uint32_t handle) { m_handle = handle; }

    // Moves to internal state `state` (1 to 6) and traces the new state and flags. An
    // out-of-range value is refused (traced) and leaves the session as it was.
    void set(int state);
    int state() const { return m_state; }
    bool isClosed() const { return m_state == Closed; }
    // The user (or a security officer) is logged in: the login is the token's, so every
    // session of the application on that token shows it.
    bool isLoggedIn() const {
        return m_state == ReadOnlyUser || m_state == ReadWriteSO || m_state == ReadWriteUser;
    }
    // Whether the application opened the session read/write (CKF_RW_SESSION); fixed for
    // the session's life, a login does not change it.
    bool isReadWrite() const { return m_readWrite; }
    void setReadWrite(bool readWrite) { m_readWrite = readWrite; }
    // Moves to the state that follows from the session's read/write choice and whether
    // the user is logged in on its token.
    void followLogin(bool userLoggedIn) {
        if (m_readWrite)
            set(userLoggedIn ? ReadWriteUser : ReadWritePublic);
        else
            set(userLoggedIn ? ReadOnlyUser : ReadOnlyPublic);
    }
    // Whether the internal state counts as a read/write session for the token's
    // session counts (states 3, 4 and 5).
    bool countsAsReadWrite() const { return isReadWriteState(m_state); }
    static bool isReadWriteState(int state) {
        return state == ReadWriteSO || state == ReadWriteUser || state == ReadWritePublic;
    }

    const CK_SESSION_INFO& info() const { return m_info; }

    // The private key of the card operation in progress and its object handle on the
    // token, or none. Set by the signing and decryption functions; the pointer is only
    // used after the handle has been found on the slot's token again.
    void setKeyInUse(PKCS11PrivateKey* key, uint32_t keyHandle) {
        m_keyInUse = key;
        m_keyInUseHandle = key != nullptr ? keyHandle : 0;
    }
    void clearKeyInUse() { setKeyInUse(nullptr, 0); }
    PKCS11PrivateKey* keyInUse() const { return m_keyInUse; }
    uint32_t keyInUseHandle() const { return m_keyInUseHandle; }

    // Whether the token counted this session as read/write when it was added; removing
    // it takes back exactly what adding counted.
    bool countedReadWrite() const { return m_countedReadWrite; }
    void setCountedReadWrite(bool counted) { m_countedReadWrite = counted; }
    // The token the session was opened on (PKCS11Token::instanceNumber), 0 before it was
    // added. A session belongs to that token alone: a later token of the slot (the card
    // was pulled and a card inserted) never counted it and is never worked on through it.
    uint64_t tokenInstance() const { return m_tokenInstance; }
    void setTokenInstance(uint64_t instance) { m_tokenInstance = instance; }
    // The session's token went (cryptoki/session_close.h): the session has let go of
    // everything it held and only keeps its handle until the application closes it.
    bool tokenGone() const { return m_tokenGone; }
    void setTokenGone() { m_tokenGone = true; }

    // A successful login of this session left the slot's reader online; its logout (or
    // the session's close) owes the balancing offline.
    bool keepsReaderOnline() const { return m_keepsReaderOnline; }
    void setKeepsReaderOnline(bool keeps) { m_keepsReaderOnline = keeps; }

    // The object search of the session and the Infobox entry it chose.
    SessionFind& find() { return m_find; }
    // The signing and verification state (cryptoki/session_signing.h).
    SessionSigning& signing() { return m_signing; }

  private:
    uint32_t m_slotId;
    uint32_t m_handle = 0;
    int m_state = ReadOnlyPublic;
    bool m_readWrite = false;
    CK_SESSION_INFO m_info{};
    PKCS11PrivateKey* m_keyInUse = nullptr;
    uint32_t m_keyInUseHandle = 0;
    bool m_countedReadWrite = false;
    uint64_t m_tokenInstance = 0;
    bool m_tokenGone = false;
    bool m_keepsReaderOnline = false;
    SessionFind m_find;
    SessionSigning m_signing;
};
