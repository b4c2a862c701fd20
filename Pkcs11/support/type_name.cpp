// Most-derived class names for the trace, from the C++ type information. Demangling
// happens once per type.
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "logable.h"
#include "trace.h"

namespace {
// Plain pointer, created at first use: the cache must outlive the static objects,
// which the module's unload destroys before its last trace lines.
std::mutex g_mutex;  // trivially destructible
std::unordered_map<const std::type_info*, std::string>* g_names = nullptr;
}  // namespace

void clearTraceTypeNames() {
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_names;
    g_names = nullptr;
}

std::string traceTypeName(const CLogable* object) {
    const std::type_info& type = typeid(*object);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_names == nullptr) g_names = new std::unordered_map<const std::type_info*, std::string>();
    auto& names = *g_names;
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
