/*
 * Prepares the CT-API test driver's environment. The constructor makes a private folder under
 * /tmp, writes the given configuration into it and points TESMAR_CTAPI_CONFIG and TESMAR_CTAPI_LOG
 * there. The destructor clears both variables and deletes the folder; calls() reads the log in
 * between.
 */
#include "ctapi_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

CtapiTerminals::CtapiTerminals(const std::string& lines) {
    // mkdtemp replaces the trailing XXXXXX in place, so this must be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/tesmar-ctapi-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    std::ofstream(m_folder + "/terminals", std::ios::binary) << lines;
    ::setenv("TESMAR_CTAPI_CONFIG", (m_folder + "/terminals").c_str(), 1);
    ::setenv("TESMAR_CTAPI_LOG", (m_folder + "/calls").c_str(), 1);
}

CtapiTerminals::~CtapiTerminals() {
    ::unsetenv("TESMAR_CTAPI_CONFIG");
    ::unsetenv("TESMAR_CTAPI_LOG");
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, so a failed cleanup does not
    // escape the destructor.
    std::filesystem::remove_all(m_folder, ignored);
}

std::string CtapiTerminals::calls() const {
    std::ifstream in(m_folder + "/calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
