// A fake PEI foundation for the host tests, at either width (host32: IA-32's
// layouts; host64: X64's): a real EFI_PEI_SERVICES table
// reached through the ReadIdtBase seam, with a PPI database, a HOB list, a
// pool, firmware volumes of files with sections, RegisterForShadow, a
// read-only variable PPI and fault injection.
//
// One FakePei exists at a time; it is the foundation while it lives. All
// memory it hands out (HOBs, pool, section data) stays at fixed addresses
// for its lifetime, with guard bytes behind the HOB list and each pool
// buffer, so tests can check that nothing was written outside.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "pi/ppi/read_only_variable2.h"

namespace fake_pei {

// Bytes behind the end HOB that the fake fills and HobGuardIntact checks: a
// write past the end of the HOB list is found there.
constexpr UINT32 kHobGuard = 256;

// Services that can be made to fail.
// A failing GetHobList leaves its output untouched, as a foundation may.
enum class Service { CreateHob, AllocatePool, GetHobList };

struct Section {
  EFI_SECTION_TYPE Type;
  std::vector<UINT8> Data;
  // The 8-byte header form (Size 0xFFFFFF, ExtendedSize) even for a section
  // that the 4-byte form could describe.
  bool ExtendedHeader = false;
  // Bytes that follow the section in the volume (the next section or file):
  // placed right behind the data, outside the size the header gives.
  std::vector<UINT8> Following = {};
};

class FakePei {
 public:
  // Starts with a HOB list holding a hand-off HOB and the end HOB.
  FakePei();
  ~FakePei();
  FakePei(const FakePei&) = delete;
  FakePei& operator=(const FakePei&) = delete;

  // The value passed to PEIMs and found below the IDT base.
  PEI_SERVICES_POINTER Services() const;
  const EFI_PEI_SERVICES& Table() const { return Table_; }

  // ---- HOB list ----
  // Appends a HOB of any type before the end HOB (Length includes the header,
  // at least 8); returns its start.
  UINT8* AppendHob(UINT16 Type, UINT16 Length);
  // Appends a GUID-extension HOB with the given data; returns its start.
  UINT8* AppendGuidHob(const EFI_GUID& Name, std::span<const UINT8> Data);
  // Appends a GUID-extension HOB of Length bytes, 8 to 23: too short for a
  // name, it holds the first Length - 8 bytes of Name. Returns its start.
  UINT8* AppendShortGuidHob(const EFI_GUID& Name, UINT16 Length);
  UINT8* HobListStart() const;
  // Starts of every GUID-extension HOB with this name, in list order.
  std::vector<UINT8*> HobsNamed(const EFI_GUID& Name) const;
  // Data (start + 24) and data size of the first HOB with this name; empty if none.
  std::span<UINT8> FirstHobData(const EFI_GUID& Name) const;
  // Bytes of the list, end HOB included.
  UINT32 HobListBytes() const;
  // True when the bytes behind the end HOB are untouched.
  bool HobGuardIntact() const;

  // ---- PPI database ----
  // Installs outside a module's code, as another PEIM would.
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR* List);
  // Instance-th PPI with the GUID, or null.
  const VOID* FindPpi(const EFI_GUID& Guid, UINT32 Instance = 0) const;
  const EFI_PEI_PPI_DESCRIPTOR* FindDescriptor(const EFI_GUID& Guid, UINT32 Instance = 0) const;
  UINT32 PpiCount(const EFI_GUID& Guid) const;
  UINT32 InstallCalls() const { return InstallCalls_; }
  UINT32 ReInstallCalls() const { return ReInstallCalls_; }

  // ---- Firmware volumes ----
  // Adds a file to volume Volume (volumes 0.. are created as needed). Each
  // section lies as in a volume: its common header, then its data, placed
  // Misalign bytes past an 8-byte boundary. The data (and the bytes
  // said to follow it) end their allocation, so a read past them is a read
  // past a heap block. Returns the handle.
  EFI_PEI_FILE_HANDLE AddFile(UINT32 Volume, const EFI_GUID& Name, std::vector<Section> Sections,
                              UINT32 Misalign = 0);
  // The data of a file's index-th section, as FfsFindSectionData hands it out.
  UINT8* SectionData(EFI_PEI_FILE_HANDLE File, UINT32 Index = 0) const;

  // ---- Shadowing ----
  // Before shadowing RegisterForShadow records the request and answers
  // EFI_SUCCESS; after Shadow() it answers EFI_ALREADY_STARTED.
  void Shadow() { Shadowed_ = true; }
  bool ShadowRequested(EFI_PEI_FILE_HANDLE File) const;
  // Overrides the answer of RegisterForShadow (for the status paths).
  void SetRegisterForShadowStatus(EFI_STATUS Status);

  // ---- Pool ----
  UINT32 PoolBytes() const;
  // True when the guard bytes behind every pool buffer are untouched.
  bool PoolGuardsIntact() const;

  // ---- Variables (EFI_PEI_READ_ONLY_VARIABLE2_PPI) ----
  // Installs the variable PPI (not installed by default).
  void InstallVariablePpi();
  void SetVariable(const std::u16string& Name, const EFI_GUID& Vendor, std::vector<UINT8> Data);
  // Makes the second GetVariable call of each read fail with Status without
  // filling the buffer (0 restores normal behaviour).
  void FailSecondGetVariable(EFI_STATUS Status) { SecondGetVariableStatus_ = Status; }
  // Makes the second GetVariable call of each read answer EFI_SUCCESS but
  // report Extra bytes more than the buffer it filled, as when the variable
  // grew between the two calls (0 restores normal behaviour).
  void GrowVariableOnSecondGetVariable(UINT32 Extra) { SecondGetVariableGrowth_ = Extra; }
  UINT32 GetVariableCalls() const { return GetVariableCalls_; }

  // ---- Fault injection ----
  // Fails the Nth call (1-based, counted from now) and, when Times > 1, the
  // following Times - 1 calls too, with Status.
  void Fail(Service S, UINT32 Nth, EFI_STATUS Status = EFI_OUT_OF_RESOURCES, UINT32 Times = 1);
  UINT32 Calls(Service S) const;

  // The foundation currently in force (tests rarely need it).
  static FakePei* Current();

  struct Impl;
  Impl& State() const { return *I_; }

 private:
  EFI_PEI_SERVICES Table_{};
  mutable const EFI_PEI_SERVICES* TablePointer_ = &Table_;
  std::unique_ptr<Impl> I_;
  bool Shadowed_ = false;
  UINT32 InstallCalls_ = 0;
  UINT32 ReInstallCalls_ = 0;
  UINT32 GetVariableCalls_ = 0;
  EFI_STATUS SecondGetVariableStatus_ = 0;
  UINT32 SecondGetVariableGrowth_ = 0;
  friend struct ServiceCalls;
};

// Reads a little-endian field of a HOB or buffer in tests.
inline UINT32 Le32(const UINT8* P) { return UINT32(P[0]) | UINT32(P[1]) << 8 | UINT32(P[2]) << 16 | UINT32(P[3]) << 24; }
// An address-wide field (a slot of a table the modules keep): 4 bytes on
// IA-32, 8 on X64.
inline UINTN LeN(const UINT8* P) {
  UINTN V = 0;
  for (size_t I = sizeof(UINTN); I-- > 0;) V = V << 8 | P[I];
  return V;
}

}  // namespace fake_pei
