// Base64 text (RFC 4648 standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstdint>
#include <string>

extern const std::string base64_chars;

std::string Base64Encode(const unsigned char* data, uint32_t length);
// Decodes from the start up to the first "=" or the first character outside the alphabet;
// everything after it is ignored (so a line break ends the decoding). A final group of 2 or 3
// characters gives 1 or 2 bytes; a single leftover character gives nothing.
std::string Base64Decode(const std::string& text);
