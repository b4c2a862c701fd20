// CSCard: the open-file table, reading and writing elementary files.
#include <algorithm>
#include <cstdint>

#include "card/capdu.h"
#include "card/fci_parser.h"
#include "card/scard.h"
#include "support/trace.h"

namespace {
// Bytes per READ BINARY or UPDATE BINARY command. Transfers longer than this are split into
// several commands.
constexpr int32_t CHUNK = 128;
// READ and UPDATE BINARY carry the offset in 15 bits: with bit 8 of P1 set, P1 names a
// short file identifier instead.
constexpr int32_t MAX_OFFSET = 0x7FFF;
constexpr int SW_END_OF_FILE = 0x6282;

// Handles, byte counts and card results all share one int32 return. readFile treats a negative
// value as an error.
int32_t asError(CardResult r) { return static_cast<int32_t>(r); }

// These four known types only skip the invalid-type trace. They still fail with CARD_E_FILE_TYPE.
bool isKnownUnsupported(int32_t type) {
    return type == FILE_FIXED || type == FILE_CYCLIC || type == FILE_OBJECT || type == FILE_COMPUTE;
}
}  // namespace

CFileInfo* CSCard::findFile(int32_t handle) {
    const auto it = m_files.find(handle);
    return it == m_files.end() ? nullptr : it->second.get();
}

// An FID that is already open returns its existing handle without touching the card. Both callers
// then share one CFileInfo and its position and flags, and closing either handle removes it for
// both.
int32_t CSCard::open(const CFID& fid) {
    logTrace(this, "CSCard::open", "started.\n", 3, TRACE_ENTER);
    for (const auto& [handle, file] : m_files) {
        if (file->getFID().bytes() == fid.bytes()) return asError(traced("CSCard::open", static_cast<CardResult>(handle)));
    }
    // The first SELECT uses P2 00 to request FCI, with P1 taken from m_efSelectP1. The FCP variant
    // with P2 04 is tried only when the FCI does not parse.
    CApdu fci(0x00, 0xA4, m_efSelectP1, 0x00, 0x00);
    fci.withData(fid.bytes());
    CardResult r = selectCommand(fci);
    if (r != CARD_OK) return asError(traced("CSCard::open", r));
    std::vector<uint8_t> selectedEF = fid.bytes();

    std::optional<ParsedFileInfo> parsed = parseFCI(fci.response, this);
    if (!parsed) {
        logTrace(this, "CSCard::open", "Invalid FCI.\n", 4, 0);
        CApdu fcp(0x00, 0xA4, m_efSelectP1, 0x04, 0x00);
        fcp.withData(fid.bytes());
        if (selectCommand(fcp) == CARD_OK) {
            parsed = parseFCP(fcp.response, this);
        } else {
            selectedEF.clear();
        }
        if (!parsed) {
            logTrace(this, "CSCard::open", "Invalid FCP and FCI.\n", 4, 0);
            return asError(traced("CSCard::open", CARD_E_FILE_TYPE));
        }
    }
    if (objectTraceWanted(4)) {
        logTracef(this, "CSCard::open", 4, 0, "FileInfo:\nFID: 0x%s.\nTyp: %s.\nSize: 0x%x.\n", fid.toHex().c_str(),
                  parsed->type == FILE_TRANSPARENT ? "transparent" : "unbekannt", static_cast<unsigned>(parsed->size));
    }
    // Handles are never reused; a card object that ran out of them opens nothing more.
    if (m_nextHandle == INT32_MAX) return asError(traced("CSCard::open", CARD_E_BAD_ARGUMENT));
    // The handle comes from an increasing counter, so a closed handle number is never handed out
    // again.
    const int32_t handle = m_nextHandle++;
    m_files[handle] = std::make_unique<CFileInfo>(fid, parsed->type, parsed->size);
    // The selected FID is recorded only inside a transaction. That is the only case where read may
    // skip its SELECT.
    if (m_inTransaction) m_selectedEF = selectedEF;
    return asError(traced("CSCard::open", static_cast<CardResult>(handle)));
}

