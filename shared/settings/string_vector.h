#pragma once
// Growable arrays of owned item pointers; the vector always stores its own clone of an item.
#include <cstddef>

#include "shared/settings/owned_string.h"

namespace SMImplementation {

class PointerVector {
 public:
  static constexpr unsigned kInitialCapacity = 10;

  PointerVector();
  virtual ~PointerVector();
  PointerVector(const PointerVector&) = delete;
  PointerVector& operator=(const PointerVector&) = delete;

  unsigned count() const { return count_; }
  unsigned capacity() const { return capacity_; }

 protected:
  virtual void FreeItem(void* item) = 0;
  virtual void* CloneItem(const void* item) = 0;

  // Stores a clone of `item`; false (nothing appended) when memory runs out.
  bool AppendItem(const void* item);
  void* ItemAt(unsigned index) const { return items_[index]; }
  // Reorders the stored pointers (used by sorting); `order` holds a permutation of indexes.
  void** items() { return items_; }
  void FreeAll();

 private:
  void** items_ = nullptr;
  unsigned count_ = 0;
  unsigned capacity_ = kInitialCapacity;
};

}  // namespace SMImplementation

namespace SASM {

class StringVector : public SMImplementation::PointerVector {
 public:
  StringVector() = default;
  ~StringVector() override;

  bool Append(const OwnedString& item) { return AppendItem(&item); }
  const OwnedString& at(unsigned index) const {
    return *static_cast<const OwnedString*>(ItemAt(index));
  }
  unsigned size() const { return count(); }
  // Digits-only names compare numerically and sort after all other names; the rest byte-wise.
  void SortNumericAware();

 protected:
  void FreeItem(void* item) override;
  void* CloneItem(const void* item) override;
};

}  // namespace SASM
