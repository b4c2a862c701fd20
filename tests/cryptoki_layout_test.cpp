// The Cryptoki header in the layout this build selected (Linux natural layout,
// or the packed 32-bit layout with TESMAR_WINDOWS_ABI): structure sizes and
// member offsets, the function list, constant values, and that CK_EXPORT
// really exports under the project's hidden default visibility.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <type_traits>

#include "cryptoki/cryptoki.h"

namespace {

#ifdef TESMAR_WINDOWS_ABI
constexpr bool kWindowsLayout = true;
#else
constexpr bool kWindowsLayout = false;
#endif

// ---- Types -------------------------------------------------------------------

static_assert(std::is_unsigned_v<CK_ULONG> && std::is_integral_v<CK_ULONG>);
// CK_LONG must match CK_ULONG in width so signed and unsigned fields are laid out alike in both
// layouts.
static_assert(std::is_signed_v<CK_LONG> && sizeof(CK_LONG) == sizeof(CK_ULONG));
static_assert(std::is_same_v<CK_FLAGS, CK_ULONG> && std::is_same_v<CK_RV, CK_ULONG>);
// Handles and slot IDs must be plain CK_ULONG, so the structure sizes checked below follow from
// the width of CK_ULONG alone.
static_assert(std::is_same_v<CK_SLOT_ID, CK_ULONG> && std::is_same_v<CK_SESSION_HANDLE, CK_ULONG>);
static_assert(std::is_same_v<CK_OBJECT_HANDLE, CK_ULONG> && std::is_same_v<CK_MECHANISM_TYPE, CK_ULONG>);
static_assert(std::is_same_v<CK_BYTE, unsigned char> && sizeof(CK_BBOOL) == 1 && sizeof(CK_UTF8CHAR) == 1);
static_assert(std::is_same_v<CK_ULONG_PTR, CK_ULONG*> && std::is_same_v<CK_VOID_PTR_PTR, void**>);

// Entry points whose parameter lists are easy to get wrong, spelled out independently.
static_assert(std::is_same_v<CK_C_GetSlotList, CK_RV (*)(CK_BBOOL, CK_SLOT_ID*, CK_ULONG*)>);
// Each function-pointer typedef is compared against a raw pointer type written out here. A typedef
// with a parameter missing, reordered or of the wrong pointer type fails the build rather than a
// call at run time.
static_assert(std::is_same_v<CK_C_GetFunctionList, CK_RV (*)(CK_FUNCTION_LIST**)>);
static_assert(
    std::is_same_v<CK_C_OpenSession, CK_RV (*)(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE*)>);
// Two object handles come last, the encryption key and then the authentication key, and both are
// easy to drop.
static_assert(std::is_same_v<CK_C_SetOperationState, CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG,
                                                               CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)>);
static_assert(std::is_same_v<CK_C_Login, CK_RV (*)(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR*, CK_ULONG)>);
static_assert(
    std::is_same_v<CK_C_Verify, CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG)>);
static_assert(std::is_same_v<CK_C_VerifyFinal, CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG)>);
static_assert(std::is_same_v<CK_C_GenerateKeyPair,
                             CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM*, CK_ATTRIBUTE*, CK_ULONG,
                                       CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*)>);
static_assert(std::is_same_v<CK_C_WrapKey, CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE,
                                                     CK_OBJECT_HANDLE, CK_BYTE*, CK_ULONG*)>);
static_assert(
    std::is_same_v<CK_C_UnwrapKey, CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE, CK_BYTE*,
                                             CK_ULONG, CK_ATTRIBUTE*, CK_ULONG, CK_OBJECT_HANDLE*)>);
// The third parameter is a reserved void*, not a slot pointer.
static_assert(std::is_same_v<CK_C_WaitForSlotEvent, CK_RV (*)(CK_FLAGS, CK_SLOT_ID*, void*)>);
static_assert(std::is_same_v<CK_CREATEMUTEX, CK_RV (*)(void**)>);

