/*
 * Implements VString on malloc, realloc and free. assign always builds a fresh buffer, and append
 * grows in steps of m_step. Both copy their source first when it could lie in the string's own
 * buffer. A null text clears the string in assign and changes nothing in append.
 */
#include "vstring.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
size_t boundedLength(const char* text, size_t most) { return most == 0 ? strlen(text) : strnlen(text, most); }
}  // namespace

VString::~VString() { std::free(m_buffer); }

bool VString::assign(const char* text, size_t most) {
    if (text == nullptr) {
        clear();
        return true;
    }
    const size_t count = boundedLength(text, most);
    // A fresh buffer first: `text` may lie inside our own buffer.
    char* fresh = static_cast<char*>(std::malloc(count + 1));
    if (fresh == nullptr) return false;
    std::memcpy(fresh, text, count);
    fresh[count] = '\0';
    std::free(m_buffer);
    m_buffer = fresh;
    m_length = count;
    m_capacity = count + 1;
    return true;
}

bool VString::append(const char* text, size_t most) {
    if (text == nullptr) return true;
    const size_t added = boundedLength(text, most);
    if (added == 0) return true;
    // Copy first when the text lies inside our own buffer, which may move.
    std::string own;
    if (m_buffer != nullptr && text >= m_buffer && text < m_buffer + m_capacity) {
        own.assign(text, added);
        text = own.c_str();
    }
    if (m_length + added + 1 > m_capacity) {
        // Grows to the next multiple of m_step strictly above the need: with length 10, appending
        // 5 needs 16, giving (16 / 64 + 1) * 64 = 64 bytes; a need of exactly 64 gives 128.
        const size_t grown = ((m_length + added + 1) / m_step + 1) * m_step;
        char* bigger = static_cast<char*>(std::realloc(m_buffer, grown));
        if (bigger == nullptr) return false;
        // A first allocation has no terminator yet, so one is set to make the buffer a valid empty
        // text.
        if (m_buffer == nullptr) bigger[0] = '\0';
        m_buffer = bigger;
        m_capacity = grown;
    }
    std::memcpy(m_buffer + m_length, text, added);
    m_length += added;
    m_buffer[m_length] = '\0';
    return true;
}

void VString::trimLeft() {
    size_t skip = 0;
    while (skip < m_length && std::isspace(static_cast<unsigned char>(m_buffer[skip]))) ++skip;
    if (skip == 0) return;
    // Moves the kept bytes together with the terminator (hence + 1) to the front; the capacity
    // stays the same.
    std::memmove(m_buffer, m_buffer + skip, m_length - skip + 1);
    m_length -= skip;
}

void VString::trimRight() {
    while (m_length > 0 && std::isspace(static_cast<unsigned char>(m_buffer[m_length - 1]))) --m_length;
    // An empty string without a buffer has nothing to terminate.
    if (m_buffer != nullptr) m_buffer[m_length] = '\0';
}

void VString::clear() {
    std::free(m_buffer);
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}
