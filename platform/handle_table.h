#pragma once
// Opaque handles for objects of one kind: kind in bits 56-63, generation in bits 32-55,
// slot index + 1 in bits 0-31. Removing an object bumps its slot's generation, so a stale
// handle, or one of another kind, is never mistaken for a live one.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

constexpr int kHandleKindShift = 56;
constexpr int kHandleGenerationShift = 32;
constexpr std::uint64_t kHandleGenerationMask = 0xFFFFFF;
constexpr std::uint64_t kHandleIndexMask = 0xFFFFFFFF;

constexpr std::uint64_t MakeHandle(std::uint8_t kind, std::uint32_t generation, std::uint32_t index) {
    return (std::uint64_t(kind) << kHandleKindShift) |
           ((std::uint64_t(generation) & kHandleGenerationMask) << kHandleGenerationShift) | (std::uint64_t(index) + 1);
}

constexpr std::uint8_t HandleKind(std::uint64_t handle) {
    return std::uint8_t(handle >> kHandleKindShift);
}

// Owner is a smart pointer (shared or unique) that holds the object while it has a handle.
template <class Owner>
class HandleTable {
public:
    explicit HandleTable(std::uint8_t kind) : kind_(kind) {}

    std::uint64_t Add(Owner object) {
        std::uint32_t index;
        if (!freeSlots_.empty()) {
            index = freeSlots_.back();
            freeSlots_.pop_back();
        } else {
            index = std::uint32_t(slots_.size());
            slots_.emplace_back();
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        ++live_;
        return MakeHandle(kind_, slot.generation, index);
    }

    // The owner behind a live handle, or null.
    Owner* Find(std::uint64_t handle) {
        Slot* slot = FindSlot(handle);
        return slot ? &slot->object : nullptr;
    }

    // Drops the table's hold on the object; false for a dead or foreign handle.
    bool Remove(std::uint64_t handle) { return bool(Take(handle)); }

    // Retires the handle and hands its object to the caller; an empty owner for a dead or
    // foreign handle.
    Owner Take(std::uint64_t handle) {
        Slot* slot = FindSlot(handle);
        if (slot == nullptr) return Owner();
        Owner object = std::move(slot->object);
        slot->object = Owner();
        ++slot->generation;
        freeSlots_.push_back(std::uint32_t(slot - slots_.data()));
        --live_;
        return object;
    }

    std::size_t Live() const { return live_; }

private:
    struct Slot {
        std::uint32_t generation = 1;
        Owner object;
    };

    Slot* FindSlot(std::uint64_t handle) {
        if (HandleKind(handle) != kind_) return nullptr;
        const std::uint64_t indexPlusOne = handle & kHandleIndexMask;
        if (indexPlusOne == 0 || indexPlusOne > slots_.size()) return nullptr;
        Slot& slot = slots_[indexPlusOne - 1];
        const auto generation = std::uint32_t((handle >> kHandleGenerationShift) & kHandleGenerationMask);
        if (!slot.object || (slot.generation & kHandleGenerationMask) != generation) return nullptr;
        return &slot;
    }

    std::uint8_t kind_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::size_t live_ = 0;
};

}  // namespace platform