// The module's additional exports.
static_assert(std::is_same_v<decltype(&C_CardAttribute),
                             CK_RV (*)(CK_SESSION_HANDLE, const char*, CK_BYTE*, CK_ULONG*)>);
// decltype of the address needs only the declaration in the header, so these extra exports are
// checked even though the probe defines just two of them.
static_assert(std::is_same_v<decltype(&C_CardTransmit),
                             CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*)>);
static_assert(std::is_same_v<decltype(&C_Register),
                             CK_RV (*)(CK_SESSION_HANDLE, CK_ULONG, CK_BYTE*, CK_BYTE*, CK_ULONG)>);
static_assert(std::is_same_v<decltype(&C_RKInfo), CK_RV (*)(CK_BYTE*, CK_BYTE*, CK_ULONG*, CK_BYTE*,
                                                            CK_ULONG*, CK_BYTE*, CK_ULONG*)>);
static_assert(std::is_same_v<decltype(&C_RKSign), CK_RV (*)(CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*)>);

// ---- Structure layout ------------------------------------------------------------

struct LayoutCase {
    // Label such as "CK_INFO.flags", printed with a failing comparison.
    const char* what;
    // The sizeof or offsetof value measured in this build.
    size_t actual;
    // Expected value under the natural layout, where CK_ULONG and pointers are 8 bytes.
    size_t linuxLayout;
    // Expected value under the packed layout, where CK_ULONG is 4 bytes and nothing is padded.
    size_t windowsLayout;
};

// #T turns the type into its failure label. The Linux and Windows columns are both kept, so
// switching TESMAR_WINDOWS_ABI needs no edit to the table.
#define SIZE_OF(T, lin, win)                  \
    LayoutCase {                              \
        "sizeof(" #T ")", sizeof(T), lin, win \
    }
// offsetof is only defined for standard-layout types, which holds for these plain C structures.
#define OFFSET_OF(T, m, lin, win)           \
    LayoutCase {                            \
#T "." #m, offsetof(T, m), lin, win \
    }

