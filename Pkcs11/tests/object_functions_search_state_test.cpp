// A session's search state without a library: the template copies, the entry a search
// label chooses, and when the label is replaced by the Infobox container's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cryptoki/session_find.h"

namespace {

CK_TOKEN_INFO tokenOfModel(const char* model) {
    CK_TOKEN_INFO info{};
    std::memset(info.model, ' ', sizeof(info.model));
    std::memcpy(info.model, model, std::strlen(model));
    return info;
}

std::string storedLabel(const SessionFind& find) {
    const CK_ATTRIBUTE* stored = find.searchTemplate().back().get();
    return std::string(static_cast<const char*>(stored->pValue), stored->ulValueLen);
}

}  // namespace

TEST(SessionSearchState, SearchLabelsChooseEntriesAndLookForTheContainerOnInfoboxCards) {
    const struct {
        std::string label;
        uint8_t selector;
        bool container;  // on an Infobox card the search looks for "INFOBOX"
    } cases[] = {
        {"PERSONENBINDUNG", 1, true},
        {"RFU1", 2, true},
        {"RFU2", 3, true},
        {"0x1A", 0x1A, true},
        {"0X1a", 0x1A, true},
        {"0x00", 0, true},
        {"0xZZ", 0, true},
        {"0x", 0, true},
        {"0x123", 0, true},
        {"RFU3", 0, false},
        {"PERSONENBINDUNGX", 0, false},
        {"rfu1", 0, false},
        {"C.CH.EKEY", 0, false},
        {"", 0, false},
    };
    for (const char* model : {"CardOS 5.3", "ACOS EMV-A04", "Starcos SPK 3.4+", "ATOS 5.3", "ACOS-ID 2.0",
                              "Starcos SPK 3.4", "unbekannt"}) {
        const bool infoboxCard = std::string(model) != "Starcos SPK 3.4" && std::string(model) != "unbekannt";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(model) + " / " + c.label);
            SessionFind find;
            find.start(tokenOfModel(model));
            EXPECT_EQ(find.entries().infoboxCard(), infoboxCard);
            std::string label = c.label;
            ASSERT_TRUE(find.addTemplate(CK_ATTRIBUTE{CKA_LABEL, label.data(), label.size()}));
            EXPECT_EQ(find.entries().selector(), c.selector);
            EXPECT_EQ(storedLabel(find), c.container && infoboxCard ? "INFOBOX" : c.label);
        }
    }
}

TEST(SessionSearchState, TemplateIsCopiedAndTheChosenEntryOutlivesTheSearch) {
    SessionFind find;
    find.start(tokenOfModel("CardOS 5.3"));
    EXPECT_TRUE(find.active());
    CK_OBJECT_CLASS cls = CKO_DATA;
    std::string label = "RFU2";
    ASSERT_TRUE(find.addTemplate(CK_ATTRIBUTE{CKA_CLASS, &cls, sizeof(cls)}));
    ASSERT_TRUE(find.addTemplate(CK_ATTRIBUTE{CKA_LABEL, label.data(), label.size()}));
    cls = CKO_CERTIFICATE;
    label = "XXXX";
    ASSERT_EQ(find.searchTemplate().size(), 2u);
    EXPECT_EQ(*static_cast<const CK_OBJECT_CLASS*>(find.searchTemplate()[0]->pValue), CKO_DATA);
    EXPECT_EQ(storedLabel(find), "INFOBOX");

    // The entry stays chosen after the search ends, until the next one starts.
    find.end();
    EXPECT_FALSE(find.active());
    EXPECT_TRUE(find.searchTemplate().empty());
    EXPECT_EQ(find.entries().selector(), 3);
    find.start(tokenOfModel("CardOS 5.3"));
    EXPECT_EQ(find.entries().selector(), 0);

    // A label given without bytes is stored as it is, and chooses nothing.
    ASSERT_TRUE(find.addTemplate(CK_ATTRIBUTE{CKA_LABEL, nullptr, 0}));
    EXPECT_EQ(find.searchTemplate().back()->ulValueLen, 0u);
    EXPECT_EQ(find.entries().selector(), 0);
}
