// The commands of the CardOS and ACOS-ID classes and of the generic signing flow,
// against scripted cards: every byte sent, the result mapping, the automatic PIN and
// the identity check.
#include <gtest/gtest.h>
#include <winscard.h>

#include <functional>
#include <map>

#include "card/card_types.h"
#include "card/raw_transmission.h"
#include "card/scard_tesmar_acosid.h"
#include "card/scard_tesmar_cos.h"
#include "cardtypes_test_util.h"

namespace {

// Answers by exact command (hex); every other command gets `fallback`. A transport
// failure is scripted as the answer "io".
struct Script {
    // Keyed by the whole command in lowercase hex as hexOf writes it, so a scripted answer matches
    // only that exact byte string.
    std::map<std::string, std::string> answers;
    std::string fallback = "9000";
    // Looks the command up and uses fallback on a miss. For "io" it sets *io to
    // SCARD_E_COMM_DATA_LOST and returns no bytes; otherwise *io is left as the link passed it.
    Bytes operator()(const Bytes& c, uint32_t* io) const {
        auto it = answers.find(hexOf(c));
        const std::string& answer = it == answers.end() ? fallback : it->second;
        if (answer == "io") {
            *io = static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST);
            return {};
        }
        return hexBytes(answer.c_str());
    }
};

const char* const COS_ATR = "3bdf18008131fe588031905241016405c903ac73b7b1d4";
const char* const ACOS_ATR = "3bdf18ff910131fe4680319052410264050200ac73d622c0";
const std::string HASH32(64, 'a');  // 32 bytes aa..
// 20 bytes of BB, the length of a SHA-1 hash.
const std::string HASH20(40, 'b');

// Concatenates hex text, so repeat("ff", 221) stands for 221 bytes.
std::string repeat(const char* hex, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += hex;
    return out;
}

// A card object on a scripted link in a reader without keypad (PIN "123456"). The card
// is built while the card answers 6A82 to everything (no card number, no serial).
template <class Card>
struct Rig {
    Script script;
    ScriptedLink link{[this](const Bytes& c, uint32_t* io) { return script(c, io); }};
    FakeReader reader;
    std::unique_ptr<Card> card;
    // The 6A82 fallback makes every read the constructor sends fail. Afterwards everything answers
    // 9000, the reader learns its card, and the sent list is emptied so that tests see only their
    // own commands.
    explicit Rig(const char* atr) {
        script.fallback = "6a82";
        card = std::make_unique<Card>(&link, &reader, bufferOf(atr));
        script.fallback = "9000";
        reader.card = card.get();
        link.sent.clear();
    }
};
using CosRig = Rig<CPKCS11SCard_TesmarCOS>;
using AcosRig = Rig<CPKCS11SCard_TesmarAcosId>;

// ---- Signing ----------------------------------------------------------------------

struct SignCase {
    const char* name;
    bool acosid;
    PinDescriptor pin;
    std::string prefix;
    std::string hash;
    uint32_t keyReference;
    std::vector<std::string> commands;
};

// Each VERIFY carries a format-2 block: 2, the digit count, the digits, then F up to eight bytes,
// e.g. 26 12 34 56 FF FF FF FF for the six-digit PIN. The ACOS-ID PKCS #1 blocks fill the 256
// bytes of a 2048-bit key: 00 01, 221 FF, 00 and the 32-byte hash, or 217 FF for 36 raw bytes.
// Their PSO uses extended lengths, Lc 000100 and Le 0000.
std::vector<SignCase> signCases() {
    const std::string di256 = std::string(SHA256_PREFIX) + HASH32;
    const std::string raw36 = repeat("5c", 36);
    PinDescriptor authentication = cosCardPin();
    // This flag bit selects the authentication form: MSE with A4 and command 88 carrying the
    // DigestInfo instead of a PSO.
    authentication[PinDescriptor::Flags] |= 0x01000000u;
    return {
        {"CardOS card PIN: whole DigestInfo in GewSig", false, cosCardPin(), SHA256_PREFIX, HASH32, 0,
         {"00200001082612345" "6ffffffff", "00a4040c07d04000002200020" "0", "002241b606840103950140",
          "002a9e9a33" + di256 + "00"}},
        {"CardOS signature PIN: bare hash in SicSig", false, cosSignaturePin(), SHA256_PREFIX, HASH32, 0,
         {"0020008108261234" "56ffffffff", "00a4040c07d04000002200010" "0", "002a9e9a20" + HASH32 + "00"}},
        {"CardOS authentication form", false, authentication, SHA1_PREFIX, HASH20, 3,
         {"00200001082612345" "6ffffffff", "002241a406840103950140",
          "0088000323" + std::string(SHA1_PREFIX) + HASH20 + "00"}},
        {"ACOS-ID card PIN, SHA-256 DigestInfo: hash only, extended", true, acosCardPin(), SHA256_PREFIX, HASH32, 0,
         {"00200003082612345" "6ffffffff", "00a4040c07d0400000220002", "002241b609840185950140800142",
          "002a9e9a000020" + HASH32 + "0000"}},
        {"ACOS-ID card PIN, SHA-1 DigestInfo", true, acosCardPin(), SHA1_PREFIX, HASH20, 0,
         {"00200003082612345" "6ffffffff", "00a4040c07d0400000220002", "002241b609840185950140800112",
          "002a9e9a000014" + HASH20 + "0000"}},
        // Input that is no DigestInfo is signed as given, also a bare hash: the PKCS #1
        // block of the key's length (read once from the card) around it, with raw RSA.
        {"ACOS-ID card PIN, bare hash: PKCS #1 block", true, acosCardPin(), "", HASH32, 0,
         {"00200003082612345" "6ffffffff", "00a4000c02df02", "00b202dc00", "00a4040c07d0400000220002",
          "002241b60c840185950140" "8004ff100000",
          "002a9e9a0001000001" + repeat("ff", 221) + "00" + HASH32 + "0000"}},
        {"ACOS-ID card PIN, 36 raw bytes: PKCS #1 block", true, acosCardPin(), "", raw36, 0,
         {"00200003082612345" "6ffffffff", "00a4000c02df02", "00b202dc00", "00a4040c07d0400000220002",
          "002241b60c840185950140" "8004ff100000",
          "002a9e9a0001000001" + repeat("ff", 217) + "00" + raw36 + "0000"}},
        {"ACOS-ID signature PIN: bare hash in SicSig", true, acosSignaturePin(), SHA256_PREFIX, HASH32, 0,
         {"002000" "8a08261234" "56ffffffff", "00a4040c07d04000002200010" "0", "002a9e9a20" + HASH32 + "00"}},
    };
}

