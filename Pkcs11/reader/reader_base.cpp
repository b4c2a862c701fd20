/*
 * Holds the state that every reader shares and hands it out through const getters, each of which
 * also writes a trace line. The constructor replaces an empty name, manufacturer or library with
 * the fixed UNKNOWN text, so those getters never return an empty string.
 */
#include "reader/reader_base.h"

#include "card/scard.h"
#include "support/trace.h"

namespace {
const char* const UNKNOWN = "Unbekannt";
std::string orUnknown(const std::string& text) { return text.empty() ? std::string(UNKNOWN) : text; }
}  // namespace

CReader_base::CReader_base(const std::string& name, const std::string& manufacturer, const std::string& library,
                           bool isPcsc, bool useGui)
    : m_name(orUnknown(name)),
      m_manufacturer(orUnknown(manufacturer)),
      m_library(orUnknown(library)),
      m_isPcsc(isPcsc),
      m_useGui(useGui) {}

CReader_base::~CReader_base() = default;

// The reader keeps ownership of the card. The pointer stays null until a derived reader fills
// m_card, and it is invalid once m_card is reset.
CSCard* CReader_base::getCard() const {
    logTrace(this, "getCard", "started.\n", 4, 0);
    logTrace(this, "getCard", "stopped.\n", 4, 0);
    return m_card.get();
}

const std::string& CReader_base::getName() const {
    logTracef(this, "getName", 4, 0, "returned: %s.\n", m_name.c_str());
    return m_name;
}

const std::string& CReader_base::getManufacturer() const {
    logTracef(this, "getManufacturer", 4, 0, "returned: %s.\n", m_manufacturer.c_str());
    return m_manufacturer;
}

const std::string& CReader_base::getLibrary() const {
    logTracef(this, "getLibrary", 4, 0, "returned: %s.\n", m_library.c_str());
    return m_library;
}

bool CReader_base::shallUseGUI() const {
    logTracef(this, "shallUseGUI", 4, 0, "returned: 0x%i.\n", m_useGui ? 1 : 0);
    return m_useGui;
}