// Worked example: CK_INFO.flags follows a 2-byte CK_VERSION and a 32-byte manufacturerID (32 = 34
// - 2). So it sits at 34 when packed, and is padded to 40 for 8-byte alignment in the natural
// layout.
const LayoutCase kLayout[] = {
    SIZE_OF(CK_ULONG, 8, 4),
    SIZE_OF(CK_VOID_PTR, 8, 8),
    SIZE_OF(CK_VERSION, 2, 2),
    SIZE_OF(CK_DATE, 8, 8),
    OFFSET_OF(CK_DATE, month, 4, 4),
    OFFSET_OF(CK_DATE, day, 6, 6),

    SIZE_OF(CK_INFO, 88, 72),
    OFFSET_OF(CK_INFO, manufacturerID, 2, 2),
    OFFSET_OF(CK_INFO, flags, 40, 34),
    OFFSET_OF(CK_INFO, libraryDescription, 48, 38),
    OFFSET_OF(CK_INFO, libraryVersion, 80, 70),

    SIZE_OF(CK_SLOT_INFO, 112, 104),
    OFFSET_OF(CK_SLOT_INFO, manufacturerID, 64, 64),
    OFFSET_OF(CK_SLOT_INFO, flags, 96, 96),
    OFFSET_OF(CK_SLOT_INFO, hardwareVersion, 104, 100),
    OFFSET_OF(CK_SLOT_INFO, firmwareVersion, 106, 102),

    SIZE_OF(CK_TOKEN_INFO, 208, 160),
    OFFSET_OF(CK_TOKEN_INFO, manufacturerID, 32, 32),
    OFFSET_OF(CK_TOKEN_INFO, model, 64, 64),
    OFFSET_OF(CK_TOKEN_INFO, serialNumber, 80, 80),
    OFFSET_OF(CK_TOKEN_INFO, flags, 96, 96),
    OFFSET_OF(CK_TOKEN_INFO, ulMaxSessionCount, 104, 100),
    OFFSET_OF(CK_TOKEN_INFO, ulMaxPinLen, 136, 116),
    OFFSET_OF(CK_TOKEN_INFO, ulMinPinLen, 144, 120),
    OFFSET_OF(CK_TOKEN_INFO, ulFreePrivateMemory, 176, 136),
    OFFSET_OF(CK_TOKEN_INFO, hardwareVersion, 184, 140),
    OFFSET_OF(CK_TOKEN_INFO, firmwareVersion, 186, 142),
    OFFSET_OF(CK_TOKEN_INFO, utcTime, 188, 144),

    SIZE_OF(CK_SESSION_INFO, 32, 16),
    OFFSET_OF(CK_SESSION_INFO, state, 8, 4),
    OFFSET_OF(CK_SESSION_INFO, flags, 16, 8),
    OFFSET_OF(CK_SESSION_INFO, ulDeviceError, 24, 12),

    SIZE_OF(CK_ATTRIBUTE, 24, 16),
    OFFSET_OF(CK_ATTRIBUTE, pValue, 8, 4),
    OFFSET_OF(CK_ATTRIBUTE, ulValueLen, 16, 12),

    SIZE_OF(CK_MECHANISM, 24, 16),
    OFFSET_OF(CK_MECHANISM, pParameter, 8, 4),
    OFFSET_OF(CK_MECHANISM, ulParameterLen, 16, 12),

    SIZE_OF(CK_MECHANISM_INFO, 24, 12),
    OFFSET_OF(CK_MECHANISM_INFO, ulMaxKeySize, 8, 4),
    OFFSET_OF(CK_MECHANISM_INFO, flags, 16, 8),

    SIZE_OF(CK_C_INITIALIZE_ARGS, 48, 44),
    OFFSET_OF(CK_C_INITIALIZE_ARGS, UnlockMutex, 24, 24),
    OFFSET_OF(CK_C_INITIALIZE_ARGS, flags, 32, 32),
    OFFSET_OF(CK_C_INITIALIZE_ARGS, pReserved, 40, 36),

    SIZE_OF(CK_RSA_PKCS_OAEP_PARAMS, 40, 24),
    OFFSET_OF(CK_RSA_PKCS_OAEP_PARAMS, source, 16, 8),
    OFFSET_OF(CK_RSA_PKCS_OAEP_PARAMS, pSourceData, 24, 12),
    OFFSET_OF(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen, 32, 20),

    SIZE_OF(CK_RSA_PKCS_PSS_PARAMS, 24, 12),
    OFFSET_OF(CK_RSA_PKCS_PSS_PARAMS, sLen, 16, 8),

    SIZE_OF(CK_ECDH1_DERIVE_PARAMS, 40, 28),
    OFFSET_OF(CK_ECDH1_DERIVE_PARAMS, pSharedData, 16, 8),
    OFFSET_OF(CK_ECDH1_DERIVE_PARAMS, pPublicData, 32, 20),

    // Version, then 68 pointers.
    SIZE_OF(CK_FUNCTION_LIST, 552, 546),
    OFFSET_OF(CK_FUNCTION_LIST, C_Initialize, 8, 2),
    OFFSET_OF(CK_FUNCTION_LIST, C_WaitForSlotEvent, 544, 538),
};

#undef SIZE_OF
#undef OFFSET_OF

// A wrong value in either column only fails when the build selects that layout, so both builds
// have to run to cover the table.
TEST(CryptokiLayout, SizesAndOffsetsMatchTheSelectedLayout) {
    // Adds the layout name to every failure reported inside the loop.
    SCOPED_TRACE(kWindowsLayout ? "Windows layout" : "Linux layout");
    for (const LayoutCase& c : kLayout) {
        // Only the column matching this build is compared; the other is ignored.
        EXPECT_EQ(c.actual, kWindowsLayout ? c.windowsLayout : c.linuxLayout) << c.what;
    }
}

