// VString: the window toolkit's growable, zero-terminated byte string. The
// configuration reads registry texts into it.
#pragma once

#include <cstddef>
#include <cstdint>

class VString {
public:
    VString() = default;
    explicit VString(const char* text) { assign(text); }
    VString(const VString& other) { assign(other.text(), other.length()); }
    VString& operator=(const VString& other) {
        if (this != &other) assign(other.text(), other.length());
        return *this;
    }
    ~VString();

    // Copies at most `most` bytes of `text` (all of it when `most` is 0) into a fresh
    // buffer. False when the allocation fails; the string is then unchanged.
    bool assign(const char* text, size_t most = 0);
    // Appends at most `most` bytes of `text` (all when 0), growing the buffer in steps.
    bool append(const char* text, size_t most = 0);
    void trimLeft();
    void trimRight();
    void clear();

    // Never null: an empty string gives "".
    const char* text() const { return m_buffer != nullptr ? m_buffer : ""; }
    size_t length() const { return m_length; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_length == 0; }
    void setGrowthStep(size_t step) { m_step = step == 0 ? 64 : step; }

private:
    uint32_t m_referenceCount = 0;
    char* m_buffer = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
    size_t m_step = 64;
};
