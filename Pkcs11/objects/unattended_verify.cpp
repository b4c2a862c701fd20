/*
 * Decides once per object whether a PIN may go to the card without the card holder. The first call
 * to allowed asks the card for the retry counter and its maximum and stores Allowed or Refused;
 * later calls return the stored answer, and refused() can lower it.
 */
#include "objects/unattended_verify.h"

#include "card/pkcs11_scard.h"
#include "support/trace.h"

bool UnattendedVerify::allowed(const CLogable* owner, const char* method) {
    if (m_state != State::NotAsked)
        return m_state == State::Allowed;
    // Refused is stored before anything is asked, so a missing card or any unaccepted state leaves
    // the object refused without a second query.
    m_state = State::Refused;
    if (m_card == nullptr)
        return false;
    const CPKCS11SCard::PinTries tries = m_card->queryPinTries(m_pin);
    const unsigned maximum = m_card->maxPinTries(m_pin);
    using S = CPKCS11SCard::PinTries::State;
    // Example: maximum 3 with 3 left allows; 2 left refuses; a verified PIN is allowed whatever
    // the count.
    if (tries.state == S::Verified || (tries.state == S::Left && tries.left >= maximum)) {
        m_state = State::Allowed;
        return true;
    }
    if (tries.state == S::Left) {
        logTracef(owner, method, 0, 0,
                  "PIN 0x%02x has %u of %u tries left: no PIN is sent without the card holder.\n",
                  m_pin.reference(), static_cast<unsigned>(tries.left), maximum);
    } else {
        logTracef(owner, method, 0, 0, "PIN 0x%02x is %s: no PIN is sent without the card holder.\n",
                  m_pin.reference(), tries.state == S::Blocked ? "blocked" : "of unknown retry count");
    }
    return false;
}
