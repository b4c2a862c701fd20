// CKonfigurator: reads and writes single settings below the client key of the user
// or machine hive. A request names the hive ("RegistryUser" or "RegistryMachine") and
// a path: key elements (subkeys, then the value name) and one typed element at the end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/sync.h"
#include "ui/vstring.h"
#include "vregistry.h"

// One element of a configuration path: a kind and what it points to.
struct CfgElement {
    enum Kind : int {
        Key = 1,          // const char*: subkey or value name
        Number = 2,       // int32_t*: read or write a 4-byte number
        Text = 3,         // std::string*: read a string
        ToolkitText = 4,  // VString*: read or write a string (empty deletes the value)
        WriteNumber = 5,  // const int32_t*: write a 4-byte number
        ReadNumber = 6,   // int32_t*: read a 4-byte number
    };
    Kind kind;
    const void* pointer;
};

inline CfgElement cfgKey(const char* name) { return {CfgElement::Key, name}; }
inline CfgElement cfgNumber(int32_t* value) { return {CfgElement::Number, value}; }
inline CfgElement cfgText(std::string* value) { return {CfgElement::Text, value}; }
inline CfgElement cfgVString(VString* value) { return {CfgElement::ToolkitText, value}; }
inline CfgElement cfgWriteNumber(const int32_t* value) { return {CfgElement::WriteNumber, value}; }
inline CfgElement cfgReadNumber(int32_t* value) { return {CfgElement::ReadNumber, value}; }

using CfgPath = std::initializer_list<CfgElement>;

extern const char* const SECTION_USER;     // "RegistryUser"
extern const char* const SECTION_MACHINE;  // "RegistryMachine"

class CKonfigurator {
public:
    // Opens the client keys that exist; creates nothing. Throws
    // Vex::CNoSuchObjectException when the machine hive exists but cannot be read,
    // Vex::CBadArgumentException without a company name.
    CKonfigurator(const char* companyName, const char* productName);
    virtual ~CKonfigurator() = default;

    // Whole requests: `section` is SECTION_USER or SECTION_MACHINE. A read holds the
    // request lock; walks and writes hold the walk lock. The path travels as a parameter,
    // so concurrent requests never share a cursor.
    int get(const char* section, const CfgElement* path, size_t count);
    int set(const char* section, const CfgElement* path, size_t count);

    int readUserRegistry(const CfgElement* path, size_t count);
    int readMachineRegistry(const CfgElement* path, size_t count);
    int writeUserRegistry(const CfgElement* path, size_t count);
    int writeMachineRegistry(const CfgElement* path, size_t count);

    bool userKeyUsable() const { return m_userKeyUsable; }

private:
    int walkRead(platform::RegHive hive, const CfgElement* path, size_t count);
    int walkWrite(platform::RegHive hive, const CfgElement* path, size_t count);
    // The hive's client key, opened at first need (under the walk lock); `create` makes a
    // missing user key. Null when the key is missing or cannot be made.
    platform::HREGKEY clientKey(platform::RegHive hive, bool create);

    VRegistry m_userKey;
    VRegistry m_machineKey;
    platform::CriticalSection m_requestLock;
    platform::CriticalSection m_walkLock;
    bool m_userKeyUsable = false;
    VString m_companyName;
    VString m_productName;
    std::string m_clientPath;
};

// The process's configurator, created at first use; none when creation failed (the
// first caller then receives the exception).
CKonfigurator* getKonfigurator();
// Destroys the process's configurator; the next getKonfigurator opens the hives anew
// (the tests point the hives at other files between cases).
void destroyKonfigurator();

// Reads one value; 0 when it was read into the typed element, non-zero otherwise (the
// element keeps its preset).
int getConfiguration(CKonfigurator* configurator, const char* section, CfgPath path);
// Writes one value, creating missing subkeys; 0 on success.
int setConfiguration(CKonfigurator* configurator, const char* section, CfgPath path);