// Only one rig is built per case; the unique_ptrs keep it alive while card and link point into it.
TEST(CosAcosSign, CommandsOfEachSigningForm) {
    for (const SignCase& c : signCases()) {
        std::unique_ptr<CosRig> cos;
        std::unique_ptr<AcosRig> acos;
        CPKCS11SCard* card;
        ScriptedLink* link;
        if (c.acosid) {
            acos = std::make_unique<AcosRig>(ACOS_ATR);
            acos->script.answers["00b202dc00"] = "01009000";  // a 2048-bit key
            card = acos->card.get();
            link = &acos->link;
        } else {
            cos = std::make_unique<CosRig>(COS_ATR);
            card = cos->card.get();
            link = &cos->link;
        }
        // The NullPcsc counters are sampled so that each signature must open and close exactly one
        // transaction.
        const int begins = NullPcsc::begins;
        const int ends = NullPcsc::ends;
        ASSERT_EQ(card->signInit(c.keyReference, 0x42), CARD_OK);
        CBuffer out;
        EXPECT_EQ(card->sign(c.pin, bufferOf(c.prefix.c_str()), bufferOf(c.hash.c_str()), out), CARD_OK) << c.name;
        EXPECT_EQ(link->sentHex(), c.commands) << c.name;
        EXPECT_EQ(NullPcsc::begins - begins, 1) << c.name;
        EXPECT_EQ(NullPcsc::ends - ends, 1) << c.name;
    }
}

// Raw RSA of a block the module formed (X.509 and PSS signatures): only the ACOS-ID
// card-PIN key applies its key raw. The block must have the key's length, which is read
// before any PIN is spent.
TEST(CosAcosSign, RawBlocksOnlyWithTheAcosIdCardPinKey) {
    // Same flag bit as in signCases: an ACOS-ID card-PIN key in the authentication form, which is
    // not applied raw.
    PinDescriptor authentication = acosCardPin();
    authentication[PinDescriptor::Flags] |= 0x01000000u;
    {
        AcosRig rig(ACOS_ATR);
        EXPECT_TRUE(rig.card->signsRawRsa(acosCardPin()));
        EXPECT_FALSE(rig.card->signsRawRsa(acosSignaturePin()));
        EXPECT_FALSE(rig.card->signsRawRsa(authentication));
        rig.script.answers["00b202dc00"] = "01009000";  // a 2048-bit key
        // 256 bytes, the 2048-bit length read from the record, so the PSO carries Lc 000100.
        const std::string block = "00" + repeat("7e", 255);
        const std::string pso = "002a9e9a000100" + block + "0000";
        rig.script.answers[pso] = repeat("3c", 256) + "9000";
        CBuffer out;
        ASSERT_EQ(rig.card->signRaw(acosCardPin(), bufferOf(block.c_str()), out), CARD_OK);
        EXPECT_EQ(hexOf(out.bytes()), repeat("3c", 256));
        // The key length is read before VERIFY, so a block of the wrong length is refused without
        // spending a PIN try.
        EXPECT_EQ(rig.link.sentHex(), (std::vector<std::string>{"00a4000c02df02", "00b202dc00",
                                                                "00200003082612345"
                                                                "6ffffffff",
                                                                "00a4040c07d0400000220002",
                                                                "002241b60c840185950140"
                                                                "8004ff100000",
                                                                pso}));

        // A block of another length: refused after the (kept) key length, no PIN spent.
        rig.link.sent.clear();
        // 255 bytes instead of 256; the length kept from the first call refuses it with nothing
        // sent.
        EXPECT_EQ(rig.card->signRaw(acosCardPin(), bufferOf(repeat("7e", 255).c_str()), out),
                  CARD_E_BAD_ARGUMENT);
        EXPECT_TRUE(rig.link.sent.empty());
        // Keys that are not applied raw: nothing is sent.
        EXPECT_EQ(rig.card->signRaw(acosSignaturePin(), bufferOf(block.c_str()), out), CARD_E_BAD_ARGUMENT);
        EXPECT_EQ(rig.card->signRaw(authentication, bufferOf(block.c_str()), out), CARD_E_BAD_ARGUMENT);
        EXPECT_TRUE(rig.link.sent.empty());
    }
    // CardOS applies no key raw, so the refusal comes before any command.
    CosRig cos(COS_ATR);
    EXPECT_FALSE(cos.card->signsRawRsa(cosCardPin()));
    CBuffer out;
    EXPECT_EQ(cos.card->signRaw(cosCardPin(), bufferOf(("00" + repeat("7e", 255)).c_str()), out),
              CARD_E_BAD_ARGUMENT);
    EXPECT_TRUE(cos.link.sent.empty());
}

