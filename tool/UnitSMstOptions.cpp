#include "tool/UnitSMstOptions.h"

#include <algorithm>
#include <memory>

#include "lib/core/LibCSV.h"
#include "lib/core/LibFind.h"

std::int32_t TSMstOptions::AddOption(const char* Id) {
  TCSVList fields;
  auto* option = new TSMstOption();
  option->Position = Add(option);
  option->Id = Id;
  fields.SetCSVText(Id != nullptr ? Id : "");
  option->SystemCategory = fields.FieldInt(1, 0);
  option->MunicipalityCode = fields.FieldText(2, "");
  return option->Position;
}

TSMstOption* TSMstOptions::FindOption(std::int32_t SystemCategory, std::string_view MunicipalityCode) {
  TSMstOption key;
  key.SystemCategory = SystemCategory;
  key.MunicipalityCode = std::string(MunicipalityCode);
  const int index = LinearSearch(this, Count(), &key,
                                 [this](void* context, int i, const void* k) { return CompareOption(context, i, k); });
  return index >= 0 ? Option(index) : nullptr;
}

std::int32_t TSMstOptions::CompareOption(void*, int Index, const void* Key) {
  const TSMstOption* item = Option(Index);
  const auto* key = static_cast<const TSMstOption*>(Key);
  if (item->SystemCategory != key->SystemCategory)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(item->SystemCategory) -
                                     static_cast<std::uint32_t>(key->SystemCategory));
  const int c = item->MunicipalityCode.compare(key->MunicipalityCode);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TSMstOptions::FreeItem(int Index) { delete Option(Index); }

TSMstOptionIndex::TSMstOptionIndex(const TSMstOptions& Catalogue) {
  std::vector<TSMstOption*> all;
  for (int i = 0; i < Catalogue.Count(); ++i) all.push_back(Catalogue.Option(i));
  // By category, each category's records in the order of addition.
  std::stable_sort(all.begin(), all.end(),
                   [](const TSMstOption* a, const TSMstOption* b) { return a->SystemCategory < b->SystemCategory; });
  size_t size = 16;
  while (size < 4 * all.size()) size *= 2;
  categories_.assign(size, Category{});
  mask_ = size - 1;
  for (size_t first = 0, last = 0; first < all.size(); first = last) {
    while (last < all.size() && all[last]->SystemCategory == all[first]->SystemCategory) ++last;
    size_t at = Home(all[first]->SystemCategory);
    while (categories_[at].first != categories_[at].last) at = (at + 1) & mask_;
    categories_[at] =
        Category{all[first]->SystemCategory, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
  }
  options_ = std::move(all);
}

void AddToolOptions(TSMstOptions& Catalogue) {
  static constexpr const char* kStandards[] = {"M,001,99999", "M,002,99999", "M,003,99999", "M,004,99999",
                                               "R,101,99999", "R,101,00020", "R,101,00021", "R,101,01100",
                                               "R,101,12100", "R,201,02000", "R,201,07000", "R,201,27000",
                                               "R,201,43000", "R,201,47000", "R,202,07000"};
  for (const char* id : kStandards) Catalogue.AddOption(id);
}
