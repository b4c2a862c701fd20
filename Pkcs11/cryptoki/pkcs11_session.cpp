/*
 * Builds a session in the read-only public state and keeps its CK_SESSION_INFO in step with the
 * internal state, tracing construction, destruction and each state change.
 */
#include "cryptoki/pkcs11_session.h"

#include "support/trace.h"

// The flags start without CKF_RW_SESSION, which matches the ReadOnlyPublic default of m_state.
PKCS11Session::PKCS11Session(uint32_t slotId) : m_slotId(slotId) {
    m_info.slotID = slotId;
    m_info.state = CKS_RO_PUBLIC_SESSION;
    m_info.flags = CKF_SERIAL_SESSION;
    m_info.ulDeviceError = 0;
    logLifecycle(this, LIFE_CONSTRUCTED);
}

PKCS11Session::~PKCS11Session() {
    logLifecycle(this, LIFE_DESTRUCTED);
}

void PKCS11Session::set(int state) {
    static const char* const M = "set";
    // The session information of each internal state: `state` and whether
    // CKF_RW_SESSION is set.
    static const struct {
        CK_STATE state;
        bool readWrite;
    } INFO[] = {
        {CKS_RO_PUBLIC_SESSION, false}, {CKS_RO_USER_FUNCTIONS, false}, {CKS_RW_SO_FUNCTIONS, true},
        {CKS_RW_USER_FUNCTIONS, true},  {CKS_RW_PUBLIC_SESSION, true},
    };
    // Values outside 1 to 6 would index past the five table rows, so they are refused before
    // m_state changes.
    if (state < ReadOnlyPublic || state > Closed) {
        logTracef(this, M, 0, 0, "invalid session state %d.\n", state);
        return;
    }
    m_state = state;
    if (state != Closed) {
        // Rows are in enum order from 1, so ReadWriteUser (4) picks INFO[3], giving
        // CKS_RW_USER_FUNCTIONS with CKF_RW_SESSION set.
        const auto& entry = INFO[state - ReadOnlyPublic];
        m_info.state = entry.state;
        if (entry.readWrite)
            m_info.flags |= CKF_RW_SESSION;
        else
            m_info.flags &= ~static_cast<CK_FLAGS>(CKF_RW_SESSION);
    }
    if (!objectTraceOff())
        logTracef(this, M, 4, 0, "changing session state to %d, flags to 0x%x.\n", state,
                  static_cast<unsigned>(m_info.flags));
}
