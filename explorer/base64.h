// Standard Base64 (RFC 4648) decoding of constant texts.
#pragma once

#include <string>

namespace murn::explorer {

// Characters outside the alphabet (line breaks among them) are skipped;
// decoding stops at the first '='. Neither the length nor the padding is
// checked.
std::string base64_decode(const std::string& text);

// The icon's PNG bytes, decoded once on first use; the manifest text.
const std::string& IconPng();
const char* ManifestText();

}  // namespace murn::explorer
