/*
 * Keeps one process-wide card factory in an atomic function pointer: createCard loads it on each
 * call and setCardFactory swaps it, so a swap only affects later calls.
 */
#include "card/card_factory.h"

#include <atomic>

#include "card/scard.h"
#include "card/scard_factory.h"

namespace {

// The default: the card recognition of CPKCS11SCardFactory.
std::atomic<CardFactory> g_factory{&recogniseTesmarCard};

}  // namespace

std::unique_ptr<CSCard> createCard(const std::vector<uint8_t>& atr, CICC* connection, CCardReaderLink* reader) {
    if (connection == nullptr || reader == nullptr) return nullptr;
    return g_factory.load()(atr, connection, reader);
}

CardFactory setCardFactory(CardFactory factory) {
    return g_factory.exchange(factory != nullptr ? factory : &recogniseTesmarCard);
}
