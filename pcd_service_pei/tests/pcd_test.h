// Fixture for the PCD module tests: a fresh fake foundation, a database
// described with the image builder and placed as the module's own file, and
// the module's four PPIs as a consumer finds them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "fake_pei/pei_test.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pcd_service_pei/service_tables.h"
#include "pi/ppi/pcd.h"

namespace pcd_test {

using namespace pcd_db_builder;

inline constexpr EFI_GUID kSpaceA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
inline constexpr EFI_GUID kSpaceB = {0xA0A1A2A3, 0xB0B1, 0xC0C1, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}};
inline constexpr EFI_GUID kSpaceC = {0x0C0C0C0C, 0x0D0D, 0x0E0E, {1, 1, 2, 2, 3, 3, 4, 4}};
inline constexpr EFI_GUID kSetupGuid = {0x5E7A5E7A, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kUnknownGuid = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// For tables of cases that each need a fresh foundation: places Image as the
// module's file in P and starts the module there.
inline EFI_STATUS StartIn(fake_pei::FakePei& P, const Bytes& Image, EFI_PEI_FILE_HANDLE* File = nullptr) {
  EFI_PEI_FILE_HANDLE F = P.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, Image}});
  if (File != nullptr) *File = F;
  return PcdServiceEntry(F, P.Services());
}
template <typename T>
const T* PpiIn(const fake_pei::FakePei& P, const EFI_GUID& Guid) {
  return static_cast<const T*>(P.FindPpi(Guid));
}

class PcdTest : public PeiTest {
 protected:
  BuildResult R;
  EFI_PEI_FILE_HANDLE File = nullptr;

  // Builds the description, adds it as the first RAW section of the module's
  // file in volume 0 (Misalign bytes past an 8-byte boundary) and starts the
  // module as the foundation would at its first start.
  EFI_STATUS Start(const PcdDbDescription& D, UINT32 Misalign = 0) {
    R = Build(D);
    return StartImage(R.Image, Misalign);
  }
  EFI_STATUS StartImage(const Bytes& Image, UINT32 Misalign = 0) {
    File = Pei.AddFile(0, PCD_MODULE_FILE_GUID, {{EFI_SECTION_RAW, Image}}, Misalign);
    return PcdServiceEntry(File, Pei.Services());
  }

  const PCD_SERVICE_PPI& Svc() const { return *Ppi<PCD_SERVICE_PPI>(PCD_SERVICE_PPI_GUID); }
  const EFI_PEI_PCD_PPI& Pi() const { return *Ppi<EFI_PEI_PCD_PPI>(EFI_PEI_PCD_PPI_GUID); }
  const PCD_INFO_SERVICE_PPI& Info() const { return *Ppi<PCD_INFO_SERVICE_PPI>(PCD_INFO_SERVICE_PPI_GUID); }
  const EFI_GET_PCD_INFO_PPI& PiInfo() const { return *Ppi<EFI_GET_PCD_INFO_PPI>(EFI_GET_PCD_INFO_PPI_GUID); }

  // The live database and the set-notification table (HOB data).
  std::span<UINT8> Db() const { return Pei.FirstHobData(PCD_DB_HOB_GUID); }
  std::span<UINT8> NotifyTable() const { return Pei.FirstHobData(PCD_NOTIFY_TABLE_HOB_GUID); }
  std::vector<UINT8> DbCopy() const { return {Db().begin(), Db().end()}; }

  UINT32 Local(TokenId T) const { return R.Local(T); }
  // The token's value bytes in the live database.
  UINT8* Value(TokenId T) const { return Db().data() + R.Tokens.at(T).DataOffset; }
  Bytes ValueBytes(TokenId T, size_t N) const { return {Value(T), Value(T) + N}; }
  UINT16 CurSize(TokenId T) const { return UINT16(SizePair(T)[2] | SizePair(T)[3] << 8); }
  UINT8* SizePair(TokenId T) const { return Db().data() + R.Tokens.at(T).SizePairOffset; }
  // Slot I of a local token's callbacks: 8 address-wide slots a token.
  UINTN Slot(UINT32 LocalToken, UINT32 I) const {
    return fake_pei::LeN(NotifyTable().data() + (LocalToken - 1) * NOTIFY_BYTES_PER_TOKEN + I * sizeof(UINTN));
  }

 private:
  template <typename T>
  const T* Ppi(const EFI_GUID& Guid) const {
    const T* P = static_cast<const T*>(Pei.FindPpi(Guid));
    EXPECT_NE(P, nullptr);
    return P;
  }
};

// Callbacks record what they were called with, in order.
struct CallRecord {
  int Which;
  const EFI_GUID* Guid;
  UINTN Token;
  VOID* Data;
  UINTN Size;
  Bytes DataBytes;  // the bytes behind Data when the callback ran
  Bytes DbValue;    // the token's bytes in the database when the callback ran
};

// Set-notification callbacks for tests: Callback<N> records its calls in
// Calls() and then runs OnCall() (if set), so a test can re-enter the services.
struct Callbacks {
  static std::vector<CallRecord>& Calls() {
    static std::vector<CallRecord> C;
    return C;
  }
  static std::function<void(int Which, VOID* Data)>& OnCall() {
    static std::function<void(int, VOID*)> F;
    return F;
  }
  // Bytes of the database watched at each call (the token being written).
  static std::span<const UINT8>& Watched() {
    static std::span<const UINT8> W;
    return W;
  }
  static void Reset() {
    Calls().clear();
    OnCall() = nullptr;
    Watched() = {};
  }
};

template <int N>
VOID EFIAPI Callback(const EFI_GUID* Guid, UINTN Token, VOID* Data, UINTN Size) {
  const UINT8* D = static_cast<const UINT8*>(Data);
  Callbacks::Calls().push_back({N, Guid, Token, Data, Size, Bytes(D, D + (D ? Size : 0)),
                                Bytes(Callbacks::Watched().begin(), Callbacks::Watched().end())});
  if (Callbacks::OnCall()) Callbacks::OnCall()(N, Data);
}

inline UINTN Address(PCD_SET_CALLBACK C) { return UINTN(C); }

// Fixture that clears the callback records around each test.
class PcdNotifyTest : public PcdTest {
 protected:
  PcdNotifyTest() { Callbacks::Reset(); }
  ~PcdNotifyTest() override { Callbacks::Reset(); }
  static std::vector<int> Order() {
    std::vector<int> O;
    for (auto& C : Callbacks::Calls()) O.push_back(C.Which);
    return O;
  }
};

}  // namespace pcd_test
