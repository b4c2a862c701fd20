// Sessions whose card is pulled or swapped, through the built module (loaded with dlopen)
// against a real pcscd with the virtual readers. A session belongs to the card it was
// opened on: once that card is gone, the session is closed. The call that finds the card
// gone answers CKR_DEVICE_REMOVED, every later one CKR_SESSION_HANDLE_INVALID; closing the
// session always succeeds; nothing of the old session reaches the card now in the reader
// (no login, no logout, no search over its objects, no signature).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "object_functions_live_rig.h"

namespace {

using objects_live::Bytes;
using objects_live::LiveObjects;

const std::string CARD_PIN = cardsim::dialect::CARDOS_CARD_PIN_DIGITS;  // of both CardOS cards
constexpr CK_SLOT_ID SLOT = LiveObjects::CARD_SLOT;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The commands of an APDU log part, one a line, without the answers.
std::string commandsIn(const std::string& apduLog) {
    std::string commands, line;
    std::istringstream in(lower(apduLog));
    while (std::getline(in, line))
        if (line.rfind("> ", 0) == 0)
            commands += line + "\n";
    return commands;
}

// A session on a CardOS card in the middle of its work: logged in with the card PIN, a
// signature with the encryption key begun, a search over all objects under way (one
// object handed out), and the label of the encryption certificate read once.
struct Busy {
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_OBJECT_HANDLE certificate = 0;
    CK_OBJECT_HANDLE firstFound = 0;
    // After a swap that a call has seen: the objects of the new card.
    std::set<CK_OBJECT_HANDLE> newCardObjects;
};

CK_RV login(LiveObjects& p11, CK_SESSION_HANDLE session) {
    std::string pin = CARD_PIN;
    return p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

CK_RV signInit(LiveObjects& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    return p11->C_SignInit(session, &mechanism, key);
}

CK_RV sign(LiveObjects& p11, CK_SESSION_HANDLE session, Bytes* signature) {
    Bytes data(35, 0x5A);
    signature->assign(512, 0);
    CK_ULONG length = signature->size();
    const CK_RV rv = p11->C_Sign(session, data.data(), data.size(), signature->data(), &length);
    signature->resize(rv == CKR_OK ? length : 0);
    return rv;
}

Busy busySession(LiveObjects& p11) {
    Busy busy;
    busy.session = p11.open();
    EXPECT_EQ(login(p11, busy.session), CKR_OK);
    busy.key = p11.object(busy.session, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    busy.certificate = p11.object(busy.session, CKO_CERTIFICATE, "C.CH.EKEY");
    EXPECT_EQ(p11.text(busy.session, busy.certificate, CKA_LABEL), "C.CH.EKEY");
    EXPECT_EQ(signInit(p11, busy.session, busy.key), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsInit(busy.session, nullptr, 0), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjects(busy.session, &busy.firstFound, 1, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    return busy;
}

// Every object of the token in the slot now, found through a session of its own.
std::set<CK_OBJECT_HANDLE> objectsOfTheCardNow(LiveObjects& p11) {
    const CK_SESSION_HANDLE other = p11.open();
    const auto found = p11.find(other, {});
    EXPECT_EQ(p11->C_CloseSession(other), CKR_OK);
    return {found.begin(), found.end()};
}

enum class Change { Pull, SwapForOtherCardOS, SwapForAcosId };

// The card in the reader: one of the two CardOS cards (same PINs and keys, another serial
// number) when a case starts.
struct Reader {
    LiveObjects& p11;
    std::string card = "cardos";

    void change(Change change) {
        p11.bed().remove(0);
        card = change == Change::Pull            ? ""
               : change == Change::SwapForAcosId ? "acosid"
               : card == "cardos"                ? "cardos-2"
                                                 : "cardos";
        if (!card.empty())
            p11.bed().insert(0, card);
    }
    // A CardOS card for the next case (the one in the reader, if it is one).
    void cardOsAgain() {
        if (card == "cardos" || card == "cardos-2")
            return;
        if (!card.empty())
            p11.bed().remove(0);
        card = "cardos";
        p11.bed().insert(0, card);
    }
};

// The slot looked at by another call (as applications do when they list the slots):
// the card that went takes its token with it, a new card gets its own.
void lookAtTheSlot(LiveObjects& p11) {
    CK_TOKEN_INFO info{};
    p11->C_GetTokenInfo(SLOT, &info);
}

// The session's information (its code is what the case looks at).
CK_RV sessionInfo(LiveObjects& p11, const Busy& busy) {
    CK_SESSION_INFO info{};
    return p11->C_GetSessionInfo(busy.session, &info);
}

// The session's search goes on: whatever it answers, no object comes back.
CK_RV searchFindsNothing(LiveObjects& p11, const Busy& busy) {
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 99;
    const CK_RV rv = p11->C_FindObjects(busy.session, found, 64, &count);
    EXPECT_EQ(count, 0u);
    return rv;
}

}  // namespace

TEST(LiveSessionsCardChange, SessionGoesWithItsCardAndNeverReachesTheNextOne) {
    LiveObjects p11;
    Reader reader{p11};
    const struct {
        const char* what;
        Change change;
        bool slotLookedAt;  // another call looked at the slot before the session's call
        std::function<CK_RV(LiveObjects&, const Busy&)> call;
        CK_RV rv;
        bool closes = false;  // the call closes the session
    } cases[] = {
        {"close, card pulled", Change::Pull, false,
         [](LiveObjects& p, const Busy& b) { return p->C_CloseSession(b.session); }, CKR_OK, true},
        {"close, card pulled and seen gone", Change::Pull, true,
         [](LiveObjects& p, const Busy& b) { return p->C_CloseSession(b.session); }, CKR_OK, true},
        {"close all, card pulled and seen gone", Change::Pull, true,
         [](LiveObjects& p, const Busy&) { return p->C_CloseAllSessions(SLOT); }, CKR_OK, true},
        {"close all, card swapped", Change::SwapForOtherCardOS, false,
         [](LiveObjects& p, const Busy&) { return p->C_CloseAllSessions(SLOT); }, CKR_OK, true},
        {"session information, card pulled", Change::Pull, false,
         sessionInfo,
         CKR_DEVICE_REMOVED},
        {"session information, card swapped", Change::SwapForOtherCardOS, false,
         sessionInfo,
         CKR_DEVICE_REMOVED},
        {"session information, card swapped and seen", Change::SwapForOtherCardOS, true,
         sessionInfo,
         CKR_SESSION_HANDLE_INVALID},
        {"search goes on, card pulled", Change::Pull, false,
         searchFindsNothing,
         CKR_DEVICE_REMOVED},
        {"search goes on, card swapped for another type", Change::SwapForAcosId, false,
         searchFindsNothing,
         CKR_DEVICE_REMOVED},
        {"search goes on, card swapped for another type and seen", Change::SwapForAcosId, true,
         [](LiveObjects& p, const Busy& b) {
             EXPECT_FALSE(b.newCardObjects.empty());
             CK_OBJECT_HANDLE found[64];
             CK_ULONG count = 0;
             const CK_RV rv = p->C_FindObjects(b.session, found, 64, &count);
             for (CK_ULONG i = 0; i < count && i < 64; ++i)
                 EXPECT_EQ(b.newCardObjects.count(found[i]), 0u) << "an object of the new card";
             return rv;
         },
         CKR_SESSION_HANDLE_INVALID},
        {"attribute, card pulled", Change::Pull, false,
         [](LiveObjects& p, const Busy& b) {
             CK_RV rv = CKR_OK;
             p.value(b.session, b.certificate, CKA_LABEL, &rv);
             return rv;
         },
         CKR_DEVICE_REMOVED},
        {"attribute, card swapped for another of the same type", Change::SwapForOtherCardOS, false,
         [](LiveObjects& p, const Busy& b) {
             CK_RV rv = CKR_OK;
             p.value(b.session, b.certificate, CKA_LABEL, &rv);
             return rv;
         },
         CKR_DEVICE_REMOVED},
        {"login, card swapped and seen", Change::SwapForOtherCardOS, true,
         [](LiveObjects& p, const Busy& b) { return login(p, b.session); }, CKR_SESSION_HANDLE_INVALID},
        {"login, card swapped", Change::SwapForOtherCardOS, false,
         [](LiveObjects& p, const Busy& b) { return login(p, b.session); }, CKR_DEVICE_REMOVED},
        {"logout, card swapped and seen", Change::SwapForOtherCardOS, true,
         [](LiveObjects& p, const Busy& b) { return p->C_Logout(b.session); }, CKR_SESSION_HANDLE_INVALID},
        {"logout, card swapped", Change::SwapForOtherCardOS, false,
         [](LiveObjects& p, const Busy& b) { return p->C_Logout(b.session); }, CKR_DEVICE_REMOVED},
        {"signature begun, card swapped and seen", Change::SwapForOtherCardOS, true,
         [](LiveObjects& p, const Busy& b) {
             Bytes signature;
             return sign(p, b.session, &signature);
         },
         CKR_SESSION_HANDLE_INVALID},
        {"signature begun, card swapped", Change::SwapForOtherCardOS, false,
         [](LiveObjects& p, const Busy& b) {
             Bytes signature;
             return sign(p, b.session, &signature);
         },
         CKR_DEVICE_REMOVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Busy busy = busySession(p11);
        reader.change(c.change);
        const bool swapped = c.change != Change::Pull;
        if (c.slotLookedAt)
            lookAtTheSlot(p11);
        if (c.slotLookedAt && swapped)
            busy.newCardObjects = objectsOfTheCardNow(p11);

        // A session of the new card, logged in and about to sign: the old session's
        // call must leave it as it is.
        CK_SESSION_HANDLE other = 0;
        CK_OBJECT_HANDLE otherKey = 0;
        if (swapped && c.slotLookedAt && c.change == Change::SwapForOtherCardOS) {
            other = p11.open();
            ASSERT_EQ(login(p11, other), CKR_OK);
            otherKey = p11.object(other, CKO_PRIVATE_KEY, "SK.CH.EKEY");
            ASSERT_EQ(signInit(p11, other, otherKey), CKR_OK);
        }

        const size_t before = p11.bed().apduLog().size();
        EXPECT_EQ(c.call(p11, busy), c.rv);
        // At most the check of the card's serial number (GET DATA) reaches a new card.
        const std::string commands = commandsIn(p11.bed().apduLog().substr(before));
        if (swapped) {
            std::string others = commands;
            for (size_t at = others.find("> 00ca0181"); at != std::string::npos;
                 at = others.find("> 00ca0181"))
                others.erase(at, others.find('\n', at) + 1 - at);
            EXPECT_EQ(others, "") << "the old session's call reached the new card";
        }

        // Closed with its card: invalid from now on, and closing it removes it.
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11->C_GetSessionInfo(busy.session, &info), CKR_SESSION_HANDLE_INVALID);
        EXPECT_EQ(p11->C_CloseSession(busy.session), c.closes ? CKR_SESSION_HANDLE_INVALID : CKR_OK);
        EXPECT_EQ(p11->C_GetSessionInfo(busy.session, &info), CKR_SESSION_HANDLE_INVALID);

        if (other != 0) {
            // The new card was neither logged out nor had its operation disturbed.
            EXPECT_EQ(p11->C_GetSessionInfo(other, &info), CKR_OK);
            EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
            Bytes signature;
            EXPECT_EQ(sign(p11, other, &signature), CKR_OK);
            EXPECT_EQ(signature.size(), 256u);
            EXPECT_EQ(p11->C_CloseSession(other), CKR_OK);
        }

        // The next case starts with a CardOS card; no session is left on its token.
        reader.cardOsAgain();
        lookAtTheSlot(p11);
        CK_TOKEN_INFO token{};
        ASSERT_EQ(p11->C_GetTokenInfo(SLOT, &token), CKR_OK);
        EXPECT_EQ(token.ulSessionCount, 0u);
    }
}