TEST(CosAcosSign, SignatureIsTheAnswerAndErrorsAreStatusWords) {
    CosRig rig(COS_ATR);
    const std::string pso = "002a9e9a20" + HASH32 + "00";
    // The answer without its status word is the signature.
    rig.script.answers[pso] = "0102039000";
    CBuffer out;
    ASSERT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), bufferOf(HASH32.c_str()), out), CARD_OK);
    EXPECT_EQ(out.toHex(), "010203");
    // The PSO status is the result.
    rig.script.answers[pso] = "6982";
    // A failing PSO status becomes 0x8001 in the high half and the status word in the low half:
    // 6982 gives 0x80016982.
    EXPECT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), bufferOf(HASH32.c_str()), out), 0x80016982u);
    // A refused SELECT of the application ends the signature: no PSO in whatever DF the
    // card is in.
    rig.script.answers["00a4040c07d04000002200010" "0"] = "6a82";
    rig.link.sent.clear();
    EXPECT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), bufferOf(HASH32.c_str()), out), 0x80016a82u);
    // None of the sent commands may be the 2A instruction.
    for (const std::string& sent : rig.link.sentHex()) EXPECT_NE(sent.substr(0, 4), "002a") << sent;
    rig.script.answers["00a4040c07d04000002200010" "0"] = "9000";
    // A wrong PIN ends the signature before the PSO.
    rig.script.answers["0020008108261234" "56ffffffff"] = "63c1";
    rig.link.sent.clear();
    // In signing, a 63C1 answer to VERIFY gives SCARD_W_WRONG_CHV, while verifyPIN alone maps such
    // answers to the 0x8002 form. Only that VERIFY was sent, because the signature PIN is verified
    // before the application SELECT.
    EXPECT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), bufferOf(HASH32.c_str()), out),
              static_cast<CardResult>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(rig.link.sent.size(), 1u);
}

// The raw block is as long as the key's modulus, and data that leaves no room for the
// PKCS #1 padding is refused before the signature command.
TEST(CosAcosSign, RawBlockHasTheKeysLengthAndRefusesWhatDoesNotFit) {
    const std::string raw36 = repeat("5c", 36);
    AcosRig large(ACOS_ATR);
    // 0200 gives a 512-byte key: 00 01, 512-3-36 = 473 FF, 00 and the 36 data bytes, with Lc
    // 000200.
    large.script.answers["00b202dc00"] = "02009000";  // a 4096-bit key
    // Logged in to GewSig with reference 03, so no VERIFY is sent.
    large.card->setLoginState(0x03, cos_card::gewSig(), CFID());
    CBuffer out;
    ASSERT_EQ(large.card->sign(acosCardPin(), CBuffer(), bufferOf(raw36.c_str()), out), CARD_OK);
    EXPECT_EQ(large.link.sentHex().back(), "002a9e9a0002000001" + repeat("ff", 512 - 3 - 36) + "00" + raw36 + "0000");

    // With a 256-byte key, 245 data bytes leave 256-3-245 = 8 FF, the least accepted. 246 would
    // leave 7 and is refused after the key-length read, so that read stays the last command.
    for (size_t length : {245u, 246u}) {
        SCOPED_TRACE(length);
        AcosRig rig(ACOS_ATR);
        rig.script.answers["00b202dc00"] = "01009000";
        rig.card->setLoginState(0x03, cos_card::gewSig(), CFID());
        const std::string data = repeat("5c", length);
        const CardResult r = rig.card->sign(acosCardPin(), CBuffer(), bufferOf(data.c_str()), out);
        const std::string last = rig.link.sentHex().back();
        if (length == 245) {
            EXPECT_EQ(r, CARD_OK);
            EXPECT_EQ(last, "002a9e9a0001000001" + repeat("ff", 8) + "00" + data + "0000");
        } else {
            EXPECT_EQ(r, CARD_E_BAD_ARGUMENT);
            EXPECT_EQ(last, "00b202dc00") << "no signature command";
        }
    }
}

TEST(CosAcosSign, CardPinSignatureSkipsVerificationWhenLoggedInSignaturePinNever) {
    AcosRig rig(ACOS_ATR);
    // With the card PIN already logged in, the signature starts with the application SELECT. The
    // signature PIN is verified every time, its VERIFY going to reference 8A.
    rig.card->setLoginState(0x03, cos_card::gewSig(), CFID());
    CBuffer out;
    ASSERT_EQ(rig.card->sign(acosCardPin(), bufferOf(SHA256_PREFIX), bufferOf(HASH32.c_str()), out), CARD_OK);
    EXPECT_EQ(rig.link.sentHex().front(), "00a4040c07d0400000220002");
    rig.link.sent.clear();
    ASSERT_EQ(rig.card->sign(acosSignaturePin(), CBuffer(), bufferOf(HASH32.c_str()), out), CARD_OK);
    EXPECT_EQ(rig.link.sentHex().front().substr(0, 8), "0020008a");
}

