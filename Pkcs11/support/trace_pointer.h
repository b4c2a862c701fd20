// Pointers in trace texts. A trace text shows a pointer as "0x" and its value in
// 16 upper-case hexadecimal digits, as the writer prints object addresses. printf's %p
// cannot be used for that: glibc prints "0x7ffd..." on its own and "(nil)" for null, so
// "0x%p" would read "0x0x7ffd..." and "0x(nil)". Write "0x" TRACE_PTR in the format and
// pass tracePointer(p):
//     logTracef(this, M, 4, 0, "found Slot: 0x" TRACE_PTR ".\n", tracePointer(slot));
#pragma once

#include <cinttypes>
#include <cstdint>

#define TRACE_PTR "%016" PRIXPTR

inline uintptr_t tracePointer(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
