// SessionFind: the object search of one session, from C_FindObjectsInit to
// C_FindObjectsFinal: whether a search is active, copies of its template, its own
// position in the token's objects and the Infobox entry its label chose.
//
// Every search walks the token with a cursor of its own, so sessions searching the same
// token at the same time do not move each other's position.
#pragma once

#include <memory>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "cryptoki/session_infobox_entries.h"
#include "slots/pkcs11_token.h"

class SessionFind {
  public:
    struct AttributeDeleter {
        void operator()(CK_ATTRIBUTE* entry) const;
    };
    using StoredAttribute = std::unique_ptr<CK_ATTRIBUTE, AttributeDeleter>;

    bool active() const { return m_active; }
    // Starts a search over the token described by `info`: an empty template, the cursor
    // on the token's first object, no entry chosen.
    void start(const CK_TOKEN_INFO& info);
    // Stores a copy of one search attribute; a label that names an Infobox entry is
    // stored as the container's label on an Infobox card. False when memory runs out.
    bool addTemplate(const CK_ATTRIBUTE& attribute);
    // Ends the search: template dropped, not active. The chosen entry stays.
    void end();

    const std::vector<StoredAttribute>& searchTemplate() const { return m_template; }
    TokenObjectCursor& cursor() { return m_cursor; }
    SessionInfoboxEntries& entries() { return m_entries; }

  private:
    bool m_active = false;
    std::vector<StoredAttribute> m_template;
    TokenObjectCursor m_cursor;
    SessionInfoboxEntries m_entries;
};
