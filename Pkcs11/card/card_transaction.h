// The card's transaction for the life of a scope: begun when made, ended on every way out.
// A transaction that could not be begun (the card held by another application beyond the
// wait, or gone) is reported by result(): the commands it was to guard must not run.
#pragma once

#include "card/scard.h"

class CardTransaction {
public:
    explicit CardTransaction(CSCard* card) : m_card(card), m_result(card->BeginTransaction()) {}
    ~CardTransaction() { m_card->EndTransaction(); }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

    bool ok() const { return m_result == CARD_OK; }
    CardResult result() const { return m_result; }

private:
    CSCard* m_card;
    CardResult m_result;
};
