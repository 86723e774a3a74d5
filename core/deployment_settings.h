// Origins that depend on where the node is deployed. The ".invalid" defaults
// match no real site, so no browser origin is trusted until a deployment sets
// its own.
#pragma once

namespace murn {

// Web wallet allowed to call the JSON-RPC service from a browser.
inline constexpr char WEB_WALLET_ORIGIN[] = "https://wallet.murn.invalid";
// Public explorer site named in the explorer's cross-origin line.
inline constexpr char EXPLORER_ORIGIN[] = "https://explorer.murn.invalid";

}  // namespace murn
