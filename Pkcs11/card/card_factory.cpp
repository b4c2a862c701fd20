#include "card/card_factory.h"

#include <atomic>

#include "card/scard.h"
#include "support/buffer.h"
#include "support/trace.h"

namespace {

std::unique_ptr<CSCard> recogniseNothing(const std::vector<uint8_t>& atr, CICC*, CCardReaderLink*) {
    if (plainTraceWanted(4)) logTextf(4, 0, "getSCard: unknown atr: %s\n", CBuffer(atr).toHex().c_str());
    return nullptr;
}

std::atomic<CardFactory> g_factory{&recogniseNothing};

}  // namespace

std::unique_ptr<CSCard> createCard(const std::vector<uint8_t>& atr, CICC* connection, CCardReaderLink* reader) {
    if (connection == nullptr || reader == nullptr) return nullptr;
    return g_factory.load()(atr, connection, reader);
}

CardFactory setCardFactory(CardFactory factory) {
    return g_factory.exchange(factory != nullptr ? factory : &recogniseNothing);
}
