// The rule for a PIN the module gives the card on its own, without the card holder
// typing it (a data object's default update PIN, a PIN from the encrypted PIN store):
// such a PIN may be out of date, so it is sent only while the PIN's retry counter is at
// its maximum (or the card reports the PIN verified, which it resets the counter to).
// Then a wrong value costs at most one try and is not sent again; a card that does not
// tell its counter gets no unattended PIN at all. The card is asked once, with VERIFY
// without data, and only when there is a PIN to send.
#pragma once

#include "card/pin_descriptor.h"

class CLogable;
class CPKCS11SCard;

class UnattendedVerify {
public:
    UnattendedVerify(CPKCS11SCard* card, const PinDescriptor& pin) : m_card(card), m_pin(pin) {}

    // Whether an unattended PIN may be sent now; asks the card the first time. The
    // decision is traced under `owner` and `method`.
    bool allowed(const CLogable* owner, const char* method);
    // The card refused an unattended PIN: its counter is below the maximum now, so no
    // further unattended PIN is sent through this object.
    void refused() { m_state = State::Refused; }

private:
    enum class State { NotAsked, Allowed, Refused };
    CPKCS11SCard* m_card;
    const PinDescriptor m_pin;
    State m_state = State::NotAsked;
};
