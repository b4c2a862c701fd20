// CPKCS11Reader_CTAPI: a reader on a CT-API terminal. Its terminal operations come with
// the CT-API readers; until then it connects to nothing and answers "unsupported".
#pragma once

#include "reader/pkcs11_reader.h"

class Ctapi;

class CPKCS11Reader_CTAPI : public CPKCS11Reader {
public:
    CPKCS11Reader_CTAPI(Ctapi* ctapi, const std::string& name, uint16_t ctn, uint16_t port, const std::string& vendor,
                        const std::string& library, bool useGui, bool closeOnExit, bool cachePin, bool isSecure,
                        void* parentWindow, int32_t userMessage);
    ~CPKCS11Reader_CTAPI() override;
    size_t getSize() const override { return sizeof(*this); }

    int goOnline() override { return 1; }
    int goOffline() override;
    CardResult resetCard(const char* cardNumber) override;
    bool isVerifySecure() override { return false; }
    bool isModifySecure() override { return false; }
    CardResult performVerificationSecure(const PinDescriptor& pin) override;
    CardResult modifyVerificationSecure(const PinDescriptor& pin, bool usePuk) override;
    Ctapi* ctapi() const { return m_ctapi; }

private:
    Ctapi* m_ctapi;  // owned by the reader factory
};
