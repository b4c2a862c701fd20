// Test helper: the built module loaded with dlopen for one test, driven through its
// function list as an application would.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "cryptoki/cryptoki.h"

// Loads the module for one test and unloads it at the end, checking that it really
// leaves the process (so the next load starts from scratch).
class LoadedModule {
public:
    LoadedModule() {
        m_handle = dlopen(TESMAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) throw std::runtime_error(dlerror());
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (getList == nullptr || getList(&m_list) != CKR_OK) throw std::runtime_error("no function list");
    }
    ~LoadedModule() { unload(); }

    void unload() {
        if (m_handle == nullptr) return;
        dlclose(m_handle);
        m_handle = nullptr;
        EXPECT_EQ(dlopen(TESMAR_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module stayed loaded";
    }
    CK_FUNCTION_LIST_PTR operator->() const { return m_list; }
    CK_FUNCTION_LIST_PTR list() const { return m_list; }
    void* symbol(const char* name) const { return dlsym(m_handle, name); }

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};
