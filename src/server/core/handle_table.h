// Opaque 32-bit references to live objects (connections, users, rooms): never 0, distinct
// among live objects, looked up in O(1). A handle carries its slot and a generation, so a
// stale handle to a freed slot does not find the slot's next tenant.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class HandleTable {
 public:
  static constexpr unsigned kIndexBits = 20;  // up to about a million live objects
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kMaxSlots = kIndexMask;  // slot+1 must fit in the mask

  // Takes ownership; returns the new handle, or 0 when the table is full.
  std::uint32_t Insert(std::unique_ptr<T> obj) {
    std::uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back({});
    }
    Slot& s = slots_[slot];
    s.gen = (s.gen + 1) & kGenMask;
    if (s.gen == 0) s.gen = 1;
    s.obj = std::move(obj);
    ++live_;
    return (s.gen << kIndexBits) | (slot + 1);
  }

  T* Get(std::uint32_t h) const {
    const Slot* s = find(h);
    return s ? s->obj.get() : nullptr;
  }
  bool Contains(std::uint32_t h) const { return find(h) != nullptr; }

  // Gives the object back to the caller and frees the handle; null when not live.
  std::unique_ptr<T> Remove(std::uint32_t h) {
    Slot* s = const_cast<Slot*>(find(h));
    if (!s) return nullptr;
    std::unique_ptr<T> out = std::move(s->obj);
    free_.push_back((h & kIndexMask) - 1);
    --live_;
    return out;
  }

  std::size_t size() const { return live_; }

  // A deep copy handing out the same handles, free slots and generations (test seam: a kept
  // site put back as it was). `copied(original, copy)` is called for each live object.
  template <typename F>
  HandleTable Clone(F&& copied) const {
    HandleTable out;
    out.slots_.resize(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      out.slots_[i].gen = slots_[i].gen;
      if (const T* obj = slots_[i].obj.get()) {
        out.slots_[i].obj = std::make_unique<T>(*obj);
        copied(obj, out.slots_[i].obj.get());
      }
    }
    out.free_ = free_;
    out.live_ = live_;
    return out;
  }

 private:
  static constexpr std::uint32_t kGenMask = (1u << (32 - kIndexBits)) - 1;
  struct Slot {
    std::uint32_t gen = 0;
    std::unique_ptr<T> obj;
  };

  const Slot* find(std::uint32_t h) const {
    std::uint32_t idx = h & kIndexMask;
    if (idx == 0 || idx > slots_.size()) return nullptr;
    const Slot& s = slots_[idx - 1];
    if (!s.obj || s.gen != (h >> kIndexBits)) return nullptr;
    return &s;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};