// ---- Function list ------------------------------------------------------------------

struct Entry {
    // Member name as written, for the failure message.
    const char* name;
    // Where that member actually sits in CK_FUNCTION_LIST in this build.
    size_t offset;
};

// #f gives the name and offsetof the real position, so each row checks the header's member by
// name.
#define ENTRY(f)                          \
    Entry {                               \
#f, offsetof(CK_FUNCTION_LIST, f) \
    }

// Written out here rather than taken from the header's list, so a reordered,
// missing or extra entry in the header shows up.
const Entry kEntriesInOrder[] = {
    ENTRY(C_Initialize),
    ENTRY(C_Finalize),
    ENTRY(C_GetInfo),
    ENTRY(C_GetFunctionList),
    ENTRY(C_GetSlotList),
    ENTRY(C_GetSlotInfo),
    ENTRY(C_GetTokenInfo),
    ENTRY(C_GetMechanismList),
    ENTRY(C_GetMechanismInfo),
    ENTRY(C_InitToken),
    ENTRY(C_InitPIN),
    ENTRY(C_SetPIN),
    ENTRY(C_OpenSession),
    ENTRY(C_CloseSession),
    ENTRY(C_CloseAllSessions),
    ENTRY(C_GetSessionInfo),
    ENTRY(C_GetOperationState),
    ENTRY(C_SetOperationState),
    ENTRY(C_Login),
    ENTRY(C_Logout),
    ENTRY(C_CreateObject),
    ENTRY(C_CopyObject),
    ENTRY(C_DestroyObject),
    ENTRY(C_GetObjectSize),
    ENTRY(C_GetAttributeValue),
    ENTRY(C_SetAttributeValue),
    ENTRY(C_FindObjectsInit),
    ENTRY(C_FindObjects),
    ENTRY(C_FindObjectsFinal),
    ENTRY(C_EncryptInit),
    ENTRY(C_Encrypt),
    ENTRY(C_EncryptUpdate),
    ENTRY(C_EncryptFinal),
    ENTRY(C_DecryptInit),
    ENTRY(C_Decrypt),
    ENTRY(C_DecryptUpdate),
    ENTRY(C_DecryptFinal),
    ENTRY(C_DigestInit),
    ENTRY(C_Digest),
    ENTRY(C_DigestUpdate),
    ENTRY(C_DigestKey),
    ENTRY(C_DigestFinal),
    ENTRY(C_SignInit),
    ENTRY(C_Sign),
    ENTRY(C_SignUpdate),
    ENTRY(C_SignFinal),
    ENTRY(C_SignRecoverInit),
    ENTRY(C_SignRecover),
    ENTRY(C_VerifyInit),
    ENTRY(C_Verify),
    ENTRY(C_VerifyUpdate),
    ENTRY(C_VerifyFinal),
    ENTRY(C_VerifyRecoverInit),
    ENTRY(C_VerifyRecover),
    ENTRY(C_DigestEncryptUpdate),
    ENTRY(C_DecryptDigestUpdate),
    ENTRY(C_SignEncryptUpdate),
    ENTRY(C_DecryptVerifyUpdate),
    ENTRY(C_GenerateKey),
    ENTRY(C_GenerateKeyPair),
    ENTRY(C_WrapKey),
    ENTRY(C_UnwrapKey),
    ENTRY(C_DeriveKey),
    ENTRY(C_SeedRandom),
    ENTRY(C_GenerateRandom),
    ENTRY(C_GetFunctionStatus),
    ENTRY(C_CancelFunction),
    ENTRY(C_WaitForSlotEvent),
};

#undef ENTRY

// Guards this table itself: dropping or duplicating a row here would otherwise shift every
// expected offset silently.
static_assert(std::size(kEntriesInOrder) == 68);