CardResult CSCard::close(int32_t handle) {
    logTrace(this, "CSCard::close", "started.\n", 3, TRACE_ENTER);
    // Removing an unknown or already closed handle gives CARD_E_BAD_ARGUMENT instead of succeeding
    // silently.
    return traced("CSCard::close", m_files.erase(handle) == 1 ? CARD_OK : CARD_E_BAD_ARGUMENT);
}

CardResult CSCard::seek(int32_t handle, int32_t position) {
    logTrace(this, "CSCard::seek", "started.\n", 3, TRACE_ENTER);
    CFileInfo* file = findFile(handle);
    if (file == nullptr) return traced("CSCard::seek", CARD_E_BAD_ARGUMENT);
    const int32_t type = file->getTyp();
    if (type == FILE_TRANSPARENT || type == FILE_RECORD) {
        // The position is a byte offset for transparent files and a record number for record
        // files. It is not range-checked here; readTransparent and readRecord reject values out of
        // range. Clearing the flags also clears the end-of-file mark, so reading can resume.
        file->setPosition(position);
        file->setFlags(0);
        return traced("CSCard::seek", CARD_OK);
    }
    if (!isKnownUnsupported(type)) logTrace(this, "CSCard::seek", "Ungültiger Datei-Typ.\n", 3, 0);
    return traced("CSCard::seek", CARD_E_FILE_TYPE);
}

int32_t CSCard::read(int32_t handle, CBuffer& out, int32_t length) {
    logTrace(this, "CSCard::read", "started.\n", 3, TRACE_ENTER);
    CFileInfo* file = findFile(handle);
    if (file == nullptr) return asError(traced("CSCard::read", CARD_E_BAD_ARGUMENT));
    // Once end of file was seen, every read fails until a seek clears the flag.
    if (file->getFlags() & FILE_FLAG_EOF) return asError(traced("CSCard::read", CARD_E_END_OF_FILE));
    out.clear();
    // Inside a transaction the file this object has just opened or read is still the
    // card's current EF: its SELECT would change nothing. A reset forgets it.
    noteConnectionResets();
    if (!m_inTransaction || m_selectedEF != file->getFID().bytes()) {
        const CardResult selected = selectFile(file->getFID(), 0x0C);
        if (selected != CARD_OK) return asError(traced("CSCard::read", selected));
    }

    const int32_t type = file->getTyp();
    int32_t result;
    if (type == FILE_TRANSPARENT) {
        const int32_t size = file->getFileSize();
        const int32_t position = file->getPosition();
        // A length of 0 means up to the end of the file. For example, size 300 at position 100
        // with length 0 becomes 300, then is clipped to 200. A size of 0 disables clipping, so a
        // zero-length request then reads nothing.
        if (length == 0) length = size;
        if (size > 0 && size - position < length) length = std::max(0, size - position);
        result = readTransparent(*file, out, length);
        // READ BINARY without a short identifier leaves the current EF where it was.
        if (result >= 0 && m_inTransaction) m_selectedEF = file->getFID().bytes();
    } else if (type == FILE_RECORD) {
        // For record files the position is the record number, and length is used as P2 as
        // described inside readRecord.
        result = readRecord(*file, out, length);
    } else {
        if (!isKnownUnsupported(type)) logTrace(this, "CSCard::read", "Ungültiger Datei-Typ.\n", 3, 0);
        result = asError(CARD_E_FILE_TYPE);
    }
    logTracef(this, "CSCard::read", 3, TRACE_LEAVE, "returned: 0x%x.\n", static_cast<unsigned>(result));
    return result;
}

