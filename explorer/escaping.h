// The only roads for request, chain or ledger text into a page: one for
// HTML text and attribute values, one for the inside of a JavaScript string
// literal. JSON strings go through JsonEscape.
#pragma once

#include <string>
#include <string_view>

namespace murn::explorer {

// & < > " ' as character references.
std::string HtmlEscape(std::string_view text);
// The inside of a single- or double-quoted script string: backslash, both
// quotes, < and >, CR, LF and the line separators U+2028/U+2029 as escapes,
// so the text can neither end the string nor the script element.
std::string JsEscape(std::string_view text);

}  // namespace murn::explorer
