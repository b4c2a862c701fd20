// The file descriptors in a SELECT answer: FCI (template 6F) and FCP (template 62).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class CLogable;

struct ParsedFileInfo {
    int32_t type = 0;  // file type of CFileInfo
    int32_t size = 0;  // 0 when none was given
};

// Type and size from an FCI: tags 80/81 give the size, tag 82 the type (whole first byte).
// None for more than 256 bytes, another template, no content or no type. Traces under
// `tracer` why an answer is refused.
std::optional<ParsedFileInfo> parseFCI(const std::vector<uint8_t>& answer, const CLogable* tracer);
// The same for an FCP; tag 82 gives the type as the low 3 bits of its first byte.
std::optional<ParsedFileInfo> parseFCP(const std::vector<uint8_t>& answer, const CLogable* tracer);
