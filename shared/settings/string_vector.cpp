/*
 * PointerVector holds owned item pointers in an array that is allocated on the first append and
 * doubled when full. StringVector gives it OwnedString copies, frees them, and can sort them with
 * NumericAwareLess. Array allocation goes through a replaceable function so tests can make it
 * fail, and each such failure shows as a false AppendItem, not an exception.
 */
#include "shared/settings/string_vector.h"

#include <algorithm>
#include <limits>
#include <new>

namespace SMImplementation {

namespace {

void** DefaultAllocate(std::size_t count) { return new (std::nothrow) void*[count]; }

ItemArrayAllocator g_allocate = DefaultAllocate;

}  // namespace

// A null allocator puts the nothrow default back.
void SetItemArrayAllocatorForTesting(ItemArrayAllocator allocator) {
  g_allocate = allocator != nullptr ? allocator : DefaultAllocate;
}

PointerVector::PointerVector() = default;

PointerVector::~PointerVector() { delete[] items_; }

bool PointerVector::AppendItem(const void* item) {
  if (items_ == nullptr) {
    items_ = g_allocate(capacity_);
    if (items_ == nullptr) return false;
  }
  if (count_ == capacity_) {
    const unsigned old_capacity = capacity_;
    // Doubling past the unsigned range is refused. A failed allocation restores capacity_ and
    // keeps the old array, so the vector stays usable.
    if (old_capacity > std::numeric_limits<unsigned>::max() / 2) return false;
    capacity_ = old_capacity * 2;
    void** grown = g_allocate(capacity_);
    if (grown == nullptr) {
      capacity_ = old_capacity;
      return false;
    }
    std::copy(items_, items_ + count_, grown);
    delete[] items_;
    items_ = grown;
  }
  // Growth may already have happened when the clone fails; count_ is unchanged, so the item is
  // simply not added.
  void* clone = CloneItem(item);
  if (clone == nullptr) return false;
  items_[count_++] = clone;
  return true;
}

void PointerVector::FreeAll() {
  for (unsigned i = 0; i < count_; ++i) FreeItem(items_[i]);
  count_ = 0;
}

}  // namespace SMImplementation

namespace SASM {

namespace {

bool IsNumericName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view StripLeadingZeros(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

}  // namespace

bool NumericAwareLess(std::string_view a, std::string_view b) {
  const bool a_numeric = IsNumericName(a);
  const bool b_numeric = IsNumericName(b);
  // Non-numeric names sort before numeric ones.
  if (a_numeric != b_numeric) return b_numeric;
  if (a_numeric) {
    // Integer comparison without converting, so names longer than any integer type still order
    // by value: fewer significant digits is smaller, equal lengths compare digit by digit.
    std::string_view x = StripLeadingZeros(a);
    std::string_view y = StripLeadingZeros(b);
    // For example, "9" against "010" strips to "9" and "10"; one digit is less than two, so 9
    // comes first. "007" and "7" strip alike and compare equal.
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
  }
  // std::string_view compares through char_traits<char>, which orders as unsigned char.
  return a < b;
}

// Items are freed here because StringVector's FreeItem knows they are OwnedStrings; the base
// destructor only deletes the array.
StringVector::~StringVector() { FreeAll(); }

void StringVector::SortNumericAware() {
  void** begin = items();
  // No array exists until the first append.
  if (begin == nullptr) return;
  std::sort(begin, begin + count(), [](void* a, void* b) {
    return NumericAwareLess(static_cast<const OwnedString*>(a)->str(),
                            static_cast<const OwnedString*>(b)->str());
  });
}

void StringVector::FreeItem(void* item) { delete static_cast<OwnedString*>(item); }

void* StringVector::CloneItem(const void* item) {
  try {
    return new OwnedString(*static_cast<const OwnedString*>(item));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace SASM
