/*
 * Checks ValidatorRegistry, which reads MURN_VALIDATOR ops from blocks to register and deregister
 * validators by public key hex. It files signed endorsements per height, counts recently active
 * validators and tracks how far endorsement rewards are paid. ProcessBlock takes a StakeOf
 * callback to look up an address's stake when a key registers; the fixture's callback logs each
 * address asked and returns a settable amount. Registration needs network activation, which SetUp
 * forces on, and enough stake, while endorsements need an active validator. MarkRewardsPaid flags
 * and prunes endorsements behind a paid mark that only rises and survives Reset. The last case
 * checks the per-key index behind GetRecentlyActiveValidatorCount against a plain walk over the
 * records.
 */
#include "ledgers/validator_registry.h"

#include <gtest/gtest.h>

#include <set>

#include "ledger_kit.h"

namespace murn {
namespace {

using test::TestKey;

// Uppercases byte by byte; the unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Signs BuildEndorseMessage's message for (h, hash) with k's private key and wraps the height,
// hash hex and signature hex into the ENDORSE op text.
std::string EndorseOp(const TestKey& k, uint64_t h, const Bytes32& hash) {
  Bytes sig = Sign(k.priv, ValidatorRegistry::BuildEndorseMessage(h, hash));
  return ValidatorRegistry::BuildEndorseOp(h, HashToHex(hash), BytesToHex(sig));
}

class RegistryTest : public ::testing::Test {
 protected:
  // force_active_ bypasses the network-stake activation that ActivationByNetworkStake exercises.
  void SetUp() override { reg.force_active_ = true; }
  void Feed(uint64_t h, const std::vector<std::string>& ops, const TestKey& key) {
    // The last SignedSpend argument mixes the height with a running counter, so two feeds at one
    // height pass different values.
    reg.ProcessBlock(test::MakeBlock(h, {test::SignedSpend(key, ops, static_cast<uint32_t>(h * 7 + salt++))}),
                     stake_of);
  }
  void FeedCarrier(uint64_t h, const std::vector<std::string>& ops) {
    reg.ProcessBlock(test::MakeBlock(h, {test::Carrier(ops)}), stake_of);
  }
  void Register(const TestKey& k, uint64_t h) { Feed(h, {"MURN_VALIDATOR|REGISTER|" + k.pub_hex}, k); }

