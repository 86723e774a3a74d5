#include "rpc/operation_admission.h"

#include <stdexcept>

#include "core/hex.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

std::string AdmitAndRelay(const RpcServer& rpc, OperationTx& op, const PayingKey& key, const std::string& refusal_text,
                          bool with_verdict) {
  const Mempool::AddResult verdict = SignAndAdmitOperationTx(op, key, ChainOf(&rpc), PoolOf(&rpc));
  if (verdict != Mempool::Accepted)
    throw std::runtime_error(with_verdict ? refusal_text + Mempool::ResultToString(verdict) : refusal_text);
  // Announced so that a node that does not mine still gets it confirmed.
  if (rpc.relay_tx_) rpc.relay_tx_(op.tx);
  return HashToHex(op.tx.GetTxID());
}

}  // namespace murn
