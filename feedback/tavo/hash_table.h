// Chained hash table of (key, value) word pairs with overridable policies; VarHashTable keys it
// by text. The class registry uses it.
#pragma once

#include <cstdint>

namespace NativeTavo {

// The table's own calls reach the policy hooks virtually, so a derived class's overrides apply
// only from the end of its constructor until its destructor starts.
class HashTable {
 public:
  // Nodes are singly linked within a bucket, and each new node goes to the front of its chain.
  struct Node {
    Node* next;
    uintptr_t key;
    uintptr_t value;
  };

  explicit HashTable(uint32_t buckets);
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  virtual ~HashTable();

  bool insert(uintptr_t key, uintptr_t value);
  bool find(uintptr_t key, uintptr_t* value) const;
  void clear();
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  // Visits entries bucket by bucket and, within a bucket, newest first. A grow reverses each chain
  // it relinks, so that order no longer holds afterwards.
  template <class Fn>
  void forEach(Fn&& fn) const {
    for (uint32_t b = 0; buckets_ && b < capacity_; ++b)
      for (Node* n = buckets_[b]; n; n = n->next) fn(n->key, n->value);
  }

 protected:
  virtual Node* newNode();
  virtual void freeNode(Node* node);
  virtual Node** newBucketArray(uint32_t count);
  virtual void freeBucketArray(Node** buckets);
  virtual uint32_t hash(uintptr_t key) const { return static_cast<uint32_t>(key); }
  virtual bool keysEqual(uintptr_t stored, uintptr_t searched) const { return stored == searched; }
  // Called with the old pair when a key is replaced, and with every pair on clear.
  virtual void releaseEntry(uintptr_t key, uintptr_t value) { (void)key; (void)value; }
  // (Re)allocates an empty bucket array through the current policy.
  void allocateBuckets(uint32_t count);

 private:
  void grow();
  Node** buckets_ = nullptr;
  uint32_t count_ = 0;
  // The number of buckets, which is 0 whenever there is no bucket array.
  uint32_t capacity_ = 0;
};

class VarHashTable : public HashTable {
 public:
  static constexpr uint8_t kCaseSensitive = 1;
  static constexpr uint8_t kFreeKeys = 2;
  VarHashTable(uint32_t buckets, uint8_t flags);
  ~VarHashTable() override;
  // Only the pointer is stored, so the text must outlive its entry. With kFreeKeys, the key must
  // come from malloc, because releasing it calls free.
  bool insert(const char* key, uintptr_t value) { return HashTable::insert(reinterpret_cast<uintptr_t>(key), value); }
  bool find(const char* key, uintptr_t* value) const { return HashTable::find(reinterpret_cast<uintptr_t>(key), value); }
  uint8_t flags() const { return flags_; }

 protected:
  uint32_t hash(uintptr_t key) const override;
  bool keysEqual(uintptr_t stored, uintptr_t searched) const override;
  void releaseEntry(uintptr_t key, uintptr_t value) override;

 private:
  uint8_t flags_;
};

}  // namespace NativeTavo
