// The catalogue of calculation standards: ID texts such as "R,101,00020"
// (field 1 the system category, field 2 the municipality code), looked up by
// category and code in the order they were added. Owns its records; the ID
// texts are the caller's constant data. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/LibList.h"

struct TSMstOption {
  const char* Id = nullptr;  // not owned: constant data that outlives the table
  std::int32_t Position = 0;
  std::int32_t SystemCategory = 0;
  std::string MunicipalityCode;  // code page 932
};

class TSMstOptions : public TListObject {
 public:
  ~TSMstOptions() override { Clear(); }

  // Appends a record for Id; returns its position. REQUIRES: Id outlives the table.
  std::int32_t AddOption(const char* Id);
  // The first record with both values equal, or nullptr.
  TSMstOption* FindOption(std::int32_t SystemCategory, std::string_view MunicipalityCode);
  // Category difference, then the byte-wise comparison of the codes.
  std::int32_t CompareOption(void* Context, int Index, const void* Key);
  void FreeItem(int Index) override;

  TSMstOption* Option(int Index) const { return static_cast<TSMstOption*>(GetItem(Index)); }
};

// FindOption's answers from an index made once over the catalogue, for the
// lookups of many rows: valid while the catalogue is not changed.
class TSMstOptionIndex {
 public:
  explicit TSMstOptionIndex(const TSMstOptions& Catalogue);
  // What FindOption gives: the first record with both values equal, or nullptr.
  TSMstOption* Find(std::int32_t SystemCategory, std::string_view MunicipalityCode) const {
    for (size_t i = Home(SystemCategory);; i = (i + 1) & mask_) {
      const Category& c = categories_[i];
      if (c.first == c.last) return nullptr;  // a category the catalogue lacks, as most pairs of a database have
      if (c.category != SystemCategory) continue;
      for (size_t k = c.first; k < c.last; ++k) {
        const std::string& code = options_[k]->MunicipalityCode;
        // The first byte first: most codes of a category differ in it.
        if (code.size() == MunicipalityCode.size() && (code.empty() || code[0] == MunicipalityCode[0]) &&
            code == MunicipalityCode)
          return options_[k];
      }
      return nullptr;
    }
  }

 private:
  // A category's records, in the order they were added: options_[first, last).
  struct Category {
    std::int32_t category = 0;
    std::uint32_t first = 0, last = 0;  // equal: a free slot
  };
  size_t Home(std::int32_t SystemCategory) const {
    return static_cast<size_t>((static_cast<std::uint32_t>(SystemCategory) * 0x9E3779B97F4A7C15u) >> 32) & mask_;
  }
  std::vector<Category> categories_;  // open addressing
  size_t mask_ = 0;
  std::vector<TSMstOption*> options_;
};

// The fifteen standards of the tool, in their order.
void AddToolOptions(TSMstOptions& Catalogue);
