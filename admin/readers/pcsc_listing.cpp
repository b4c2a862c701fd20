/*
 * Lists PC/SC readers in three steps: it opens a service context, asks once for the size of the
 * list, asks again for the list itself, and splits the returned multi-string.
 */
#include "readers/pcsc_listing.h"

#include <winscard.h>

#include <cstring>

namespace Kolmara {

std::vector<std::string> splitReaderList(const char* multi, size_t size) {
    std::vector<std::string> names;
    size_t i = 0;
    // Stops at an empty name or at the end of the buffer, and strnlen keeps each name inside
    // `size`. For example, "A\0B\0\0" with size 5 gives "A" and "B".
    while (i < size && multi[i] != '\0') {
        const size_t length = strnlen(multi + i, size - i);
        names.emplace_back(multi + i, length);
        i += length + 1;
    }
    return names;
}

std::vector<std::string> listPcscReaders() {
    SCARDCONTEXT context = 0;
    // The system scope is tried first, and the user scope only when that fails.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS &&
        SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return {};
    }
    std::vector<std::string> names;
    try {
        DWORD size = 0;
        if (SCardListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS) {
            // One byte more than asked for, so the list always ends in zeros.
            std::vector<char> multi(static_cast<size_t>(size) + 1, '\0');
            if (SCardListReaders(context, nullptr, multi.data(), &size) == SCARD_S_SUCCESS) {
                names = splitReaderList(multi.data(), multi.size());
            }
        }
    } catch (const std::bad_alloc&) {
        // A failed allocation yields an empty list, and the context is still released below.
        names.clear();
    }
    SCardReleaseContext(context);
    return names;
}

}  // namespace Kolmara
