// One table of carrying transactions, each tried as a LOCK, a REGISTER and a
// MINT: only a real signature of the named key over this transaction counts.
#include <gtest/gtest.h>

#include <functional>

#include "../core/key_helpers.h"
#include "ledger_kit.h"
#include "ledgers/ledger_ops.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"

namespace murn {
namespace {

using test::TestKey;

// Builds the carrying transaction for `payload` on behalf of `victim`.
using Builder = std::function<Transaction(const TestKey& victim, const std::string& payload)>;

// Offset of the signature's last S byte inside a P2PKH unlocking script.
void CorruptSignature(Bytes& u) { u[u[0] - 1] ^= 0x01; }

// An unlocking script is one length byte, DER plus sighash byte, then the rest. Everything after
// the first push is kept, and the push is rebuilt with the new DER and sighash type 0x01, so the
// length byte becomes der.size() + 1.
void ReplaceSignature(Bytes& u, const Bytes& der) {
  Bytes pub(u.begin() + u[0] + 1, u.end());
  Bytes out{static_cast<uint8_t>(der.size() + 1)};
  out.insert(out.end(), der.begin(), der.end());
  out.push_back(0x01);
  out.insert(out.end(), pub.begin(), pub.end());
  u = out;
}

// proven is the expected outcome for every consumer of the case; test_address picks the address
// form the op names.
struct Case {
  const char* name;
  bool test_address;  // the op names the test-network form
  bool proven;
  Builder build;
};

// Built once and shared by all tests. Each builder uses its own salt, so the outpoints of
// different cases differ.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"signed by the key", false, true,
       [](const TestKey& v, const std::string& p) { return test::SignedSpend(v, {p}, 1); }},
      {"signed, test-network address", true, true,
       [](const TestKey& v, const std::string& p) { return test::SignedSpend(v, {p}, 2); }},
      {"proof on the second input only", false, true,
       [](const TestKey& v, const std::string& p) {
         Transaction tx = test::UnsignedSpend(2, {p}, 3);
         // Forty 0x21 bytes do not form the signature-and-key shape, so only input 1 can supply a
         // proof.
         tx.inputs[0].script_sig = Bytes(40, 0x21);
         test::SignInput(tx, 1, v);
         return tx;
       }},
      {"high-S signature", false, true,
       [](const TestKey& v, const std::string& p) {
         Transaction tx = test::SignedSpend(v, {p}, 4);
         Bytes& u = tx.inputs[0].script_sig;
         // Takes the DER bytes between the length byte and the sighash byte and replaces them with
         // the high-S form. The case expects that form to still prove the key.
         ReplaceSignature(u, test::FlipS(Bytes(u.begin() + 1, u.begin() + u[0])));
         tx.InvalidateTxID();
         return tx;
       }},
      {"corrupted signature", false, false,
       [](const TestKey& v, const std::string& p) {
         Transaction tx = test::SignedSpend(v, {p}, 5);
         CorruptSignature(tx.inputs[0].script_sig);
         tx.InvalidateTxID();
         return tx;
       }},
      {"unlocking script copied from another transaction", false, false,
       [](const TestKey& v, const std::string& p) {
         // Both transactions use salt 6 and therefore spend the same outpoint; only the outputs
         // differ, so the copied signature covers a different transaction.
         Transaction other = test::SignedSpend(v, {}, 6);
         Transaction tx = test::UnsignedSpend(1, {p}, 6);
         tx.inputs[0].script_sig = other.inputs[0].script_sig;
         tx.InvalidateTxID();
         return tx;
       }},
      {"coinbase with the shape and the key", false, false,
       [](const TestKey& v, const std::string& p) {
         Transaction tx = test::Carrier({p});
         // The input is a null outpoint, so even a genuine signature over this very transaction
         // must not count.
         tx.inputs[0].script_sig =
             BuildScriptSig(v.priv, v.pub, tx, 0, v.Script());  // even a real signature
         tx.InvalidateTxID();
         return tx;
       }},
      {"tok: carrier with the key at 118", false, false,
       [](const TestKey& v, const std::string& p) {
         // Pads "tok:" to 117 bytes so 0x21 sits at index 117 with the 33-byte key after it. Read
         // as a push length, 't' = 116 points exactly there, which the assertions below confirm.
         Bytes u{'t', 'o', 'k', ':'};
         u.resize(117, 'x');
         u.push_back(0x21);
         u.insert(u.end(), v.pub.begin(), v.pub.end());
         return test::Carrier({p}, u);
       }},
  };
  return cases;
}

