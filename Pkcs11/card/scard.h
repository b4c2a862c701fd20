// CSCard: the card-independent part of every card object. Selects applications and files,
// reads and writes elementary files through a table of open-file handles, runs the
// security-environment and PSO commands, and remembers which application and PIN the
// card is logged in to, so that a later SELECT does not silently destroy that login.
// Every command goes through the card's CICC connection; every operation returns a
// CardResult and lets no exception out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

    // Login bookkeeping.
    uint32_t isLoggedin() const;
    void setLoginState(uint32_t state, const CAID& aid, const CFID& df);
    void clearLoginState();
    bool isLoggedInTo(uint32_t state, const CAID& aid, const CFID& df) const;
    // The application of the login state (empty when none was recorded).
    const CAID& loggedInAID() const { return m_loginAID; }

    // The connection's transaction around a series of commands (never skipping the lock).
    void BeginTransaction();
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
    // 0x8003xxxx, or 0x80000001 for a command that cannot be encoded.
    CardResult exchange(CApdu& apdu);
    // As exchange, and any status word other than 9000 gives 0x8001SSSS.
    CardResult command(CApdu& apdu);
    CFileInfo* findFile(int32_t handle);
    // The card classes refine the subtypes by probing the card after construction.
    void setSubType(int32_t subType) { m_subType = subType; }
    void setSubSubType(int32_t subSubType) { m_subSubType = subSubType; }

    std::string m_cardNumber;  // filled by the card classes on first request

private:
    CardResult selectFile(const CFID& fid, uint8_t p2);
    int32_t readTransparent(CFileInfo& file, CBuffer& out, int32_t length);
    int32_t readRecord(CFileInfo& file, CBuffer& out, int32_t length);
    int32_t writeTransparent(CFileInfo& file, const CBuffer& data);
    CardResult traced(const char* method, CardResult result, int level = 3);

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
};
