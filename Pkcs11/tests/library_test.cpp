#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/call_context.h"
#include "support/library_flags.h"
#include "cryptoki/pkcs11_library.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

namespace {
// Hives for one case; the process's configurator is reopened on them.
struct LibraryHives : TempHives {
    LibraryHives(const std::string& machine, const std::string& user) : TempHives(machine, user) {
        destroyKonfigurator();
    }
};
}  // namespace

TEST(PKCS11Library, FlagsFollowTheUserAndMachineSettings) {
    const struct {
        const char* user;
        const char* machine;
        uint32_t flags;
    } cases[] = {
        {"", "", 0x13},
        {"\"Store\"=\"yes\"\n\"Reader\"=\"Yes\"\n", "", 0x13},
        {"\"Store\"=\"\"\n", "", 0x11},
        {"\"Store\"=\"no\"\n\"Reader\"=\"NO\"\n", "", 0x10},
        {"\"Reader\"=\"\"\n", "\"Silent\"=\"YES\"\n", 0x16},
        {"", "\"Silent\"=\"no\"\n", 0x13},
    };
    for (const auto& c : cases) {
        LibraryHives hives(std::string(MACHINE_CLIENT) + c.machine, std::string(USER_CLIENT) + c.user);
        PKCS11Library library;
        EXPECT_EQ(library.flags(), c.flags) << c.user << c.machine;
        // No reader is configured: only the root store, when it is on.
        EXPECT_EQ(library.slotCount(), (c.flags & LIB_STORE_SLOT) ? 1u : 0u);
        EXPECT_EQ(library.sessionTableSize(), 0u);
        EXPECT_EQ(library.readerTimeout(), 15000u);
        // The call context now carries the flags of this library.
        setCallContext(CRYPTOKI_CONTEXT_KEY);
        EXPECT_EQ(currentCallFlags(), c.flags);
        setCallContext(0);
        EXPECT_EQ(currentCallFlags(), 0u);
    }
}

TEST(PKCS11Library, ReaderTimeComesFromTheMachineHive) {
    LibraryHives hives(MACHINE_CLIENT "\"ReaderTime\"=dword:000003e8\n", USER_CLIENT);
    PKCS11Library library;
    EXPECT_EQ(library.readerTimeout(), 1000u);
}

TEST(PKCS11Library, BusyWarningUnlessEitherHiveSaysNoOrTheStartIsSilent) {
    const struct {
        const char* user;
        const char* machine;
        bool warning;
    } cases[] = {
        {"", "", true},
        {"\"Busy\"=\"Yes\"\n", "\"Busy\"=\"\"\n", true},
        {"\"Busy\"=\"no\"\n", "", false},
        {"", "\"Busy\"=\"NO\"\n", false},
        {"\"Busy\"=\"Yes\"\n", "\"Silent\"=\"Yes\"\n", false},
    };
    for (const auto& c : cases) {
        // No reader slots: the warnings themselves are not shown here.
        LibraryHives hives(std::string(MACHINE_CLIENT) + c.machine,
                           std::string(USER_CLIENT) + "\"Reader\"=\"No\"\n" + c.user);
        PKCS11Library library;
        EXPECT_EQ(library.busyWarning(), c.warning) << c.user << c.machine;
    }
}

TEST(PKCS11Library, ReinitBuildsTheSlotsAgainUnderTheSameIds) {
    LibraryHives hives(MACHINE_CLIENT, USER_CLIENT "\"Reader\"=\"No\"\n");
    PKCS11Library library;
    ASSERT_EQ(library.slotCount(), 1u);
    const PKCS11Slot* before = library.get(0);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(library.reinit(), 0);
    // The new root-store slot took id 0; the one it replaced was deleted (the leak
    // check of the sanitizer build sees a slot left behind).
    EXPECT_EQ(library.slotCount(), 1u);
    ASSERT_NE(library.get(0), nullptr);
    EXPECT_NE(library.get(0)->token(), nullptr);
    EXPECT_EQ(library.get(1), nullptr);
}

TEST(PKCS11Library, SessionHandlesAreTheSmallestFreePositiveNumber) {
    const struct {
        std::initializer_list<uint32_t> taken;
        uint32_t next;
    } cases[] = {{{}, 1}, {{1, 2, 3}, 4}, {{1, 3}, 2}, {{2, 3}, 1}, {{1, 2, 4, 5}, 3}};
    for (const auto& c : cases) {
        std::map<uint32_t, int> table;
        for (uint32_t h : c.taken) table[h] = 0;
        EXPECT_EQ(PKCS11Library::smallestFreeHandle(table), c.next);
    }
}

TEST(PKCS11Library, SessionForAMissingSlotGetsNoHandle) {
    // No reader configured and no root store: the library has no slot at all.
    LibraryHives hives(MACHINE_CLIENT, USER_CLIENT "\"Store\"=\"No\"\n");
    PKCS11Library library;
    auto session = std::make_unique<PKCS11Session>(0);
    EXPECT_EQ(library.add(session), 0u);
    EXPECT_TRUE(session);  // ownership stays with the caller
    EXPECT_EQ(library.getSession(0), nullptr);
    EXPECT_EQ(library.getSession(1), nullptr);
    EXPECT_EQ(library.get(0), nullptr);
}

TEST(CallContext, CurrentFlagsBelongToTheCallingThread) {
    registerCallContext(0x1234, 0x44);
    setCallContext(0x1234);
    EXPECT_EQ(currentCallFlags(), 0x44u);
    EXPECT_FALSE(isForeignCaller());
    uint32_t otherThread = 1;
    std::thread([&] { otherThread = currentCallFlags(); }).join();
    EXPECT_EQ(otherThread, 0u);
    setCallContext(0);
    EXPECT_EQ(currentCallFlags(), 0u);
}
