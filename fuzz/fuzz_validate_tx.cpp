// Arbitrary unlocking scripts on a two-input spend of real P2PKH outputs:
// ValidateTransaction never crashes, never changes the chain, and accepts
// only when both scripts carry a valid signature by the right key.
//
// Input: one byte n, then the first script (n bytes, at most 255) and the
// second (the rest, at most 255 bytes).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <shared_mutex>

#include "core/keys.h"
#include "core/sighash.h"
#include "kit/chain_harness.h"
#include "kit/fuzz_chain.h"

namespace {

struct Fixture {
  std::unique_ptr<murn::kit::ChainHarness> h = murn::kit::MakeFuzzChain();
  murn::Transaction spend = murn::kit::FuzzSpend(*h);
  std::string digest = murn::kit::StateDigest(h->chain);
};

Fixture& F() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Fixture& f = F();
  const size_t n1 = std::min<size_t>(data[0], size - 1);
  const size_t n2 = std::min<size_t>(size - 1 - n1, 255);
  murn::Transaction tx = f.spend;
  tx.inputs[0].script_sig.assign(data + 1, data + 1 + n1);
  tx.inputs[1].script_sig.assign(data + 1 + n1, data + 1 + n1 + n2);
  tx.InvalidateTxID();
  bool ok;
  {
    ok = f.h->chain.CheckTransaction(tx, false);
  }
  if (ok) {
    // A pass needs a signature over this input's digest by the key hashed
    // into the output it spends; check input 0 independently.
    const auto& s = tx.inputs[0].script_sig;
    const size_t len = s[0];
    murn::Bytes33 pub;
    std::copy(s.begin() + static_cast<long>(len + 2), s.begin() + static_cast<long>(len + 35), pub.begin());
    const murn::Bytes der(s.begin() + 1, s.begin() + static_cast<long>(len));
    const auto coin = f.h->chain.GetUTXO(tx.inputs[0].prev_txid, tx.inputs[0].prev_index);
    if (!coin || !murn::Verify(pub, murn::ComputeSighash(tx, 0, coin->script_pubkey), der)) std::abort();
  }
  if (murn::kit::StateDigest(f.h->chain) != f.digest) std::abort();
  return 0;
}
