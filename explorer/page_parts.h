// Small markup pieces and number texts shared by the server-rendered pages.
// Every text argument is inserted as given: callers escape what comes from
// outside.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace murn::explorer {

// Fixed notation with `decimals` digits behind the point.
std::string Fixed(double value, int decimals);
// Base units as coins in fixed notation.
std::string CoinsText(uint64_t units, int decimals);
// Integer as plain decimal text.
inline std::string Num(uint64_t n) { return std::to_string(n); }

// One stat box: label, value (markup) with its class ("em", "gold" or
// none), id and inline style, an optional sub-line and markup after the
// value (a bar).
std::string StatTile(const std::string& label, const std::string& value, const std::string& value_class = "",
                     const std::string& sub = "", const std::string& value_id = "", const std::string& value_style = "",
                     const std::string& after = "");

// A card with a title; the body is closed inside it.
std::string Card(const std::string& title, const std::string& body, const std::string& style = "");

// A table with the header cells and the body rows (markup of the <tr>s),
// inside the scrolling wrapper.
std::string Table(std::initializer_list<const char*> headers, const std::string& rows);

// A badge with the given colours (background, text, border).
std::string ColourBadge(const std::string& text, const char* background, const char* colour, const char* border);

// The role badge of a built-in address, or empty: VAULT, CO-MINE POOL,
// VALIDATOR POOL.
struct BuiltInAddresses;
std::string RoleBadge(const std::string& address, const BuiltInAddresses& builtins);

// The network hashrate of a difficulty at one block a minute, with its unit.
std::string HashrateText(double difficulty);

// "%.3e" of a double.
std::string Scientific3(double value);

// A transaction id's first 12 characters, "..." and its last 8.
std::string ShortTxid(const std::string& id);

// First `n` characters followed by "..." (always).
std::string CutDots(const std::string& text, size_t n);

}  // namespace murn::explorer
