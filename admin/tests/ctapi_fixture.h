// Test fixture: terminals of the CT-API test driver. Writes the driver's configuration
// and call log into a private folder and points TESMAR_CTAPI_CONFIG and
// TESMAR_CTAPI_LOG at them for the life of the object.
#pragma once

#include <string>

class CtapiTerminals {
public:
    // `lines`: the driver's configuration (testbed/ctapi/terminal_config.h).
    explicit CtapiTerminals(const std::string& lines);
    ~CtapiTerminals();
    CtapiTerminals(const CtapiTerminals&) = delete;
    CtapiTerminals& operator=(const CtapiTerminals&) = delete;

    // The driver's call log so far.
    std::string calls() const;
    // The built test driver library.
    static std::string driver() { return TESMAR_CTAPI_TEST_DRIVER; }

private:
    std::string m_folder;
};
