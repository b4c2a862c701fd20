// Line format of the presenter protocol: quoted texts with C escapes, and splitting a
// received line into words.
#pragma once

#include <string>
#include <vector>

namespace platform::window_detail {

// "text" with \\, \", \n and \t escaped.
std::string quote(const std::string& text);
// Words of a line; a quoted word is unescaped. False when a quote is not closed.
bool splitLine(const std::string& line, std::vector<std::string>* words);
// Decimal number; false when the word is not one.
bool parseNumber(const std::string& word, long* value);
// Overwrites a text before it is freed (typed PINs pass through these strings).
void wipe(std::string& text);
void wipe(std::vector<std::string>& words);

}  // namespace platform::window_detail
