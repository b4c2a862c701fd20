// The six card types in the live testbed: `tesmar-testbed insert 0 TYPE` puts the
// dialect into the virtual reader, and a PC/SC client sees its ATR and its answers.
#include <gtest/gtest.h>
#include <winscard.h>

#include <string>
#include <vector>

#include "card_types.h"
#include "cardsim_test_util.h"
#include "live_testbed.h"

using cardsim::Bytes;
using cardsim_test::hex;
using cardsim_test::hexOf;

namespace {

// One case per card type: the type name as the testbed command line takes it, and one command with
// its whole answer, data and status bytes together.
struct LiveCase {
    const char* type;
    const char* command;  // one command the type answers as its own
    const char* answer;   // the whole answer, hex
};

const LiveCase kCases[] = {
    {"acosid", "00A4040C07D0400000220002", "9000"},
    {"cardos", "00CA018100", "05301122334455669000"},
    {"epa", "00A4040C07A0000001184543", "9000"},
    {"qrt", "00A4040C08A000000118040000", "9000"},
    {"eca", "A0CADF2000", "45434100112233449000"},
    {"ecardg4", "00CA018100", "47340000556677889000"},
};

// Owns a PC/SC context for one scope. The context is released only when establishing it succeeded.
// Copying is deleted, so no two objects release the same handle.
class PcscContext {
public:
    PcscContext() { m_rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context); }
    ~PcscContext() {
        if (m_rv == SCARD_S_SUCCESS) SCardReleaseContext(m_context);
    }
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    bool ok() const { return m_rv == SCARD_S_SUCCESS; }
    SCARDCONTEXT get() const { return m_context; }

private:
    SCARDCONTEXT m_context = 0;
    LONG m_rv = SCARD_E_NO_SERVICE;
};

TEST(DialectLive, EveryCardTypeCanBeInsertedAndAnswers) {
    // A testbed with one virtual reader, index 0.
    LiveTestbed bed(1);
    for (const LiveCase& c : kCases) {
        SCOPED_TRACE(c.type);
        // Each type is inserted into reader 0. The inner scope disconnects and releases the
        // context before the card is removed.
        bed.insert(0, c.type);
        {
            PcscContext context;
            ASSERT_TRUE(context.ok());
            SCARDHANDLE card = 0;
            DWORD protocol = 0;
            ASSERT_EQ(SCardConnect(context.get(), bed.readerName(0).c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
                      SCARD_S_SUCCESS);
            BYTE atr[MAX_ATR_SIZE];
            DWORD atrLength = sizeof(atr);
            DWORD state = 0;
            ASSERT_EQ(SCardStatus(card, nullptr, nullptr, &state, &protocol, atr, &atrLength), SCARD_S_SUCCESS);
            const auto profile = makeCardProfile(c.type);
            ASSERT_TRUE(profile.has_value());
            // The ATR the reader reports must match the profile built for the same type name.
            EXPECT_EQ(hexOf(Bytes(atr, atr + atrLength)), hexOf(profile->atr));

            const Bytes command = hex(c.command);
            // Room for 256 data bytes and the two status bytes.
            BYTE answer[258];
            DWORD answerLength = sizeof(answer);
            // The send header must match the protocol the connection negotiated.
            const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
            ASSERT_EQ(SCardTransmit(card, pci, command.data(), DWORD(command.size()), nullptr, answer, &answerLength),
                      SCARD_S_SUCCESS);
            EXPECT_EQ(hexOf(Bytes(answer, answer + answerLength)), c.answer);
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        }
        bed.remove(0);
    }
    std::string err;
    // An unknown type name must make the command line exit non-zero.
    EXPECT_NE(LiveTestbed::run({"insert", "0", "no-such-card"}, nullptr, &err), 0);
}

}  // namespace
