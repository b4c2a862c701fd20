// Base class of every class that traces. Constructing the first one in the process
// obtains the object-trace writer.
#pragma once

#include <cstddef>

class CLogable {
public:
    CLogable();
    virtual ~CLogable() = default;
    // The object's size in bytes, printed by the lifecycle trace.
    virtual size_t getSize() const = 0;

protected:
    CLogable(const CLogable&);
    CLogable& operator=(const CLogable&) = default;
};
