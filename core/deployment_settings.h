// Origins and addresses that depend on where the node is deployed. The
// ".invalid" defaults match no real site, so no browser origin is trusted
// and no page links anywhere real until a deployment sets its own.
#pragma once

namespace murn {

// Web wallet allowed to call the JSON-RPC service from a browser; the
// explorer's pages link it as "Wallet".
inline constexpr char WEB_WALLET_ORIGIN[] = "https://wallet.murn.invalid";
// Public explorer site named in the explorer's cross-origin line.
inline constexpr char EXPLORER_ORIGIN[] = "https://explorer.murn.invalid";
// Page where coins can be bought, linked as "Buy MURN".
inline constexpr char BUY_PAGE_URL[] = "https://murn.invalid/buy";
// The project's public home page, linked in the explorer's footer.
inline constexpr char PUBLIC_SITE_URL[] = "https://murn.invalid";
// Stylesheet of the monospace web font; empty writes no font links and
// pages use the visitor's system faces.
inline constexpr char WEB_FONT_STYLESHEET_URL[] = "";

}  // namespace murn
