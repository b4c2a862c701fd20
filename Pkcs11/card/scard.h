// CSCard: the card-independent part of every card object. Selects applications and files,
// reads and writes elementary files through a table of open-file handles, runs the
// security-environment and PSO commands, and remembers which application and PIN the
// card is logged in to, so that a later SELECT does not silently destroy that login.
// It also keeps track of the DF the card is actually in (every DF or application SELECT
// it sends records it; a reset of the connection forgets it together with the login), so
// that a SELECT is skipped only when the card is already there.
// Every command goes through the card's CICC connection; every operation returns a
// CardResult and lets no exception out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card/card_ids.h"
#include "card/card_result.h"
#include "card/file_info.h"
#include "card/pin_descriptor.h"
#include "support/buffer.h"
#include "support/logable.h"

struct CApdu;
class CICC;
class CCardReaderLink;

class CSCard : public CLogable {
public:
    // Where the card is as far as this object knows: the DF or the application its last
    // SELECT of one reached, or unknown.
    struct Location {
        enum class Kind { Unknown, DF, Application };
        Kind kind = Kind::Unknown;
        std::vector<uint8_t> id;
        bool operator==(const Location& other) const { return kind == other.kind && id == other.id; }
    };

    // `connection` and `reader` are not owned; `reader` may be null (no PIN entry, no reset).
    CSCard(CICC* connection, CCardReaderLink* reader, int32_t type, int32_t subType = 0, int32_t subSubType = 0);
    ~CSCard() override;
    CSCard(const CSCard&) = delete;
    CSCard& operator=(const CSCard&) = delete;
    size_t getSize() const override { return sizeof(*this); }

    // Files. Handles start at 0 and are never reused; errors are negative (CardResult values).
    CardResult changeDF(const CDFID& dfid);
    CardResult changeDirectory(const CAID& aid);
    CardResult changeEF(const CFID& fid);
    int32_t open(const CFID& fid);
    CardResult close(int32_t handle);
    // Bytes read, or an error. Transparent: `length` 0 reads to the end of the file.
    // Record file: reads record number = position, `length` is passed as P2.
    virtual int32_t read(int32_t handle, CBuffer& out, int32_t length);
    CardResult seek(int32_t handle, int32_t position);
    // Bytes written, or an error.
    int32_t write(int32_t handle, const CBuffer& data);
    // changeDirectory, open, read the whole file, close: the result of read.
    int32_t readFile(const CAID& aid, const CFID& fid, CBuffer& out);

    // Security operations, filled in by the card classes.
    virtual CardResult signInit(uint32_t keyReference, uint32_t algorithmReference) = 0;
    // `packedPuk`: the PUK digits packed two to a byte (8 bytes from the PUK dialog);
    // `padByte`: filler of the card classes that pad PUK and PIN; `newPin` may be empty.
    virtual CardResult unblockPIN(const PinDescriptor& pin, const CBuffer& packedPuk, uint8_t padByte,
                                  const std::string& newPin) = 0;
    virtual CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t padByte) = 0;
    virtual CardResult performVerification(const PinDescriptor& pin, const std::string& value) = 0;
    virtual CardResult changeReferenceData(const PinDescriptor& pin, const std::string& oldPin,
                                           const std::string& newPin, uint8_t padByte, bool usePuk) = 0;

    virtual CardResult decryptInit(const PinDescriptor& pin, uint32_t keyReference, uint32_t algorithmReference);
    virtual CardResult decrypt(const CBuffer& cryptogram, CBuffer& out);
    virtual CardResult encryptInit(uint32_t keyReference, uint32_t algorithmReference);
    virtual CardResult encrypt(const CBuffer& data, CBuffer& out);
    virtual CardResult restoreMSE() { return CARD_OK; }
    // "ATR", "Reset" (reset the card, select the MF, then as "ATR"); `out` may be null to
    // ask for the length.
    virtual CardResult getAttribute(const char* name, uint8_t* out, uint32_t* length);
    virtual CardResult PutHash(const CBuffer& hash);
    // Appends tag, 01, key reference, 80, 01, algorithm reference.
    virtual CardResult buildCRT(uint32_t keyReference, uint32_t algorithmReference, CBuffer& out, uint8_t tag);

    CardResult getChallenge(CBuffer& out);
    CardResult putMSE(const CBuffer& data, uint8_t p1, uint8_t p2);
    // Four header bytes, then Lc and `data`; no Le.
    CardResult directIO(const uint8_t header[4], const CBuffer& data, CBuffer& out);

    // Login bookkeeping. A reset of the connection since the last look ends the login
    // (the card has lost it).
    uint32_t isLoggedin();
    void setLoginState(uint32_t state, const CAID& aid, const CFID& df);
    // Forgets the login state and where the card is: the card was reset, or the token
    // starts a login or logs out.
    void clearLoginState();
    // True when the card is logged in with `state` to that application and DF, and is
    // known to be in that application (or in that DF, when the login names no
    // application): then nothing needs to be selected.
    bool isLoggedInTo(uint32_t state, const CAID& aid, const CFID& df);
    // The application of the login state (empty when none was recorded).
    const CAID& loggedInAID() const { return m_loginAID; }

    // The connection's transaction around a series of commands (never skipping the lock).
    // 0, or why none could be begun (the card held by another application beyond the
    // wait, the card gone): then the series must not run. EndTransaction is always
    // called, also after a failed begin.
    CardResult BeginTransaction();
    void EndTransaction();
    bool inTransaction() const { return m_inTransaction; }

    int32_t getType() const;
    int32_t getSubType() const;
    int32_t getSubSubType() const;
    const CBuffer& getATR() const { return m_atr; }
    void setATR(const CBuffer& atr) { m_atr = atr; }
    CICC* getConnection() const { return m_connection; }
    CCardReaderLink* getReader() const { return m_reader; }
    // The card number text; the card classes fill it on first request (empty before).
    virtual std::string getCardNumber() { return m_cardNumber; }
    const std::string& getModelLabel() const { return m_modelLabel; }
    void setModelLabel(const std::string& label) { m_modelLabel = label; }
    bool hashInCDS() const { return m_hashInCDS; }
    void setHashInCDS(bool on) { m_hashInCDS = on; }
    size_t openFileCount() const { return m_files.size(); }