// Every case is run through three consumers, each in fresh state: a staking LOCK, a validator
// REGISTER and a token MINT. The outcome of each must equal the case's proven flag.
TEST(SenderProof, EachCaseAsLockRegisterAndMint) {
  TestKey victim(77);
  for (const Case& c : Cases()) {
    const std::string addr = c.test_address ? victim.test_address : victim.address;
    if (std::string(c.name) == "tok: carrier with the key at 118") {
      const Bytes u = c.build(victim, "x").inputs[0].script_sig;
      ASSERT_EQ(u[0], 116);
      ASSERT_EQ(u[117], 0x21);
    }
    {
      StakingLedger staking;
      staking.current_supply_ = staking.activation_supply_;
      // The LOCK is for 1,000,000,000 units and sits in a block at height 5 after the kit's
      // coinbase.
      staking.ProcessBlock(test::MakeBlock(5, {c.build(victim, "MURN_STAKE|LOCK|" + addr + "|1000000000")}));
      EXPECT_EQ(staking.GetStake(addr) > 0, c.proven) << "LOCK: " << c.name;
    }
    {
      ValidatorRegistry reg;
      reg.force_active_ = true;
      // The balance callback reports 2,000,000,000 for every address, whatever is asked.
      reg.ProcessBlock(test::MakeBlock(5, {c.build(victim, "MURN_VALIDATOR|REGISTER|" + victim.pub_hex)}),
                       [](const std::string&) -> uint64_t { return 2'000'000'000; });
      EXPECT_EQ(reg.IsRegistered(victim.pub_hex), c.proven) << "REGISTER: " << c.name;
    }
    {
      OnChainTokenLedger tokens(addr);
      tokens.ProcessBlock(
          test::MakeBlock(5, {c.build(victim, EncodeTokenOp(TokenOpData{"MINT", "WBTC", addr, "dest", 1.0, ""}))}));
      EXPECT_EQ(tokens.GetBalanceUnits("WBTC", "dest") > 0, c.proven) << "MINT: " << c.name;
    }
  }
}

TEST(SenderProof, StaticTestMatchesTheProof) {
  TestKey victim(78);
  for (const Case& c : Cases()) {
    const std::string addr = c.test_address ? victim.test_address : victim.address;
    // The static input check must give the same verdict as the expected proof for every case; "M"
    // is not a usable address and gives false.
    EXPECT_EQ(ValidatorRegistry::TxInputMatchesAddress(c.build(victim, "p"), addr), c.proven) << c.name;
  }
  EXPECT_FALSE(ValidatorRegistry::TxInputMatchesAddress(test::SignedSpend(victim, {}), "M"));
}

// The single-address check must match both the expected outcome and the full proven list, and must
// never prove another key's address.
TEST(SenderProof, TargetedCheckAgreesWithTheFullList) {
  TestKey victim(79);
  TestKey other(80);
  for (const Case& c : Cases()) {
    const std::string addr = c.test_address ? victim.test_address : victim.address;
    const Transaction tx = c.build(victim, "p");
    EXPECT_EQ(TxProvesAddress(tx, addr), c.proven) << c.name;
    EXPECT_EQ(TxProvesAddress(tx, addr), AddressIsProven(ProvenSenderHashes(tx), addr)) << c.name;
    EXPECT_FALSE(TxProvesAddress(tx, other.address)) << c.name;
  }
  EXPECT_FALSE(TxProvesAddress(test::SignedSpend(victim, {}), "M"));
}

}  // namespace
}  // namespace murn
