// An outside miner for tests: reads a block as hex (the first argument, or
// standard input without one), searches the header nonce until the block's
// MurnHash is below the target of its own bits, and prints the solved block
// as hex. Exit status 1 for unreadable input, 2 when no nonce (and time
// step) solves it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "chain/difficulty.h"
#include "core/block.h"
#include "core/hex.h"
#include "core/murn_hash.h"

namespace {

void PutLE32At(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace murn;
  std::string text;
  if (argc > 1) {
    text = argv[1];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  const auto bytes = TryParseHex(Trimmed(std::move(text)));
  Block block;
  if (!bytes || Block::Deserialize(*bytes, 0, block) == 0) {
    std::fprintf(stderr, "murn-grind: not a block in hex\n");
    return 1;
  }
  const auto target = CompactToTarget(block.header.bits);
  if (!target) {
    std::fprintf(stderr, "murn-grind: bits without a target\n");
    return 2;
  }
  uint8_t header[BLOCK_HEADER_SIZE];
  block.header.SerializeTo(header);
  // A few time steps past a full nonce wrap, then give up.
  for (int round = 0; round < 4; ++round) {
    uint32_t nonce = block.header.nonce;
    do {
      PutLE32At(header + 76, nonce);
      if (HashBelowTarget(mining::MurnHash(header, BLOCK_HEADER_SIZE), *target)) {
        block.header.nonce = nonce;
        const Bytes solved = block.Serialize();
        std::cout << BytesToHex(solved) << "\n";
        return 0;
      }
      ++nonce;
    } while (nonce != block.header.nonce);
    ++block.header.time;
    PutLE32At(header + 68, block.header.time);
  }
  std::fprintf(stderr, "murn-grind: no nonce found\n");
  return 2;
}
