// SessionInfoboxEntries: a session's access to the entries of an Infobox container.
// Some card models keep one data object (label "INFOBOX") whose value is a container of
// small entries, each under a one-byte selector. A search by a label that names an
// entry ("PERSONENBINDUNG", "RFU1", "RFU2" or "0x" and two hexadecimal digits) finds
// the container itself and chooses the entry; attribute reads and writes of the session
// then pass through getTag and setTag.
//
// This build chooses the entry but does not open the container yet: getTag hands every
// attribute back unchanged and setTag leaves the caller's value to be stored as given.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

class SessionInfoboxEntries {
  public:
    // The label a search for an entry stores instead of the entry's name.
    static constexpr const char* CONTAINER_LABEL = "INFOBOX";

    // Whether the token information names a card model that carries an Infobox container.
    static bool isInfoboxCard(const CK_TOKEN_INFO& info);

    // A new search: remembers whether its token is an Infobox card and chooses no entry.
    void startSearch(bool infoboxCard);
    // The label of a search template: chooses the entry it names. True when the search
    // must look for CONTAINER_LABEL instead (only on an Infobox card).
    bool takeSearchLabel(const CK_ATTRIBUTE& label);

    bool infoboxCard() const { return m_infoboxCard; }
    // The chosen entry, 0 for none. It stays chosen until the session's next search.
    uint8_t selector() const { return m_selector; }
    // Why the last getTag or setTag gave nothing; 0 when it did not fail.
    CK_RV errorCode() const { return m_errorCode; }

    // The attribute to hand out for `attribute` of an object read with the caller's
    // template `callerTemplate` (`count` entries): the attribute itself or one entry's
    // content. Null on failure, with errorCode() set.
    const CK_ATTRIBUTE* getTag(const CK_ATTRIBUTE* attribute, CK_ATTRIBUTE* callerTemplate, CK_ULONG count);
    // The value to store when `incoming` replaces `current`: null when the caller's value
    // is to be stored as given, or on failure with errorCode() set.
    const CK_ATTRIBUTE* setTag(const CK_ATTRIBUTE* current, const CK_ATTRIBUTE* incoming,
                               CK_ATTRIBUTE* callerTemplate, CK_ULONG count);

  private:
    bool m_infoboxCard = false;
    uint8_t m_selector = 0;
    CK_RV m_errorCode = CKR_OK;
};
