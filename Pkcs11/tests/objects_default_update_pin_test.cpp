// The default update PINs of the EPA and QRT cards: machine settings with built-in
// values, carried in words 12 and 13 of the update PIN descriptor.
#include <gtest/gtest.h>

#include "objects/default_update_pin.h"
#include "objects_test_util.h"
#include "support/konfigurator.h"

namespace {

// destroyKonfigurator follows each change so the next read loads the new machine values. An empty
// value falls back to the built-in default, the same as a missing one. The test ends with empty
// settings so later tests see the defaults.
TEST(DefaultUpdatePin, MachineSettingsOverrideTheBuiltInValues) {
    setObjectsMachineValues("");
    destroyKonfigurator();
    EXPECT_EQ(epaDefaultUpdatePin(), EPA_UPDATE_PIN_DEFAULT);
    EXPECT_EQ(qrtDefaultUpdatePin(), QRT_UPDATE_PIN_DEFAULT);

    setObjectsMachineValues("\"EpaUpdatePinDefault\"=\"4711\"\n\"QrtUpdatePinDefault\"=\"12345678\"\n");
    destroyKonfigurator();
    EXPECT_EQ(epaDefaultUpdatePin(), "4711");
    EXPECT_EQ(qrtDefaultUpdatePin(), "12345678");

    setObjectsMachineValues("\"EpaUpdatePinDefault\"=\"\"\n");
    destroyKonfigurator();
    EXPECT_EQ(epaDefaultUpdatePin(), EPA_UPDATE_PIN_DEFAULT);
    setObjectsMachineValues("");
    destroyKonfigurator();
}

// Word 12 holds the first four PIN characters and word 13 the next four, in memory order; on a
// little-endian machine "4711" reads as 0x31313734. Characters past the eighth are dropped, and
// unused bytes become zero in place of the 0xFFFFFFFF set beforehand.
TEST(DefaultUpdatePin, WordsTwelveAndThirteenHoldTheCharactersInMemoryOrder) {
    struct Case {
        std::string pin;
        uint32_t word12, word13;
        std::string back;
    };
    for (const Case& c : {Case{"4711", 0x31313734u, 0u, "4711"}, Case{"12345678", 0x34333231u, 0x38373635u, "12345678"},
                          Case{"123456789", 0x34333231u, 0x38373635u, "12345678"}, Case{"", 0u, 0u, ""}}) {
        PinDescriptor descriptor;
        descriptor[PinDescriptor::FixedPin0] = 0xFFFFFFFFu;
        descriptor[PinDescriptor::FixedPin1] = 0xFFFFFFFFu;
        setDefaultPin(descriptor, c.pin);
        EXPECT_EQ(descriptor[PinDescriptor::FixedPin0], c.word12) << c.pin;
        EXPECT_EQ(descriptor[PinDescriptor::FixedPin1], c.word13) << c.pin;
        EXPECT_EQ(defaultPinOf(descriptor), c.back) << c.pin;
    }
}

}  // namespace