// Names the 68 entries in their required order and then proves that the header matches.
TEST(CryptokiFunctionList, VersionThenSixtyEightPointersInStandardOrder) {
    // The version must lead, since callers read it before touching any pointer.
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, version), 0u);
    const size_t first = kEntriesInOrder[0].offset;
    // The first pointer follows the 2-byte CK_VERSION directly when packed (offset 2). In the
    // natural layout it is aligned up to alignof(void*), which is 8 here.
    EXPECT_EQ(first, kWindowsLayout ? sizeof(CK_VERSION) : alignof(void*));
    for (size_t i = 0; i < std::size(kEntriesInOrder); ++i) {
        // Each entry must lie exactly one pointer after the one before. A swapped or missing
        // member in the header shifts the offsets and is reported by name.
        EXPECT_EQ(kEntriesInOrder[i].offset, first + i * sizeof(void*)) << kEntriesInOrder[i].name;
    }
    // Nothing after C_WaitForSlotEvent.
    EXPECT_EQ(sizeof(CK_FUNCTION_LIST), first + std::size(kEntriesInOrder) * sizeof(void*));
}

// ---- Constants ----------------------------------------------------------------------

struct ConstantCase {
    // Macro name, for the failure message.
    const char* name;
    // The header's value, widened to unsigned long. With the 4-byte CK_ULONG of the packed layout
    // this still compares exactly.
    unsigned long actual;
    // The standard's value, written independently of the header.
    unsigned long expected;
};

// name appears twice: once stringized for the label and once evaluated as the header's value.
#define CONSTANT(name, value) \
    ConstantCase {            \
#name, name, value    \
    }

