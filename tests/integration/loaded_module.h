// Test helper: the built module loaded with dlopen for the life of the object, driven
// through its function list as an application would. Unloading checks that the module
// really leaves the process, so that the next load starts from scratch.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "cryptoki/cryptoki.h"

class LoadedModule {
public:
    explicit LoadedModule(const char* path = TESMAR_MODULE_PATH) : m_path(path) {
        m_handle = dlopen(m_path, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) throw std::runtime_error(dlerror());
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (getList == nullptr || getList(&m_list) != CKR_OK) throw std::runtime_error("no function list");
    }
    ~LoadedModule() { unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void unload() {
        if (m_handle == nullptr) return;
        dlclose(m_handle);
        m_handle = nullptr;
        EXPECT_EQ(dlopen(m_path, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module stayed loaded";
    }
    CK_FUNCTION_LIST_PTR operator->() const { return m_list; }
    CK_FUNCTION_LIST_PTR list() const { return m_list; }
    void* symbol(const char* name) const { return dlsym(m_handle, name); }

private:
    const char* m_path;
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};
