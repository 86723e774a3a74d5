// A prepared stake and a prepared validator registration, signed by the
// signer outside the node, sent as raw transactions and mined into the
// ledgers.
#include <gtest/gtest.h>

#include <string>

#include "kit/scratch_dir.h"
#include "outside_signer_kit.h"
#include "rpc_call_kit.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

// Needs a python3 with the cryptography module. The skip comes before the base SetUp, so no chain
// is built when the signer is missing.
class OutsideSignedOperations : public StakeRpcFixture {
 protected:
  void SetUp() override {
    if (!OutsideSignerAvailable()) GTEST_SKIP() << "no python3 with cryptography";
    StakeRpcFixture::SetUp();
  }
};

TEST_F(OutsideSignedOperations, PreparedStakeAndRegistrationReachTheLedgers) {
  auto& w = *this;
  kit::ScratchDir scratch("murn-signer-ops");
  const RealKeyPair v = kit::TestKey(95, false);
  // The 30-coin output can cover the 25-coin stake and its fee.
  w.Fund(v, {30 * kCoin, 2 * kCoin});
  // Signs outside the node, sends the signed hex, and expects the node's answer to be the signer's
  // own txid in quotes. The id is returned so the pool and ledger checks can use it.
  auto send = [&](const std::string& prepared) {
    const std::string line = SignOutside(prepared, KeyHex(v), scratch / "prepared.json");
    EXPECT_FALSE(line.empty()) << prepared;
    const std::string answer = w.Run("sendrawtransaction", {SignedHex(line)});
    EXPECT_EQ(answer, rpc_kit::Q(SignedId(line)));
    return SignedId(line);
  };

  const std::string stake_id = send(w.Run("preparestake", {v.address, "25"}));
  EXPECT_EQ(w.Ids(), std::vector<std::string>{stake_id});
  w.MinePool();
  EXPECT_EQ(rpc_kit::Field(w.Run("getstake", {v.address}), "staked_murn"), "25.00000000");

  const std::string key_text = BytesToHex(v.pubkey.data(), v.pubkey.size());
  // The registration names the validator by its public key as hex, the same text getvalidatorinfo
  // is asked with.
  const std::string reg_id = send(w.Run("prepareregistervalidator", {v.address, key_text}));
  EXPECT_EQ(w.Ids(), std::vector<std::string>{reg_id});
  w.MinePool();
  EXPECT_EQ(rpc_kit::Field(w.Run("getvalidatorinfo", {key_text}), "registered"), "true");
  EXPECT_NE(w.Run("getvalidators").find(R"("staked_murn":25.00)"), std::string::npos);
}

}  // namespace
}  // namespace murn::rpctest
