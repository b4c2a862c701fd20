// One reader of the module, the card changed under it through all six card types: the
// identity check of a CardOS or ACOS-ID card object reports the change, and after the
// reader disconnects, its next connect builds the object of the new type through the
// default card hook (the way a slot replaces its token). The other four types are
// recognised only; their card commands belong to their own classes.
#include <winscard.h>

#include "cardtypes_live_rig.h"

namespace {

using namespace live;

TEST(LiveCardSwap, TheIdentityCheckSeesEachNewCardAndTheReaderRecognisesIt) {
    LiveCard live("cardos");
    ASSERT_NE(live.card(), nullptr);
    ASSERT_EQ(live.card()->is(), CARD_OK);
    const struct {
        const char* type;
        int32_t cardType;
        int32_t subType;
    } cases[] = {
        {"acosid", TESMAR_ACOSID, 1}, {"epa", TESMAR_EPA, 1},     {"cardos", TESMAR_COS, 0},
        {"qrt", TESMAR_QRT, 0},       {"acosid", TESMAR_ACOSID, 1}, {"eca", TESMAR_ECA, 3},
        {"cardos", TESMAR_COS, 0},    {"ecardg4", TESMAR_ECA, 4},   {"acosid", TESMAR_ACOSID, 1},
    };
    auto fullCard = [](const CPKCS11SCard* card) {
        return card->getType() == TESMAR_COS || card->getType() == TESMAR_ACOSID;
    };
    for (const auto& c : cases) {
        auto* previous = dynamic_cast<CPKCS11SCard*>(live.reader()->getCard());
        ASSERT_NE(previous, nullptr) << c.type;
        live.bed().remove(0);
        live.bed().insert(0, c.type);
        if (fullCard(previous)) {
            EXPECT_EQ(previous->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD)) << c.type;
        }
        live.reader()->disconnect();
        ASSERT_EQ(live.reader()->connect(nullptr), CARD_OK) << c.type;
        auto* card = dynamic_cast<CPKCS11SCard*>(live.reader()->getCard());
        ASSERT_NE(card, nullptr) << c.type;
        EXPECT_EQ(card->getType(), c.cardType) << c.type;
        EXPECT_EQ(card->getSubType(), c.subType) << c.type;
        if (fullCard(card)) {
            EXPECT_EQ(card->is(), CARD_OK) << c.type;
        }
    }
}

}  // namespace
