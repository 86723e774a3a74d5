/*
 * Checks the token-operation queue on a built, unstarted node. It covers which operations
 * QueueTokenOp refuses and with what message, and that raw OP_RETURN payloads and texts at the
 * size limit go in. It also checks that TrimTokenOps drops queued operations from the front by
 * count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kit/node_fixture.h"
#include "kit/scratch_dir.h"

namespace murn {
namespace {

// Fields in order: op, token, from, to, amount and memo; only the memo varies between calls.
TokenOpData Transfer(std::string memo = "note") { return TokenOpData{"TRANSFER", "WBTC", "Mfrom", "Mto", 1.25, memo}; }
// A raw operation carries its whole payload in the memo field.
TokenOpData Raw(std::string payload) { return TokenOpData{"RAW_OPRETURN", "", "", "", 0.0, std::move(payload)}; }

std::vector<std::string> Memos(const std::vector<TokenOpData>& ops) {
  std::vector<std::string> m;
  for (const auto& op : ops) m.push_back(op.memo);
  return m;
}

class TokenQueueTest : public ::testing::Test {
 protected:
  kit::ScratchDir dir_{"token-queue"};
  kit::TestNode test_node_{dir_.path()};
  MurnNode& node_ = test_node_.Build();
};

TEST_F(TokenQueueTest, RefusesWithTheReasonAndKeepsTheQueue) {
  struct Case {
    const char* name;
    TokenOpData op;
    std::string text;
  };
  const std::string forbidden = "Token operation field contains a forbidden character";
  const std::string too_long = "Token operation too long (at most 251 bytes)";
  // Copies a transfer and replaces the one string field the member pointer names.
  auto with = [](std::string TokenOpData::*field, std::string value) {
    TokenOpData op = Transfer();
    op.*field = std::move(value);
    return op;
  };
  // The two length cases reach the limit differently: a 251-byte memo plus the transfer's other
  // fields, and a raw payload of 252 bytes.
  const std::vector<Case> cases = {
      {"bar in token", with(&TokenOpData::token, "WB|TC"), forbidden},
      {"CR in from", with(&TokenOpData::from, "M\rfrom"), forbidden},
      {"LF in to", with(&TokenOpData::to, "Mto\n"), forbidden},
      {"NUL in memo", with(&TokenOpData::memo, std::string("a\0b", 3)), forbidden},
      {"zero amount", TokenOpData{"MINT", "WBTC", "Mfrom", "Mto", 0.0, ""},
       "Invalid token amount (minimum 0.00000001)"},
      {"text over 251 bytes", Transfer(std::string(251, 'm')), too_long},
      {"raw payload over 251 bytes", Raw(std::string(252, 'r')), too_long},
  };
  for (const Case& c : cases) {
    try {
      node_.QueueTokenOp(c.op);
      ADD_FAILURE() << c.name << " queued";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.text) << c.name;
    }
  }
  // No refused operation reached the queue.
  EXPECT_TRUE(node_.TokenOpSnapshot().empty());
}

TEST_F(TokenQueueTest, AcceptsRawPayloadsWithBarsAndTheLongestText) {
  node_.QueueTokenOp(Raw("ENDORSE|abc|def"));
  node_.QueueTokenOp(Raw(std::string(MAX_TOKEN_OP_TEXT, 'r')));
  // The memo fills exactly the room an empty-memo transfer leaves, so the encoded text sits at the
  // limit, as the assert confirms.
  const TokenOpData at_limit = Transfer(std::string(MAX_TOKEN_OP_TEXT - EncodeTokenOp(Transfer("")).size(), 'm'));
  ASSERT_EQ(EncodeTokenOp(at_limit).size(), MAX_TOKEN_OP_TEXT);
  node_.QueueTokenOp(at_limit);
  const auto q = node_.TokenOpSnapshot();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].memo, "ENDORSE|abc|def");
  EXPECT_EQ(q[2].op, "TRANSFER");
}

TEST_F(TokenQueueTest, TrimBySnapshotSizeKeepsWhatCameLater) {
  for (const char* m : {"a", "b", "c"}) node_.QueueTokenOp(Transfer(m));
  const auto snapshot = node_.TokenOpSnapshot();
  for (const char* m : {"d", "e"}) node_.QueueTokenOp(Transfer(m));
  // Trimming by the snapshot's size of 3 removes a, b and c, the operations the snapshot saw.
  // Asking for 10 of the remaining 2 empties the queue without throwing.
  node_.TrimTokenOps(snapshot.size());
  EXPECT_EQ(Memos(node_.TokenOpSnapshot()), (std::vector<std::string>{"d", "e"}));
  node_.TrimTokenOps(10);
  EXPECT_TRUE(node_.TokenOpSnapshot().empty());
}

}  // namespace
}  // namespace murn
