// The list classes of the framework: TList, a growable array of untyped
// pointers, and TStringList, an ordered list of byte strings. Neither owns
// what its items point to. Not thread-safe; one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/SysUtils.h"

// The root of the framework's objects, for references to "any object".
class TObject {
 public:
  virtual ~TObject() = default;
};

class TList {
 public:
  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // The item at index; raises EListError outside 0 to Count() - 1. Inline:
  // short lists are searched item by item for each row of big tables.
  void* Get(int index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
    return items_[static_cast<size_t>(index)];
  }
  void Put(int index, void* item);
  // Appends item; returns its index.
  int Add(void* item);
  // Inserts at index 0 to Count(); raises EListError otherwise.
  void Insert(int index, void* item);
  // Removes the item at index without releasing it.
  void Delete(int index);
  void Exchange(int index1, int index2);
  // Empties the list and drops its reserved capacity.
  virtual void Clear();

 private:
  void CheckIndex(int index, int limit) const;
  [[noreturn]] static void RaiseIndexError(int index);
  std::vector<void*> items_;
};

// A component owns the components created with it as their owner: it frees
// them when it is destroyed, the last one created first. A component freed
// before its owner leaves the owner's list. Not thread-safe.
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  std::string Name;

 protected:
  // Frees the owned components now (a destructor that must outlive them calls it).
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // The string at index; raises EListError outside 0 to Count() - 1.
  const std::string& Get(int index) const;
  int Add(std::string item);
  void Clear();

  void Assign(const std::vector<std::string>& items);
  const std::vector<std::string>& Items() const { return items_; }
  // The items joined, each followed by CR LF.
  std::string Text() const;
  // "Name=Value" items: the value of the first item whose name matches.
  std::string Values(std::string_view name) const;

  // Between BeginUpdate and the matching EndUpdate no change is announced;
  // the outermost EndUpdate announces one through OnChange.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  std::function<void(TStringList&)> OnChange;

 protected:
  void Changed();

 private:
  std::vector<std::string> items_;
  int updateCount_ = 0;
};
