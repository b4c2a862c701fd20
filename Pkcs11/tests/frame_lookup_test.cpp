// Slot ids and handles of an application as the entry points look them up.
#include "cryptoki/frame_lookup.h"

#include <gtest/gtest.h>

#include <memory>

#include "cryptoki/pkcs11_library.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {

struct TestToken : PKCS11Token {
    size_t getSize() const override { return sizeof(*this); }
};

struct TestSlot : PKCS11Slot {
    TestSlot() : PKCS11Slot("test", "test", 0, 0) { setToken(std::make_unique<TestToken>()); }
    uint32_t connect(const char*) override { return 0; }
    bool isInserted() override { return true; }
    void LogInfo() override {}
    size_t getSize() const override { return sizeof(*this); }
};

// A library with slots 0 and 1 and a session (handle 1) on slot 0.
struct LibraryWithEntries {
    LibraryWithEntries() {
        destroyKonfigurator();
        library = std::make_unique<PKCS11Library>();
        library->addSlot(0, std::make_unique<TestSlot>());
        library->addSlot(1, std::make_unique<TestSlot>());
        auto session = std::make_unique<PKCS11Session>(0);
        handle = library->add(session);
    }
    TempHives hives{MACHINE_CLIENT, USER_CLIENT};
    std::unique_ptr<PKCS11Library> library;
    uint32_t handle = 0;
};

template <typename Number>
concept SlotLookupTakes = requires(PKCS11Library& library, Number value) { library.get(value); };
template <typename Number>
concept SessionLookupTakes = requires(PKCS11Library& library, Number value) { library.getSession(value); };

// The library's own lookups take 32-bit keys only; an application's wider number does
// not compile there, so every entry point has to come through the helpers.
static_assert(SlotLookupTakes<uint32_t> && SessionLookupTakes<uint32_t>);
static_assert(SlotLookupTakes<CK_SLOT_ID> == (sizeof(CK_SLOT_ID) <= sizeof(uint32_t)));
static_assert(SessionLookupTakes<CK_SESSION_HANDLE> == (sizeof(CK_SESSION_HANDLE) <= sizeof(uint32_t)));

}  // namespace

TEST(FrameLookup, FindsSlotsAndSessionsByTheirNumbers) {
    LibraryWithEntries entries;
    PKCS11Library& library = *entries.library;
    ASSERT_EQ(entries.handle, 1u);
    EXPECT_EQ(frameSlot(library, 0), library.get(0));
    EXPECT_EQ(frameSlot(library, 1), library.get(1));
    EXPECT_NE(frameSlot(library, 0), nullptr);
    EXPECT_EQ(frameSlot(library, 2), nullptr);
    EXPECT_EQ(frameSession(library, 0), nullptr);
    EXPECT_EQ(frameSession(library, 1), library.getSession(1));
    EXPECT_NE(frameSession(library, 1), nullptr);
    EXPECT_EQ(frameSession(library, 2), nullptr);
    uint32_t key = 0;
    EXPECT_TRUE(frameObjectKey(0xFFFFFFFFu, &key));
    EXPECT_EQ(key, 0xFFFFFFFFu);
}

// A value above 0xFFFFFFFF names nothing, however its low 32 bits read.
TEST(FrameLookup, ValuesWiderThanTheTableKeysNameNothing) {
    if (sizeof(CK_ULONG) <= sizeof(uint32_t)) GTEST_SKIP() << "CK_ULONG has 32 bits in this layout";
    LibraryWithEntries entries;
    PKCS11Library& library = *entries.library;
    const uint64_t wide[] = {0x100000000ull, 0x100000001ull, 0x1FFFFFFFFull, 0xFFFFFFFF00000001ull,
                             0xFFFFFFFFFFFFFFFFull};
    for (uint64_t value : wide) {
        const auto number = static_cast<CK_ULONG>(value);
        EXPECT_EQ(frameSlot(library, number), nullptr) << std::hex << value;
        EXPECT_EQ(frameSession(library, number), nullptr) << std::hex << value;
        uint32_t key = 7;
        EXPECT_FALSE(frameObjectKey(number, &key)) << std::hex << value;
        EXPECT_EQ(key, 7u) << std::hex << value;
    }
}