TEST(CosAcosSign, PinSourceSoftwareKeypadCancelAndAutomaticPin) {
    CosRig rig(COS_ATR);
    CBuffer out;
    const CBuffer hash = bufferOf(HASH32.c_str());
    // Keypad reader: no software PIN, the reader verifies with what is typed there.
    rig.reader.pinPad = true;
    // A keypad reader supplies this PIN itself: the VERIFY carries it and no software prompt is
    // counted.
    rig.reader.pin = "999999";
    ASSERT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), hash, out), CARD_OK);
    EXPECT_EQ(rig.reader.pinRequests, 0);
    EXPECT_EQ(rig.link.sentHex().front(), "0020008108269999" "99ffffffff");
    // A cancelled software prompt ends the signature before any command.
    rig.reader.pinPad = false;
    // The software prompt fails with cancel, so sign returns that result before sending anything.
    rig.reader.pinResult = CARD_E_CANCELLED;
    rig.link.sent.clear();
    EXPECT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), hash, out), CARD_E_CANCELLED);
    EXPECT_TRUE(rig.link.sent.empty());
    // Automatic PIN entry: the built-in PIN even on a keypad reader, or the machine value.
    rig.reader.pinPad = true;
    // "yes" and "YES" are both accepted. Without AutoPinValue the built-in PIN is used even on a
    // keypad reader; with it, that value is used.
    setMachineValues("\"AutoPinEntry\"=\"yes\"\n");
    rig.link.sent.clear();
    ASSERT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), hash, out), CARD_OK);
    EXPECT_EQ(rig.link.sentHex().front(), "0020008108267083" "19ffffffff");
    setMachineValues("\"AutoPinEntry\"=\"YES\"\n\"AutoPinValue\"=\"246801\"\n");
    rig.link.sent.clear();
    ASSERT_EQ(rig.card->sign(cosSignaturePin(), CBuffer(), hash, out), CARD_OK);
    EXPECT_EQ(rig.link.sentHex().front(), "0020008108262468" "01ffffffff");
    setMachineValues("");
    // Only the cancelled prompt asked for a PIN; neither the keypad nor automatic entry did.
    EXPECT_EQ(rig.reader.pinRequests, 1);
    const std::string trace = traceSoFar();
    // Neither the PINs nor the first bytes of their VERIFY blocks may appear anywhere in the
    // trace.
    for (const char* secret : {"708319", "246801", "267083", "262468", "999999"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
}

// ---- PIN commands -----------------------------------------------------------------

TEST(CosAcosPin, VerifySendsFormatTwoBlockAndMapsTheAnswer) {
    // Five digits give 25 12 34 5F followed by four FF bytes.
    CosRig rig(COS_ATR);
    const std::string verify5 = "0020008108251234" "5fffffffff";
    const struct {
        const char* answer;
        CardResult result;
    } cases[] = {{"9000", CARD_OK},
                 {"63c2", 0x80020002u},
                 {"63c0", 0x80020000u},
                 {"6983", static_cast<CardResult>(SCARD_W_CHV_BLOCKED)},
                 {"6a88", 0x80016a88u},
                 {"io", 0x80030000u | (static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST) & 0xFFFF)}};
    // 63Cx gives 0x80020000 plus x, and 6983 gives the blocked-CHV code. Any other status gives
    // 0x8001 with the status word, and a transport failure gives 0x8003 with the low 16 bits of
    // the error. Each case sends exactly one VERIFY.
    for (const auto& c : cases) {
        rig.script.answers[verify5] = c.answer;
        rig.link.sent.clear();
        EXPECT_EQ(rig.card->verifyPIN(cosSignaturePin(), "12345", 0x00), c.result) << c.answer;
        EXPECT_EQ(rig.link.sentHex(), std::vector<std::string>{verify5});
    }
}

