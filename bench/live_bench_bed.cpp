/*
 * Brings together the virtual reader bed, the registry hive files and the module loaded with
 * dlopen, for the live benchmarks. The constructor writes both hives, inserts the cards and loads
 * the module. openSession initialises the module once, on its first call, and the destructor
 * finalises it only in that case. newCommands reads the simulator's APDU log from a kept offset,
 * so each call returns only the commands sent since the previous call.
 */
#include "live_bench_bed.h"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>

namespace {

const char* const MACHINE_KEY = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n";
const char* const READER_ENTRY =
    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
    "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n";
// No root store slot: slot 0 is the first virtual reader and nothing but the cards counts.
const char* const USER_VALUES =
    "[HKEY_CURRENT_USER\\Software\\Kolmara GmbH\\Tesmar Client]\n\"Store\"=\"No\"\n\"SigCert\"=\"Yes\"\n";

}  // namespace

LiveBenchBed::LiveBenchBed(int readers, const std::vector<std::string>& cards, const std::string& machineValues)
    : m_bed(readers) {
    // The hives and cards are in place before the module is loaded.
    setMachineValues(machineValues);
    m_hives.writeUser(USER_VALUES);
    // Card i goes into reader i.
    for (size_t i = 0; i < cards.size(); ++i) m_bed.insert(static_cast<int>(i), cards[i]);
    m_handle = dlopen(TESMAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
    if (getList == nullptr || getList(&m_list) != CKR_OK) throw std::runtime_error("no function list");
    // Skips whatever the log already holds, so the first count starts after construction.
    newCommands();
}

LiveBenchBed::~LiveBenchBed() {
    // Benchmarks that call C_Initialize and C_Finalize themselves leave m_initialized false, so
    // the module is not finalised twice.
    if (m_initialized) m_list->C_Finalize(nullptr);
    if (m_handle != nullptr) dlclose(m_handle);
}

// Rewrites the whole machine file each time, always with the key header and the reader entry, so
// values can be switched between runs.
void LiveBenchBed::setMachineValues(const std::string& values) {
    m_hives.writeMachine(std::string(MACHINE_KEY) + values + READER_ENTRY);
}

CK_SESSION_HANDLE LiveBenchBed::openSession(const std::string& pin) {
    if (!m_initialized) {
        if (m_list->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
        m_initialized = true;
    }
    CK_SESSION_HANDLE session = 0;
    if (m_list->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
        throw std::runtime_error("C_OpenSession failed");
    // An empty PIN means no login. C_Login takes a non-const pointer, so a copy of the PIN is
    // passed.
    if (!pin.empty()) {
        std::string copy = pin;
        if (m_list->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size()) != CKR_OK)
            throw std::runtime_error("C_Login failed");
    }
    return session;
}

// Asks for up to two objects, so a label held by two objects gives 0, as any failure does. A
// handle is returned only when exactly one object has the label.
CK_OBJECT_HANDLE LiveBenchBed::object(CK_SESSION_HANDLE session, const std::string& label) {
    std::string copy = label;
    CK_ATTRIBUTE wanted{CKA_LABEL, copy.data(), copy.size()};
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    if (m_list->C_FindObjectsInit(session, &wanted, 1) != CKR_OK) return 0;
    const CK_RV rv = m_list->C_FindObjects(session, found, 2, &count);
    m_list->C_FindObjectsFinal(session);
    return rv == CKR_OK && count == 1 ? found[0] : 0;
}

std::vector<std::string> LiveBenchBed::newCommands() {
    std::ifstream log(m_bed.stateDir() + "/apdu.log", std::ios::binary);
    std::vector<std::string> commands;
    if (!log) return commands;
    // The offset grows by each line's length plus one for its newline; a 10-character line moves
    // it by 11.
    log.seekg(static_cast<std::streamoff>(m_logOffset));
    std::string line;
    while (std::getline(log, line)) {
        if (log.eof()) break;  // a line still being written is read next time
        m_logOffset += line.size() + 1;
        // Only lines starting with "> " are commands, and they are returned without that prefix.
        // Other lines only move the offset.
        if (line.rfind("> ", 0) == 0) commands.push_back(line.substr(2));
    }
    return commands;
}
