// The slot, token and mechanism entry points: C_GetSlotList, C_GetSlotInfo,
// C_GetTokenInfo, C_GetMechanismList, C_GetMechanismInfo and C_WaitForSlotEvent.
// Slot ids and counts come from applications we do not control: null pointers, short
// buffers and ids wider than the slot table's keys are answered, never followed.
#include <string>
#include <vector>

#include "card/pcsc_calls.h"

#include "cryptoki/call_frame.h"
#include "cryptoki/frame_lookup.h"
#include "cryptoki/slot_event_wait.h"
#include "cryptoki/slot_use.h"
#include "support/trace_pointer.h"

namespace {

unsigned long long traced(CK_ULONG value) {
    return static_cast<unsigned long long>(value);
}

// Brings the slot's reader in for this call; false, with the trace line, when it cannot
// be used. The SlotUse takes the reader offline again and releases the slot.
bool slotOnline(SlotUse& use, const char* name) {
    if (use.acquired() && use.goOnline())
        return true;
    logTextf(0, 0, "%s: Reader not usable.\n", name);
    return false;
}

// Runs `work(slot)` on the slot under `slotID` with its reader online and its token
// brought in line with the card; the answers for an unknown slot or an unusable reader
// come with their trace lines.
template <typename Work>
CK_RV withPolledSlot(PKCS11Library& library, CK_SLOT_ID slotID, const char* name, Work&& work) {
    PKCS11Slot* slot = frameSlot(library, slotID);
    if (slot == nullptr) {
        logTextf(0, 0, "%s: slotID invalid.\n", name);
        return CKR_SLOT_ID_INVALID;
    }
    SlotUse use(*slot);
    if (!slotOnline(use, name))
        return CKR_DEVICE_ERROR;
    slot->getToken();
    slot->isInserted();
    return work(*slot);
}

// Runs `work(token)` on the token of the slot under `slotID` as it stands, not brought in
// line with the card (no card command for a token that exists); a slot that has no token
// yet looks for a card first, as C_GetTokenInfo does, so that the mechanisms of a card
// are there right after C_Initialize. The answers for an unknown slot or a slot without a
// token come with the trace lines `noSlot` and `noToken`.
template <typename Work>
CK_RV withCurrentToken(PKCS11Library& library, CK_SLOT_ID slotID, const char* noSlot, const char* noToken,
                       Work&& work) {
    PKCS11Slot* slot = frameSlot(library, slotID);
    if (slot == nullptr) {
        logText(noSlot, 0, 0);
        return CKR_SLOT_ID_INVALID;
    }
    SlotUse use(*slot);
    if (use.acquired() && slot->token() == nullptr && use.goOnline())
        slot->getToken();
    const PKCS11Token* token = use.acquired() ? slot->token() : nullptr;
    if (token == nullptr) {
        logText(noToken, 0, 0);
        return CKR_TOKEN_NOT_PRESENT;
    }
    return work(*token);
}

// Whether the slot has a card: without a list to fill, the token is brought in line
// first (a new card becomes a token), with a list the presence is asked first and only
// a present card is looked at.
bool cardPresent(PKCS11Slot& slot, bool filling) {
    if (filling) {
        const bool present = slot.isInserted();
        if (present)
            slot.getToken();
        return present;
    }
    slot.getToken();
    return slot.isInserted();
}

// The token information as one trace entry of two lines: all its bytes in hexadecimal,
// then the serial number.
void traceTokenInfo(const CK_TOKEN_INFO& info) {
    if (!plainTraceWanted(4))
        return;
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    std::string text = "    C_GetTokenInfo: TOKEN_INFO=";
    for (size_t i = 0; i < sizeof(info); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    text += "\n    C_GetTokenInfo: SerialNr=";
    text.append(reinterpret_cast<const char*>(info.serialNumber), sizeof(info.serialNumber));
    text += "\n";
    logText(text.c_str(), 4, 0);
}

CK_RV getSlotList(PKCS11Library& library, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                  CK_ULONG_PTR pulCount) {
    if (pulCount == nullptr) {
        logText("C_GetSlotList: pulCount invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    logTextf(4, 0, "C_GetSlotList: tokenPresent: %x.\n", static_cast<unsigned>(tokenPresent));
    const size_t slots = library.slotCount();
    logTextf(4, 0, "C_GetSlotList: Number of Slots: %i.\n", static_cast<int>(slots));
    const bool filling = pSlotList != nullptr;
    const CK_ULONG room = filling ? *pulCount : 0;
    CK_ULONG qualifying = 0;
    CK_ULONG stored = 0;
    bool didNotFit = false;
    for (uint32_t id = 0; id < slots; ++id) {
        PKCS11Slot* slot = library.get(id);
        if (!plainTraceOff()) {
            logTextf(4, 0, "C_GetSlotList: id: %i, Slot: 0x" TRACE_PTR ".\n", static_cast<int>(id),
                     tracePointer(slot));
        }
        if (slot == nullptr)
            continue;
        SlotUse use(*slot);
        if (!use.acquired())
            continue;
        if (tokenPresent != CK_FALSE) {
            if (!slotOnline(use, "C_GetSlotList"))
                return CKR_DEVICE_ERROR;
            if (!cardPresent(*slot, filling))
                continue;
        }
        ++qualifying;
        if (!filling)
            continue;
        if (stored < room) {
            pSlotList[stored++] = id;
        } else {
            didNotFit = true;
        }
    }
    if (!filling) {
        *pulCount = qualifying;
        return CKR_OK;
    }
    logTextf(4, 0, "C_GetSlotList: Slots stored: %llu.\n", traced(stored));
    if (didNotFit) {
        // The number a list must hold, so that the caller's next try fits (PKCS#11).
        *pulCount = qualifying;
        logText("C_GetSlotList: Buffer too small.\n", 0, 0);
        return CKR_BUFFER_TOO_SMALL;
    }
    *pulCount = stored;
    return CKR_OK;
}

CK_RV getSlotInfo(PKCS11Library& library, CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    logTextf(4, 0, "C_GetSlotInfo: slotID: %llu.\n", traced(slotID));
    if (pInfo == nullptr) {
        logText("C_GetSlotInfo: pInfo invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    return withPolledSlot(library, slotID, "C_GetSlotInfo", [&](PKCS11Slot& slot) {
        *pInfo = slot.slotInfo();
        logTextf(4, 0, "C_GetSlotInfo: Flags: 0x%08x.\n", static_cast<unsigned>(pInfo->flags));
        logText((pInfo->flags & CKF_TOKEN_PRESENT) ? "C_GetSlotInfo: Token present.\n"
                                                   : "C_GetSlotInfo: Token not present.\n",
                4, 0);
        return CKR_OK;
    });
}

CK_RV getTokenInfo(PKCS11Library& library, CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    logTextf(4, 0, "C_GetTokenInfo: slotID: %llu.\n", traced(slotID));
    if (pInfo == nullptr) {
        logText("C_GetTokenInfo: pInfo invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    return withPolledSlot(library, slotID, "C_GetTokenInfo", [&](PKCS11Slot& slot) -> CK_RV {
        const PKCS11Token* token = slot.token();
        if (token == nullptr) {
            logText("C_GetTokenInfo: No Token present.\n", 0, 0);
            return CKR_TOKEN_NOT_PRESENT;
        }
        logText("C_GetTokenInfo: Slot has Token.\n", 4, 0);
        *pInfo = token->tokenInfo();
        traceTokenInfo(*pInfo);
        return CKR_OK;
    });
}

CK_RV getMechanismList(PKCS11Library& library, CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                       CK_ULONG_PTR pulCount) {
    if (pulCount == nullptr) {
        logText("C_GetMechanismList: pulCount invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    return withCurrentToken(library, slotID, "C_GetMechanismList: No Slot found.\n",
                            "C_GetMechanismList: No Token found.\n", [&](const PKCS11Token& token) -> CK_RV {
                                const size_t count = token.mechanismCount();
                                if (pMechanismList == nullptr) {
                                    logText("C_GetMechanismList: pMechanismList not valid.\n", 4, 0);
                                    *pulCount = static_cast<CK_ULONG>(count);
                                    return CKR_OK;
                                }
                                if (*pulCount < count) {
                                    // The number the list must hold, for the caller's next try (PKCS#11).
                                    *pulCount = static_cast<CK_ULONG>(count);
                                    logText("C_GetMechanismList: Buffer too small.\n", 0, 0);
                                    return CKR_BUFFER_TOO_SMALL;
                                }
                                *pulCount = static_cast<CK_ULONG>(count);
                                TokenMechanism entry{};
                                for (size_t i = 0; i < count && token.mechanism(i, &entry); ++i)
                                    pMechanismList[i] = entry.type;
                                logTextf(4, 0, "C_GetMechanismList: Number of Mechanisms: %i.\n",
                                         static_cast<int>(count));
                                return CKR_OK;
                            });
}

CK_RV getMechanismInfo(PKCS11Library& library, CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                       CK_MECHANISM_INFO_PTR pInfo) {
    if (pInfo == nullptr) {
        logText("C_GetMechanismInfo: pInfo invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    return withCurrentToken(library, slotID, "C_GetMechanismInfo: slotID invalid.\n",
                            "C_GetMechanismInfo: No Token found.\n", [&](const PKCS11Token& token) -> CK_RV {
                                TokenMechanism entry{};
                                for (size_t i = 0; token.mechanism(i, &entry); ++i) {
                                    if (entry.type != type)
                                        continue;
                                    *pInfo = entry.info;
                                    logText("C_GetMechanismInfo: Mechanism found.\n", 4, 0);
                                    return CKR_OK;
                                }
                                logText("C_GetMechanismInfo: type invalid.\n", 0, 0);
                                return CKR_MECHANISM_INVALID;
                            });
}

CK_RV checkWaitArguments(CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    if (pReserved != nullptr) {
        logTextf(0, 0, "C_WaitForSlotEvent: pReserved: 0x" TRACE_PTR ".\n", tracePointer(pReserved));
        return CKR_ARGUMENTS_BAD;
    }
    if (pSlot == nullptr) {
        logText("C_WaitForSlotEvent: pSlot invalid.\n", 0, 0);
        return CKR_ARGUMENTS_BAD;
    }
    return CKR_OK;
}

// One look at every slot: the lowest slot with a change since the last look, or
// CKR_NO_EVENT.
CK_RV lookForSlotEvent(PKCS11Library& library, CK_SLOT_ID_PTR pSlot) {
    const size_t slots = library.slotCount();
    for (uint32_t id = 0; id < slots; ++id) {
        logTextf(4, 0, "C_WaitForSlotEvent: checking slot %i for event.\n", static_cast<int>(id));
        PKCS11Slot* slot = library.get(id);
        if (slot == nullptr)
            continue;
        SlotUse use(*slot);
        if (!use.acquired() || !slot->hasEvent())
            continue;
        *pSlot = id;
        logTextf(4, 0, "C_WaitForSlotEvent: Slot: %i, reports Event.\n", static_cast<int>(id));
        logTextf(4, 0, "C_WaitForSlotEvent: reports Slot: %i.\n", static_cast<int>(id));
        return CKR_OK;
    }
    logText("C_WaitForSlotEvent: has no Event.\n", 4, 0);
    return CKR_NO_EVENT;
}

// What a blocking wait watches: the PC/SC names of the reader slots, and whether some
// slot can only be asked again.
void watchedReaders(PKCS11Library& library, std::vector<std::string>* names, bool* polled) {
    *polled = false;
    for (uint32_t id = 0; id < library.slotCount(); ++id) {
        PKCS11Slot* slot = library.get(id);
        if (slot == nullptr)
            continue;
        std::string name;
        switch (slot->changeSource(&name)) {
            case PKCS11Slot::ChangeSource::Pcsc:
                names->push_back(name);
                break;
            case PKCS11Slot::ChangeSource::Polled:
                *polled = true;
                break;
            case PKCS11Slot::ChangeSource::None:
                break;
        }
    }
}

// Runs `body` under the library lock and `after` once the lock is released.
template <typename Body, typename After>
CK_RV lockedThen(PKCS11Library& library, Body&& body, After&& after) {
    CK_RV rv;
    {
        LibraryLock guard(library);
        rv = body();
    }
    after(rv);
    return rv;
}

}  // namespace

extern "C" {

CK_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    static const FrameOptions options{"C_GetSlotList"};
    return runInFrame(options, [&](PKCS11Library& library) {
        return getSlotList(library, tokenPresent, pSlotList, pulCount);
    });
}

CK_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    // The description is traced after the library lock is released.
    static const FrameOptions options{"C_GetSlotInfo", false};
    return runInFrame(
        options, [] { logText("C_GetSlotInfo started.\n", 4, options.startKind); },
        [&](PKCS11Library& library) {
            return lockedThen(
                library, [&] { return getSlotInfo(library, slotID, pInfo); },
                [&](CK_RV rv) {
                    if (rv != CKR_OK)
                        return;
                    logTextf(4, 0, "C_GetSlotInfo: Description: %.64s, Flags: 0x%x.\n",
                             reinterpret_cast<const char*>(pInfo->slotDescription),
                             static_cast<unsigned>(pInfo->flags));
                });
        });
}

CK_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    // Label and model are traced after the library lock is released.
    static const FrameOptions options{"C_GetTokenInfo", false};
    return runInFrame(options, [&](PKCS11Library& library) {
        return lockedThen(
            library, [&] { return getTokenInfo(library, slotID, pInfo); },
            [&](CK_RV rv) {
                if (rv != CKR_OK)
                    return;
                logTextf(4, 0, "C_GetTokenInfo: Label: %.32s.\n",
                         reinterpret_cast<const char*>(pInfo->label));
                logTextf(4, 0, "C_GetTokenInfo: Model: %.16s.\n",
                         reinterpret_cast<const char*>(pInfo->model));
            });
    });
}

CK_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                   CK_ULONG_PTR pulCount) {
    static const FrameOptions options{"C_GetMechanismList"};
    return runInFrame(options, [&](PKCS11Library& library) {
        return getMechanismList(library, slotID, pMechanismList, pulCount);
    });
}

CK_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    static const FrameOptions options{"C_GetMechanismInfo"};
    return runInFrame(
        options,
        [&] {
            logTextf(4, options.startKind, "C_GetMechanimsInfo: Slot ID: %llu, Type: 0x%llx.\n",
                     traced(slotID), traced(type));
        },
        [&](PKCS11Library& library) { return getMechanismInfo(library, slotID, type, pInfo); });
}

CK_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    static const FrameOptions options{"C_WaitForSlotEvent"};
    const bool blocking = (flags & CKF_DONT_BLOCK) == 0;
    if (!blocking) {
        return runInFrame(options, [&](PKCS11Library& library) {
            logTextf(4, 0, "C_WaitForSlotEvent: flags: 0x%llx.\n", traced(flags));
            const CK_RV rv = checkWaitArguments(pSlot, pReserved);
            return rv != CKR_OK ? rv : lookForSlotEvent(library, pSlot);
        });
    }
    // Blocking: the readers are watched between looks at the slots, outside the frame,
    // so that the library is neither locked nor kept from its end meanwhile. The
    // watch's state is taken before each look, so a change during the look ends the
    // wait that follows it at once.
    try {
        const uint64_t era = slotEventWaitEra();
        std::vector<std::string> names;
        bool polled = false;
        CK_RV rv = runInFrame(options, [&](PKCS11Library& library) {
            logTextf(4, 0, "C_WaitForSlotEvent: flags: 0x%llx, blocking.\n", traced(flags));
            const CK_RV checked = checkWaitArguments(pSlot, pReserved);
            if (checked == CKR_OK)
                watchedReaders(library, &names, &polled);
            return checked;
        });
        if (rv != CKR_OK)
            return rv;
        ReaderChangeWatch watch(systemPcscCalls(), era);
        watch.start(names, polled);
        for (;;) {
            CK_SLOT_ID found = 0;
            // A library that ended and began again since the wait began is another one.
            rv = runInFrame(options, [&](PKCS11Library& library) {
                return slotEventWaitEra() != era ? CKR_CRYPTOKI_NOT_INITIALIZED
                                                 : lookForSlotEvent(library, &found);
            });
            if (rv == CKR_OK)
                *pSlot = found;
            if (rv != CKR_NO_EVENT)
                return rv;
            if (!watch.waitForChange()) {
                logText("C_WaitForSlotEvent: library finalized while waiting.\n", 3, 0);
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
        }
    } catch (...) {
        logText("C_WaitForSlotEvent: exception while waiting.\n", 0, 0);
        return CKR_FUNCTION_FAILED;
    }
}

}  // extern "C"
