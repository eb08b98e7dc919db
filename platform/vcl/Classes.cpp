#include "platform/vcl/Classes.h"

#include <algorithm>

namespace {
[[noreturn]] void IndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

void TList::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit) IndexError(index);
}

void TList::RaiseIndexError(int index) { IndexError(index); }

void TList::Put(int index, void* item) {
  CheckIndex(index, Count());
  items_[static_cast<size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  CheckIndex(index, Count() + 1);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void TList::Clear() { std::vector<void*>().swap(items_); }

const std::string& TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

int TStringList::Add(std::string item) {
  items_.push_back(std::move(item));
  Changed();
  return Count() - 1;
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TStringList::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TStringList::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(*this);
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) delete components_.back();  // each leaves the list itself
}

void TStringList::Assign(const std::vector<std::string>& items) {
  items_ = items;
  Changed();
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& item : items_) text += item + "\r\n";
  return text;
}

std::string TStringList::Values(std::string_view name) const {
  for (const std::string& item : items_) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos && std::string_view(item).substr(0, eq) == name) return item.substr(eq + 1);
  }
  return {};
}
