#include "report_factory.h"

#include "vex_exception.h"

#include <mutex>

namespace {
// Created at first use, deleted only by CReportFactory::destroy.
std::mutex g_creationMutex;  // trivially destructible
platform::Semaphore* g_semaphore = nullptr;
CReportFactory* g_factory = nullptr;

platform::Semaphore& factorySemaphore() {
    std::lock_guard<std::mutex> guard(g_creationMutex);
    if (g_semaphore == nullptr) g_semaphore = new platform::Semaphore(1, 1);
    return *g_semaphore;
}
}  // namespace

CReportFactory& CReportFactory::instance() {
    if (g_factory == nullptr) {
        Lock();
        if (g_factory == nullptr) g_factory = new CReportFactory();
        Unlock();
    }
    return *g_factory;
}

void CReportFactory::destroy() {
    if (g_semaphore == nullptr) return;
    Lock();
    delete g_factory;
    g_factory = nullptr;
    Unlock();
    std::lock_guard<std::mutex> guard(g_creationMutex);
    delete g_semaphore;
    g_semaphore = nullptr;
}

void CReportFactory::Lock() {
    if (factorySemaphore().wait() != platform::WaitResult::Signaled) {
        throw Vex::CAssertException("CReportFactory::Lock", "Semaphore hat falschen Wert.\n");
    }
}

void CReportFactory::Unlock() {
    if (!factorySemaphore().release()) {
        throw Vex::CAssertException("CReportFactory::Unlock", "Kann Semaphore nicht zurücksetzen.\n");
    }
}

CReport* CReportFactory::getReport(const std::string& name) {
    CReportFactory& factory = instance();
    if (name.empty()) throw Vex::CBadArgumentException("CReportFactory::getReport", "Invalid Parameter.\n");

    // The writer is created under the lock, so that two threads asking for a new name
    // at once never open (and truncate) the same file twice.
    Lock();
    CReport* result = nullptr;
    try {
        auto& slot = factory.m_reports[name];
        if (!slot) {
            auto report = std::make_unique<CReport>(name);
            report->setLevel(128);
            slot = std::move(report);
        }
        result = slot.get();
    } catch (...) {
        factory.m_reports.erase(name);
        Unlock();
        throw;
    }
    Unlock();
    return result;
}
