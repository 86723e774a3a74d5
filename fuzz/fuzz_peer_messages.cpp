// The frame header parser and every payload parser on arbitrary bytes: no
// crash, no read past the input, and no result larger than the input holds.
#include <cstdint>
#include <cstdlib>

#include "net/p2p_message.h"
#include "net/payloads.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace murn;
  using namespace murn::net;
  // The header parser sees the input in place, with its own magic as expected.
  FrameHeader h;
  uint32_t magic = size >= 4 ? ReadU32LE(data) : 0;
  if (ParseFrameHeader(data, size, magic, h) == HeaderCheck::Ok) {
    Check(h.command.size() <= COMMAND_SIZE && h.length <= MAX_FRAME_PAYLOAD);
    Check(h.command.find('\0') == std::string::npos);
  }

  const Bytes payload(data, data + size);
  ParseVersionHeight(payload);
  ParsePingNonce(payload);
  if (auto inv = ParseInvList(payload)) {
    Check(inv->items.size() <= inv->declared && 2 + 36 * inv->items.size() <= size);
  }
  Check(1 + 6 * ParseAddrList(payload).size() <= size || size == 0);
  if (auto gb = ParseGetBlocks(payload)) Check(5 + 32 * gb->hashes.size() <= size);
  if (auto s = ParseSolution(payload)) Check(!s->script.empty() && 45 + s->script.size() <= size);
  if (auto c = ParseCOMine(payload)) Check(!c->script.empty() && 77 + c->script.size() <= size);
  return 0;
}