// Spot checks across each constant family. CKF_ and CKO_ values repeat across families (0x4,
// 0x800000, 0x80000000), so a copy-paste slip in the header is easy and shows up here.
const ConstantCase kConstants[] = {
    CONSTANT(CKR_OK, 0x0),
    CONSTANT(CKR_ARGUMENTS_BAD, 0x7),
    CONSTANT(CKR_CANT_LOCK, 0xA),
    CONSTANT(CKR_DEVICE_REMOVED, 0x32),
    CONSTANT(CKR_FUNCTION_NOT_PARALLEL, 0x51),
    CONSTANT(CKR_FUNCTION_NOT_SUPPORTED, 0x54),
    CONSTANT(CKR_KEY_FUNCTION_NOT_PERMITTED, 0x68),
    CONSTANT(CKR_OBJECT_HANDLE_INVALID, 0x82),
    CONSTANT(CKR_PIN_INCORRECT, 0xA0),
    CONSTANT(CKR_PIN_LOCKED, 0xA4),
    CONSTANT(CKR_SESSION_HANDLE_INVALID, 0xB3),
    CONSTANT(CKR_SESSION_READ_WRITE_SO_EXISTS, 0xB8),
    CONSTANT(CKR_TOKEN_NOT_PRESENT, 0xE0),
    CONSTANT(CKR_USER_NOT_LOGGED_IN, 0x101),
    CONSTANT(CKR_USER_TOO_MANY_TYPES, 0x105),
    CONSTANT(CKR_WRAPPED_KEY_LEN_RANGE, 0x112),
    CONSTANT(CKR_BUFFER_TOO_SMALL, 0x150),
    CONSTANT(CKR_CRYPTOKI_NOT_INITIALIZED, 0x190),
    CONSTANT(CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191),
    CONSTANT(CKR_MUTEX_NOT_LOCKED, 0x1A1),
    CONSTANT(CKR_FUNCTION_REJECTED, 0x200),
    CONSTANT(CKR_VENDOR_DEFINED, 0x80000000),

    CONSTANT(CKF_TOKEN_PRESENT, 0x1),
    CONSTANT(CKF_HW_SLOT, 0x4),
    CONSTANT(CKF_PROTECTED_AUTHENTICATION_PATH, 0x100),
    CONSTANT(CKF_TOKEN_INITIALIZED, 0x400),
    CONSTANT(CKF_USER_PIN_LOCKED, 0x40000),
    CONSTANT(CKF_SO_PIN_TO_BE_CHANGED, 0x800000),
    CONSTANT(CKF_SERIAL_SESSION, 0x4),
    CONSTANT(CKF_OS_LOCKING_OK, 0x2),
    CONSTANT(CKF_GENERATE_KEY_PAIR, 0x10000),
    CONSTANT(CKF_EC_NAMEDCURVE, 0x800000),
    CONSTANT(CKF_EXTENSION, 0x80000000),

    CONSTANT(CKU_CONTEXT_SPECIFIC, 2),
    CONSTANT(CKS_RW_SO_FUNCTIONS, 4),
    CONSTANT(CKO_PRIVATE_KEY, 3),
    CONSTANT(CKO_MECHANISM, 7),
    CONSTANT(CKO_VENDOR_DEFINED, 0x80000000),
    CONSTANT(CKK_EC, 3),
    CONSTANT(CKK_DES3, 0x15),
    CONSTANT(CKK_AES, 0x1F),
    CONSTANT(CKC_X_509, 0),

    CONSTANT(CKA_LABEL, 0x3),
    CONSTANT(CKA_CERTIFICATE_CATEGORY, 0x87),
    CONSTANT(CKA_KEY_TYPE, 0x100),
    CONSTANT(CKA_ID, 0x102),
    CONSTANT(CKA_VERIFY_RECOVER, 0x10B),
    CONSTANT(CKA_MODULUS_BITS, 0x121),
    CONSTANT(CKA_COEFFICIENT, 0x128),
    CONSTANT(CKA_VALUE_LEN, 0x161),
    CONSTANT(CKA_EC_PARAMS, 0x180),
    CONSTANT(CKA_EC_POINT, 0x181),
    CONSTANT(CKA_ALWAYS_AUTHENTICATE, 0x202),
    CONSTANT(CKA_WRAP_TEMPLATE, 0x40000211),
    CONSTANT(CKA_ALLOWED_MECHANISMS, 0x40000600),
    CONSTANT(CKA_VENDOR_DEFINED, 0x80000000),

    CONSTANT(CKM_RSA_PKCS, 0x1),
    CONSTANT(CKM_RSA_X_509, 0x3),
    CONSTANT(CKM_RSA_PKCS_OAEP, 0x9),
    CONSTANT(CKM_RSA_PKCS_PSS, 0xD),
    CONSTANT(CKM_SHA256_RSA_PKCS, 0x40),
    CONSTANT(CKM_SHA512_RSA_PKCS_PSS, 0x45),
    CONSTANT(CKM_DSA_SHA1, 0x12),
    CONSTANT(CKM_DH_PKCS_DERIVE, 0x21),
    CONSTANT(CKM_DES3_CBC_PAD, 0x136),
    CONSTANT(CKM_MD5, 0x210),
    CONSTANT(CKM_SHA_1, 0x220),
    CONSTANT(CKM_RIPEMD160, 0x240),
    CONSTANT(CKM_SHA256_HMAC, 0x251),
    CONSTANT(CKM_SHA224, 0x255),
    CONSTANT(CKM_SHA512, 0x270),
    CONSTANT(CKM_GENERIC_SECRET_KEY_GEN, 0x350),
    CONSTANT(CKM_EC_KEY_PAIR_GEN, 0x1040),
    CONSTANT(CKM_ECDSA, 0x1041),
    CONSTANT(CKM_ECDSA_SHA1, 0x1042),
    CONSTANT(CKM_ECDH1_DERIVE, 0x1050),
    CONSTANT(CKM_AES_KEY_GEN, 0x1080),
    CONSTANT(CKM_AES_CBC_PAD, 0x1085),
    CONSTANT(CKM_VENDOR_DEFINED, 0x80000000),

    CONSTANT(CKN_SURRENDER, 0),
    CONSTANT(CKG_MGF1_SHA1, 1),
    CONSTANT(CKG_MGF1_SHA256, 2),
    CONSTANT(CKG_MGF1_SHA224, 5),
    CONSTANT(CKZ_DATA_SPECIFIED, 1),
    CONSTANT(CKD_NULL, 1),
};

