/*
 * Both constructors, the copy included, ensure the object-trace writer exists.
 */
#include "logable.h"

#include "trace.h"

CLogable::CLogable() { ensureObjectTraceWriter(); }

CLogable::CLogable(const CLogable&) { ensureObjectTraceWriter(); }
