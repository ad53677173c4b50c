#pragma once
// Growable arrays of owned item pointers; the vector always stores its own clone of an item.
#include <cstddef>
#include <string_view>

#include "shared/settings/owned_string.h"

namespace SMImplementation {

// Allocates the item array (nullptr when memory runs out). Replaceable so that tests can make
// growth fail; the default is `new (std::nothrow) void*[count]`.
using ItemArrayAllocator = void** (*)(std::size_t count);
void SetItemArrayAllocatorForTesting(ItemArrayAllocator allocator);  // nullptr: the default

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
  // The stored pointers, for reordering them in place (sorting).
  void** items() { return items_; }
  void FreeAll();

 private:
  void** items_ = nullptr;
  unsigned count_ = 0;
  unsigned capacity_ = kInitialCapacity;
};

}  // namespace SMImplementation

namespace SASM {

// The listing order: a name made only of the digits 0-9 is numeric; numeric names compare by
// their integer values (any length), sort after every non-numeric name; the rest compare as
// unsigned bytes.
bool NumericAwareLess(std::string_view a, std::string_view b);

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
