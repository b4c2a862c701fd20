// The token base: object handles that are never handed out twice, the object table,
// enumeration (one walk per search), mechanisms by index, session counts and software
// random numbers.
#include "slots/pkcs11_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "objects/pkcs11_object.h"
#include "support/buffer.h"

namespace {

// A session object that knows its name and tells when it is deleted.
class NamedObject : public PKCS11Object {
public:
    NamedObject(std::string name, int* deleted = nullptr) : name(std::move(name)), m_deleted(deleted) {
        setBool(CKA_TOKEN, false);
    }
    ~NamedObject() override {
        if (m_deleted != nullptr) ++*m_deleted;
    }
    size_t getSize() const override { return sizeof(*this); }
    const std::string name;

private:
    int* m_deleted;
};

class TestToken : public PKCS11Token {
public:
    size_t getSize() const override { return sizeof(*this); }
};

uint32_t addNamed(PKCS11Token& token, const std::string& name, int* deleted = nullptr) {
    return token.addObject(std::make_unique<NamedObject>(name, deleted));
}

std::string nameAt(const PKCS11Token& token, uint32_t handle) {
    const auto* object = dynamic_cast<const NamedObject*>(token.findObject(handle));
    return object != nullptr ? object->name : std::string("<none>");
}

// Every (handle, name) a walk with the token's own cursor gives, in order.
std::vector<std::pair<uint32_t, std::string>> walk(PKCS11Token& token) {
    std::vector<std::pair<uint32_t, std::string>> seen;
    token.reset();
    for (TokenObjectEntry e = token.next(); e.object != nullptr; e = token.next())
        seen.emplace_back(e.handle, static_cast<NamedObject*>(e.object)->name);
    return seen;
}

TEST(TokenObjects, DestroyedHandleIsNotGivenAgainAndLiveObjectsStayReachable) {
    TestToken token;
    int deleted = 0;
    const uint32_t a = addNamed(token, "a", &deleted);
    const uint32_t b = addNamed(token, "b");
    const uint32_t c = addNamed(token, "c");
    ASSERT_NE(a, 0u);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    EXPECT_EQ(token.destroyObject(a), 0);
    EXPECT_EQ(deleted, 1);
    const uint32_t d = addNamed(token, "d");
    EXPECT_NE(d, a);
    EXPECT_GT(d, c);

    EXPECT_EQ(token.findObject(a), nullptr);
    EXPECT_EQ(nameAt(token, b), "b");
    EXPECT_EQ(nameAt(token, c), "c");
    EXPECT_EQ(nameAt(token, d), "d");
    EXPECT_EQ(token.objectCount(), 3u);
    EXPECT_EQ(walk(token), (std::vector<std::pair<uint32_t, std::string>>{{b, "b"}, {c, "c"}, {d, "d"}}));

    // Unknown handles: a second destroy, handle 0 and one never handed out.
    EXPECT_EQ(token.destroyObject(a), 1);
    EXPECT_EQ(token.destroyObject(0), 1);
    EXPECT_EQ(token.destroyObject(d + 1000), 1);
    EXPECT_EQ(token.findObject(0), nullptr);
    EXPECT_EQ(deleted, 1);
}

TEST(TokenObjects, TokensBuiltOneAfterTheOtherHaveDisjointHandleRanges) {
    std::set<uint32_t> first;
    int deleted = 0;
    {
        TestToken token;
        for (int i = 0; i < 3; ++i) first.insert(addNamed(token, "first", &deleted));
    }
    // The token took its objects with it, their handles stay used.
    EXPECT_EQ(deleted, 3);
    TestToken second;
    TestToken third;
    std::set<uint32_t> handles = first;
    for (int i = 0; i < 3; ++i) {
        const uint32_t s = addNamed(second, "second");
        const uint32_t t = addNamed(third, "third");
        EXPECT_GT(s, *first.rbegin());
        EXPECT_GT(t, *first.rbegin());
        EXPECT_TRUE(handles.insert(s).second);
        EXPECT_TRUE(handles.insert(t).second);
    }
    EXPECT_EQ(handles.count(0), 0u);
    EXPECT_EQ(handles.size(), 9u);
    // A handle of one token names nothing in another.
    for (uint32_t h : first) EXPECT_EQ(second.findObject(h), nullptr);
}

TEST(TokenObjects, NullObjectTakesAHandleButIsFoundByNoLookup) {
    TestToken token;
    const uint32_t a = addNamed(token, "a");
    const uint32_t empty = token.addObject(nullptr);
    const uint32_t b = addNamed(token, "b");
    EXPECT_EQ(empty, a + 1);
    EXPECT_EQ(b, empty + 1);
    EXPECT_EQ(token.findObject(empty), nullptr);
    EXPECT_EQ(walk(token), (std::vector<std::pair<uint32_t, std::string>>{{a, "a"}, {b, "b"}}));
    token.dump();  // skips the empty place
    EXPECT_EQ(token.destroyObject(empty), 0);
    EXPECT_EQ(token.destroyObject(empty), 1);
}

TEST(TokenEnumeration, EndsWithZeroAndStaysThereUntilReset) {
    TestToken token;
    token.reset();
    TokenObjectEntry e = token.next();
    EXPECT_EQ(e.handle, 0u);
    EXPECT_EQ(e.object, nullptr);
    const uint32_t a = addNamed(token, "a");
    token.reset();
    EXPECT_EQ(token.next().handle, a);
    EXPECT_EQ(token.next().handle, 0u);
    EXPECT_EQ(token.next().handle, 0u);
    token.reset();
    EXPECT_EQ(token.next().handle, a);
}

// Two sessions search the same token at once, their calls interleaved: each search
// keeps its own cursor and sees every object exactly once.
TEST(TokenEnumeration, InterleavedSearchesEachSeeEveryObjectOnce) {
    TestToken token;
    std::vector<uint32_t> all;
    for (const char* n : {"a", "b", "c", "d", "e"}) all.push_back(addNamed(token, n));

    TokenObjectCursor first, second;
    token.reset(first);
    std::vector<uint32_t> seenFirst, seenSecond;
    seenFirst.push_back(token.next(first).handle);
    seenFirst.push_back(token.next(first).handle);
    token.reset(second);  // the second search starts while the first runs
    seenSecond.push_back(token.next(second).handle);
    seenFirst.push_back(token.next(first).handle);
    for (TokenObjectEntry e = token.next(second); e.object != nullptr; e = token.next(second))
        seenSecond.push_back(e.handle);
    for (TokenObjectEntry e = token.next(first); e.object != nullptr; e = token.next(first))
        seenFirst.push_back(e.handle);
    EXPECT_EQ(seenFirst, all);
    EXPECT_EQ(seenSecond, all);
}

// An object destroyed while a walk stands on it (C_DestroyObject between two
// C_FindObjects calls): the walk goes on with the next object; objects added meanwhile
// come later in the walk, since their handles are higher.
TEST(TokenEnumeration, DestroyingTheObjectAtTheCursorLeavesTheWalkIntact) {
    TestToken token;
    const uint32_t a = addNamed(token, "a");
    const uint32_t b = addNamed(token, "b");
    const uint32_t c = addNamed(token, "c");
    token.reset();
    ASSERT_EQ(token.next().handle, a);
    EXPECT_EQ(token.destroyObject(b), 0);
    EXPECT_EQ(token.destroyObject(a), 0);
    const uint32_t d = addNamed(token, "d");
    TokenObjectEntry e = token.next();
    EXPECT_EQ(e.handle, c);
    ASSERT_NE(e.object, nullptr);
    EXPECT_EQ(static_cast<NamedObject*>(e.object)->name, "c");
    EXPECT_EQ(token.destroyObject(c), 0);
    EXPECT_EQ(token.next().handle, d);
    EXPECT_EQ(token.next().handle, 0u);
}

TEST(TokenMechanisms, ByIndexInTheOrderBuilt) {
    TestToken token;
    EXPECT_EQ(token.mechanismCount(), 0u);
    TokenMechanism entry{};
    EXPECT_FALSE(token.mechanism(0, &entry));
    token.addMechanism(CKM_RSA_PKCS, {1024, 4096, CKF_HW | CKF_SIGN});
    token.addMechanism(CKM_SHA256_RSA_PKCS, {2048, 2048, CKF_HW});
    ASSERT_EQ(token.mechanismCount(), 2u);
    ASSERT_TRUE(token.mechanism(1, &entry));
    EXPECT_EQ(entry.type, CKM_SHA256_RSA_PKCS);
    EXPECT_EQ(entry.info.ulMinKeySize, 2048u);
    ASSERT_TRUE(token.mechanism(0, &entry));
    EXPECT_EQ(entry.type, CKM_RSA_PKCS);
    EXPECT_EQ(entry.info.ulMaxKeySize, 4096u);
    EXPECT_EQ(entry.info.flags, CKF_HW | CKF_SIGN);
    EXPECT_FALSE(token.mechanism(2, &entry));
    EXPECT_FALSE(token.mechanism(0, nullptr));
}

TEST(TokenSessions, CountsFollowOpenAndCloseInTheTokenInformation) {
    TestToken token;
    token.addSession(false);
    token.addSession(true);
    token.addSession(true);
    EXPECT_EQ(token.tokenInfo().ulSessionCount, 3u);
    EXPECT_EQ(token.tokenInfo().ulRwSessionCount, 2u);
    token.removeSession(true);
    token.removeSession(false);
    EXPECT_EQ(token.sessionCount(), 1u);
    EXPECT_EQ(token.rwSessionCount(), 1u);
    token.removeSession(true);
    token.removeSession(true);  // more closes than opens do not wrap round
    EXPECT_EQ(token.sessionCount(), 0u);
    EXPECT_EQ(token.rwSessionCount(), 0u);
}

TEST(TokenRandom, FillsAsManyBytesAsTheBufferHolds) {
    TestToken token;
    CBuffer none;
    EXPECT_EQ(token.generateRandom(none), 0u);
    EXPECT_TRUE(none.empty());

    CBuffer first(std::vector<uint8_t>(64, 0));
    CBuffer second(std::vector<uint8_t>(64, 0));
    EXPECT_EQ(token.generateRandom(first), 0u);
    EXPECT_EQ(token.generateRandom(second), 0u);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(second.size(), 64u);
    EXPECT_NE(first, CBuffer(std::vector<uint8_t>(64, 0)));
    EXPECT_NE(first, second);
}

TEST(TokenBase, HasNoCardAndNoLogin) {
    TestToken token;
    EXPECT_EQ(token.isCard(nullptr), 0x80100069u);
    EXPECT_EQ(token.login(nullptr, 0), static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED));
    CK_TOKEN_INFO zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&token.tokenInfo(), &zero, sizeof(zero)), 0);
}

}  // namespace
