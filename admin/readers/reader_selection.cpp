/*
 * Loads, shows and saves the reader selection. findReaders gathers the PC/SC names and CT-API
 * rows, listRows turns them into numbered rows marked from the saved selection, and saveSelection
 * maps the marked row numbers back into those same lists. Every read, write and removal uses a
 * single entry number (READER_READ, READER_WRITE or READER_REMOVE), which is registered again with
 * a new key path and value name just before each call. Each access therefore depends on the
 * registration right before it.
 */
#include "readers/reader_selection.h"

#include <strings.h>

#include <algorithm>

#include "config/kolmara_config.h"
#include "readers/pcsc_listing.h"

namespace Kolmara {

const char* const UNKNOWN_READER_TEXT = "Unbekannter Kartenleser";

namespace {

const char* const CLIENT = "Tesmar Client";
const char* const PCSC_READER = "PCSC Reader";
const char* const WILDCARD = "*";

// The reader entries among the client key's subkeys, in enumeration order.
std::vector<std::string> readerEntries(Config& config) {
    std::vector<std::string> names;
    // The comparison below ignores letter case, so "readersetup" is dropped as well.
    config.EnumKeys(entry::CLIENT_KEY, "Reader", &names);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   return strcasecmp(name.c_str(), "Reader Settings") == 0 ||
                                          strcasecmp(name.c_str(), "ReaderSetup") == 0;
                               }),
                names.end());
    return names;
}

bool readEntryText(Config& config, const std::string& subkey, const char* value, std::string* text) {
    config.registerEntry(entry::READER_READ, std::string(CLIENT) + "\\" + subkey, value);
    return config.GetString(entry::READER_READ, text);
}

// The values of one entry, in the order they are written; CT-API values only for CT-API.
struct EntryValues {
    std::string isSecure = "Yes";
    std::string reader = PCSC_READER;
    std::string readerName;
    std::string useGui = "Yes";
    std::string useBeep = "Yes";
    bool ctapi = false;
    std::string library;
    int32_t port = 0;
    std::string closeOnExit;
};

const char* yesNo(bool yes) { return yes ? "Yes" : "No"; }

void writeEntry(Config& config, int index, const EntryValues& v) {
    const std::string key = std::string(CLIENT) + "\\Reader" + std::to_string(index);
    // Each value registers READER_WRITE again and writes one text. The result of SetString is not
    // checked, so a failing value does not stop the later ones.
    auto text = [&](const char* name, const std::string& value) {
        config.registerEntry(entry::READER_WRITE, key, name);
        config.SetString(entry::READER_WRITE, value);
    };
    text("IsSecure", v.isSecure);
    text("Reader", v.reader);
    text("ReaderName", v.readerName);
    text("UseGUI", v.useGui);
    text("UseBeep", v.useBeep);
    // UserMessage is written on every entry, always empty.
    text("UserMessage", "");
    if (!v.ctapi) return;
    text("CTAPI", v.library);
    // CTPort is the only value written as an integer.
    config.registerEntry(entry::READER_WRITE, key, "CTPort");
    config.SetInteger(entry::READER_WRITE, v.port);
    text("CloseOnExit", v.closeOnExit);
}

}  // namespace

ReaderLists findReaders(Config& config, CtapiScanner& scanner) {
    ReaderLists lists;
    lists.pcsc = listPcscReaders();
    scanner.scan(ctapiLibraries(config), &lists.ctapi);
    return lists;
}

