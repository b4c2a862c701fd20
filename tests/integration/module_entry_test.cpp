// The built module loaded with dlopen, driven through its function list as an
// application would, with its trace file checked on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "loaded_module.h"
#include "temp_hives.h"

namespace {

// Puts MACHINE_CLIENT first and the trace key after it, so every value passed in lands under the
// trace key. Tests that rewrite the machine hive call it again, which replaces the trace settings
// that SetUp wrote.
std::string traceKey(const std::string& values) { return std::string(MACHINE_CLIENT) + "\n" + MACHINE_TRACE + values; }

// Each test gets its own TempHives folder. SetUp turns tracing on at level 0x80 and points the
// trace file and APPDATA into that folder. A test that needs other settings rewrites the machine
// hive before it constructs LoadedModule, because the module reads the hive only once it is
// loaded.
class ModuleEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace file lives in the test's own folder.
        hives.writeMachine(traceKey("\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + hives.folder() + "/p11.log\"\n"));
        // The last argument 1 overwrites any APPDATA already set. With it, the default trace
        // location checked in DefaultTraceFileLiesBelowAppData falls inside the test's folder and
        // not in the real user profile.
        setenv("APPDATA", hives.folder().c_str(), 1);
    }

    // Looks up the one file in the folder whose name begins with "p11_" and does not read p11.log
    // by that name. LogLevelZeroWritesNoFile shows that findSingleFile gives an empty name when no
    // such file exists.
    std::string trace() const { return readFile(findSingleFile(hives.folder(), "p11_")); }

    TempHives hives;
};

// Value-initialising the struct leaves CreateMutex, DestroyMutex, UnlockMutex and pReserved null.
// Only LockMutex may be set, to a captureless lambda that turns into a plain function pointer and
// does nothing, so the module sees an incomplete set of mutex functions.
CK_C_INITIALIZE_ARGS initArgs(CK_FLAGS flags, bool withMutexFunction) {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = flags;
    if (withMutexFunction) args.LockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    return args;
}

}  // namespace

// Each case is one C_Initialize followed by one C_Finalize on the same loaded module, so a case
// that leaves the library up would change what the next case sees. The trace file is only read
// after the last C_Finalize.
TEST_F(ModuleEntry, InitializeArgumentCases) {
    LoadedModule p11;
    const struct {
        const char* what;
        CK_FLAGS flags;
        bool mutexFunction;
        bool reserved;
        CK_RV expected;
    } cases[] = {
        {"flags 3", CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK, false, false, CKR_OK},
        {"flags 1", CKF_LIBRARY_CANT_CREATE_OS_THREADS, false, false, CKR_NEED_TO_CREATE_THREADS},
        {"flags 2 without mutex functions", CKF_OS_LOCKING_OK, false, false, CKR_OK},
        {"flags 2 with a mutex function", CKF_OS_LOCKING_OK, true, false, CKR_OK},
        {"flags 0 with a mutex function", 0, true, false, CKR_OK},
        {"flags 3 with a mutex function", 3, true, false, CKR_OK},
        {"pReserved set", 0, false, true, CKR_ARGUMENTS_BAD},
    };
    for (const auto& c : cases) {
        CK_C_INITIALIZE_ARGS args = initArgs(c.flags, c.mutexFunction);
        // This local only has to outlive the call. The module is expected to reject pReserved
        // because it is non-null, whatever it points to.
        int reserved = 0;
        if (c.reserved) args.pReserved = &reserved;
        EXPECT_EQ(p11->C_Initialize(&args), c.expected) << c.what;
        // A failed C_Initialize must leave nothing to finalise. For example, "flags 1" returns
        // CKR_NEED_TO_CREATE_THREADS, so its C_Finalize must answer CKR_CRYPTOKI_NOT_INITIALIZED.
        EXPECT_EQ(p11->C_Finalize(nullptr), c.expected == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED) << c.what;
    }
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    // Lines starting with "***** " are the module's marked errors. The "flags: 0x1." line comes
    // from the "flags 1" case, and the CreateMutex line from the cases that pass a mutex function.
    const std::string text = trace();
    EXPECT_NE(text.find("C_Initialize: flags: 0x1.\n"), std::string::npos);
    EXPECT_NE(text.find("***** C_Initialize: CKF_LIBRARY_CANT_CREATE_OS_THREADS set.\n"), std::string::npos);
    EXPECT_NE(text.find("***** C_Initialize: pInitArgs->pReserved not NULL.\n"), std::string::npos);
    EXPECT_NE(text.find("C_Initialize: CreateMutex: 0x"), std::string::npos);
}

