// The card factory the readers call after connecting: it recognises the card type from
// the ATR (and probes through the connection) and builds the card object. The default is
// the card recognition of CPKCS11SCardFactory (card/scard_factory.h); a card it does not
// know gives no card object, so the reader reports no token. Tests put in another factory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CSCard;
class CICC;
class CCardReaderLink;

// Builds the card object for `atr`; null when the card is of no known type. `connection`
// and `reader` are not owned by the card and outlive it.
using CardFactory = std::unique_ptr<CSCard> (*)(const std::vector<uint8_t>& atr, CICC* connection,
                                                CCardReaderLink* reader);

// Asks the current factory; null without connection or reader.
std::unique_ptr<CSCard> createCard(const std::vector<uint8_t>& atr, CICC* connection, CCardReaderLink* reader);

// Makes `factory` the current one (null: the default) and returns the one before.
CardFactory setCardFactory(CardFactory factory);
