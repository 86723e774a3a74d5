// Hands one signed transaction to a running regression-test node the way a
// peer does: a handshake on its P2P port, then a "tx" message. For the
// browser checks, which need transactions the node's RPC cannot build.
//
//   murn-tx-relay <p2p port> <transaction hex>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/decimal.h"
#include "core/hex.h"
#include "core/transaction.h"
#include "kit/peer_probe.h"

int main(int argc, char** argv) {
  using namespace murn;
  if (argc != 3) {
    std::cerr << "usage: murn-tx-relay <p2p port> <transaction hex>\n";
    return 2;
  }
  const auto port = ParseDecimal(argv[1], 65535);
  const std::optional<Bytes> raw = TryParseHex(argv[2]);
  Transaction tx;
  if (!port || !raw || Transaction::Deserialize(*raw, 0, tx) != raw->size()) {
    std::cerr << "tx relay: bad port or transaction\n";
    return 2;
  }
  kit::PeerProbe::Options options;
  options.serve_blocks = false;
  kit::PeerProbe probe(options);
  const auto link = probe.Connect(static_cast<uint16_t>(*port));
  if (!link || !probe.Handshake(*link) || !probe.Send(*link, "tx", *raw)) {
    std::cerr << "tx relay: the node did not take the link\n";
    return 1;
  }
  // The node reads the frame before it sees the link close.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::cout << HashToHex(tx.GetTxID()) << "\n";
  return 0;
}