// Pointers in trace texts read "0x" and 16 hexadecimal digits, null included; glibc's
// own "0x" prefix and "(nil)" never show.
TEST_F(ModuleEntry, PointersInTraceTextsReadAsHexadecimalAfter0x) {
    {
        LoadedModule p11;
        // initArgs(..., true) makes LockMutex the only non-null pointer, so the regex below
        // expects exactly one non-zero value, in that position.
        CK_C_INITIALIZE_ARGS args = initArgs(CKF_OS_LOCKING_OK, true);
        EXPECT_EQ(p11->C_Initialize(&args), CKR_OK);
        int reserved = 0;
        // C_Finalize with a non-null pReserved fails and must leave the library initialised. The
        // plain C_Finalize that follows proves this by returning CKR_OK.
        EXPECT_EQ(p11->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
    const std::string text = trace();
    // The pattern allows only upper-case hexadecimal digits. A null pointer has to appear as
    // sixteen zeros, not as "(nil)" or a shortened "0x0".
    const std::string hex = "0x[0-9A-F]{16}";
    const std::string null(16, '0');
    EXPECT_TRUE(std::regex_search(text, std::regex("C_Initialize: CreateMutex: 0x" + null + ", DestroyMutex: 0x" +
                                                   null + ", LockMutex: " + hex + ", UnlockMutex: 0x" + null + ".\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("C_Finalize: pReserved: " + hex + ".\n"))) << text;
    EXPECT_EQ(text.find("0x0x"), std::string::npos);
    EXPECT_EQ(text.find("(nil)"), std::string::npos);
}

// The rejected second C_Initialize must not replace or reset the first library: C_GetInfo still
// works, and one C_Finalize is enough to end it.
TEST_F(ModuleEntry, SecondInitializeKeepsTheFirstLibrary) {
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_INFO info;
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_NE(trace().find("***** C_Initialize: Library already initialized.\n"), std::string::npos);
}

TEST_F(ModuleEntry, GetInfoBeforeAndAfterInitialize) {
    LoadedModule p11;
    CK_INFO info;
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);  // a caller's error, as PKCS#11 has it
    // Filling the structure with 0xEE first means a field the module never writes fails the checks
    // below, and cannot pass by chance on a zero.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 10);
    // The PKCS#11 text fields are 32 bytes, padded with blanks and not null-terminated, so exactly
    // 32 bytes are compared: "Kolmara" is 7 characters followed by 25 spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "Kolmara" + std::string(25, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32),
              "Kolmara Tesmar Client" + std::string(11, ' '));
    EXPECT_EQ(info.flags, 0u);
    // Each version byte packs two numbers as tens and units. For example, version parts 3 and 1
    // give major 31.
    EXPECT_EQ(info.libraryVersion.major, TESMAR_VERSION_MAJOR * 10 + TESMAR_VERSION_MINOR);
    EXPECT_EQ(info.libraryVersion.minor, TESMAR_VERSION_BUILD * 10 + TESMAR_VERSION_REVISION);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // A new C_Initialize after C_Finalize builds a fresh library.
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

// Calling C_GetFunctionList with a null output pointer must fail. The list that LoadedModule
// already fetched is checked against the module's exported symbols.
TEST_F(ModuleEntry, FunctionListIsCompleteAndWorksWithoutInitialize) {
    LoadedModule p11;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(p11.symbol("C_GetFunctionList"));
    EXPECT_EQ(getList(nullptr), CKR_FUNCTION_FAILED);
    CK_FUNCTION_LIST_PTR list = p11.list();
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 10);
    const char* const names[] = {
        "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList", "C_GetSlotInfo",
        "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken", "C_InitPIN", "C_SetPIN",
        "C_OpenSession", "C_CloseSession", "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState",
        "C_SetOperationState", "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
        "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",
        "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
        "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest", "C_DigestUpdate",
        "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal",
        "C_SignRecoverInit", "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal",
        "C_VerifyRecoverInit", "C_VerifyRecover", "C_DigestEncryptUpdate", "C_DecryptDigestUpdate",
        "C_SignEncryptUpdate", "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey",
        "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus",
        "C_CancelFunction", "C_WaitForSlotEvent"};
    // Ties the name table to the loop bound of 68 below, so adding or removing a name without
    // updating the loop fails at compile time.
    static_assert(sizeof(names) / sizeof(names[0]) == 68);
    // Reads the function pointers in CK_FUNCTION_LIST as one array starting at C_Initialize. This
    // relies on the 68 members being pointers laid out in the order of the names table. Each entry
    // must be both non-null and identical to the symbol exported under that name.
    const auto* entries = reinterpret_cast<void* const*>(&list->C_Initialize);
    for (size_t i = 0; i < 68; ++i) {
        EXPECT_EQ(entries[i], p11.symbol(names[i])) << names[i];
        EXPECT_NE(entries[i], nullptr) << names[i];
    }
    // These five extra C_ exports are the ones that ModuleExports counts on top of the 68 standard
    // functions.
    for (const char* vendor : {"C_CardAttribute", "C_CardTransmit", "C_Register", "C_RKInfo", "C_RKSign"}) {
        EXPECT_NE(p11.symbol(vendor), nullptr) << vendor;
    }
}

// Session handle 1 and object handle 1 are arbitrary values. Before C_Initialize every call must
// answer CKR_CRYPTOKI_NOT_INITIALIZED, and afterwards the value chosen by expected.
TEST_F(ModuleEntry, UnsupportedFunctionsAnswerAfterTheFrame) {
    LoadedModule p11;
    auto* f = p11.list();
    CK_BYTE buffer[16];
    CK_ULONG length = sizeof(buffer);
    CK_OBJECT_HANDLE handle = 0;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    const std::vector<std::pair<const char*, std::function<CK_RV()>>> calls = {
        {"C_InitToken", [&] { return f->C_InitToken(0, buffer, 4, buffer); }},
        {"C_InitPIN", [&] { return f->C_InitPIN(1, buffer, 4); }},
        {"C_SetPIN", [&] { return f->C_SetPIN(1, buffer, 4, buffer, 4); }},
        {"C_GetOperationState", [&] { return f->C_GetOperationState(1, buffer, &length); }},
        {"C_SetOperationState", [&] { return f->C_SetOperationState(1, buffer, 4, 0, 0); }},
        {"C_CopyObject", [&] { return f->C_CopyObject(1, 1, nullptr, 0, &handle); }},
        {"C_GetObjectSize", [&] { return f->C_GetObjectSize(1, 1, &length); }},
        {"C_DigestKey", [&] { return f->C_DigestKey(1, 1); }},
        {"C_SignRecoverInit", [&] { return f->C_SignRecoverInit(1, &mechanism, 1); }},
        {"C_SignRecover", [&] { return f->C_SignRecover(1, buffer, 4, buffer, &length); }},
        {"C_VerifyUpdate", [&] { return f->C_VerifyUpdate(1, buffer, 4); }},
        {"C_VerifyFinal", [&] { return f->C_VerifyFinal(1, buffer, 4); }},
        {"C_VerifyRecoverInit", [&] { return f->C_VerifyRecoverInit(1, &mechanism, 1); }},
        {"C_VerifyRecover", [&] { return f->C_VerifyRecover(1, buffer, 4, buffer, &length); }},
        {"C_DigestEncryptUpdate", [&] { return f->C_DigestEncryptUpdate(1, buffer, 4, buffer, &length); }},
        {"C_DecryptDigestUpdate", [&] { return f->C_DecryptDigestUpdate(1, buffer, 4, buffer, &length); }},
        {"C_SignEncryptUpdate", [&] { return f->C_SignEncryptUpdate(1, buffer, 4, buffer, &length); }},
        {"C_DecryptVerifyUpdate", [&] { return f->C_DecryptVerifyUpdate(1, buffer, 4, buffer, &length); }},
        {"C_GenerateKeyPair", [&] { return f->C_GenerateKeyPair(1, &mechanism, nullptr, 0, nullptr, 0, &handle, &handle); }},
        {"C_DeriveKey", [&] { return f->C_DeriveKey(1, &mechanism, 1, nullptr, 0, &handle); }},
        {"C_GetFunctionStatus", [&] { return f->C_GetFunctionStatus(1); }},
        {"C_CancelFunction", [&] { return f->C_CancelFunction(1); }},
        {"C_SeedRandom", [&] { return f->C_SeedRandom(1, buffer, 4); }},
    };
    auto expected = [](const std::string& name) -> CK_RV {
        // Following PKCS#11, C_GetFunctionStatus and C_CancelFunction report
        // CKR_FUNCTION_NOT_PARALLEL and not CKR_FUNCTION_NOT_SUPPORTED.
        if (name == "C_GetFunctionStatus" || name == "C_CancelFunction") return CKR_FUNCTION_NOT_PARALLEL;
        // No session 1: the seed's session is checked.
        if (name == "C_SeedRandom") return CKR_SESSION_HANDLE_INVALID;
        return CKR_FUNCTION_NOT_SUPPORTED;
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), CKR_CRYPTOKI_NOT_INITIALIZED) << name;
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), expected(name)) << name;
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    const std::string text = trace();
    // 0x54 is CKR_FUNCTION_NOT_SUPPORTED and 0x51 is CKR_FUNCTION_NOT_PARALLEL. The C_DeriveKey
    // error line comes from the first loop, which runs before C_Initialize.
    EXPECT_NE(text.find("C_InitToken: returned: 0x54.\n"), std::string::npos);
    EXPECT_NE(text.find("***** C_DeriveKey: Cryptoki not initialized.\n"), std::string::npos);
    EXPECT_NE(text.find("C_CancelFunction: returned: 0x51.\n"), std::string::npos);
}

