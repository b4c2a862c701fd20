// The exception family of the support classes: plain value classes, thrown by value
// and caught by reference. Each carries a display name, a reason (human-readable,
// usually ending in "\n") and a location ("Class::method").
#pragma once

#include <string>

namespace Vex {

class CException {
public:
    CException() = default;
    // Both texts are stored only when both are given; otherwise both stay empty.
    CException(const char* location, const char* reason) {
        if (location != nullptr && reason != nullptr) {
            m_location = location;
            m_reason = reason;
        }
    }
    CException(const char* location, const std::string& reason) : CException(location, reason.c_str()) {}

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    const std::string& location() const { return m_location; }

protected:
    std::string m_name = "generic Exception";
    std::string m_reason;
    std::string m_location;
};

class CAssertException : public CException {
public:
    CAssertException() { m_name = "Assert Exception"; }
    CAssertException(const char* location, const char* reason) : CException(location, reason) {
        m_name = "Assert Exception";
    }
    CAssertException(const char* location, const std::string& reason) : CException(location, reason) {
        m_name = "Assert Exception";
    }
};

class CBadArgumentException : public CException {
public:
    CBadArgumentException() { m_name = "Bad Argument Exception"; }
    CBadArgumentException(const char* location, const char* reason) : CException(location, reason) {
        m_name = "Bad Argument Exception";
    }
    CBadArgumentException(const char* location, const std::string& reason) : CException(location, reason) {
        m_name = "Bad Argument Exception";
    }
};

class CNoSuchObjectException : public CException {
public:
    CNoSuchObjectException() { m_name = "No Such Object Exception"; }
    CNoSuchObjectException(const char* location, const char* reason) : CException(location, reason) {
        m_name = "No Such Object Exception";
    }
    CNoSuchObjectException(const char* location, const std::string& reason) : CException(location, reason) {
        m_name = "No Such Object Exception";
    }
};

}  // namespace Vex
