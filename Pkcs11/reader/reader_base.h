// CReader_base: what every reader object has, whatever the terminal's interface: the card
// object built on connect (owned), the card's ATR, the names shown for the slot and the
// permission to show dialogs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/card_result.h"
#include "support/logable.h"

class CSCard;

class CReader_base : public CLogable {
public:
    ~CReader_base() override;
    CReader_base(const CReader_base&) = delete;
    CReader_base& operator=(const CReader_base&) = delete;

    // `cardNumber` may be null or empty: any card.
    virtual CardResult connect(const char* cardNumber) = 0;
    virtual CardResult disconnect() = 0;
    // ICC status of functional unit `unit` (1 to 255) in the CT-BCS form (bit 0: card
    // present), or a negative error.
    virtual int32_t getStatus(int32_t unit) = 0;
    // Appends the terminal's description to `out`.
    virtual CardResult getCT(std::string& out) = 0;
    virtual CardResult resetCT() = 0;

    CSCard* getCard() const;
    const std::string& getName() const;
    const std::string& getManufacturer() const;
    const std::string& getLibrary() const;
    bool shallUseGUI() const;
    bool isPCSC() const { return m_isPcsc; }
    const std::vector<uint8_t>& getATR() const { return m_atr; }

protected:
    CReader_base(const std::string& name, const std::string& manufacturer, const std::string& library, bool isPcsc,
                 bool useGui);

    std::unique_ptr<CSCard> m_card;
    std::vector<uint8_t> m_atr;
    std::string m_name;
    std::string m_manufacturer;
    std::string m_library;
    bool m_isPcsc;
    bool m_useGui;
};
