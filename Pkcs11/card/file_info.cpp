/*
 * Accessors and setters of CFileInfo. Each getter traces its start at level 4 and, except getFID,
 * the value it returns. The setters store the new position or flags as given, with no range check,
 * and return the previous value so a caller can put it back.
 */
#include "card/file_info.h"

#include "support/trace.h"

const CFID& CFileInfo::getFID() const {
    logTrace(this, "getFID", "started.\n", 4, 0);
    return m_fid;
}

int32_t CFileInfo::getTyp() const {
    logTrace(this, "getTyp", "started.\n", 4, 0);
    logTracef(this, "getTyp", 4, 0, "returned: %i.\n", m_type);
    return m_type;
}

// The trace entries of this method are named "getSize", the same name as the object-size method,
// so trace lines for the file size carry that name.
int32_t CFileInfo::getFileSize() const {
    logTrace(this, "getSize", "started.\n", 4, 0);
    logTracef(this, "getSize", 4, 0, "returned: %i.\n", m_size);
    return m_size;
}

int32_t CFileInfo::getPosition() const {
    logTrace(this, "getPosition", "started.\n", 4, 0);
    logTracef(this, "getPosition", 4, 0, "returned: %i.\n", m_position);
    return m_position;
}

uint32_t CFileInfo::getFlags() const {
    logTrace(this, "getFlags", "started.\n", 4, 0);
    logTracef(this, "getFlags", 4, 0, "returned: 0x%x.\n", m_flags);
    return m_flags;
}

// Any value is stored, including negative ones and positions past m_size; no other member is
// touched, so the EOF flag keeps its state.
int32_t CFileInfo::setPosition(int32_t position) {
    logTrace(this, "setPosition", "started.\n", 4, 0);
    logTracef(this, "setPosition", 4, 0, "Parameter: %i.\n", position);
    const int32_t previous = m_position;
    m_position = position;
    logTracef(this, "setPosition", 4, 0, "returned: %i.\n", previous);
    return previous;
}

uint32_t CFileInfo::setFlags(uint32_t flags) {
    logTrace(this, "setFlags", "started.\n", 4, 0);
    logTracef(this, "setFlags", 4, 0, "Parameter: 0x%x.\n", flags);
    const uint32_t previous = m_flags;
    m_flags = flags;
    logTracef(this, "setFlags", 4, 0, "returned: 0x%x.\n", previous);
    return previous;
}
