// VRegistry: owns one open registry key handle and closes it when destroyed or
// given another handle.
#pragma once

#include "platform/registry.h"

class VRegistry {
public:
    VRegistry() = default;
    explicit VRegistry(platform::HREGKEY key) : m_key(key) {}
    virtual ~VRegistry() { reset(); }
    VRegistry(const VRegistry&) = delete;
    VRegistry& operator=(const VRegistry&) = delete;

    void reset(platform::HREGKEY key = nullptr) {
        if (m_key != nullptr && m_key != key) platform::regCloseKey(m_key);
        m_key = key;
    }
    platform::HREGKEY get() const { return m_key; }
    bool isOpen() const { return m_key != nullptr; }

private:
    platform::HREGKEY m_key = nullptr;
};
