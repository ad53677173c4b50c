/*
 * Implements a chained hash table of word-sized keys and values. Lookups choose a bucket with the
 * virtual hash and match keys with the virtual keysEqual, and nodes and bucket arrays are created
 * and freed only through the virtual allocation hooks. When an insert brings the count up to half
 * the bucket count, the table doubles and relinks the existing nodes rather than copying them.
 * VarHashTable keys entries by NUL-terminated text, compared case-insensitively unless
 * kCaseSensitive is set, and with kFreeKeys it frees a key when its entry is replaced or cleared.
 */
#include "feedback/tavo/hash_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace NativeTavo {

// The bucket array comes from this class's own allocation policy (virtual calls in a
// constructor reach this class); a derived class with another policy calls allocateBuckets.
HashTable::HashTable(uint32_t buckets) { allocateBuckets(buckets); }

HashTable::~HashTable() {
  // Derived policies are gone by now; a derived destructor clears its own entries first.
  clear();
  if (buckets_) HashTable::freeBucketArray(buckets_);
}

// Nodes still chained in an earlier array are not visited or freed here. A failed allocation
// leaves capacity 0, and insert and find then return false.
void HashTable::allocateBuckets(uint32_t count) {
  if (buckets_) freeBucketArray(buckets_);
  buckets_ = newBucketArray(count);
  capacity_ = buckets_ ? count : 0;
}

HashTable::Node* HashTable::newNode() { return new (std::nothrow) Node; }
void HashTable::freeNode(Node* node) { delete node; }
HashTable::Node** HashTable::newBucketArray(uint32_t count) {
  if (count == 0) return nullptr;
  return new (std::nothrow) Node*[count]();
}
void HashTable::freeBucketArray(Node** buckets) { delete[] buckets; }

bool HashTable::insert(uintptr_t key, uintptr_t value) {
  if (!buckets_ || capacity_ == 0) return false;
  Node*& head = buckets_[hash(key) % capacity_];
  for (Node* n = head; n; n = n->next) {
    // A matching key keeps its node. The old pair goes to releaseEntry and the new key replaces
    // the stored one, so count_ does not change.
    if (keysEqual(n->key, key)) {
      releaseEntry(n->key, n->value);
      n->key = key;
      n->value = value;
      return true;
    }
  }
  Node* n = newNode();
  if (!n) return false;
  n->key = key;
  n->value = value;
  n->next = head;
  head = n;
  ++count_;
  // The load factor is held at one half: with 8 buckets, the 4th distinct key doubles the table to
  // 16.
  if (count_ >= capacity_ / 2) grow();
  return true;
}

void HashTable::grow() {
  uint32_t newCap = capacity_ * 2;
  // Doubling past 32 bits wraps to a value no larger than the old one, and the table then keeps
  // its size. A failed allocation does the same, leaving chains longer but still correct.
  if (newCap <= capacity_) return;
  Node** fresh = newBucketArray(newCap);
  if (!fresh) return;  // stays as it is
  for (uint32_t b = 0; b < capacity_; ++b) {
    Node* n = buckets_[b];
    while (n) {
      Node* next = n->next;
      Node*& head = fresh[hash(n->key) % newCap];
      n->next = head;
      head = n;
      n = next;
    }
  }
  freeBucketArray(buckets_);
  buckets_ = fresh;
  capacity_ = newCap;
}

bool HashTable::find(uintptr_t key, uintptr_t* value) const {
  if (!buckets_ || capacity_ == 0) return false;
  for (Node* n = buckets_[hash(key) % capacity_]; n; n = n->next) {
    if (keysEqual(n->key, key)) {
      if (value) *value = n->value;
      return true;
    }
  }
  return false;
}

void HashTable::clear() {
  if (!buckets_) return;
  for (uint32_t b = 0; b < capacity_; ++b) {
    Node* n = buckets_[b];
    buckets_[b] = nullptr;
    while (n) {
      Node* next = n->next;
      releaseEntry(n->key, n->value);
      freeNode(n);
      n = next;
    }
  }
  count_ = 0;
}

namespace {
unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

VarHashTable::VarHashTable(uint32_t buckets, uint8_t flags) : HashTable(buckets), flags_(flags) {}

VarHashTable::~VarHashTable() { clear(); }

uint32_t VarHashTable::hash(uintptr_t key) const {
  uint32_t h = 0;
  for (auto* p = reinterpret_cast<const unsigned char*>(key); p && *p; ++p) {
    // Each byte is folded in upper-cased, so texts that differ only in ASCII case share a bucket
    // even with kCaseSensitive set. A null key hashes to 0.
    h = (h << 4) ^ (h >> 28) ^ Upper(*p);
  }
  return h;
}

bool VarHashTable::keysEqual(uintptr_t stored, uintptr_t searched) const {
  auto* a = reinterpret_cast<const unsigned char*>(stored);
  auto* b = reinterpret_cast<const unsigned char*>(searched);
  // A null key never equals anything, so each insert of a null key adds a new node.
  if (!a || !b) return false;
  if (flags_ & kCaseSensitive) return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
  for (;; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
    if (*a == 0) return true;
  }
}

void VarHashTable::releaseEntry(uintptr_t key, uintptr_t) {
  if (flags_ & kFreeKeys) std::free(reinterpret_cast<void*>(key));
}

}  // namespace NativeTavo
