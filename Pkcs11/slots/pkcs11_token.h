// Base of the tokens a slot holds. It counts the sessions opened on it.
#pragma once

#include <cstdint>

#include "support/logable.h"

class PKCS11Token : public CLogable {
public:
    ~PKCS11Token() override = default;

    void addSession(bool readWrite) {
        ++m_sessionCount;
        if (readWrite) ++m_rwSessionCount;
    }
    void removeSession(bool readWrite) {
        if (m_sessionCount > 0) --m_sessionCount;
        if (readWrite && m_rwSessionCount > 0) --m_rwSessionCount;
    }
    uint32_t sessionCount() const { return m_sessionCount; }
    uint32_t rwSessionCount() const { return m_rwSessionCount; }

private:
    uint32_t m_sessionCount = 0;
    uint32_t m_rwSessionCount = 0;
};
