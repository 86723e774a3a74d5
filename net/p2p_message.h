// The peer protocol's message record and its 24-byte frame header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace murn {

struct P2PMessage {
  uint32_t magic = 0;
  std::string command;
  Bytes payload;

  // Header (magic, command NUL-padded or cut to 12 bytes, length, checksum)
  // then the payload. Throws std::length_error for a payload over 4 GiB - 1.
  Bytes Serialize() const;
};

namespace net {

inline constexpr size_t FRAME_HEADER_SIZE = 24;
inline constexpr size_t COMMAND_SIZE = 12;
// Largest length field a header may carry.
inline constexpr uint32_t MAX_FRAME_PAYLOAD = 0x2000000;  // 33,554,432

// First four bytes of Hash256d(payload).
std::array<uint8_t, 4> PayloadChecksum(const uint8_t* data, size_t size);

struct FrameHeader {
  uint32_t magic = 0;
  std::string command;  // up to the first NUL of the 12-byte field
  uint32_t length = 0;
  std::array<uint8_t, 4> checksum{};
};

enum class HeaderCheck { Ok, Short, WrongMagic, TooLong };

// Reads the first 24 bytes of `data`. Ok fills `out`; Short when fewer than
// 24 bytes are given; WrongMagic when the magic differs from `expected_magic`;
// TooLong when the length field exceeds MAX_FRAME_PAYLOAD.
HeaderCheck ParseFrameHeader(const uint8_t* data, size_t size, uint32_t expected_magic, FrameHeader& out);

// Most payload bytes a receiver takes for a command; a longer declared
// length ends the read before any payload byte is buffered.
uint32_t PayloadCap(const std::string& command);

}  // namespace net
}  // namespace murn
