#include "report_factory.h"

#include "vex_exception.h"

#include <atomic>
#include <mutex>

namespace {
// Created at first use, deleted only by CReportFactory::destroy.
std::mutex g_creationMutex;  // trivially destructible
platform::Semaphore* g_semaphore = nullptr;
// Read without the lock by every request, so it is published (release) only once the
// factory is complete.
std::atomic<CReportFactory*> g_factory{nullptr};

platform::Semaphore& factorySemaphore() {
    std::lock_guard<std::mutex> guard(g_creationMutex);
    if (g_semaphore == nullptr) g_semaphore = new platform::Semaphore(1, 1);
    return *g_semaphore;
}
}  // namespace

CReportFactory& CReportFactory::instance() {
    CReportFactory* factory = g_factory.load(std::memory_order_acquire);
    if (factory == nullptr) {
        Lock();
        factory = g_factory.load(std::memory_order_relaxed);
        if (factory == nullptr) {
            factory = new CReportFactory();
            g_factory.store(factory, std::memory_order_release);
        }
        Unlock();
    }
    return *factory;
}

void CReportFactory::destroy() {
    if (g_semaphore == nullptr) return;
    Lock();
    delete g_factory.exchange(nullptr, std::memory_order_acq_rel);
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