// The inner scope unloads the module before the file is read, so the detach lines are already
// written.
TEST_F(ModuleEntry, TraceFileHoldsBannerAndIndentedCallLines) {
    {
        LoadedModule p11;
        CK_INFO info;
        EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
    const std::string text = trace();
    ASSERT_FALSE(text.empty());
    const std::string stars(72, '*');
    char version[64];
    snprintf(version, sizeof(version), "*  Kolmara CSP - LOG, Version %d.%d.%d.%d\n*\n", TESMAR_VERSION_MAJOR,
             TESMAR_VERSION_MINOR, TESMAR_VERSION_BUILD, TESMAR_VERSION_REVISION);
    // The banner opens the file, without time stamps.
    EXPECT_EQ(text.rfind(stars + "\n" + version, 0), 0u) << text.substr(0, 200);
    // canonical resolves symbolic links and relative parts of the build path. The trace is
    // expected to name the module by this resolved path.
    const std::string modulePath = std::filesystem::canonical(TESMAR_MODULE_PATH).string();
    EXPECT_NE(text.find("*  DLL:   " + modulePath + "\n*\n"), std::string::npos);
    EXPECT_NE(text.find("*  64 Bit Version\n*\n"), std::string::npos);
    EXPECT_NE(text.find("*  PROCESS ATTACH called by "), std::string::npos);
    EXPECT_NE(text.find("*  local user session.\n" + stars + "\n"), std::string::npos);

    // Start and return lines carry time stamps; what happens inside a call is indented.
    EXPECT_NE(text.find(")    ***** C_GetInfo: Cryptoki not initialized.\n"), std::string::npos);
    // The ")" closes a line's time stamp. Start and return lines follow it after one space, while
    // lines written during a call are indented by four spaces.
    EXPECT_NE(text.find(") C_GetInfo: started.\n"), std::string::npos);
    EXPECT_NE(text.find(")    C_GetInfo: pInfo valid.\n"), std::string::npos);
    EXPECT_NE(text.find(") C_GetInfo: returned: 0x0.\n"), std::string::npos);
    EXPECT_NE(text.find(")    class PKCS11Library::init() at 0x"), std::string::npos);
    // After this detach line comes one more, empty, level-0 message, so the file's last eight
    // characters are ") ***** " followed by no newline.
    EXPECT_NE(text.find(") ***** PROCESS DETACH called.\n"), std::string::npos);
    // The detach ends with an empty level-0 message: only the marker.
    EXPECT_EQ(text.substr(text.size() - 8), ") ***** ") << text.substr(text.size() - 40);
}

// Unloading the module while the library is still initialised must make the process detach delete
// the library. The trace records both the deletion and the destructor.
TEST_F(ModuleEntry, UnloadWithoutFinalizeDeletesTheLibrary) {
    {
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    }
    const std::string text = trace();
    EXPECT_NE(text.find("PROCESS DETACH delete library.\n"), std::string::npos);
    EXPECT_NE(text.find("class PKCS11Library at 0x"), std::string::npos);
    EXPECT_NE(text.find("destructed.\n"), std::string::npos);
}

// LogLevel 0 replaces SetUp's level 0x80 before loading, and not even a whole initialise and
// finalise cycle may create a "p11_" file.
TEST_F(ModuleEntry, LogLevelZeroWritesNoFile) {
    hives.writeMachine(traceKey("\"LogLevel\"=dword:00000000\n\"Filename\"=\"" + hives.folder() + "/p11.log\"\n"));
    {
        LoadedModule p11;
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    }
    EXPECT_EQ(findSingleFile(hives.folder(), "p11_"), "");
}

// At level 3 only the marked error is kept. The banner and the "started" lines need higher levels,
// so the error line must be the first line of the file.
TEST_F(ModuleEntry, LowLevelKeepsOnlyMarkedErrors) {
    hives.writeMachine(traceKey("\"LogLevel\"=dword:00000003\n\"Filename\"=\"" + hives.folder() + "/p11.log\"\n"));
    {
        LoadedModule p11;
        CK_INFO info;
        EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    }
    const std::string text = trace();
    // The banner (level 4) is not written, so this is the first line of the file.
    EXPECT_EQ(text.rfind("***** C_GetInfo: Cryptoki not initialized.\n", 0), 0u) << text;
    EXPECT_EQ(text.find("C_GetInfo: started."), std::string::npos);
    EXPECT_EQ(text.find("Kolmara CSP - LOG"), std::string::npos);
}

// With no Filename value, the file goes below APPDATA under the vendor and product folders and its
// name begins "tesmarp11_". Loading and unloading the module with no call at all is enough to
// write the detach line.
TEST_F(ModuleEntry, DefaultTraceFileLiesBelowAppData) {
    hives.writeMachine(traceKey("\"LogLevel\"=dword:00000004\n"));
    { LoadedModule p11; }
    const std::string folder = hives.folder() + "/Kolmara GmbH/Tesmar Client/Trace";
    const std::string file = findSingleFile(folder, "tesmarp11_");
    ASSERT_FALSE(file.empty());
    EXPECT_NE(readFile(file).find("PROCESS DETACH called.\n"), std::string::npos);
}

// The unclosed quote in the value name makes the machine hive fail to parse. The failed
// C_Initialize must leave the library down, which the C_GetInfo call confirms.
TEST_F(ModuleEntry, UnreadableMachineSettingsFailInitialization) {
    // The machine hive exists but does not parse, so the library cannot read its settings.
    // (A missing machine hive reads as empty instead.)
    hives.writeMachine(std::string(MACHINE_CLIENT) + "\"broken\n");
    hives.writeUser(USER_CLIENT);
    LoadedModule p11;
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_FUNCTION_FAILED);
    CK_INFO info;
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// Four threads each make 500 pairs of calls. Any pair that returns other than CKR_OK, or other
// than CKR_FUNCTION_NOT_SUPPORTED for C_InitPIN, is counted as a failure.
TEST_F(ModuleEntry, SynchronSerialisesConcurrentCalls) {
    hives.writeMachine(std::string(MACHINE_CLIENT) + "\"Synchron\"=\"yes\"\n");
    LoadedModule p11;
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CK_INFO info;
            for (int i = 0; i < 500; ++i) {
                if (p11->C_GetInfo(&info) != CKR_OK) ++failures;
                if (p11->C_InitPIN(1, nullptr, 0) != CKR_FUNCTION_NOT_SUPPORTED) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

// Without Synchron, calls of other threads may overlap C_Initialize and C_Finalize. The
// library must neither be used after it was deleted nor deleted under a running call:
// under AddressSanitizer either would end the test program.
TEST_F(ModuleEntry, FinalizeRacingOtherCallsNeverUsesAFreedLibrary) {
    // Both trace settings are run because calls take different paths with and without a trace
    // file, and each path must hold up against the race.
    const struct {
        const char* what;
        std::string machine;
    } cases[] = {
        {"trace on", traceKey("\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + hives.folder() + "/p11.log\"\n")},
        {"trace off", traceKey("\"LogLevel\"=dword:00000000\n")},
    };
    for (const auto& c : cases) {
        hives.writeMachine(c.machine);
        LoadedModule p11;
        auto* f = p11.list();
        // cycling is the only thing that stops the caller threads, and the counters are shared by
        // all threads, so all of them are atomic.
        std::atomic<bool> cycling{true};
        std::atomic<int> initialised{0}, notInitialised{0}, unexpected{0};
        auto caller = [&] {
            CK_ULONG count = 0;
            CK_INFO info;
            while (cycling.load()) {
                // Both calls are made before the inner loop starts, left to right as written in
                // the braced list. Each pass therefore counts two results, and
                // CKR_FUNCTION_NOT_SUPPORTED counts as a call that met a live library.
                for (CK_RV rv : {f->C_GetSlotList(CK_FALSE, nullptr, &count), f->C_GetInfo(&info)}) {
                    if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
                        ++notInitialised;
                    } else if (rv == CKR_OK || rv == CKR_FUNCTION_NOT_SUPPORTED) {
                        ++initialised;
                    } else {
                        ++unexpected;
                    }
                }
            }
        };
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t) callers.emplace_back(caller);
        // At least 150 cycles, and on until the calls have met both states often.
        int lifecycleFailures = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The loop always makes at least 150 cycles. After that it goes on while either counter is
        // below 50, up to the 20-second deadline. For example, at cycle 150 with 400 initialised
        // and 30 not-initialised results, it keeps cycling.
        for (int i = 0; i < 150 || ((initialised < 50 || notInitialised < 50) &&
                                    std::chrono::steady_clock::now() < deadline);
             ++i) {
            if (f->C_Initialize(nullptr) != CKR_OK) ++lifecycleFailures;
            // Yielding gives the caller threads a chance to run while the library is up. Without
            // it they could meet mostly the finalised state.
            std::this_thread::yield();
            if (f->C_Finalize(nullptr) != CKR_OK) ++lifecycleFailures;
        }
        // This has to happen before the joins, because the callers only leave their loop once
        // cycling is false.
        cycling = false;
        for (auto& t : callers) t.join();
        EXPECT_EQ(lifecycleFailures, 0) << c.what;
        EXPECT_EQ(unexpected.load(), 0) << c.what;
        // The calls really met both states of the library.
        EXPECT_GT(initialised.load(), 0) << c.what;
        EXPECT_GT(notInitialised.load(), 0) << c.what;
    }
}

TEST(ModuleExports, OnlyCryptokiFunctionsAreExported) {
    // nm -D --defined-only lists only the dynamic symbols the module itself defines, which are its
    // exports.
    const std::string command = std::string("nm -D --defined-only '") + TESMAR_MODULE_PATH + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[512];
    int cryptoki = 0;
    std::vector<std::string> others;
    while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string symbol(line);
        // The symbol name is the last field after a space. When a line has no space, find_last_of
        // gives npos, which plus one is 0, so the whole line is kept.
        symbol = symbol.substr(symbol.find_last_of(' ') + 1);
        symbol.erase(symbol.find_last_not_of('\n') + 1);
        if (symbol.rfind("C_", 0) == 0) {
            ++cryptoki;
        } else {
            others.push_back(symbol);
        }
    }
    // The 68 standard functions and the five extra C_ exports checked in
    // FunctionListIsCompleteAndWorksWithoutInitialize.
    EXPECT_EQ(cryptoki, 68 + 5);
    // googletest evaluates the streamed message only when the check fails, that is only when
    // others is not empty, so front() is never called on an empty vector.
    EXPECT_TRUE(others.empty()) << others.front();
}
