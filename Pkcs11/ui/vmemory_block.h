// VMemoryBlock: an owned, zero-filled byte buffer. The dialogs keep typed PINs and
// packed PUKs in it, so the bytes are overwritten before the buffer is freed.
#pragma once

#include <cstddef>
#include <cstdint>

class VMemoryBlock {
  public:
    VMemoryBlock() = default;
    ~VMemoryBlock() { allocate(0); }
    VMemoryBlock(const VMemoryBlock&) = delete;
    VMemoryBlock& operator=(const VMemoryBlock&) = delete;

    // Frees the old buffer (wiped) and gives `size` zero bytes; 0 only frees. False when
    // the allocation fails (the block is then empty).
    bool allocate(size_t size);
    // Copies `size` bytes and a terminating zero byte (size() counts only the bytes).
    bool assign(const void* data, size_t size);
    // Room for a text of `length` characters and its terminator, all zero; size() is
    // `length`.
    bool allocateText(size_t length);

    uint8_t* data() { return m_buffer; }
    const uint8_t* data() const { return m_buffer; }
    // The bytes as text; "" when empty.
    const char* text() const { return m_buffer != nullptr ? reinterpret_cast<const char*>(m_buffer) : ""; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

  private:
    uint8_t* m_buffer = nullptr;
    size_t m_size = 0;
    size_t m_allocated = 0;
};
