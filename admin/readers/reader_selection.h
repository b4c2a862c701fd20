// Which readers the module may use: the reader entries Reader0, Reader1, ... below the
// client key of the machine hive. Loading reads them back into the saved selection (and
// which radio button is on); saving replaces them from the marked rows of the list. The
// keys "Reader Settings" and "ReaderSetup" also begin with "Reader" but are never read
// or removed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readers/ctapi_scan.h"

namespace Kolmara {

class Config;

enum class ReaderKind { Pcsc, Ctapi };

// One entry of the saved selection: the PC/SC reader name or the CT-API display name.
struct SelectionEntry {
    ReaderKind kind = ReaderKind::Pcsc;
    std::string name;
    bool operator==(const SelectionEntry&) const = default;
};

// What a refresh finds.
struct ReaderLists {
    std::vector<std::string> pcsc;
    std::vector<CtapiRow> ctapi;
};

// A row of the list control: its number (PCSC_ROW_BASE + index of the PC/SC reader, or
// the index of the CT-API terminal), its texts and whether it starts marked.
struct ListRow {
    int32_t number = 0;
    std::string text;
    std::string interfaceName;  // "PC/SC" or "CT-API"
    bool marked = false;
};

constexpr int32_t PCSC_ROW_BASE = 5000;
extern const char* const UNKNOWN_READER_TEXT;  // "Unbekannter Kartenleser"

// The PC/SC readers and the CT-API terminals of the configured driver libraries.
ReaderLists findReaders(Config& config, CtapiScanner& scanner);

// The list rows for `lists`: PC/SC rows first, then CT-API rows, each marked when the
// saved selection holds an entry of its kind with exactly its name.
std::vector<ListRow> listRows(const ReaderLists& lists, const std::vector<SelectionEntry>& saved);

struct LoadedSelection {
    bool anyReader = false;               // the first radio button ("beliebige Kartenleser")
    std::vector<SelectionEntry> saved;    // empty when anyReader
};

// Reads the reader entries (registry failures read as no entries).
LoadedSelection loadSelection(Config& config);

// Removes every reader entry and writes the new ones: the wildcard entry alone when
// `anyReader`, otherwise one entry per number in `markedRows` (in list order) that names
// a row of `lists`. Returns the new saved selection. Failures reach the store's error
// reporter.
std::vector<SelectionEntry> saveSelection(Config& config, bool anyReader, const ReaderLists& lists,
                                          const std::vector<int32_t>& markedRows);

}  // namespace Kolmara