// A PIN the format-2 block cannot carry (more than 14 digits, or any character but 0-9)
// is refused with its own result before any command: no try is spent, nothing is
// thrown, and the trace says why without showing the PIN.
TEST(CosAcosPin, PinsTheBlockCannotCarryAreRefusedBeforeAnyCommand) {
    // The 15-digit PIN exceeds the fourteen digits that seven data bytes after the control byte
    // can carry.
    const std::string digits14 = "12345678901234";
    const std::string digits15 = digits14 + "5";
    uint8_t packed[8];
    // packDigits returns 1 when the twelve digits fit the eight bytes.
    ASSERT_EQ(CBuffer::packDigits("123456789012", packed), 1);
    const CBuffer puk(packed, sizeof(packed));
    const struct Case {
        const char* name;
        std::function<CardResult(CPKCS11SCard&)> call;
        CardResult result;
    } cases[] = {
        {"verify, 15 digits", [&](CPKCS11SCard& c) { return c.verifyPIN(cosSignaturePin(), digits15, 0); },
         CARD_E_PIN_LENGTH},
        {"verify, letter a", [](CPKCS11SCard& c) { return c.verifyPIN(cosSignaturePin(), "12a4", 0); },
         CARD_E_PIN_CHARACTERS},
        {"verify, letter x", [](CPKCS11SCard& c) { return c.verifyPIN(cosSignaturePin(), "12x4", 0); },
         CARD_E_PIN_CHARACTERS},
        {"verify, space", [](CPKCS11SCard& c) { return c.verifyPIN(cosSignaturePin(), "12 4", 0); },
         CARD_E_PIN_CHARACTERS},
        {"change, new PIN with a letter",
         [](CPKCS11SCard& c) { return c.changeReferenceData(cosCardPin(), "1234", "12x4", 0, false); },
         CARD_E_PIN_CHARACTERS},
        {"change, old PIN too long",
         [&](CPKCS11SCard& c) { return c.changeReferenceData(cosCardPin(), digits15, "1234", 0, false); },
         CARD_E_PIN_LENGTH},
        {"change with PUK, new PIN too long",
         [&](CPKCS11SCard& c) { return c.changeReferenceData(cosCardPin(), "", digits15, 0, true); },
         CARD_E_PIN_LENGTH},
        {"unblock, new PIN with a letter", [&](CPKCS11SCard& c) { return c.unblockPIN(cosCardPin(), puk, 0, "98b6"); },
         CARD_E_PIN_CHARACTERS},
        {"unblock, new PIN too long", [&](CPKCS11SCard& c) { return c.unblockPIN(cosCardPin(), puk, 0, digits15); },
         CARD_E_PIN_LENGTH},
    };
    // A fresh rig per case, so the empty sent list belongs to that case alone.
    for (const Case& c : cases) {
        CosRig rig(COS_ATR);
        CardResult r = CARD_OK;
        EXPECT_NO_THROW(r = c.call(*rig.card)) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_TRUE(rig.link.sent.empty()) << c.name;
    }
    // 14 digits still fit: 2E followed by seven bytes of digits.
    CosRig rig(COS_ATR);
    EXPECT_EQ(rig.card->verifyPIN(cosSignaturePin(), digits14, 0), CARD_OK);
    EXPECT_EQ(rig.link.sentHex(), std::vector<std::string>{"00200081082e12345678901234"});
    // The trace gives the reason for each refusal but never the long PIN.
    const std::string trace = traceSoFar();
    EXPECT_NE(trace.find("PIN refused: longer than its PIN block holds."), std::string::npos);
    EXPECT_NE(trace.find("PIN refused: a character outside the PIN's alphabet."), std::string::npos);
    EXPECT_EQ(trace.find(digits15), std::string::npos);
}

// Old and new blocks go back to back with Lc 10. With the PUK, CardOS and the ACOS-ID card PIN
// send only the new block with P1 01, while the ACOS-ID signature PIN still sends both with P1 00.
TEST(CosAcosPin, ChangeReferenceDataForms) {
    const struct {
        const char* name;
        bool acosid;
        PinDescriptor pin;
        bool usePuk;
        const char* command;
    } cases[] = {
        {"CardOS old and new", false, cosCardPin(), false, "0024000110241234ffffffffff26567890ffffffff"},
        {"CardOS with PUK: new only", false, cosSignaturePin(), true, "002401810826567890ffffffff"},
        {"ACOS-ID card PIN with PUK: new only", true, acosCardPin(), true, "002401030826567890ffffffff"},
        {"ACOS-ID signature PIN with PUK: old and new", true, acosSignaturePin(), true,
         "0024008a10241234ffffffffff26567890ffffffff"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CosRig> cos;
        std::unique_ptr<AcosRig> acos;
        // Builds only the rig of the case's class; the other pointer stays empty and is not read.
        CPKCS11SCard* card = c.acosid ? (acos = std::make_unique<AcosRig>(ACOS_ATR))->card.get()
                                      : (cos = std::make_unique<CosRig>(COS_ATR))->card.get();
        ScriptedLink& link = c.acosid ? acos->link : cos->link;
        EXPECT_EQ(card->changeReferenceData(c.pin, "1234", "567890", 0x00, c.usePuk), CARD_OK) << c.name;
        EXPECT_EQ(link.sentHex(), std::vector<std::string>{c.command}) << c.name;
    }
    // Through the reader's dialog path, a wrong old PIN keeps its tries-left form.
    CosRig rig(COS_ATR);
    rig.script.fallback = "63c1";
    // Every answer is 63C1, and the change keeps the 0x8002 form: 0x80020001.
    EXPECT_EQ(rig.card->modifyVerification(cosCardPin(), "1234", "567890", false), 0x80020001u);
}

TEST(CosAcosPin, UnblockForms) {
    // PUK as packed bytes. The block sent is 2C, the first twelve digits and FF; the trailing zero
    // bytes are not sent.
    const CBuffer puk = bufferOf("1234567890120000");
    const struct {
        const char* name;
        PinDescriptor pin;
        const char* newPin;
        CardResult result;
        std::vector<std::string> commands;
    } cases[] = {
        {"card PIN: MF, PUK and new PIN", cosCardPin(), "4567", CARD_OK,
         {"00a4000c023f00", "002c0001102c123456789012ff244567ffffffffff"}},
        {"signature PIN: PUK alone, new PIN not sent", cosSignaturePin(), "456789", CARD_OK,
         {"002c0181082c123456789012ff"}},
        {"card PIN without new PIN", cosCardPin(), "", CARD_E_BAD_ARGUMENT, {}},
        {"update PIN", pinDescriptor(3, 0x05), "1234", CARD_E_BAD_ARGUMENT, {}},
    };
    // The card PIN selects the MF first and sends PUK and new PIN with P1 00. The signature PIN
    // sends the PUK alone with P1 01 and ignores the new PIN. A card PIN without a new PIN, and
    // descriptor (3, 05), are refused with nothing sent.
    for (const auto& c : cases) {
        CosRig rig(COS_ATR);
        EXPECT_EQ(rig.card->unblockPIN(c.pin, puk, 0x00, c.newPin), c.result) << c.name;
        EXPECT_EQ(rig.link.sentHex(), c.commands) << c.name;
    }
    CosRig rig(COS_ATR);
    rig.script.answers["002c0181082c123456789012ff"] = "63c4";
    // A retry-counter answer keeps the 0x8002 form, but a transport failure here gives the 0x8001
    // form, unlike verifyPIN's 0x8003.
    EXPECT_EQ(rig.card->unblockPIN(cosSignaturePin(), puk, 0, ""), 0x80020004u);
    rig.script.answers["002c0181082c123456789012ff"] = "io";
    EXPECT_EQ(rig.card->unblockPIN(cosSignaturePin(), puk, 0, ""),
              0x80010000u | (static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST) & 0xFFFF));
    rig.script.answers["00a4000c023f00"] = "6a82";
    // A refused MF selection ends the unblock with its status word.
    EXPECT_EQ(rig.card->unblockPIN(cosCardPin(), puk, 0, "4567"), 0x80016a82u);
}

