// Readers of the reply texts of in-process JSON-RPC calls. The reply is
// {"jsonrpc":"2.0","id":..,"result":VALUE,"error":null} or an error form
// with a null result.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murn::explorer {

// The text after the first "result": up to the last ,"error"; empty when
// either marker is missing.
std::optional<std::string> ResultValue(const std::string& reply);
// From the first '{' after "result": to its matching '}' (braces counted
// outside string literals), or to the end when they never balance; empty
// when there is no "result": or no '{' after it.
std::optional<std::string> ResultObject(const std::string& reply);
// When "result": is directly followed by '[': from it to the matching ']'
// (or the end); empty otherwise.
std::optional<std::string> ResultArray(const std::string& reply);
// The number after the first occurrence of `key_text` (such as
// "\"staked_murn\":"), up to the next ',' or '}': leading blanks skipped,
// reading stops where the number ends, 0 when nothing reads. Empty when the
// key text does not occur.
std::optional<double> NumberAfter(const std::string& reply, const std::string& key_text);
// Names and other strings in replies are read with ReadJsonString
// (rpc/rpc_request.h), never up to the next double quote.

// The JSON string right after the first occurrence of `key_text` (such as
// "\"name\":"), escapes resolved; empty when the key is missing or no
// well-formed string follows it.
std::optional<std::string> StringAfter(const std::string& text, const std::string& key_text);
// Each object (braces included, counted outside string literals) of the
// array that follows the first `key_text` (such as "\"validators\":["); no
// objects when the key is missing. An unclosed object ends the walk.
std::vector<std::string> ObjectsAfter(const std::string& text, const std::string& key_text);

}  // namespace murn::explorer