std::vector<ListRow> listRows(const ReaderLists& lists, const std::vector<SelectionEntry>& saved) {
    auto savedHas = [&](ReaderKind kind, const std::string& name) {
        // A row is marked only when both kind and exact name match. CT-API rows match by display
        // name, so terminals that share a display name are marked together.
        return std::find(saved.begin(), saved.end(), SelectionEntry{kind, name}) != saved.end();
    };
    std::vector<ListRow> rows;
    for (size_t i = 0; i < lists.pcsc.size(); ++i) {
        const std::string& name = lists.pcsc[i];
        // PC/SC rows are numbered from PCSC_ROW_BASE, which keeps them apart from CT-API indices
        // as long as that list stays below 5000 rows. The unknown-reader text replaces only the
        // shown text; matching still uses the empty name.
        rows.push_back(ListRow{PCSC_ROW_BASE + static_cast<int32_t>(i), name.empty() ? UNKNOWN_READER_TEXT : name,
                               "PC/SC", savedHas(ReaderKind::Pcsc, name)});
    }
    for (size_t i = 0; i < lists.ctapi.size(); ++i) {
        const std::string& name = lists.ctapi[i].displayName;
        rows.push_back(ListRow{static_cast<int32_t>(i), name.empty() ? UNKNOWN_READER_TEXT : name, "CT-API",
                               savedHas(ReaderKind::Ctapi, name)});
    }
    return rows;
}

LoadedSelection loadSelection(Config& config) {
    LoadedSelection loaded;
    const std::vector<std::string> entries = readerEntries(config);
    // Only a single entry that is a PC/SC entry named "*" means any reader. A wildcard among
    // several entries is loaded like any other entry.
    if (entries.size() == 1) {
        std::string reader;
        std::string readerName;
        if (readEntryText(config, entries[0], "Reader", &reader) && reader == PCSC_READER &&
            readEntryText(config, entries[0], "ReaderName", &readerName) && readerName == WILDCARD) {
            loaded.anyReader = true;
            return loaded;
        }
    }
    for (const std::string& subkey : entries) {
        SelectionEntry selected;
        std::string library;
        // An entry counts as CT-API when its CTAPI value can be read, and as PC/SC otherwise.
        selected.kind = readEntryText(config, subkey, "CTAPI", &library) ? ReaderKind::Ctapi : ReaderKind::Pcsc;
        readEntryText(config, subkey, "ReaderName", &selected.name);
        loaded.saved.push_back(std::move(selected));
    }
    return loaded;
}

std::vector<SelectionEntry> saveSelection(Config& config, bool anyReader, const ReaderLists& lists,
                                          const std::vector<int32_t>& markedRows) {
    std::vector<SelectionEntry> saved;
    // All old entries are removed before writing, so unmarked readers disappear and the new
    // entries can be numbered again from Reader0.
    for (const std::string& subkey : readerEntries(config)) {
        config.registerEntry(entry::READER_REMOVE, std::string(CLIENT) + "\\" + subkey);
        config.RemovePath(entry::READER_REMOVE);
    }
    if (anyReader) {
        EntryValues wildcard;
        wildcard.readerName = WILDCARD;
        writeEntry(config, 0, wildcard);
        return saved;
    }
    int next = 0;
    for (const int32_t number : markedRows) {
        EntryValues v;
        SelectionEntry selected;
        // Numbers at or above PCSC_ROW_BASE are PC/SC rows, smaller ones are CT-API indices, and
        // numbers outside the current lists are skipped. For example, markedRows {5001, 0} with
        // two PC/SC readers and one terminal writes Reader0 for lists.pcsc[1] and Reader1 for
        // lists.ctapi[0].
        if (number >= PCSC_ROW_BASE) {
            const auto index = static_cast<size_t>(number - PCSC_ROW_BASE);
            if (index >= lists.pcsc.size()) continue;
            v.readerName = lists.pcsc[index];
            selected = SelectionEntry{ReaderKind::Pcsc, v.readerName};
        } else {
            if (number < 0 || static_cast<size_t>(number) >= lists.ctapi.size()) continue;
            const CtapiRow& row = lists.ctapi[static_cast<size_t>(number)];
            v.isSecure = yesNo(row.isSecure);
            v.reader = row.displayName;
            v.readerName = row.displayName;
            v.useGui = yesNo(row.useGui);
            v.useBeep = "No";
            v.ctapi = true;
            v.library = row.library;
            v.port = row.port;
            v.closeOnExit = yesNo(row.closeOnExit);
            selected = SelectionEntry{ReaderKind::Ctapi, row.displayName};
        }
        // next counts only the entries written, so skipped numbers leave no gap in Reader0,
        // Reader1, ...
        writeEntry(config, next++, v);
        saved.push_back(std::move(selected));
    }
    return saved;
}

}  // namespace Kolmara