// ---- Attributes, key lengths, card number, serial ---------------------------------

TEST(CosAcosAttributes, PinStatusBytes) {
    const struct {
        const char* name;
        const char* select;
        const char* query;
        const char* answer;
        uint8_t status;
    } cases[] = {
        {"SicSig/PIN-Status", "00a4040c07d0400000220001", "00200081", "63c3", 3},
        {"GewSig/PIN-Status", "00a4040c07d0400000220002", "00200001", "63c2", 2},
        {"GewSig/PIN-Status", "00a4040c07d0400000220002", "00200001", "63c0", 0},
        {"GewSig/PIN-Status", "00a4040c07d0400000220002", "00200001", "9000", 0xFF},
    };
    // Each query selects the application and then sends the four-byte VERIFY header with no data;
    // 63Cx gives x, and 9000 gives FF.
    for (const auto& c : cases) {
        CosRig rig(COS_ATR);
        rig.script.answers[c.query] = c.answer;
        // Filled with EE so that a byte not written by getAttribute shows.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        uint32_t length = sizeof(out);
        ASSERT_EQ(rig.card->getAttribute(c.name, out, &length), CARD_OK) << c.name << c.answer;
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(out[0], c.status) << c.name << c.answer;
        EXPECT_EQ(rig.link.sentHex(), (std::vector<std::string>{c.select, c.query}));
    }
    CosRig rig(COS_ATR);
    uint32_t length = 0;
    // A null buffer asks only for the size: length 1 and CARD_OK.
    EXPECT_EQ(rig.card->getAttribute("SicSig/PIN-Status", nullptr, &length), CARD_OK);
    EXPECT_EQ(length, 1u);
    uint8_t byte = 0;
    length = 0;
    // A buffer with room for nothing gives CARD_E_NO_DATA.
    EXPECT_EQ(rig.card->getAttribute("SicSig/PIN-Status", &byte, &length), CARD_E_NO_DATA);
    rig.script.answers["00a4040c07d0400000220001"] = "6a82";
    length = 1;
    // A failed application SELECT is returned in the 0x8001 form; an unknown name is a bad
    // argument.
    EXPECT_EQ(rig.card->getAttribute("SicSig/PIN-Status", &byte, &length), 0x80016a82u);
    EXPECT_EQ(rig.card->getAttribute("Unknown", &byte, &length), CARD_E_BAD_ARGUMENT);
}

