/*
 * Stores each session's search template as owned copies freed through deleteAttribute, and on
 * start resets the search's own cursor and Infobox entry choice.
 */
#include "cryptoki/session_find.h"

#include <cstring>

#include "objects/attribute_entry.h"

void SessionFind::AttributeDeleter::operator()(CK_ATTRIBUTE* entry) const {
    deleteAttribute(entry);
}

void SessionFind::start(const CK_TOKEN_INFO& info) {
    m_template.clear();
    m_entries.startSearch(SessionInfoboxEntries::isInfoboxCard(info));
    PKCS11Token::reset(m_cursor);
    m_active = true;
}

bool SessionFind::addTemplate(const CK_ATTRIBUTE& attribute) {
    CK_ATTRIBUTE container{attribute.type, nullptr, 0};
    const CK_ATTRIBUTE* source = &attribute;
    // When takeSearchLabel accepts the label, the container's label is copied in its place, so the
    // stored template holds the container label.
    if (attribute.type == CKA_LABEL && m_entries.takeSearchLabel(attribute)) {
        container.pValue = const_cast<char*>(SessionInfoboxEntries::CONTAINER_LABEL);
        container.ulValueLen = std::strlen(SessionInfoboxEntries::CONTAINER_LABEL);
        source = &container;
    }
    // A null copy means the allocation failed; the template is left as it was.
    StoredAttribute copy(copyAttribute(source));
    if (!copy)
        return false;
    m_template.push_back(std::move(copy));
    return true;
}

void SessionFind::end() {
    m_template.clear();
    m_active = false;
}
