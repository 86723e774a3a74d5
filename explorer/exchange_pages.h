// The page bodies of /exchange and /tokens: fixed markup whose scripts fill
// in every figure from the JSON endpoints, through textContent only.
#pragma once

#include <string>

namespace murn::explorer {

const std::string& ExchangePageContent();

// `issuer_js` is the issuer's address already escaped for a JavaScript
// string literal.
std::string TokensPageContent(const std::string& issuer_js);

}  // namespace murn::explorer