  ValidatorRegistry reg;
  uint64_t stake = 2'000'000'000;
  std::vector<std::string> asked;
  // Captures `this`, so changing `stake` later changes what the registry sees, and `asked` records
  // each address looked up.
  ValidatorRegistry::StakeOf stake_of = [this](const std::string& addr) {
    asked.push_back(addr);
    return stake;
  };
  uint32_t salt = 0;
  TestKey a{1}, b{2}, c{3};
  Bytes32 hash = Hash256d(Bytes{9});
};

TEST(RegistryStatics, MessagesAndHex) {
  EXPECT_EQ(HashToHex(ValidatorRegistry::BuildEndorseMessage(0, Bytes32{})),
            "752998506c34979b5cffb93e51c1e0c76ee35fcb420e1a66a032730b69108e32");
  EXPECT_EQ(HashToHex(ValidatorRegistry::BuildEndorseMessage(1, Bytes32{})),
            "93ef65db6cdb7c24e8645b32aaa640e9ac0eb70be1aa40e89fc9f37a0d1e21bf");
  // HexToBytes gives an empty result for odd length and accepts either case, and "0g" is expected
  // to yield one zero byte.
  EXPECT_EQ(ValidatorRegistry::HexToBytes("0g"), Bytes{0x00});
  EXPECT_EQ(ValidatorRegistry::HexToBytes("abc"), Bytes{});
  EXPECT_EQ(ValidatorRegistry::HexToBytes("aB"), Bytes{0xab});
  EXPECT_EQ(ValidatorRegistry::BuildEndorseOp(5, "ab", "cd"), "MURN_VALIDATOR|ENDORSE|5|ab|cd");

  TestKey k(4);
  Bytes32 h = Hash256d(Bytes{1});
  const std::string sig = BytesToHex(Sign(k.priv, ValidatorRegistry::BuildEndorseMessage(7, h)));
  EXPECT_TRUE(ValidatorRegistry::VerifyEndorseSignature(k.pub_hex, 7, h, sig));
  // Verification fails for a different height, a key with an extra hex digit, or a shortened
  // signature.
  EXPECT_FALSE(ValidatorRegistry::VerifyEndorseSignature(k.pub_hex, 8, h, sig));
  EXPECT_FALSE(ValidatorRegistry::VerifyEndorseSignature(k.pub_hex + "0", 7, h, sig));
  EXPECT_FALSE(ValidatorRegistry::VerifyEndorseSignature(k.pub_hex, 7, h, sig.substr(0, 15)));
}

TEST_F(RegistryTest, ActivationByNetworkStake) {
  reg.force_active_ = false;
  // One unit below 1,000,000,000 of network stake keeps the registry inactive, and REGISTER is
  // refused before any stake lookup.
  reg.network_stake_ = 999'999'999;
  Register(a, 1);
  EXPECT_FALSE(reg.IsRegistered(a.pub_hex));
  EXPECT_TRUE(asked.empty());
  reg.network_stake_ = 1'000'000'000;
  Register(a, 2);
  EXPECT_TRUE(reg.IsRegistered(a.pub_hex));
}

TEST_F(RegistryTest, RegisterRules) {
  std::string key = a.pub_hex;
  // Keys must be 66 hex characters. These are one short, one long, and two of the right length
  // with non-hex digits; the bare REGISTER after them is refused too.
  for (const std::string& bad : {key.substr(0, 65), key + "0", key.substr(0, 64) + "zz", key.substr(0, 64) + "0g"})
    Feed(1, {"MURN_VALIDATOR|REGISTER|" + bad}, a);
  Feed(1, {"MURN_VALIDATOR|REGISTER"}, a);
  EXPECT_TRUE(reg.validators_.empty());

  // One unit short of 2,000,000,000 is below the default minimum validator stake.
  stake = 1'999'999'999;
  Register(a, 2);
  EXPECT_FALSE(reg.IsRegistered(a.pub_hex));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), a.address);  // main-network address, on every network
  stake = 2'000'000'000;
  Feed(3, {"MURN_VALIDATOR|REGISTER|" + a.pub_hex}, b);  // not a's spend
  EXPECT_FALSE(reg.IsRegistered(a.pub_hex));
  // A minimum one unit above the 2,000,000,000 returned refuses the key again.
  reg.min_validator_stake_ = 2'000'000'001;
  Register(a, 4);
  EXPECT_FALSE(reg.IsRegistered(a.pub_hex));
  // With the minimum set to 0, the next REGISTER goes through.
  reg.min_validator_stake_ = 0;

  // An uppercase key registers under its lowercase form, and lookups ignore case.
  Feed(5, {"MURN_VALIDATOR|REGISTER|" + Upper(a.pub_hex)}, a);
  ASSERT_TRUE(reg.IsRegistered(a.pub_hex));
  EXPECT_TRUE(reg.IsRegistered(Upper(a.pub_hex)));
  ASSERT_EQ(reg.validators_.size(), 1u);
  EXPECT_EQ(reg.validators_.begin()->first, a.pub_hex);  // stored lowercase
  // The record holds the key, its address, the registration height and an active flag.
  EXPECT_EQ(reg.validators_.begin()->second, (ValidatorRecord{a.pub_hex, a.address, 5, true}));
  // A second REGISTER, in either case, changes nothing.
  Register(a, 6);
  Feed(7, {"MURN_VALIDATOR|REGISTER|" + Upper(a.pub_hex)}, a);
  EXPECT_EQ(reg.validators_.size(), 1u);
  EXPECT_EQ(reg.validators_[a.pub_hex].registered_height, 5u);

