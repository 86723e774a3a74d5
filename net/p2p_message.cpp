/*
 * Builds and reads the 24-byte frame header: magic at offset 0, the command field at 4, the
 * payload length at 16 and the checksum at 20, with integers little-endian. PayloadCap bounds the
 * length per command.
 */
#include "net/p2p_message.h"

#include <stdexcept>

#include "core/hash.h"

namespace murn {

Bytes P2PMessage::Serialize() const {
  // The length field is 32 bits, so a larger payload cannot be framed.
  if (payload.size() > UINT32_MAX) throw std::length_error("Payload too large for one frame");
  Bytes out;
  out.reserve(net::FRAME_HEADER_SIZE + payload.size());
  AppendU32LE(out, magic);
  uint8_t cmd[net::COMMAND_SIZE] = {};
  // Copies at most 12 characters; the rest of the field stays zero, so a short command ends at its
  // first NUL.
  for (size_t i = 0; i < command.size() && i < net::COMMAND_SIZE; ++i) cmd[i] = static_cast<uint8_t>(command[i]);
  AppendBytes(out, cmd, sizeof cmd);
  AppendU32LE(out, static_cast<uint32_t>(payload.size()));
  auto sum = net::PayloadChecksum(payload.data(), payload.size());
  AppendBytes(out, sum.data(), sum.size());
  AppendBytes(out, payload);
  return out;
}

namespace net {

std::array<uint8_t, 4> PayloadChecksum(const uint8_t* data, size_t size) {
  Bytes32 h = Hash256d(data, size);
  return {h[0], h[1], h[2], h[3]};
}

HeaderCheck ParseFrameHeader(const uint8_t* data, size_t size, uint32_t expected_magic, FrameHeader& out) {
  if (size < FRAME_HEADER_SIZE) return HeaderCheck::Short;
  uint32_t magic = ReadU32LE(data);
  if (magic != expected_magic) return HeaderCheck::WrongMagic;
  size_t n = 0;
  while (n < COMMAND_SIZE && data[4 + n] != 0) ++n;
  uint32_t length = ReadU32LE(data + 16);
  // The checksum is copied, not compared with any payload, and out is left untouched on every
  // result but Ok.
  if (length > MAX_FRAME_PAYLOAD) return HeaderCheck::TooLong;
  out.magic = magic;
  out.command.assign(reinterpret_cast<const char*>(data + 4), n);
  out.length = length;
  for (size_t i = 0; i < 4; ++i) out.checksum[i] = data[20 + i];
  return HeaderCheck::Ok;
}

uint32_t PayloadCap(const std::string& command) {
  // Each cap is the largest payload a well-formed message of the command
  // can have, so a peer cannot make us hold more than that per connection.
  if (command == "block") return 1'000'084;
  if (command == "tx") return 1'000'000;
  if (command == "inv" || command == "getdata") return 36'002;
  if (command == "getblocks") return 8'197;
  if (command == "addr") return 1'531;
  if (command == "comine") return 332;
  if (command == "solution") return 300;
  return 1'024;
}

}  // namespace net
}  // namespace murn
