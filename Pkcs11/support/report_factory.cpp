#include "report_factory.h"

#include "vex_exception.h"

namespace {
// Guards the factory's map. Created with the first use of the factory and never
// destroyed before the writers, which outlive every other object of the module.
platform::Semaphore& factorySemaphore() {
    static platform::Semaphore semaphore(1, 1);
    return semaphore;
}
}  // namespace

CReportFactory& CReportFactory::instance() {
    static CReportFactory factory;  // thread-safe creation, lives until unload
    return factory;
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