  // DEREGISTER needs the key's own spend; then a REGISTER re-activates.
  Feed(8, {"MURN_VALIDATOR|DEREGISTER|" + a.pub_hex}, b);
  EXPECT_TRUE(reg.IsRegistered(a.pub_hex));
  // Deregistration keeps the record but clears its active flag, so GetValidators, which lists only
  // active keys, comes back empty.
  Feed(9, {"MURN_VALIDATOR|DEREGISTER|" + Upper(a.pub_hex)}, a);
  EXPECT_FALSE(reg.IsRegistered(a.pub_hex));
  EXPECT_EQ(reg.validators_.size(), 1u);
  EXPECT_TRUE(reg.GetValidators().empty());
  // Registering again reactivates the record and moves registered_height to the new block.
  Register(a, 10);
  EXPECT_TRUE(reg.IsRegistered(a.pub_hex));
  EXPECT_EQ(reg.validators_[a.pub_hex].registered_height, 10u);
  // An unknown verb and an empty verb are both ignored.
  Feed(11, {"MURN_VALIDATOR|NOPE|" + b.pub_hex, "MURN_VALIDATOR|"}, b);
  EXPECT_EQ(reg.GetValidators().size(), 1u);
}

TEST_F(RegistryTest, TestNetworkAddressStillFindsMainNetworkStake) {
  // Stake is found only under a's main-network address.
  stake_of = [&](const std::string& addr) -> uint64_t { return addr == a.address ? 2'000'000'000 : 0; };
  // The spend pays and signs from the test-network form; the key is the same.
  Register(a, 1);
  EXPECT_TRUE(reg.IsRegistered(a.pub_hex));
  // Stake held only under b's test-network form is not found, so b is refused.
  stake_of = [&](const std::string& addr) -> uint64_t { return addr == b.test_address ? 2'000'000'000 : 0; };
  Register(b, 2);
  EXPECT_FALSE(reg.IsRegistered(b.pub_hex));
}

TEST_F(RegistryTest, EndorseByInputAndBySignature) {
  Register(a, 1);
  Register(b, 1);
  // Height above the carrying block: ignored; its own height: accepted.
  Feed(10, {EndorseOp(a, 11, hash)}, a);
  EXPECT_TRUE(reg.endorsements_.empty());
  Feed(10, {EndorseOp(a, 10, hash)}, a);
  ASSERT_EQ(reg.GetEndorsements(10).size(), 1u);
  EXPECT_EQ(reg.GetEndorsements(10)[0].pubkey_hex, a.pub_hex);
  // The endorser's address is filled in, and reward_paid starts false.
  EXPECT_EQ(reg.GetEndorsements(10)[0].address, a.address);
  EXPECT_FALSE(reg.GetEndorsements(10)[0].reward_paid);
  // Second by the same validator and height, whatever hash.
  Feed(12, {EndorseOp(a, 10, Hash256d(Bytes{1}))}, a);
  // The later endorsement with a different hash is not added.
  EXPECT_EQ(reg.GetEndorsements(10).size(), 1u);

  // Found by input (a), signed by b: ignored, though b's signature is good;
  // the height's list stays behind.
  Feed(13, {EndorseOp(b, 9, hash)}, a);
  EXPECT_TRUE(reg.GetEndorsements(9).empty());
  // The list for height 9 was created before the mismatch was found, so it stays, empty.
  EXPECT_EQ(reg.endorsements_.count(9), 1u);

  // In a carrier, the endorser is recovered from the signature.
  FeedCarrier(14, {EndorseOp(b, 9, hash)});
  ASSERT_EQ(reg.GetEndorsements(9).size(), 1u);
  EXPECT_EQ(reg.GetEndorsements(9)[0].pubkey_hex, b.pub_hex);
  // A non-validator's signature in a carrier leaves no list.
  FeedCarrier(15, {EndorseOp(c, 8, hash)});
  EXPECT_EQ(reg.endorsements_.count(8), 0u);
  // Bad height texts.
  for (const char* h : {"", " 7", "+7", "7a", "18446744073709551616"})
    FeedCarrier(16, {"MURN_VALIDATOR|ENDORSE|" + std::string(h) + "|" + HashToHex(hash) + "|3006"});
  // Only heights 9 and 10 hold lists.
  EXPECT_EQ(reg.endorsements_.size(), 2u);

  // Counts distinct keys endorsing from height − window, clamped to 0, through height. (100,
  // 10,080) spans 0–100 and finds a and b; (9, 0) is height 9 alone, just b; (8, 8) spans 0–8 and
  // finds none.
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(100, 10080), 2u);
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(9, 0), 1u);
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(8, 8), 0u);
}

