/*
 * Allocates, fills and frees the wiped byte buffer; each release, including the one in the
 * destructor, first overwrites the bytes with OPENSSL_cleanse.
 */
#include "ui/vmemory_block.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

bool VMemoryBlock::allocate(size_t size) {
    if (m_buffer != nullptr) {
        // Wipes m_allocated rather than m_size because allocateText keeps the terminator outside
        // size: allocateText(8) allocates 9 bytes and reports size 8.
        OPENSSL_cleanse(m_buffer, m_allocated);
        delete[] m_buffer;
    }
    m_buffer = nullptr;
    m_size = m_allocated = 0;
    if (size == 0)
        return true;
    m_buffer = new (std::nothrow) uint8_t[size]();
    if (m_buffer == nullptr)
        return false;
    m_size = m_allocated = size;
    return true;
}

bool VMemoryBlock::assign(const void* data, size_t size) {
    if (!allocateText(size))
        return false;
    if (size > 0)
        std::memcpy(m_buffer, data, size);
    return true;
}

bool VMemoryBlock::allocateText(size_t length) {
    if (!allocate(length + 1))
        return false;
    m_size = length;
    return true;
}
