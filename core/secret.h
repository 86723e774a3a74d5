// Zero-filling of secrets (passphrases, private keys and their hex text)
// before their memory is released.
#pragma once

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace murn {

inline void Wipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}
// The whole buffer, not only the characters in use.
inline void Wipe(std::string& s) {
  Wipe(s.data(), s.capacity());
  s.clear();
}
inline void Wipe(std::vector<uint8_t>& b) {
  Wipe(b.data(), b.capacity());
  b.clear();
}
template <size_t N>
inline void Wipe(std::array<uint8_t, N>& a) {
  Wipe(a.data(), a.size());
}

// Wipes the object it names when the scope ends, on every path.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& target) : target_(target) {}
  ~WipeOnExit() { Wipe(target_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& target_;
};

// Room reserved before a secret is read, so that ordinary input never makes
// the buffer grow (a growing string leaves the old copy behind in freed
// memory).
inline constexpr size_t SECRET_RESERVE = 1024;

// Makes room for n characters; when the buffer must move, the old one is
// wiped rather than left behind.
inline void ReserveWiping(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  std::string bigger;
  bigger.reserve(n);
  bigger.append(s);
  Wipe(s);
  s.swap(bigger);
}

// Appends c, moving to a larger buffer by hand when full so the old buffer
// is wiped rather than left behind.
inline void AppendSecret(std::string& s, char c) {
  if (s.size() == s.capacity()) {
    std::string bigger;
    bigger.reserve(s.capacity() * 2 + SECRET_RESERVE);
    bigger.append(s);
    Wipe(s);
    s.swap(bigger);
  }
  s.push_back(c);
}

}  // namespace murn