protected:
    // Sends `apdu`. 0 when an answer arrived (SW in the record), else the transport error
    // 0x8003xxxx, or 0x80000001 for a command that cannot be encoded. A SELECT sent this
    // way makes the card's place unknown (the selection functions below record it).
    CardResult exchange(CApdu& apdu);
    // As exchange, and any status word other than 9000 gives 0x8001SSSS.
    CardResult command(CApdu& apdu);
    CFileInfo* findFile(int32_t handle);
    // SELECT of a DF by identifier (00 A4 00 0C 02 DFID) or of an application by name
    // (00 A4 04 0C Lc AID, with Le `le` unless -1), without the login bookkeeping. The
    // card is recorded there on 9000; after any other outcome its place is unknown.
    CardResult selectDFID(const CDFID& dfid);
    CardResult selectAID(const CAID& aid, int32_t le = -1);
    // SELECT of an EF in the current DF (EF select P1, FID, `p2`); the card stays in its DF.
    CardResult selectFile(const CFID& fid, uint8_t p2);
    // Where the card is, as far as it can be known now (unknown outside the transaction
    // in which it was selected, see m_locationTransaction).
    const Location& location() const;
    // Selects `where` again after a detour; nothing when it is unknown or the card is
    // there already.
    void returnTo(const Location& where);
    // A command of unknown effect was sent: the card's place is no longer known.
    void forgetLocation() {
        m_location = Location{};
        m_selectedEF.clear();
    }
    // Compares the connection's reset count with the one last seen; after a reset the
    // card has lost its login and is back in its MF, so both are forgotten. A place
    // selected in an earlier transaction is forgotten too (see m_locationTransaction).
    void noteConnectionResets();
    // The card classes refine the subtypes by probing the card after construction.
    void setSubType(int32_t subType) { m_subType = subType; }
    void setSubSubType(int32_t subSubType) { m_subSubType = subSubType; }

    std::string m_cardNumber;  // filled by the card classes on first request

private:
    // exchange without the SELECT rule, and command on top of it, for the selection
    // functions that record where the card goes.
    CardResult transmit(CApdu& apdu);
    CardResult selectCommand(CApdu& apdu);
    static CardResult statusOf(const CApdu& apdu, CardResult exchanged);
    int32_t readTransparent(CFileInfo& file, CBuffer& out, int32_t length);
    int32_t readRecord(CFileInfo& file, CBuffer& out, int32_t length);
    int32_t writeTransparent(CFileInfo& file, const CBuffer& data);
    CardResult traced(const char* method, CardResult result, int level = 3);
    // Records the outcome of a SELECT of `where`.
    CardResult selected(const Location& where, CardResult result);
    // Whether m_location still holds: selected within the open transaction, or on a
    // connection where no other application can come in between.
    bool locationTrusted() const;

    CBuffer m_atr;
    CICC* m_connection;
    CCardReaderLink* m_reader;
    std::string m_modelLabel;
    uint32_t m_loginState = 0;
    CAID m_loginAID;
    CFID m_loginDF;
    int32_t m_type;
    int32_t m_subType;
    int32_t m_subSubType;
    bool m_hashInCDS = false;
    std::map<int32_t, std::unique_ptr<CFileInfo>> m_files;
    int32_t m_nextHandle = 0;
    uint8_t m_efSelectP1;
    uint8_t m_dfSelectP1 = 0x00;
    bool m_inTransaction = false;
    Location m_location;
    // The call (currentCallNumber) in which m_location was last selected; 0 outside calls.
    uint64_t m_locationCall = 0;
    // The connection's transaction (transactionSerial) in which m_location was selected;
    // 0 outside transactions. Where transactions guard the card, the place is trusted
    // only within that transaction.
    uint64_t m_locationTransaction = 0;
    // The EF that this object's last command left selected (its SELECT, or READ BINARY on
    // it), known only inside a transaction of this object: no other process can select
    // elsewhere then. Empty when unknown; every other command empties it.
    std::vector<uint8_t> m_selectedEF;
    uint32_t m_resetsSeen = 0;
};
