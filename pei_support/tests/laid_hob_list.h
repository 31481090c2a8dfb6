// HOB lists laid out byte by byte for the search tests: any type, any
// length (even below a header's 8 bytes), as much of a name as fits, at an
// offset that sets the list's alignment, with an end HOB behind.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "pi/hob.h"

namespace laid_hob_list {

struct Hob {
  UINT16 Type;
  UINT16 Length;
  const EFI_GUID* Name = nullptr;  // as much of it as fits behind the header
};

// Lays the HOBs out one after another from Offset bytes into the buffer, with
// an end HOB of 8 bytes behind them (also when the list holds an end HOB of
// its own, which then ends the walk first); the starts of the HOBs in Starts.
inline std::vector<UINT8> Lay(const std::vector<Hob>& Hobs, size_t Offset, std::vector<size_t>* Starts) {
  std::vector<UINT8> B(Offset, 0x5A);
  for (const Hob& H : Hobs) {
    Starts->push_back(B.size());
    const size_t At = B.size();
    // A HOB claiming less than its header still has its header laid out.
    B.resize(At + (H.Length < 8 ? 8 : H.Length), 0xA5);
    std::memcpy(&B[At], &H.Type, 2);
    std::memcpy(&B[At + 2], &H.Length, 2);
    if (H.Name != nullptr && H.Length > 8) std::memcpy(&B[At + 8], H.Name, std::min<size_t>(16, H.Length - 8u));
  }
  const UINT16 End[4] = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0, 0};
  B.insert(B.end(), reinterpret_cast<const UINT8*>(End), reinterpret_cast<const UINT8*>(End) + 8);
  return B;
}

constexpr int kNone = -1;

// Index in Starts of the HOB Found, kNone for null, -2 for an address that
// starts no HOB of the list.
inline int IndexOf(const UINT8* Base, const std::vector<size_t>& Starts, const UINT8* Found) {
  if (Found == nullptr) return kNone;
  for (size_t I = 0; I < Starts.size(); ++I)
    if (Base + Starts[I] == Found) return int(I);
  return -2;
}

// Name with byte I of its 16 flipped.
inline EFI_GUID Miss(const EFI_GUID& Name, size_t I) {
  EFI_GUID G = Name;
  reinterpret_cast<UINT8*>(&G)[I] ^= 0x01;
  return G;
}

}  // namespace laid_hob_list