int32_t CSCard::readTransparent(CFileInfo& file, CBuffer& out, int32_t length) {
    // Splits the request into commands of at most 128 bytes. For example, 300 bytes from offset 0
    // become three commands at offsets 0000, 0080 and 0100 with Le 128, 128 and 44. On a failure,
    // bytes already read stay in out and the advanced position is stored, yet an error is
    // returned.
    int32_t position = file.getPosition();
    if (length < 0 || position < 0 || position > MAX_OFFSET) return asError(CARD_E_BAD_ARGUMENT);
    uint32_t flags = file.getFlags();
    int32_t count = 0;
    CardResult failure = CARD_OK;
    while (count < length) {
        // The check is repeated inside the loop because a long read can carry the offset past 7FFF
        // partway through.
        if (position > MAX_OFFSET) {
            failure = CARD_E_BAD_ARGUMENT;
            break;
        }
        const int32_t wanted = std::min(length - count, CHUNK);
        CApdu apdu(0x00, 0xB0, (position >> 8) & 0xFF, position & 0xFF, wanted);
        failure = exchange(apdu);
        if (failure != CARD_OK) break;
        if (apdu.SW != 0x9000 && apdu.SW != SW_END_OF_FILE) {
            failure = cardSwError(apdu.SW);
            break;
        }
        // Never take more than asked for: a card that answers with extra bytes must not
        // move the position past what was requested.
        const int32_t got = std::min(static_cast<int32_t>(apdu.response.size()), wanted);
        out.append(apdu.response.data(), static_cast<size_t>(got));
        position += got;
        count += got;
        // 6282, or 9000 without data: the card has nothing more to give.
        if (apdu.SW == SW_END_OF_FILE || got == 0) {
            flags |= FILE_FLAG_EOF;
            break;
        }
    }
    // Position and flags are written back on every path that leaves the loop, including errors.
    file.setPosition(position);
    file.setFlags(flags);
    return failure != CARD_OK ? asError(failure) : count;
}

int32_t CSCard::readRecord(CFileInfo& file, CBuffer& out, int32_t length) {
    // One READ RECORD with Le 00 requests the whole record. Record numbers above 255 are rejected
    // because they do not fit P1.
    const int32_t record = file.getPosition();
    if (record < 0 || record > 255) return asError(CARD_E_BAD_ARGUMENT);
    // The length argument is the P2 of READ RECORD (the card classes pass the mode).
    CApdu apdu(0x00, 0xB2, record, length & 0xFF, 0x00);
    const CardResult r = exchange(apdu);
    if (r != CARD_OK) return asError(r);
    if (apdu.SW != 0x9000 && apdu.SW != SW_END_OF_FILE) return asError(cardSwError(apdu.SW));
    out.append(apdu.response.data(), apdu.response.size());
    // With 6282 the data is still returned, but the end-of-file flag blocks later reads.
    if (apdu.SW == SW_END_OF_FILE) file.setFlags(file.getFlags() | FILE_FLAG_EOF);
    return static_cast<int32_t>(apdu.response.size());
}

int32_t CSCard::write(int32_t handle, const CBuffer& data) {
    logTrace(this, "CSCard::write", "started.\n", 3, TRACE_ENTER);
    CFileInfo* file = findFile(handle);
    if (file == nullptr) return asError(traced("CSCard::write", CARD_E_BAD_ARGUMENT));
    if (file->getFlags() & FILE_FLAG_EOF) return asError(traced("CSCard::write", CARD_E_END_OF_FILE));
    // Unlike read, writing always sends a SELECT, even inside a transaction, and it does not
    // update m_selectedEF.
    const CardResult selected = selectFile(file->getFID(), 0x0C);
    if (selected != CARD_OK) {
        logTrace(this, "CSCard::write",
                 (selected & 0xFFFF0000u) == CARD_IO_BASE ? "result error.\n"
                                                          : "resultapdu.getResponse().getStatus() error.\n",
                 0, 0);
        return asError(traced("CSCard::write", selected));
    }
    int32_t result;
    switch (file->getTyp()) {
        case FILE_TRANSPARENT: result = writeTransparent(*file, data); break;
        case FILE_FIXED: logTrace(this, "CSCard::write", "Ungültiger Datei-Typ (fixed).\n", 0, 0); result = asError(CARD_E_FILE_TYPE); break;
        case FILE_CYCLIC: logTrace(this, "CSCard::write", "Ungültiger Datei-Typ (cyclic).\n", 0, 0); result = asError(CARD_E_FILE_TYPE); break;
        case FILE_OBJECT: logTrace(this, "CSCard::write", "Ungültiger Datei-Typ (object).\n", 0, 0); result = asError(CARD_E_FILE_TYPE); break;
        case FILE_COMPUTE: logTrace(this, "CSCard::write", "Ungültiger Datei-Typ (compute).\n", 0, 0); result = asError(CARD_E_FILE_TYPE); break;
        default: logTrace(this, "CSCard::write", "Ungültiger Datei-Typ.\n", 0, 0); result = asError(CARD_E_FILE_TYPE); break;
    }
    logTracef(this, "CSCard::write", 3, TRACE_LEAVE, "returned: 0x%x.\n", static_cast<unsigned>(result));
    return result;
}