TEST(CosAcosAttributes, KeyLengths) {
    CosRig cos(COS_ATR);
    AcosRig acos(ACOS_ATR);
    uint32_t length = 0;
    // Lengths fixed per application need no command: 64 for SicSig in both classes, 256 for GewSig
    // on CardOS.
    EXPECT_EQ(cos.card->getKeyLength(cos_card::sicSig(), 2, length), CARD_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(cos.card->getKeyLength(cos_card::gewSig(), 3, length), CARD_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(acos.card->getKeyLength(cos_card::sicSig(), 2, length), CARD_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_TRUE(cos.link.sent.empty() && acos.link.sent.empty());
    const uint8_t other[] = {0xD0, 0x40, 0x00, 0x00, 0x22, 0x00, 0x03};
    // An application other than these two is refused by both classes.
    EXPECT_EQ(cos.card->getKeyLength(CAID(other, sizeof(other)), 2, length), CARD_E_BAD_ARGUMENT);
    EXPECT_EQ(acos.card->getKeyLength(CAID(other, sizeof(other)), 2, length), CARD_E_BAD_ARGUMENT);

    const struct {
        const char* record;
        CardResult result;
        uint32_t length;
    } records[] = {{"01009000", CARD_OK, 256}, {"02009000", CARD_OK, 512}, {"6a83", 0x80016a83u, 0}};
    const std::vector<std::string> read = {"00a4000c02df02", "00b202dc00"};
    for (const auto& r : records) {
        AcosRig card(ACOS_ATR);
        card.script.answers["00b202dc00"] = r.record;
        length = 0;
        EXPECT_EQ(card.card->getKeyLength(cos_card::gewSig(), 3, length), r.result) << r.record;
        EXPECT_EQ(length, r.length) << r.record;
        EXPECT_EQ(card.link.sentHex(), read);
        // A length read is kept for the card object; a failed read is tried again.
        card.link.sent.clear();
        length = 0;
        EXPECT_EQ(card.card->getKeyLength(cos_card::gewSig(), 3, length), r.result) << r.record;
        EXPECT_EQ(length, r.length) << r.record;
        // A failed read sends the same two commands again, starting with the DF02 selection.
        EXPECT_EQ(card.link.sentHex(), r.result == CARD_OK ? std::vector<std::string>{} : read) << r.record;
    }
}

// A card whose card number file and serial command answer as given.
Script identityScript(const char* cardNumberContent, const char* serialAnswer) {
    // Answers the MF and D001 selections, the 8-byte read of the card number file, and both serial
    // routes (GET DATA for CardOS, file 2F02 for ACOS-ID); everything else gets 6A82.
    Script s;
    s.answers["00a4000c023f00"] = "9000";
    s.answers["00a4000002d00100"] = "6f0882010180020008" "9000";
    s.answers["00a4000c02d001"] = "9000";
    // Content shorter than 16 hex characters, i.e. under eight bytes, comes with 6282 instead of
    // 9000.
    s.answers["00b0000008"] = std::string(cardNumberContent) + (strlen(cardNumberContent) < 16 ? "6282" : "9000");
    s.answers["00ca018100"] = serialAnswer;
    s.answers["00a4000c022f02"] = "9000";
    s.answers["00b0000000"] = serialAnswer;
    s.fallback = "6a82";
    return s;
}

TEST(CosAcosIdentity, CardNumberSerialCustomerNumberAndIdentityCheck) {
    for (const bool acosid : {false, true}) {
        Script script = identityScript("0000071020304051", "05301122334455669000");
        ScriptedLink link([&script](const Bytes& c, uint32_t* io) { return script(c, io); });
        FakeReader reader;
        const CBuffer atr = bufferOf(acosid ? ACOS_ATR : COS_ATR);
        std::unique_ptr<CPKCS11SCard_TesmarCOS> card =
            acosid ? std::make_unique<CPKCS11SCard_TesmarAcosId>(&link, &reader, atr)
                   : std::make_unique<CPKCS11SCard_TesmarCOS>(&link, &reader, atr);
        EXPECT_EQ(card->getType(), acosid ? TESMAR_ACOSID : TESMAR_COS);
        EXPECT_EQ(card->getSubType(), acosid ? 1 : 0);
        EXPECT_EQ(card->getCardNumber(), "0000071020304051");
        // The serial is the answer without its status word.
        EXPECT_EQ(card->serial().toHex(), "0530112233445566");
        CBuffer customer;
        ASSERT_TRUE(card->getCustomerNumber(customer));
        // The customer number is the eight ATR bytes from offset 11.
        EXPECT_EQ(customer.toHex(), CBuffer(atr.data() + 11, 8).toHex());
        const std::string serialCommand = acosid ? "00b0000000" : "00ca018100";
        // The serial is the last thing the constructor reads.
        EXPECT_EQ(link.sentHex().back(), serialCommand);

        // is() reads the serial again: an equal serial gives CARD_OK, and a changed or unreadable
        // one gives SCARD_W_REMOVED_CARD.
        EXPECT_EQ(card->is(), CARD_OK);
        script.answers[serialCommand] = "05301122334455679000";
        EXPECT_EQ(card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
        script.answers[serialCommand] = "6a88";
        EXPECT_EQ(card->is(), static_cast<CardResult>(SCARD_W_REMOVED_CARD));
        {
            // Inside a raw-transmission scope, is() sends nothing and reports CARD_OK; leaving the
            // scope ends raw mode.
            RawTransmissionScope raw;
            link.sent.clear();
            EXPECT_EQ(card->is(), CARD_OK);
            EXPECT_TRUE(link.sent.empty());
        }
        EXPECT_FALSE(rawTransmissionActive());
    }
    const std::string trace = traceSoFar();
    EXPECT_NE(trace.find("serial number check failed."), std::string::npos);
    // The failed check traces the serial actually read.
    EXPECT_NE(trace.find("actual serial is 0530112233445567."), std::string::npos);
}

TEST(CosAcosIdentity, ShortOrMissingCardNumberIsReadAgainLater) {
    // Five content bytes come with 6282, which leaves the card number empty rather than keeping a
    // partial one.
    Script script = identityScript("0000071020", "05309000");
    ScriptedLink link([&script](const Bytes& c, uint32_t* io) { return script(c, io); });
    FakeReader reader;
    CPKCS11SCard_TesmarCOS card(&link, &reader, bufferOf(COS_ATR));
    EXPECT_EQ(card.getCardNumber(), "");
    script.answers["00b0000008"] = "00000710203040519000";
    EXPECT_EQ(card.getCardNumber(), "0000071020304051");
    link.sent.clear();
    // Once complete, the number is kept: no command is sent for the third call, and no file is
    // left open.
    EXPECT_EQ(card.getCardNumber(), "0000071020304051");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(card.openFileCount(), 0u);
}

// ---- The generic flow of the card base ---------------------------------------------

// The card base with a plain ASCII VERIFY, to watch the generic signing flow.
class GenericCard : public CPKCS11SCard {
public:
    using CPKCS11SCard::CPKCS11SCard;
    // Unblock and change are stubs returning CARD_OK; the tests here use only VERIFY.
    CardResult unblockPIN(const PinDescriptor&, const CBuffer&, uint8_t, const std::string&) override {
        return CARD_OK;
    }
    // VERIFY with P2 set to the descriptor's reference and the PIN's ASCII bytes as data, sent
    // through the base's pinCommand so that its result mapping applies.
    CardResult verifyPIN(const PinDescriptor& pin, const std::string& value, uint8_t) override {
        CApdu apdu(0x00, 0x20, 0x00, pin.reference());
        apdu.withData(reinterpret_cast<const uint8_t*>(value.data()), value.size());
        return pinCommand(apdu);
    }
    CardResult changeReferenceData(const PinDescriptor&, const std::string&, const std::string&, uint8_t,
                                   bool) override {
        return CARD_OK;
    }
};

TEST(GenericSign, FormChosenByDescriptorAndCardType) {
    const std::string hash = "1122334455667788990011223344556677889900";
    const std::string data = std::string(SHA1_PREFIX) + hash;
    // The bit 0x01000000 selects the authentication form, as in the CardOS case above.
    PinDescriptor authentication = pinDescriptor(2, 0x01, 0x01000001);
    const struct {
        const char* name;
        int32_t type;
        int32_t subType;
        PinDescriptor pin;
        bool hashInCDS;
        std::vector<std::string> commands;
    } cases[] = {
        {"PSO form, hash alone", TESMAR_COS, 0, pinDescriptor(1, 0x81), false,
         {"002a90811411223344556677889900112233445566778899" "00", "0020008106313233343536", "002281b606840102800112",
          "002a9e9a00"}},
        {"ECA: MSE P1 41, hash in the PSO", TESMAR_ECA, 2, pinDescriptor(1, 0x81), true,
         {"002a908114" + hash, "0020008106313233343536", "002241b606840102800112", "002a9e9a14" + hash + "00"}},
        {"ECA subtype 3 card PIN: DigestInfo", TESMAR_ECA, 3, pinDescriptor(6, 0x01), false,
         {"002a908123" + data, "0020000106313233343536", "002241b606840102800112", "002a9e9a00"}},
        {"ECA subtype 3 signature PIN: hash", TESMAR_ECA, 3, pinDescriptor(1, 0x81), false,
         {"002a908114" + hash, "0020008106313233343536", "002241b606840102800112", "002a9e9a00"}},
        {"authentication form", TESMAR_COS, 0, authentication, false,
         {"0020000106313233343536", "002241a406840102800112", "0088100023" + data + "00"}},
    };
    // Without hashing in the CDS, the hash or DigestInfo goes first in a 2A 90 81 command and the
    // PSO 2A 9E 9A carries no data; with it, the hash moves into the PSO. TESMAR_COS uses MSE P1
    // 81 and ECA uses P1 41.
    for (const auto& c : cases) {
        Script script;
        ScriptedLink link([&script](const Bytes& cmd, uint32_t* io) { return script(cmd, io); });
        FakeReader reader;
        GenericCard card(&link, &reader, c.type, c.subType);
        reader.card = &card;
        card.setHashInCDS(c.hashInCDS);
        EXPECT_EQ(card.keyReference(), CPKCS11SCard::NO_REFERENCE);
        // signInit(0x02, 0x12) supplies the 84 01 02 and 80 01 12 of every MSE below.
        ASSERT_EQ(card.signInit(0x02, 0x12), CARD_OK);
        CBuffer out;
        // The VERIFY data are the ASCII bytes of the reader's PIN 123456.
        EXPECT_EQ(card.sign(c.pin, bufferOf(SHA1_PREFIX), bufferOf(hash.c_str()), out), CARD_OK) << c.name;
        EXPECT_EQ(link.sentHex(), c.commands) << c.name;
    }
}

// A keypad reader with automatic entry: the second command is VERIFY with the automatic PIN. The
// trace notes the automatic entry but contains neither the VERIFY data nor the PIN.
TEST(GenericSign, AutomaticPinIsTracedButNeverShown) {
    Script script;
    ScriptedLink link([&script](const Bytes& cmd, uint32_t* io) { return script(cmd, io); });
    FakeReader reader;
    reader.pinPad = true;
    GenericCard card(&link, &reader, TESMAR_COS);
    reader.card = &card;
    setMachineValues("\"AutoPinEntry\"=\"YES\"\n");
    CBuffer out;
    ASSERT_EQ(card.sign(pinDescriptor(1, 0x81), CBuffer(), bufferOf("00112233"), out), CARD_OK);
    setMachineValues("");
    EXPECT_EQ(link.sentHex()[1], "0020008106373038333139");
    const std::string trace = traceSoFar();
    EXPECT_NE(trace.find("UseAutoPinEntry."), std::string::npos);
    EXPECT_EQ(trace.find("373038333139"), std::string::npos);
    EXPECT_EQ(trace.find("708319"), std::string::npos);
}

}  // namespace
