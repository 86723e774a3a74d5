// A mutex and an atomic that let the ledger holding them be copied: a copy
// gets a fresh unlocked mutex and the atomic's current value. The copier
// holds the source's mutex while it copies (see the ledgers' Snapshot).
#pragma once

#include <atomic>
#include <mutex>

namespace murn {

class CopyableMutex : public std::mutex {
 public:
  CopyableMutex() = default;
  CopyableMutex(const CopyableMutex&) : std::mutex() {}
  CopyableMutex& operator=(const CopyableMutex&) { return *this; }
};

template <typename T>
class CopyableAtomic : public std::atomic<T> {
 public:
  CopyableAtomic() : std::atomic<T>(T{}) {}
  CopyableAtomic(T v) : std::atomic<T>(v) {}  // NOLINT: stands in for std::atomic<T>
  CopyableAtomic(const CopyableAtomic& o) : std::atomic<T>(o.load()) {}
  CopyableAtomic& operator=(const CopyableAtomic& o) {
    this->store(o.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

}  // namespace murn
