// The bearer token of the JSON-RPC listener, kept in "<datadir>/rpc.token"
// as one plain line. The file is owner-only: that is its protection, and it
// stays readable by the operator's own tools (curl, scripts, wallets).
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace murn::cli {

inline constexpr size_t MIN_RPC_TOKEN_LENGTH = 32;
inline constexpr char ERR_TOKEN_CSPRNG[] = "CSPRNG failure \u2014 cannot generate RPC token safely";
inline constexpr char INFO_TOKEN_REPLACED[] =
    "  [INFO] rpc.token was encrypted by an earlier run; replaced by a new plain token\n";

// The token stored at `path` when it is a plain line of at least 32
// characters (the file is then left exactly as it is); otherwise a new one
// of 64 hex digits from the system's generator, written as plain text (0600,
// atomically). Replacing an encrypted token of an earlier run prints
// INFO_TOKEN_REPLACED on `out`. A failed write is reported on `err` and the
// new token is still answered. None when the generator fails; the reason is
// on `err` then.
std::optional<std::string> LoadOrCreateRpcToken(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace murn::cli
