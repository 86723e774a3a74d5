// Who mined: the participant list from the chain's miner statistics, and
// the snapshot method.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/constants.h"
#include "token_rpc_fixture.h"
#include "ledgers/testnet_snapshot.h"

namespace murn::rpctest {
namespace {

// Builds one participant entry exactly as the method writes it: address, blocks_mined,
// first_block, last_block in that key order, numbers unquoted. The tests compare whole answers, so
// this order must match the output.
std::string Participant(const std::string& address, uint64_t blocks, uint64_t first, uint64_t last) {
  return R"({"address":")" + address + R"(","blocks_mined":)" + std::to_string(blocks) + R"(,"first_block":)" +
         std::to_string(first) + R"(,"last_block":)" + std::to_string(last) + "}";
}

class TestnetMethodsTest : public TokenRpcFixture {};

// With only genesis the list is empty and the snapshot method reports it is unavailable. Once a
// snapshot is attached and two blocks are mined, the answer equals the snapshot's own JSON, and
// the extra parameter is ignored.
TEST_F(TestnetMethodsTest, GenesisOnlyAndNoSnapshot) {
  EXPECT_EQ(Call("gettestnetparticipants"), Ok("[]"));
  EXPECT_EQ(Call("gettestnetsnap"), Ok(R"({"error":"snapshot not available"})"));
  // The snapshot's clock returns one fixed millisecond value, so calling ToJSON after the method
  // answers can still produce the same text.
  TestnetSnapshot snapshot([] { return int64_t{1'700'000'000'000}; });
  rpc_.testnet_snapshot_ = &snapshot;
  h().MineBlocks(2);
  const std::string answer = Call("gettestnetsnap", R"("ignored")");
  EXPECT_EQ(answer, Ok(snapshot.ToJSON()));
  EXPECT_NE(answer.find(R"("total_blocks":2)"), std::string::npos) << answer;
}

TEST_F(TestnetMethodsTest, CountsEachPayingP2PKHOutput) {
  const RealKeyPair a = kit::TestKey(50, false);
  const RealKeyPair b = kit::TestKey(51, false);
  const std::string kit_miner = ScriptToAddress(h().miner.GetP2PKHScript(), false);
  // Heights 5, 9 and 12 pay A and the other nine pay the kit's miner. That gives the kit's miner 9
  // blocks from 1 to 11 and A 3 blocks from 5 to 12, as expected below.
  for (uint64_t height = 1; height <= 12; ++height) {
    kit::BlockPlan plan;
    if (height == 5 || height == 9 || height == 12) plan.miner_script = a.GetP2PKHScript();
    h().Mine(plan);
  }
  // A coinbase paying B twice (two outputs count twice), the vault, and a
  // 25-byte script that is not the P2PKH form; then one paying only the
  // vault.
  Bytes almost = b.GetP2PKHScript();
  // Changing only the last byte keeps B's script at 25 bytes but breaks the P2PKH form, so this
  // output names no participant.
  almost.back() = 0xad;
  kit::BlockPlan odd;
  odd.skip_pow = true;
  odd.coinbase_outputs = std::vector<TxOutput>{{1000, AddressToScript(VAULT_ADDRESS)},
                                               {1000, b.GetP2PKHScript()},
                                               {1000, almost},
                                               {1000, b.GetP2PKHScript()}};
  // This is block 13. Its two outputs to B give B blocks_mined 2 with first and last block 13,
  // while the vault output and the altered script add nobody.
  h().Mine(odd);
  kit::BlockPlan vault_only;
  vault_only.skip_pow = true;
  vault_only.coinbase_outputs = std::vector<TxOutput>{{1000, AddressToScript(VAULT_ADDRESS)}};
  // Block 14 pays only the vault, so no participant gains a block and no last_block reaches 14.
  h().Mine(vault_only);

  // By first block, then address.
  EXPECT_EQ(Call("gettestnetparticipants"),
            Ok("[" + Participant(kit_miner, 9, 1, 11) + "," + Participant(a.address, 3, 5, 12) + "," +
               Participant(b.address, 2, 13, 13) + "]"));
}

TEST_F(TestnetMethodsTest, ASubmittedBlockPayingOneAddressThreeTimesCountsThree) {
  const RealKeyPair x = kit::TestKey(52, false);
  kit::BlockPlan plan;
  // The vault output takes the reward minus three 50,000,000-unit outputs, so the four outputs sum
  // to exactly BLOCK_REWARD_UNITS.
  plan.coinbase_outputs = std::vector<TxOutput>{{BLOCK_REWARD_UNITS - 3 * 50'000'000, AddressToScript(VAULT_ADDRESS)},
                                                {50'000'000, x.GetP2PKHScript()},
                                                {50'000'000, x.GetP2PKHScript()},
                                                {50'000'000, x.GetP2PKHScript()}};
  const Block ground = h().Make(plan);  // its nonce searched
  // The block goes in through submitblock rather than the kit. Its three outputs to X count as
  // three blocks, all at height 1.
  ASSERT_EQ(Call("submitblock", Q(BytesToHex(ground.Serialize()))),
            Ok(R"({"accepted":true,"hash":")" + HashToHex(ground.GetHash()) + R"(","height":1})"));
  EXPECT_EQ(Call("gettestnetparticipants"), Ok("[" + Participant(x.address, 3, 1, 1) + "]"));
}

}  // namespace
}  // namespace murn::rpctest
