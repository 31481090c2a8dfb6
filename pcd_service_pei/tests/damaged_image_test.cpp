// Damaged images: every header, table and delta-record byte changed in turn.
// Whatever the services answer, they must return, and must not write
// outside the database HOB (the rest of the HOB list, the pool guards and
// the notification table stay as they were).
#include "pcd_service_pei/pcd_db.h"
#include "pcd_test.h"

namespace pcd_test {
namespace {

struct Sample {
  PcdDbDescription D;
  Sample() {
    D.Space("A", kSpaceA);
    D.Token({.Name = "W", .SpaceName = "L", .Datum = DATUM_32, .Value = Le32(0x11223344)});
    D.Token({.Name = "P", .SpaceName = "L", .Datum = DATUM_PTR, .Value = {1, 2}, .MaxSize = 6});
    D.Token({.Name = "S", .SpaceName = "L", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = AsciiZ("ab"),
             .MaxSize = 6});
    D.Token({.Name = "H", .SpaceName = "L", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(5),
             .Hii = {u"V", kSetupGuid, 1}});
    D.Token({.Name = "V", .SpaceName = "L", .Datum = DATUM_8, .Storage = STORAGE_VPD, .VpdOffset = 2});
    D.SpaceToken(D.Token({.Name = "X", .Datum = DATUM_16, .Value = Le16(9)}), 0, 0x10);
    D.VpdBase(0);
    D.Sku(3, {{0, Le32(0x55667788)}});
  }
};

// A VPD read goes wherever the base and the offset word point, outside the
// database by design; on the host such reads are left out.
bool ReadsOutside(UINT32 LocalToken) {
  PCD_DB Db;
  UINT32 Descriptor;
  return OpenPcdDb(&Db) && ReadTokenDescriptor(Db, LocalToken, &Descriptor) &&
         (Descriptor & TOKEN_STORAGE_MASK) == STORAGE_VPD;
}

// Calls every service on every token number around the table and on the
// pairs of the image; the answers do not matter here.
void Exercise(const fake_pei::FakePei& P) {
  const auto* Svc = PpiIn<PCD_SERVICE_PPI>(P, PCD_SERVICE_PPI_GUID);
  const auto* Info = PpiIn<PCD_INFO_SERVICE_PPI>(P, PCD_INFO_SERVICE_PPI_GUID);
  if (Svc == nullptr || Info == nullptr) return;  // refused at the build
  for (UINTN T = 0; T <= 9; ++T) {
    if (!ReadsOutside(UINT32(T))) {
      Svc->Get8(T);
      Svc->Get32(T);
      Svc->Get64(T);
      Svc->GetPtr(T);
    }
    Svc->GetSize(T);
    Svc->Set32(T, 0xA5A5A5A5);
    UINT8 Bytes16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (UINTN Asked : {UINTN(4), UINTN(16)}) {
      UINTN Size = Asked;
      Svc->SetPtr(T, &Size, Bytes16);
    }
    EFI_PCD_INFO I;
    Info->GetInfo(T, &I);
  }
  for (UINTN T : {UINTN(0), UINTN(0x10), UINTN(0x11)}) {
    if (!ReadsOutside(MapSpaceToken(&kSpaceA, UINT32(T)))) Svc->Get16InSpace(&kSpaceA, T);
    Svc->Set16InSpace(&kSpaceA, T, 0x5A5A);
    UINT8 Bytes16[16] = {};
    UINTN Size = 16;
    Svc->SetPtrInSpace(&kSpaceA, T, &Size, Bytes16);
    EFI_PCD_INFO I;
    Info->GetInfoInSpace(&kSpaceA, T, &I);
  }
  UINTN Cursor = 0;
  for (int K = 0; K < 20 && Svc->GetNextToken(nullptr, &Cursor) == EFI_SUCCESS; ++K) {
  }
  Cursor = 0;
  for (int K = 0; K < 20 && Svc->GetNextToken(&kSpaceA, &Cursor) == EFI_SUCCESS; ++K) {
  }
  const EFI_GUID* Space = nullptr;
  for (int K = 0; K < 20 && Svc->GetNextTokenSpace(&Space) == EFI_SUCCESS; ++K) {
  }
  Svc->SetSku(3);
}

// Everything in the HOB list except the database's data.
Bytes OutsideDatabase(const fake_pei::FakePei& P) {
  const UINT8* Start = P.HobListStart();
  const auto Db = P.FirstHobData(PCD_DB_HOB_GUID);
  Bytes Out(Start, Start + P.HobListBytes());
  if (!Db.empty()) Out.erase(Out.begin() + (Db.data() - Start), Out.begin() + (Db.data() - Start) + Db.size());
  return Out;
}

// The section holds the image exactly, so the delta records end it: a
// changed record byte must not lead a walk past the section.
TEST(DamagedImage, EveryByteOfTheDatabaseChangedInTurn) {
  Sample S;
  const BuildResult R = Build(S.D);
  ASSERT_GT(R.Image.size(), R.DbLength) << "delta records behind the database";
  for (UINT32 At = 20; At < R.Image.size(); ++At) {
    for (UINT8 Flip : {UINT8(0xFF), UINT8(0x80)}) {
      if (Flip == 0x80 && At >= sizeof(PCD_DB_HEADER)) continue;  // high bits: header fields only
      SCOPED_TRACE(testing::Message() << "byte " << At << " ^ " << int(Flip));
      Bytes Image = R.Image;
      Image[At] ^= Flip;
      fake_pei::FakePei P;
      P.InstallVariablePpi();
      P.SetVariable(u"V", kSetupGuid, Bytes(64, 0x77));
      StartIn(P, Image);
      const Bytes Outside = OutsideDatabase(P);
      Exercise(P);
      EXPECT_EQ(Outside, OutsideDatabase(P));
      EXPECT_TRUE(P.HobGuardIntact());
      EXPECT_TRUE(P.PoolGuardsIntact());
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace pcd_test
