/*
 * Checks the per-network parameter records from MainnetConfig, TestnetConfig and RegtestConfig
 * against a table of expected values, then the seed host lists and several supply and encoding
 * constants. The last case shows that each fixed address in the constants is the Base58Check form
 * of the first 20 bytes of a SHA-256 digest of a fixed text. It also round-trips each of those
 * addresses through decoding, AddressToScript and ScriptToAddress.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/address.h"
#include "core/base58.h"
#include "core/constants.h"
#include "core/network_config.h"
#include "core/sha256.h"

namespace murn {
namespace {

TEST(NetworkConfig, MainTestAndRegtestRecords) {
  struct Expect {
    NetworkConfig cfg;
    const char* name;
    uint32_t magic;
    const char wire[5];
    uint16_t port;
    uint8_t version;
    uint32_t bits;
    const char* tagline;
    bool testnet;
    uint64_t staking;
    bool force;
  } cases[] = {
      {MainnetConfig(), "Murn Mainnet", 0x4D55524E, "NRUM", 8333, 0x32, 0x1d00ffff,
       "Murn - Proof of work for all.", false, 5'000'000'000, false},
      {TestnetConfig(), "Murn Testnet", 0x744D524E, "NRMt", 18333, 0x6F, 0x1f00ffff,
       "Murn Testnet - Break it here", true, 1'000'000'000'000, true},
      {RegtestConfig(), "Murn Regtest", 0x724D524E, "NRMr", 28333, 0x6F, 0x207fffff, "Murn Regtest",
       true, 10'000'000'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cfg.name, c.name);
    EXPECT_EQ(c.cfg.magic, c.magic);
    Bytes wire;
    // The magic is written little-endian, low byte first, and those four bytes read as characters
    // must spell the wire string; for mainnet, 0x4D55524E becomes 4E 52 55 4D.
    AppendU32LE(wire, c.cfg.magic);
    EXPECT_EQ(std::string(wire.begin(), wire.end()), c.wire);
    EXPECT_EQ(c.cfg.p2p_port, c.port);
    EXPECT_EQ(c.cfg.address_version, c.version);
    EXPECT_EQ(c.cfg.genesis_bits, c.bits);
    // The genesis time is one shared constant on all three networks, unlike the bits and tagline.
    EXPECT_EQ(c.cfg.genesis_time, 1751328000u);
    EXPECT_EQ(c.cfg.tagline, c.tagline);
    EXPECT_EQ(c.cfg.is_testnet, c.testnet);
    EXPECT_EQ(c.cfg.staking_activation_supply, c.staking);
    EXPECT_EQ(c.cfg.force_validators_active, c.force);
  }
  EXPECT_EQ(MainnetConfig().tagline.size(), 29u);  // also the genesis coinbase text
  Bytes wire;
  AppendU32LE(wire, MainnetConfig().magic);
  EXPECT_EQ(wire, (Bytes{0x4E, 0x52, 0x55, 0x4D}));
}

TEST(NetworkConfig, SeedHosts) {
  const std::vector<std::string> seeds = {"seed1.murn.invalid", "seed2.murn.invalid",
                                          "seed3.murn.invalid"};
  EXPECT_EQ(MainnetConfig().seeds, seeds);
  // Testnet reuses the mainnet seed list while regtest has none.
  EXPECT_EQ(TestnetConfig().seeds, MainnetConfig().seeds);
  EXPECT_TRUE(RegtestConfig().seeds.empty());
}

TEST(Constants, SupplyAndReward) {
  EXPECT_EQ(MAX_SUPPLY_UNITS, MAX_SUPPLY * MURN_UNITS);
  // The yearly reward product is pinned exactly and may fall short of the nominal annual emission,
  // but must not exceed it.
  EXPECT_EQ(BLOCK_REWARD_UNITS * BLOCKS_PER_YEAR, 99'999'999'525'600u);
  EXPECT_LE(BLOCK_REWARD_UNITS * BLOCKS_PER_YEAR, ANNUAL_EMISSION * MURN_UNITS);
  EXPECT_STREQ(TOKEN_OP_RETURN_PREFIX, "MURN_TOKEN|");
  EXPECT_EQ(std::strlen(BASE58_ALPHABET), 58u);
  EXPECT_EQ(FE_N.limbs[3], 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(FE_N.limbs[0], 0xBFD25E8CD0364141u);
}

// Each built-in address is derived from a text whose key nobody holds.
TEST(Constants, BuiltInAddressesDeriveFromTheirTexts) {
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {VAULT_ADDRESS, "murn vault"},
      {POOL_ADDRESS, "murn pool"},
      {ENDORSEMENT_POOL_ADDRESS, "murn endorsement pool"},
      {OWNER_ADDRESS, "murn token issuer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::strlen(c.address), 34u);
    SHA256 s;
    s.update(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
    Bytes32 d = s.digest();
    // The payload is the first 20 of the 32 digest bytes, the same length a key hash has.
    Bytes payload(d.begin(), d.begin() + 20);
    // 0x32 is the mainnet address_version checked in the first test, so these strings read as
    // mainnet addresses.
    EXPECT_EQ(Base58CheckEncode(0x32, payload), c.address);
    uint8_t version = 0;
    Bytes decoded;
    ASSERT_TRUE(Base58CheckDecode(c.address, version, decoded));
    EXPECT_EQ(version, 0x32);
    EXPECT_EQ(decoded, payload);
    // Used unchanged on every network: the script ignores the version byte.
    Bytes script = AddressToScript(c.address);
    ASSERT_EQ(script.size(), 25u);
    Bytes20 hash;
    std::copy(payload.begin(), payload.end(), hash.begin());
    EXPECT_EQ(script, P2PKHScript(hash));
    // ScriptToAddress with testnet false writes version 0x32 again, which is why the original
    // string comes back.
    EXPECT_EQ(ScriptToAddress(script, false), c.address);
  }
}

}  // namespace
}  // namespace murn