TEST_F(RegistryTest, EndorseOfInactiveValidatorIsIgnored) {
  Register(a, 1);
  Feed(2, {"MURN_VALIDATOR|DEREGISTER|" + a.pub_hex}, a);
  Feed(3, {EndorseOp(a, 3, hash)}, a);
  FeedCarrier(3, {EndorseOp(a, 3, hash)});
  // After DEREGISTER, a's endorsements are refused whether found by input or by signature.
  EXPECT_TRUE(reg.endorsements_.empty());
}

TEST_F(RegistryTest, MarkRewardsPaid) {
  Register(a, 1);
  // One endorsement at each listed height, so the registry has applied blocks up to 15,001.
  for (uint64_t h : {4000u, 4999u, 5000u, 9000u, 15000u, 15001u}) FeedCarrier(h, {EndorseOp(a, h, hash)});
  // Capped to the applied height (15,001): erases below 5,001.
  reg.MarkRewardsPaid(UINT64_MAX);
  EXPECT_EQ(reg.GetPaidThroughHeight(), 15001u);
  // The mark keeps 10,000 heights behind it: 15,001 − 10,000 = 5,001, so 4,000, 4,999 and 5,000 go
  // and 9,000 is the first kept.
  EXPECT_EQ(reg.endorsements_.begin()->first, 9000u);
  EXPECT_TRUE(reg.GetEndorsements(15001)[0].reward_paid);

  ValidatorRegistry r2;
  r2.force_active_ = true;
  auto feed_all = [&] {
    r2.ProcessBlock(test::MakeBlock(1, {test::SignedSpend(a, {"MURN_VALIDATOR|REGISTER|" + a.pub_hex}, 1)}),
                    stake_of);
    for (uint64_t h : {4000u, 4999u, 5000u, 9000u, 15000u, 15001u})
      r2.ProcessBlock(test::MakeBlock(h, {test::Carrier({EndorseOp(a, h, hash)})}), stake_of);
  };
  feed_all();
  r2.MarkRewardsPaid(9000);
  // At 9,000 the cut would fall below height 0, so nothing is erased, but endorsements through
  // 9,000 are flagged paid.
  EXPECT_EQ(r2.endorsements_.size(), 6u);
  EXPECT_TRUE(r2.GetEndorsements(9000)[0].reward_paid);
  EXPECT_FALSE(r2.GetEndorsements(15000)[0].reward_paid);
  r2.MarkRewardsPaid(15000);
  EXPECT_EQ(r2.endorsements_.begin()->first, 5000u);  // below 5,000 erased
  EXPECT_TRUE(r2.GetEndorsements(15000)[0].reward_paid);
  EXPECT_FALSE(r2.GetEndorsements(15001)[0].reward_paid);
  r2.MarkRewardsPaid(100);  // lower after higher: the mark stays
  EXPECT_EQ(r2.GetPaidThroughHeight(), 15000u);
  EXPECT_EQ(r2.endorsements_.begin()->first, 5000u);

  // A re-feed loses the flags; calling again restores them.
  r2.Reset();
  // Reset clears endorsements but keeps the paid mark.
  EXPECT_EQ(r2.GetPaidThroughHeight(), 15000u);
  feed_all();
  EXPECT_FALSE(r2.GetEndorsements(9000)[0].reward_paid);
  r2.MarkRewardsPaid(r2.GetPaidThroughHeight());
  EXPECT_TRUE(r2.GetEndorsements(9000)[0].reward_paid);
  EXPECT_EQ(r2.endorsements_.begin()->first, 5000u);
}

