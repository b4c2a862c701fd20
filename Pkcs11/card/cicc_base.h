// CICC_base: encodes a command record into ISO 7816-4 bytes, hands them to doIO and splits
// the answer into response data and status word. The transport is the subclass's.
#pragma once

#include <cstdint>
#include <vector>

#include "card/capdu.h"
#include "card/card_result.h"
#include "support/logable.h"

class CICC_base : public CLogable {
public:
    ~CICC_base() override = default;

    // Sends the command of `apdu` and fills its response data and SW. Returns 0 whenever
    // an answer with a status word came back, whatever the status word; a transport
    // failure r gives 0x80010000 | (r & 0xFFFF), and an answer too short to hold a status
    // word gives the transport form of CARD_MALFORMED_ANSWER_CODE.
    // Throws Vex::CNoSuchObjectException when CLA, INS, P1 or P2 is not set and
    // Vex::CBadArgumentException when Le or the data field cannot be encoded; nothing is
    // sent then.
    CardResult perform(CApdu& apdu);

    // The command bytes of `apdu`: short form, or extended form when the data field is
    // longer than 255 bytes or Le is greater than 255. Throws as perform does.
    static std::vector<uint8_t> encode(const CApdu& apdu);

    // Sends `command` and appends the raw answer (data and status word) to `response`.
    // Returns 0 or the transport's error.
    virtual uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) = 0;

protected:
    CICC_base() = default;
};
