// PIN and PUK bytes do not outlive the commands that carry them. This program replaces
// the global operator new and delete, so that every heap block given back while a test
// watches is searched for the bytes of the PIN blocks sent (hence a program of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "card/scard_tesmar_cos.h"
#include "cardtypes_test_util.h"

namespace {

// What the freed blocks are searched for; plain static data, so that watching allocates
// nothing itself.
struct Watch {
    static constexpr int MAX = 4;
    Bytes patterns[MAX];
    int count = 0;
    int hits = 0;
    bool on = false;
};
Watch* g_watch = nullptr;

constexpr size_t HEADER = 16;  // keeps the 16-byte alignment of malloc

void inspect(const void* block, size_t size) {
    if (g_watch == nullptr || !g_watch->on) return;
    for (int i = 0; i < g_watch->count; ++i) {
        const Bytes& p = g_watch->patterns[i];
        if (memmem(block, size, p.data(), p.size()) != nullptr) ++g_watch->hits;
    }
}

void* allocate(size_t size) {
    void* base = std::malloc(size + HEADER);
    if (base == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(base) = size;
    return static_cast<char*>(base) + HEADER;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - HEADER;
    inspect(p, *reinterpret_cast<const size_t*>(base));
    std::free(base);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

// A card that answers 9000 to everything and keeps no copy of what it was sent.
class AnsweringLink : public CICC {
public:
    AnsweringLink() : CICC("answering", nullptr, &NullPcsc::calls()) {}
    uint32_t doIO(const std::vector<uint8_t>&, std::vector<uint8_t>& response) override {
        response.push_back(0x90);
        response.push_back(0x00);
        return 0;
    }
};

const char* const COS_ATR = "3bdf18008131fe588031905241016405c903ac73b7b1d4";

class PinWipe : public ::testing::Test {
protected:
    void SetUp() override {
        g_watch = &m_watch;
        card = std::make_unique<CPKCS11SCard_TesmarCOS>(&link, &reader, bufferOf(COS_ATR));
    }
    void TearDown() override {
        card.reset();
        g_watch = nullptr;
    }
    // Counts the freed blocks holding any of `patterns` while `action` runs.
    int freedCopies(std::initializer_list<const char*> patterns, const std::function<void()>& action) {
        m_watch.count = 0;
        for (const char* p : patterns) m_watch.patterns[m_watch.count++] = hexBytes(p);
        m_watch.hits = 0;
        m_watch.on = true;
        action();
        m_watch.on = false;
        return m_watch.hits;
    }

    Watch m_watch;
    AnsweringLink link;
    FakeReader reader;
    std::unique_ptr<CPKCS11SCard_TesmarCOS> card;
};

// The blocks of 97531864, 86420975 and 12345678901234, and the packed PUK 210987654321.
const char* const PIN_A = "2897531864";
const char* const PIN_B = "2886420975";
const char* const PIN_LONG = "2e12345678901234";
const char* const PUK = "210987654321";

TEST_F(PinWipe, CommandsCarryingPinsLeaveNoCopyBehind) {
    uint8_t packed[8];
    ASSERT_EQ(CBuffer::packDigits(PUK, packed), 1);
    const CBuffer puk(packed, sizeof(packed));
    const struct {
        const char* name;
        std::initializer_list<const char*> patterns;
        std::function<CardResult(CPKCS11SCard_TesmarCOS&)> call;
    } cases[] = {
        {"verify", {PIN_A}, [](CPKCS11SCard_TesmarCOS& c) { return c.verifyPIN(cosSignaturePin(), "97531864", 0); }},
        {"verify, 14 digits", {PIN_LONG},
         [](CPKCS11SCard_TesmarCOS& c) { return c.verifyPIN(cosSignaturePin(), "12345678901234", 0); }},
        {"change", {PIN_A, PIN_B},
         [](CPKCS11SCard_TesmarCOS& c) { return c.changeReferenceData(cosCardPin(), "97531864", "86420975", 0, false); }},
        {"change with PUK", {PIN_B},
         [](CPKCS11SCard_TesmarCOS& c) { return c.changeReferenceData(cosCardPin(), "", "86420975", 0, true); }},
        {"unblock with new PIN", {PUK, PIN_A},
         [&](CPKCS11SCard_TesmarCOS& c) { return c.unblockPIN(cosCardPin(), puk, 0, "97531864"); }},
        {"unblock, PUK alone", {PUK},
         [&](CPKCS11SCard_TesmarCOS& c) { return c.unblockPIN(cosSignaturePin(), puk, 0, ""); }},
    };
    for (const auto& c : cases) {
        CardResult r = 0x1;
        EXPECT_EQ(freedCopies(c.patterns, [&] { r = c.call(*card); }), 0) << c.name;
        EXPECT_EQ(r, CARD_OK) << c.name;
    }
}

// A change whose new PIN cannot be encoded is refused after the old PIN's block was
// built: that block is wiped too.
TEST_F(PinWipe, ARefusedChangeLeavesNoCopyOfTheOldPin) {
    CardResult r = CARD_OK;
    EXPECT_EQ(freedCopies({PIN_A},
                          [&] {
                              try {
                                  r = card->changeReferenceData(cosCardPin(), "97531864", "8642x975", 0, false);
                              } catch (...) {
                                  r = CARD_E_BAD_ARGUMENT;
                              }
                          }),
              0);
    EXPECT_NE(r, CARD_OK);
}

}  // namespace