// The per-key index answers what a walk over the records answers, through
// adds, duplicates, the paid-mark erasure, Reset and copies by value.
TEST(EndorsementIndex, CountMatchesWalkOverRecords) {
  // Reference answer: gathers distinct non-empty keys from height − window, clamped to 0, through
  // height by scanning endorsements_ under the registry's mutex.
  auto walk = [](const ValidatorRegistry& r, uint64_t height, uint64_t window) {
    std::lock_guard<std::mutex> lock(r.mutex_);
    std::set<std::string> keys;
    for (auto it = r.endorsements_.lower_bound(window > height ? 0 : height - window);
         it != r.endorsements_.end() && it->first <= height; ++it)
      for (const auto& e : it->second)
        if (!e.pubkey_hex.empty()) keys.insert(e.pubkey_hex);
    return static_cast<uint64_t>(keys.size());
  };
  // Compares both answers over a grid that includes windows larger than the height, a zero window
  // and the last filed height, 20,080.
  auto check = [&](const ValidatorRegistry& r, const char* when) {
    for (uint64_t height : {0u, 5u, 999u, 10'000u, 10'500u, 20'079u, 20'080u, 40'000u})
      for (uint64_t window : {0u, 1u, 100u, 10'080u, 50'000u})
        EXPECT_EQ(r.GetRecentlyActiveValidatorCount(height, window), walk(r, height, window))
            << when << " at " << height << " over " << window;
  };

  ValidatorRegistry reg;
  // Key i endorses every (i + 1) * 7th height above 0 up to 20,080; "" is
  // never counted.
  for (uint64_t i = 0; i < 6; ++i)
    for (uint64_t h = (i + 1) * 7; h <= 20'080; h += (i + 1) * 7)
      EXPECT_TRUE(reg.AddEndorsement(EndorsementRecord{"02k" + std::to_string(i), "", "", h}));
  // A record with an empty key is stored but never counted.
  EXPECT_TRUE(reg.AddEndorsement(EndorsementRecord{"", "", "", 20'080}));
  // AddEndorsement returns false for a key already filed at that height and stores nothing.
  EXPECT_FALSE(reg.AddEndorsement(EndorsementRecord{"02k0", "", "", 14}));  // already endorsed 14
  EXPECT_EQ(reg.GetEndorsements(14).size(), 2u);                            // keys 0 and 1
  check(reg, "after adds");
  // Every key has an endorsement between 10,000 and 20,080, since the widest step is 42.
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(20'080, 10'080), 6u);
  // Only key 0 endorses height 7.
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(7, 0), 1u);

  // A key whose heights all fall below the cut leaves the count.
  EXPECT_TRUE(reg.AddEndorsement(EndorsementRecord{"02old", "", "", 3}));
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(10, 10), 2u);  // keys 0 (7) and old (3)
  const ValidatorRegistry::StakeOf none = [](const std::string&) -> uint64_t { return 0; };
  // The empty block raises the applied height to 20,080, so the later MarkRewardsPaid(20,080) is
  // not capped lower.
  reg.ProcessBlock(test::MakeBlock(20'080, {}), none);  // the paid mark stops at the applied height
  ValidatorRegistry before;
  {
    std::lock_guard<std::mutex> lock(reg.mutex_);
    before.endorsements_ = reg.endorsements_;  // a copy by value, index included
  }
  reg.MarkRewardsPaid(20'080);  // erases below 10,080
  EXPECT_EQ(reg.endorsements_.begin()->first, 10'080u);
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(10, 10), 0u);
  // The copy keeps its own index and is untouched by the erase in the original.
  EXPECT_EQ(before.GetRecentlyActiveValidatorCount(10, 10), 2u);
  check(reg, "after the cut");
  check(before, "copy");
  // The erased heights can be filed again.
  EXPECT_TRUE(reg.AddEndorsement(EndorsementRecord{"02k0", "", "", 14}));
  check(reg, "after refiling");

  // Reset empties the index along with the records, and a later add is counted afresh.
  reg.Reset();
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(20'080, 50'000), 0u);
  EXPECT_TRUE(reg.AddEndorsement(EndorsementRecord{"02k3", "", "", 20'000}));
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(20'080, 10'080), 1u);
  // ClearEndorsements empties the records and the count with them.
  reg.ClearEndorsements();
  EXPECT_TRUE(reg.endorsements_.empty());
  EXPECT_EQ(reg.GetRecentlyActiveValidatorCount(20'080, 10'080), 0u);
}

}  // namespace
}  // namespace murn
