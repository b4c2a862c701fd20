// Most-derived class names for the trace, from the C++ type information. Demangling
// happens once per type.
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "logable.h"
#include "trace.h"

std::string traceTypeName(const CLogable* object) {
    static std::mutex mutex;
    static std::unordered_map<const std::type_info*, std::string> names;

    const std::type_info& type = typeid(*object);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names.find(&type);
    if (it != names.end()) return it->second;

    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = "class ";
    name += (status == 0 && demangled != nullptr) ? demangled : type.name();
    std::free(demangled);
    names.emplace(&type, name);
    return name;
}
