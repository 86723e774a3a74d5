// The bearer token of the JSON-RPC listener, kept in "<datadir>/rpc.token"
// either as one plain line or as a key blob under the run's passphrase.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace murn::cli {

inline constexpr size_t MIN_RPC_TOKEN_LENGTH = 32;
inline constexpr char ERR_TOKEN_CSPRNG[] = "CSPRNG failure \u2014 cannot generate RPC token safely";

// The token stored at `path` when it is at least 32 characters long (the
// file is then left exactly as it is); otherwise a new one of 64 hex digits
// from the system's generator, written (0600, atomically) encrypted under
// `passphrase` or, with an empty passphrase, as plain text. A failed write
// is reported on `err` and the new token is still answered. None when the
// generator fails; the reason is on `err` then.
std::optional<std::string> LoadOrCreateRpcToken(const std::string& path, const std::string& passphrase,
                                                std::ostream& out, std::ostream& err);

}  // namespace murn::cli
