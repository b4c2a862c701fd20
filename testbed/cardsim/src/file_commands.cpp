// The file tree and its commands: SELECT, READ/UPDATE BINARY, READ/UPDATE RECORD.
#include <stdexcept>

#include "apdu.h"
#include "handlers.h"
#include "tlv.h"

namespace cardsim {

// Searches direct children only and returns the first match, or null. buildFileTree keeps FIDs
// unique among siblings.
FileNode* FileNode::child(uint16_t id) const {
    for (const auto& c : children) {
        if (c->fid == id) return c.get();
    }
    return nullptr;
}

// The path starts below the MF and leaves out 3F00, so an empty path gives the MF. Passing through
// an EF gives null.
FileNode* CardSimulator::State::find(const std::vector<uint16_t>& path) const {
    FileNode* node = mf.get();
    for (uint16_t id : path) {
        if (node == nullptr || !node->isDf()) return nullptr;
        node = node->child(id);
    }
    return node;
}

// Definitions are taken in order, so a DF must come before its files. The MF is rebuilt from
// scratch, and current DF and EF are reset to it afterwards.
void buildFileTree(CardSimulator::State& state, const std::vector<CardFile>& files) {
    state.mf = std::make_unique<FileNode>();
    state.mf->fid = 0x3F00;
    for (const CardFile& def : files) {
        // Throws invalid_argument on an empty path, a missing parent DF, or a FID used twice in
        // one DF.
        if (def.path.empty()) throw std::invalid_argument("file without path");
        std::vector<uint16_t> parentPath(def.path.begin(), def.path.end() - 1);
        FileNode* parent = state.find(parentPath);
        if (parent == nullptr || !parent->isDf()) throw std::invalid_argument("file before its parent DF");
        if (parent->child(def.path.back()) != nullptr) throw std::invalid_argument("file identifier used twice");
        auto node = std::make_unique<FileNode>();
        node->fid = def.path.back();
        node->kind = def.kind;
        node->aid = def.aid;
        node->sfi = def.sfi;
        node->readPin = def.readPin;
        node->updatePin = def.updatePin;
        node->parent = parent;
        if (def.kind == FileKind::TransparentFile) {
            node->content = def.content;
            // Zero-filled up to the declared size, never truncated.
            if (def.size > node->content.size()) node->content.resize(def.size, 0x00);
        } else if (def.kind == FileKind::LinearFixedFile) {
            // The record length is the larger of the declared length and the longest record.
            // Declared 0 with records of 10 and 20 bytes gives 20, and every record is zero-padded
            // to it.
            size_t length = def.recordLength;
            for (const Bytes& r : def.records) length = std::max(length, r.size());
            node->recordLength = length;
            node->records = def.records;
            for (Bytes& r : node->records) r.resize(length, 0x00);
        }
        parent->children.push_back(std::move(node));
    }
    state.currentDf = state.mf.get();
    state.currentEf = nullptr;
}

namespace {

// Size in 80 is two bytes. The 82 descriptor is 01 for transparent, 38 for a DF, or 02 41 plus
// record length and count for linear fixed, so 4 records of 32 give 80 02 00 80 and 82 05 02 41 00
// 20 04.
Bytes fileControlParameters(const FileNode& f) {
    Bytes body;
    switch (f.kind) {
        case FileKind::TransparentFile:
            appendTlv(body, 0x80, {uint8_t(f.content.size() >> 8), uint8_t(f.content.size())});
            appendTlv(body, 0x82, {0x01});
            break;
        case FileKind::LinearFixedFile: {
            const size_t total = f.recordLength * f.records.size();
            appendTlv(body, 0x80, {uint8_t(total >> 8), uint8_t(total)});
            appendTlv(body, 0x82, {0x02, 0x41, uint8_t(f.recordLength >> 8), uint8_t(f.recordLength),
                                   uint8_t(f.records.size())});
            break;
        }
        case FileKind::DedicatedFile:
            appendTlv(body, 0x82, {0x38});
            break;
    }
    appendTlv(body, 0x83, {uint8_t(f.fid >> 8), uint8_t(f.fid)});
    if (f.isDf() && !f.aid.empty()) appendTlv(body, 0x84, f.aid);
    // SFI goes in the top five bits, so SFI 1 becomes 08.
    if (f.sfi != 0) appendTlv(body, 0x88, {uint8_t(f.sfi << 3)});
    appendTlv(body, 0x8A, {0x05});  // operational state, activated
    return body;
}

// Depth-first search from the node down. In prefix mode the given AID must be the start of the
// node's AID, so A0 00 matches A0 00 00 01.
FileNode* findByAid(FileNode* node, const Bytes& aid, bool prefix) {
    if (node->isDf() && !node->aid.empty()) {
        const bool match = prefix ? (aid.size() <= node->aid.size() && std::equal(aid.begin(), aid.end(), node->aid.begin()))
                                  : node->aid == aid;
        if (match) return node;
    }
    for (const auto& c : node->children) {
        if (FileNode* found = findByAid(c.get(), aid, prefix)) return found;
    }
    return nullptr;
}

// Reads the data as two-byte FIDs. A leading 3F00 is skipped only when the walk starts at the MF.
// Empty or odd-length data gives null, as does an EF before the last step.
FileNode* followPath(FileNode* start, const Bytes& data) {
    if (data.empty() || data.size() % 2 != 0) return nullptr;
    FileNode* node = start;
    for (size_t i = 0; i < data.size(); i += 2) {
        const uint16_t id = uint16_t(data[i] << 8 | data[i + 1]);
        if (i == 0 && id == 0x3F00 && start->parent == nullptr) continue;
        if (node == nullptr || !node->isDf()) return nullptr;
        node = node->child(id);
    }
    return node;
}

// The EF a READ/UPDATE command addresses with a short file identifier, or the current EF.
FileNode* addressedEf(CardSimulator::State& s, uint8_t sfi) {
    // An SFI of 0 means the current EF. Otherwise only EFs directly under the current DF are
    // searched.
    if (sfi == 0) return s.currentEf;
    for (const auto& c : s.currentDf->children) {
        if (!c->isDf() && c->sfi == sfi) {
            // Finding the file also makes it the current EF. A miss leaves the current EF as it
            // was.
            s.currentEf = c.get();
            return c.get();
        }
    }
    return nullptr;
}

}  // namespace

Response handleSelect(CardSimulator::State& s, const Command& c) {
    // The low bits of P2 must select the first or only occurrence. Bits 0C select the answer: 00
    // FCI in 6F, 04 FCP in 62, 0C no data.
    if ((c.p2 & 0x03) != 0) return statusOnly(0x6A86);  // only "first or only occurrence"
    const uint8_t answer = c.p2 & 0x0C;
    if (answer == 0x08) return statusOnly(0x6A86);  // no FMD
    FileNode* target = nullptr;
    FileNode* df = s.currentDf;
    switch (c.p1) {
        case 0x00:
            if (c.data.empty()) {
                target = s.mf.get();
                break;
            }
            if (c.data.size() != 2) return statusOnly(0x6A87);
            {
                const uint16_t id = uint16_t(c.data[0] << 8 | c.data[1]);
                // Lookup order is 3F00, a child of the current DF, the current DF itself, its
                // parent, then a DF beside it.
                if (id == 0x3F00) target = s.mf.get();
                else if ((target = df->child(id)) == nullptr) {
                    if (df->fid == id) target = df;
                    else if (df->parent != nullptr && df->parent->fid == id) target = df->parent;
                    else if (df->parent != nullptr) {
                        // A DF beside the current one (an immediate child of the parent).
                        FileNode* sibling = df->parent->child(id);
                        if (sibling != nullptr && sibling->isDf()) target = sibling;
                    }
                }
            }
            break;
        case 0x01:
        case 0x02: {
            if (c.data.size() != 2) return statusOnly(0x6A87);
            target = df->child(uint16_t(c.data[0] << 8 | c.data[1]));
            // P1 01 accepts only a DF and P1 02 only an EF. A kind mismatch is treated as not
            // found.
            if (target != nullptr && target->isDf() != (c.p1 == 0x01)) target = nullptr;
            break;
        }
        case 0x03:
            if (!c.data.empty()) return statusOnly(0x6A87);
            // The MF has no parent, so P1 03 at the MF ends in 6A82.
            target = df->parent;
            break;
        case 0x04:
            if (c.data.empty() || c.data.size() > 16) return statusOnly(0x6A87);
            target = findByAid(s.mf.get(), c.data, false);
            // An exact AID match anywhere in the tree is preferred over a prefix match.
            if (target == nullptr) target = findByAid(s.mf.get(), c.data, true);
            break;
        case 0x08:
            target = followPath(s.mf.get(), c.data);
            break;
        case 0x09:
            target = followPath(df, c.data);
            break;
        default:
            return statusOnly(0x6A86);
    }
    // State is changed only after a target is found, so a failed SELECT keeps the current DF and
    // EF.
    if (target == nullptr) return statusOnly(0x6A82);
    if (target->isDf()) {
        s.currentDf = target;
        s.currentEf = nullptr;
    } else {
        // Selecting an EF also makes its parent the current DF.
        s.currentDf = target->parent;
        s.currentEf = target;
    }
    if (answer == 0x0C) return statusOnly(0x9000);
    return Response{tlv(answer == 0x04 ? 0x62 : 0x6F, fileControlParameters(*target)), 0x9000};
}

Response handleReadBinary(CardSimulator::State& s, const Command& c) {
    FileNode* ef = nullptr;
    size_t offset = 0;
    const bool odd = c.ins == 0xB1;
    if (odd) {
        // P1P2: file identifier, 0000 = current EF; offset in data object 54.
        const uint16_t id = uint16_t(c.p1 << 8 | c.p2);
        // If the FID names a child DF, ef still points to it and the kind check below answers
        // 6981.
        if (id == 0) ef = s.currentEf;
        else if ((ef = s.currentDf->child(id)) != nullptr && !ef->isDf()) s.currentEf = ef;
        const auto off = findTlv(c.data, 0x54);
        if (!off || off->empty() || off->size() > 3) return statusOnly(0x6A80);
        // The offset is 1 to 3 bytes, big-endian.
        for (uint8_t b : *off) offset = (offset << 8) | b;
    } else if (c.p1 & 0x80) {
        // Bits 6 and 7 of P1 must be clear. The low five bits are the SFI and P2 is the offset, 0
        // to 255.
        if ((c.p1 & 0x60) != 0) return statusOnly(0x6A86);
        ef = addressedEf(s, c.p1 & 0x1F);
        offset = c.p2;
    } else {
        ef = s.currentEf;
        // P1 bit 8 is clear here, so the offset reaches up to 0x7FFF.
        offset = size_t(c.p1) << 8 | c.p2;
    }
    // 6A82 when a file was named explicitly, 6986 when there is no current EF.
    if (ef == nullptr) return statusOnly(odd || (c.p1 & 0x80) ? 0x6A82 : 0x6986);
    if (ef->kind != FileKind::TransparentFile) return statusOnly(0x6981);
    if (!accessAllowed(s, ef->readPin)) return statusOnly(0x6982);
    if (!c.hasLe) return statusOnly(0x6700);
    if (offset >= ef->content.size()) return statusOnly(0x6B00);
    const size_t available = ef->content.size() - offset;
    // The odd form wraps the bytes in data object 53; leave room for its header.
    size_t wanted = c.ne;
    // 53 with a 3-byte length header takes 4 bytes. With Le 256, a 100-byte file and offset 0, the
    // odd form wants 252, returns 100 bytes and gives 6282. Le of 4 or less yields an empty 53
    // with 9000.
    if (odd) wanted = c.ne > 4 ? c.ne - 4 : 0;
    const size_t n = std::min(wanted, available);
    Bytes bytes(ef->content.begin() + static_cast<std::ptrdiff_t>(offset),
                ef->content.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // Fewer bytes than wanted means the end of the file was reached, so the warning 6282 is given.
    const uint16_t sw = n < wanted ? 0x6282 : 0x9000;
    return Response{odd ? tlv(0x53, bytes) : bytes, sw};
}

Response handleUpdateBinary(CardSimulator::State& s, const Command& c) {
    FileNode* ef = nullptr;
    size_t offset = 0;
    if (c.p1 & 0x80) {
        if ((c.p1 & 0x60) != 0) return statusOnly(0x6A86);
        ef = addressedEf(s, c.p1 & 0x1F);
        offset = c.p2;
    } else {
        ef = s.currentEf;
        offset = size_t(c.p1) << 8 | c.p2;
    }
    if (ef == nullptr) return statusOnly(c.p1 & 0x80 ? 0x6A82 : 0x6986);
    if (ef->kind != FileKind::TransparentFile) return statusOnly(0x6981);
    if (!accessAllowed(s, ef->updatePin)) return statusOnly(0x6982);
    if (c.data.empty()) return statusOnly(0x6700);
    // An offset equal to the size passes here but fails the next check. Writes never grow the
    // file: size 16, offset 10 and 8 bytes gives 18 > 16, so 6A84 and nothing is written.
    if (offset > ef->content.size()) return statusOnly(0x6B00);
    if (offset + c.data.size() > ef->content.size()) return statusOnly(0x6A84);
    std::copy(c.data.begin(), c.data.end(), ef->content.begin() + static_cast<std::ptrdiff_t>(offset));
    return statusOnly(0x9000);
}

namespace {

// READ/UPDATE RECORD address: P1 record number, P2 = SFI << 3 | 100b.
FileNode* recordFile(CardSimulator::State& s, const Command& c, uint16_t& error) {
    // P2 low bits 100 mean that P1 is a record number. Records are numbered from 1, so P1 0 is
    // refused.
    if ((c.p2 & 0x07) != 0x04 || c.p1 == 0) {
        error = 0x6A86;
        return nullptr;
    }
    // The SFI comes from the top five bits of P2. 0 means the current EF, and a match becomes the
    // current EF.
    FileNode* ef = addressedEf(s, c.p2 >> 3);
    if (ef == nullptr) error = (c.p2 >> 3) ? 0x6A82 : 0x6986;
    else if (ef->kind != FileKind::LinearFixedFile) error = 0x6981;
    else if (c.p1 > ef->records.size()) error = 0x6A83;
    else return ef;
    return nullptr;
}

}  // namespace

Response handleReadRecord(CardSimulator::State& s, const Command& c) {
    uint16_t error = 0;
    FileNode* ef = recordFile(s, c, error);
    if (ef == nullptr) return statusOnly(error);
    if (!accessAllowed(s, ef->readPin)) return statusOnly(0x6982);
    if (!c.hasLe) return statusOnly(0x6700);
    const Bytes& record = ef->records[c.p1 - 1];
    // Le shorter than the record gives 6C and the exact length: a 32-byte record with Le 16 gives
    // 6C20. A larger Le returns the whole record.
    if (c.ne < record.size()) return statusOnly(uint16_t(0x6C00 | (record.size() & 0xFF)));
    return Response{record, 0x9000};
}

Response handleUpdateRecord(CardSimulator::State& s, const Command& c) {
    uint16_t error = 0;
    FileNode* ef = recordFile(s, c, error);
    if (ef == nullptr) return statusOnly(error);
    if (!accessAllowed(s, ef->updatePin)) return statusOnly(0x6982);
    // The data must match the record length exactly, so a record can't change size.
    if (c.data.size() != ef->recordLength) return statusOnly(0x6700);
    ef->records[c.p1 - 1] = c.data;
    return statusOnly(0x9000);
}

}  // namespace cardsim