// Writes in chunks of at most 128 bytes at increasing offsets. Each accepted chunk is counted in
// full, because the card reports no written count. A 6282 answer counts its chunk, sets end of
// file and stops.
int32_t CSCard::writeTransparent(CFileInfo& file, const CBuffer& data) {
    logTrace(this, "CSCard::writeTransparent", "writeTransparent start\n", 4, 0);
    int32_t position = file.getPosition();
    const size_t length = data.size();
    // Lengths above INT32_MAX are refused so that the final count fits the int32 return value.
    if (position < 0 || position > MAX_OFFSET || length > static_cast<size_t>(INT32_MAX)) {
        logTrace(this, "CSCard::writeTransparent", "invalid parameter\n", 0, 0);
        return asError(CARD_E_BAD_ARGUMENT);
    }
    uint32_t flags = file.getFlags();
    size_t count = 0;
    CardResult failure = CARD_OK;
    while (count < length) {
        if (position > MAX_OFFSET) {
            logTrace(this, "CSCard::writeTransparent", "invalid parameter\n", 0, 0);
            failure = CARD_E_BAD_ARGUMENT;
            break;
        }
        const size_t chunk = std::min(length - count, static_cast<size_t>(CHUNK));
        CApdu apdu(0x00, 0xD6, (position >> 8) & 0xFF, position & 0xFF);
        apdu.withData(data.data() + count, chunk);
        failure = exchange(apdu);
        if (failure != CARD_OK) {
            logTrace(this, "CSCard::writeTransparent", "update error\n", 0, 0);
            break;
        }
        if (apdu.SW != 0x9000 && apdu.SW != SW_END_OF_FILE) {
            logTrace(this, "CSCard::writeTransparent", "status error\n", 0, 0);
            failure = cardSwError(apdu.SW);
            break;
        }
        position += static_cast<int32_t>(chunk);
        count += chunk;
        if (apdu.SW == SW_END_OF_FILE) {
            logTrace(this, "CSCard::writeTransparent", "status EOF\n", 0, 0);
            flags |= FILE_FLAG_EOF;
            break;
        }
    }
    file.setPosition(position);
    file.setFlags(flags);
    logTrace(this, "CSCard::writeTransparent", "writeTransparent end\n", 4, 0);
    return failure != CARD_OK ? asError(failure) : static_cast<int32_t>(count);
}

// Changes to the application, opens the EF, reads all of it with length 0, and closes the handle
// whatever the read returned. The result is the byte count or the error from the first step that
// failed.
int32_t CSCard::readFile(const CAID& aid, const CFID& fid, CBuffer& out) {
    logTrace(this, "CSCard::readFile", "started.\n", 3, TRACE_ENTER);
    CardResult r = changeDirectory(aid);
    if (r != CARD_OK) return asError(traced("CSCard::readFile", r));
    const int32_t handle = open(fid);
    if (handle < 0) return asError(traced("CSCard::readFile", static_cast<CardResult>(handle)));
    const int32_t result = read(handle, out, 0);
    close(handle);
    logTracef(this, "CSCard::readFile", 3, TRACE_LEAVE, "returned: 0x%x.\n", static_cast<unsigned>(result));
    return result;
}