#undef CONSTANT

// A constant whose macro is missing breaks the build. A constant with the wrong value fails here
// with its name.
TEST(CryptokiConstants, HaveTheirStandardValues) {
    for (const ConstantCase& c : kConstants) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Stores the sentinels into CK_ULONG fields and reads them back.
TEST(CryptokiConstants, SentinelsSurviveAStructureRoundTrip) {
    // A module writes the sentinels into CK_TOKEN_INFO; a caller compares what it reads
    // back against the same macros. Both must agree at the width of CK_ULONG.
    CK_TOKEN_INFO info{};
    info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    // Reading back through CK_ULONG truncates to its width. Example: with a 4-byte CK_ULONG, a
    // sentinel spelled as a 64-bit all-ones value would be stored as 0xFFFFFFFF and then compare
    // unequal.
    const CK_ULONG total = info.ulTotalPublicMemory;
    // Pins CK_UNAVAILABLE_INFORMATION to all ones at exactly the width of CK_ULONG.
    EXPECT_EQ(total, std::numeric_limits<CK_ULONG>::max());
    EXPECT_TRUE(total == CK_UNAVAILABLE_INFORMATION);
    EXPECT_TRUE(info.ulMaxSessionCount == CK_EFFECTIVELY_INFINITE);
    // Handle 0 is the value treated as no object.
    EXPECT_EQ(CK_INVALID_HANDLE, 0u);
    EXPECT_EQ(CK_TRUE, 1);
    EXPECT_EQ(CK_FALSE, 0);
}

// ---- Exports --------------------------------------------------------------------------

// The probe module is built like the real one (hidden default visibility) and
// defines a few entry points through this header plus one unmarked function.
TEST(CryptokiExports, MarkedEntryPointsAreExportedUnmangled) {
    // RTLD_NOW resolves every symbol at load, so an unresolved reference in the probe fails here
    // instead of at first call. RTLD_LOCAL keeps its symbols out of later lookups.
    void* module = dlopen(CRYPTOKI_EXPORT_PROBE, RTLD_NOW | RTLD_LOCAL);
    // Stops the test when the library cannot be opened; dlerror says why.
    ASSERT_NE(module, nullptr) << dlerror();

    // All four are defined in the probe through the header's declarations. Each must be visible
    // despite the hidden default and must have an unmangled name.
    for (const char* name : {"C_GetFunctionList", "C_WaitForSlotEvent", "C_CardTransmit", "C_RKSign"}) {
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    }
    // The probe defines this extern "C" function without the header's export marking. Finding it
    // would mean every symbol is exported, and the positive checks above would prove nothing.
    EXPECT_EQ(dlsym(module, "tesmar_probe_unmarked"), nullptr) << "hidden default visibility not in effect";

    // The way a consumer starts: resolve C_GetFunctionList, then use the table.
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    // The cast succeeds on any pointer, so a null result must be rejected before the call.
    ASSERT_NE(getFunctionList, nullptr);
    CK_FUNCTION_LIST_PTR list = nullptr;
    // The probe refuses only a null argument. Here it fills its single static table and returns
    // it, so every call hands back the same address.
    ASSERT_EQ(getFunctionList(&list), CKR_OK);
    ASSERT_NE(list, nullptr);
    // The probe writes version 2.10 on each call.
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 10);
    // The table entry and the exported symbol must be the same function, so a consumer gets the
    // same code either way.
    EXPECT_EQ(reinterpret_cast<void*>(list->C_WaitForSlotEvent), dlsym(module, "C_WaitForSlotEvent"));
    CK_SLOT_ID slot = 0;
    // The probe ignores its arguments and always returns CKR_NO_EVENT. That confirms the call goes
    // through the table with the declared signature.
    EXPECT_EQ(list->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // Unloads the probe; the table pointer in list must not be used afterwards.
    dlclose(module);
}

}  // namespace
