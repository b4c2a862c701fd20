// The process's registry of trace writers: one CReport per requested file name.
// Created at first use; it, its writers and their files live until the module is
// unloaded. It is held by plain pointers, not static objects, because the module's
// unload runs static destructors before the last trace lines are written.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/sync.h"
#include "report.h"

class CReportFactory {
public:
    // The writer for `name`, created on first request (level 128). Throws
    // Vex::CBadArgumentException for an empty name and lets the writer's
    // Vex::CNoSuchObjectException through.
    static CReport* getReport(const std::string& name);

    static void Lock();
    static void Unlock();

    // Closes every writer and deletes the factory (module unload). Nothing may trace
    // through the writers afterwards.
    static void destroy();

private:
    static CReportFactory& instance();
    std::map<std::string, std::unique_ptr<CReport>> m_reports;
};
