// The card's transaction for the life of a scope: begun when made, ended on every way out.
#pragma once

#include "card/scard.h"

class CardTransaction {
public:
    explicit CardTransaction(CSCard* card) : m_card(card) { m_card->BeginTransaction(); }
    ~CardTransaction() { m_card->EndTransaction(); }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

private:
    CSCard* m_card;
};
