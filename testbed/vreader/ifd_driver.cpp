// IFD handler for pcscd: readers whose cards live in the reader server. pcscd loads
// this library for every reader.conf entry; the entry's DEVICENAME is
// "<server socket>:<reader index>". Each call forwards one request to the server.
// pcsc-lite's driver header declares the handler functions without C linkage guards.
extern "C" {
#include <PCSC/ifdhandler.h>
#include <PCSC/reader.h>
}

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "line_protocol.h"

namespace {

// State for one reader: the server socket path, the reader index (sent as text in every request)
// and the ATR from the last power-up or reset, which GetCapabilities returns.
struct Channel {
    std::string socket;
    std::string index;
    std::vector<uint8_t> atr;
};

// g_mutex guards g_channels, because pcscd may call the handler from several threads
// (TAG_IFD_THREAD_SAFE reports 1).
std::mutex g_mutex;
std::map<DWORD, Channel> g_channels;

// Copies the channel out under the lock, so the server request runs without the mutex held and a
// slow reader does not block the others. An unknown Lun returns false.
bool channelOf(DWORD lun, Channel* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_channels.find(lun);
    if (it == g_channels.end()) return false;
    *out = it->second;
    return true;
}

// Writes only if the channel still exists; an ATR for a channel closed meanwhile is dropped.
void storeAtr(DWORD lun, const std::vector<uint8_t>& atr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_channels.find(lun);
    if (it != g_channels.end()) it->second.atr = atr;
}

// An empty answer means the server could not be reached or did not answer in time. Every caller
// treats that as a failed answer.
std::string ask(const Channel& channel, const std::string& line, int timeoutMs = vreader::REQUEST_TIMEOUT_MS) {
    return vreader::request(channel.socket, line, timeoutMs);
}

// Whether the server has a card in the reader; false also when it does not answer in time.
bool cardPresent(const Channel& channel) {
    // Uses the shorter presence timeout, so a stalled server reads as no card within 2 seconds.
    return ask(channel, "PRESENT " + channel.index, vreader::PRESENCE_TIMEOUT_MS) == "YES";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    if (DeviceName == nullptr) return IFD_COMMUNICATION_ERROR;
    const std::string device(DeviceName);
    // Splits at the last colon, so "/tmp/vr.sock:1" gives socket "/tmp/vr.sock" and index "1". The
    // index is not checked here.
    const auto colon = device.rfind(':');
    if (colon == std::string::npos) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Creating a Lun again replaces its entry and clears its ATR.
    g_channels[Lun] = Channel{device.substr(0, colon), device.substr(colon + 1), {}};
    return IFD_SUCCESS;
}

// Only the DEVICENAME form is supported.
__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannel(DWORD, DWORD) { return IFD_NO_SUCH_DEVICE; }

__attribute__((visibility("default"))) RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_channels.erase(Lun);
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length,
                                                                        PUCHAR Value) {
    if (Length == nullptr || Value == nullptr) return IFD_COMMUNICATION_ERROR;
    // *Length is the buffer capacity on entry and the number of bytes written on return.
    auto putByte = [&](UCHAR byte) {
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        Value[0] = byte;
        return IFD_SUCCESS;
    };
    switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            Channel channel;
            if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
            // Before any power-up the stored ATR is empty, so this returns success with length 0.
            if (*Length < channel.atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
            *Length = static_cast<DWORD>(channel.atr.size());
            if (!channel.atr.empty()) std::memcpy(Value, channel.atr.data(), channel.atr.size());
            return IFD_SUCCESS;
        }
        case SCARD_ATTR_ICC_PRESENCE: {
            // As common CCID drivers answer: 2 a card is there, 0 none.
            Channel channel;
            if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
            // Asks the server on every query, so insert and remove on the server show up
            // immediately.
            return putByte(cardPresent(channel) ? 2 : 0);
        }
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return putByte(16);
        case TAG_IFD_THREAD_SAFE:
            return putByte(1);
        case TAG_IFD_SLOTS_NUMBER:
            return putByte(1);
        case TAG_IFD_SLOT_THREAD_SAFE:
            return putByte(0);
        default:
            return IFD_ERROR_TAG;
    }
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD Protocol, UCHAR, UCHAR,
                                                                              UCHAR, UCHAR) {
    // Only T=0 and T=1 are accepted. The server is not asked, and the PTS bytes are ignored.
    return (Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1) ? IFD_SUCCESS
                                                                             : IFD_PROTOCOL_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr,
                                                                 PDWORD AtrLength) {
    Channel channel;
    if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
    // Every action other than power-up and reset is sent as DOWN.
    const char* action = Action == IFD_POWER_UP ? "UP" : Action == IFD_RESET ? "RESET" : "DOWN";
    const auto answer = vreader::words(ask(channel, std::string("POWER ") + channel.index + " " + action));
    // A power-down succeeds whatever the server answers, and the stored ATR is cleared.
    if (Action == IFD_POWER_DOWN) {
        storeAtr(Lun, {});
        if (AtrLength != nullptr) *AtrLength = 0;
        return IFD_SUCCESS;
    }
    std::vector<uint8_t> atr;
    // Only "ATR <hex>" counts; "NOCARD", "OK", an empty reply or bad hex all fail the power
    // action.
    if (answer.size() != 2 || answer[0] != "ATR" || !vreader::fromHex(answer[1], &atr)) {
        if (AtrLength != nullptr) *AtrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
    // The ATR is stored even when the caller passes no buffer for it.
    storeAtr(Lun, atr);
    if (Atr != nullptr && AtrLength != nullptr) {
        if (atr.size() > MAX_ATR_SIZE) return IFD_ERROR_POWER_ACTION;
        if (!atr.empty()) std::memcpy(Atr, atr.data(), atr.size());
        *AtrLength = static_cast<DWORD>(atr.size());
    }
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer,
                                                                      DWORD TxLength, PUCHAR RxBuffer,
                                                                      PDWORD RxLength, PSCARD_IO_HEADER) {
    // RxLength is the capacity of RxBuffer on entry and the number of response bytes on return.
    if (TxBuffer == nullptr || RxBuffer == nullptr || RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    Channel channel;
    if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
    const auto answer = vreader::words(
        ask(channel, "TRANSMIT " + channel.index + " " + vreader::toHex(TxBuffer, TxLength)));
    std::vector<uint8_t> response;
    // "DATA" with no hex decodes as an empty response, which succeeds with zero bytes.
    if (answer.empty() || answer[0] != "DATA" ||
        !vreader::fromHex(answer.size() > 1 ? answer[1] : std::string(), &response)) {
        *RxLength = 0;
        // Only "NOCARD" maps to a missing card. "ERROR", a timeout or a malformed reply becomes a
        // communication error.
        return (!answer.empty() && answer[0] == "NOCARD") ? IFD_ICC_NOT_PRESENT : IFD_COMMUNICATION_ERROR;
    }
    // A response larger than the buffer is discarded entirely, not truncated.
    if (response.size() > *RxLength) {
        *RxLength = 0;
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    // An empty answer has no bytes (and no buffer) to copy.
    if (!response.empty()) std::memcpy(RxBuffer, response.data(), response.size());
    *RxLength = static_cast<DWORD>(response.size());
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer,
                                                                DWORD TxLength, PUCHAR RxBuffer, DWORD RxLength,
                                                                LPDWORD pdwBytesReturned) {
    // Cleared first, so every failure path reports zero bytes returned.
    if (pdwBytesReturned != nullptr) *pdwBytesReturned = 0;
    Channel channel;
    if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
    // Without TxBuffer the request ends in an empty hex word.
    const std::string data = TxBuffer != nullptr ? vreader::toHex(TxBuffer, TxLength) : std::string();
    const auto answer =
        vreader::words(ask(channel, "CONTROL " + channel.index + " " + std::to_string(dwControlCode) + " " + data));
    std::vector<uint8_t> response;
    if (answer.empty() || answer[0] != "DATA" ||
        !vreader::fromHex(answer.size() > 1 ? answer[1] : std::string(), &response)) {
        // Every answer other than DATA, including "UNSUPPORTED" and a timeout, is reported as not
        // supported.
        return IFD_ERROR_NOT_SUPPORTED;
    }
    // A null RxBuffer is accepted only when the response is empty.
    if (response.size() > RxLength || (RxBuffer == nullptr && !response.empty())) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!response.empty()) std::memcpy(RxBuffer, response.data(), response.size());
    if (pdwBytesReturned != nullptr) *pdwBytesReturned = static_cast<DWORD>(response.size());
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHICCPresence(DWORD Lun) {
    Channel channel;
    if (!channelOf(Lun, &channel)) return IFD_COMMUNICATION_ERROR;
    // The same server poll serves both this and SCARD_ATTR_ICC_PRESENCE.
    return cardPresent(channel) ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
