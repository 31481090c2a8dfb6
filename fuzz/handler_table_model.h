// A model of the status-code module's handler tables for the fuzz targets
// that run it (the host form and the image): the tables in list order, each
// with its slots, Register and Unregister as the module's rules say, the
// CreateHob and GetHobList calls the module makes and which of them fail,
// and the walk of one report over the occupied slots.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pi/status.h"
#include "status_code_dispatch_pei/handler_table_format.h"

namespace handler_model {

constexpr uint32_t kSlotsPerTable = HANDLERS_PER_TABLE;
constexpr int kEmpty = -1;

struct ModelTable {
  uint32_t Count = 0;
  std::array<int, kSlotsPerTable> Slots{};
};

struct Model {
  std::vector<ModelTable> Tables;
  uint32_t CreateCalls = 0;              // CreateHob calls the module has made
  uint32_t FailFrom = 0, FailTimes = 0;  // CreateHob calls FailFrom.. fail
  uint32_t ListCalls = 0;                // GetHobList calls the module has made
  uint32_t ListFailFirst = 0, ListFailLast = 0;  // GetHobList calls that deliver nothing

  bool NextCreateFails() {
    ++CreateCalls;
    return FailFrom != 0 && CreateCalls >= FailFrom && CreateCalls < FailFrom + FailTimes;
  }
  // Every operation that reaches the tables asks for the list once; without
  // one it sees no table.
  bool NextListFails() {
    ++ListCalls;
    return ListFailFirst != 0 && ListCalls >= ListFailFirst && ListCalls <= ListFailLast;
  }
  bool AddTable() {
    if (NextCreateFails()) return false;
    Tables.emplace_back();
    return true;
  }
  EFI_STATUS Register(int H) {
    // No list: nothing to search for a duplicate, so nothing is added.
    if (NextListFails()) return EFI_OUT_OF_RESOURCES;
    ModelTable* Chosen = nullptr;
    uint32_t Index = 0;
    for (ModelTable& T : Tables) {
      if (Chosen == nullptr && T.Count < kSlotsPerTable) {
        Chosen = &T;
        Index = T.Count;
      }
      for (uint32_t I = 0; I < T.Count; ++I) {
        if (T.Slots[I] == H) return EFI_ALREADY_STARTED;
        if (Chosen == nullptr && T.Slots[I] == kEmpty) {
          Chosen = &T;
          Index = I;
        }
      }
    }
    if (Chosen == nullptr) {
      if (!AddTable()) return EFI_OUT_OF_RESOURCES;
      Chosen = &Tables.back();
      Index = 0;
    }
    Chosen->Slots[Index] = H;
    if (Index == Chosen->Count) ++Chosen->Count;
    return EFI_SUCCESS;
  }
  EFI_STATUS Unregister(int H) {
    if (NextListFails()) return EFI_NOT_FOUND;
    for (ModelTable& T : Tables) {
      for (uint32_t I = 0; I < T.Count; ++I) {
        if (T.Slots[I] == H) {
          T.Slots[I] = kEmpty;
          return EFI_SUCCESS;
        }
      }
    }
    return EFI_NOT_FOUND;
  }
};

// Where one report's walk over the model stands.
struct Walk {
  size_t Table = 0;
  uint32_t Slot = 0;
  bool NoCalls = false;  // the report was refused: no handler may run
  // The next occupied slot at or after the position, moving past it; kEmpty at the end.
  int Advance(const Model& M) {
    while (Table < M.Tables.size()) {
      const ModelTable& T = M.Tables[Table];
      if (Slot < T.Count) {
        const int H = T.Slots[Slot++];
        if (H != kEmpty) return H;
        continue;
      }
      ++Table;
      Slot = 0;
    }
    return kEmpty;
  }
};

}  // namespace handler_model
