// A session ties an application's calls to one slot.
#pragma once

#include <cstdint>

#include "support/logable.h"

class PKCS11Session : public CLogable {
public:
    PKCS11Session(uint32_t slotId, bool readWrite) : m_slotId(slotId), m_readWrite(readWrite) {}
    ~PKCS11Session() override = default;
    size_t getSize() const override { return sizeof(*this); }

    uint32_t slotId() const { return m_slotId; }
    bool isReadWrite() const { return m_readWrite; }
    uint32_t handle() const { return m_handle; }
    void setHandle(uint32_t handle) { m_handle = handle; }

private:
    uint32_t m_slotId;
    bool m_readWrite;
    uint32_t m_handle = 0;
};
