// The built image on tokens of every storage kind (string, VPD, both HII
// kinds, data), read and written through the PPIs: their values, then the
// same calls on databases damaged one field at a time, where a read gives
// 0, null or the HII default, a write is refused, and nothing outside the
// database is read; and variable services that answer oddly, which leave an
// HII token at its default.
//
// The database HOB is made exactly as long as the database (the foundation
// keeps lengths as asked), so that "the database's end" is the end of the
// bytes described.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/guest_layout.h"
#include "host_pi/service_slots.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "emulator/tests/test_images.h"
#include "pcd_service_pei/image_tests/pcd_image.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"

namespace {

using namespace pcd_db_builder;
using pcd_image::PcdImage;

constexpr EFI_GUID kSetup = {0x5E7A5E7A, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kSpace = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const emu::Guid kSvc = emu::GuidFromPi(PCD_SERVICE_PPI_GUID);
const emu::Guid kInfo = emu::GuidFromPi(PCD_INFO_SERVICE_PPI_GUID);
using S = PCD_SERVICE_PPI;
constexpr uint32_t kVpdArea = emu::kScratchBase + 0x8000;  // the VPD bytes, in scratch memory
// The variable the HII tokens read: "Setup", 8 bytes.
const Bytes kSetupData = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// One token of each kind, by local number in this order: a string-kind
// pointer token (number 1, whose size pair is the table's first), a
// string-kind 32-bit token, a VPD pointer and a VPD 32-bit token, HII tokens
// of 32 and 16 bits, an HII pointer token, an HII string token, a data-kind
// pointer token, a data-kind 32-bit token; then a data-kind pointer token
// in a space (space token 0x20) and the VPD base token, in its space.
struct Kinds {
  PcdDbDescription D;
  TokenId StrPtr, Str32, VpdPtr, Vpd32, Hii32, Hii16, HiiPtr, HiiStr, DataPtr, L32, SpacePtr, Base;
  Kinds() {
    const HiiVariable Var = {u"Setup", kSetup, 2};
    StrPtr = D.Token({.Name = "StrPtr", .Datum = DATUM_PTR, .Storage = STORAGE_STRING, .Value = {'a', 'b', 'c'},
                      .MaxSize = 8});
    Str32 = D.Token({.Name = "Str32", .Datum = DATUM_32, .Storage = STORAGE_STRING, .Value = Le32(0x51515151)});
    VpdPtr = D.Token({.Name = "VpdPtr", .Datum = DATUM_PTR, .Storage = STORAGE_VPD, .Value = {9, 8, 7, 6, 5, 4},
                      .VpdOffset = 0x10});
    Vpd32 = D.Token({.Name = "Vpd32", .Datum = DATUM_32, .Storage = STORAGE_VPD, .Value = Le32(0x0D0D0D0D),
                     .VpdOffset = 0});
    Hii32 = D.Token({.Name = "Hii32", .Datum = DATUM_32, .Storage = STORAGE_HII, .Value = Le32(0xD0D0D0D0), .Hii = Var});
    Hii16 = D.Token({.Name = "Hii16", .Datum = DATUM_16, .Storage = STORAGE_HII, .Value = Le16(0xD1D1),
                     .Hii = {u"Setup", kSetup, 0}});
    HiiPtr = D.Token({.Name = "HiiPtr", .Datum = DATUM_PTR, .Storage = STORAGE_HII, .Value = {0xD2, 0xD2, 0xD2, 0xD2},
                      .MaxSize = 4, .Hii = {u"Setup", kSetup, 1}});
    HiiStr = D.Token({.Name = "HiiStr", .Datum = DATUM_PTR, .Storage = STORAGE_HII_STRING, .Value = {0xD3, 0xD3},
                      .MaxSize = 4, .Hii = {u"Setup", kSetup, 3}});
    DataPtr = D.Token({.Name = "DataPtr", .Datum = DATUM_PTR, .Value = {1, 2, 3, 4}, .MaxSize = 8});
    L32 = D.Token({.Name = "L32", .Datum = DATUM_32, .Value = Le32(0x12345678)});
    SpacePtr = D.Token({.Name = "SpacePtr", .Datum = DATUM_PTR, .Value = {5, 6}, .MaxSize = 4});
    D.SpaceToken(SpacePtr, D.Space("A", kSpace), 0x20);
    Base = D.VpdBase(kVpdArea);
  }
};

// A case's database: the description (edited), built, then patched.
struct Db {
  Kinds K;
  BuildResult R;
  Bytes Image;
  UINT32 Size = 0;  // the database HOB's data size
  UINT32 Local(TokenId T) const { return R.Local(T); }
  const TokenPlacement& At(TokenId T) const { return R.Tokens.at(T); }
  UINT32 Header(UINT32 Field) const { return ReadLe32At(Field); }
  UINT32 ReadLe32At(UINT32 Offset) const {
    return Image[Offset] | Image[Offset + 1] << 8 | Image[Offset + 2] << 16 | UINT32(Image[Offset + 3]) << 24;
  }
  void Put32(UINT32 Offset, UINT32 V) {
    for (int I = 0; I < 4; ++I) Image[Offset + I] = UINT8(V >> 8 * I);
  }
  void Put16(UINT32 Offset, UINT32 V) {
    Image[Offset] = UINT8(V);
    Image[Offset + 1] = UINT8(V >> 8);
  }
  void SetHeader(UINT32 Field, UINT32 V) { Put32(Field, V); }
  // A token's descriptor, rewritten with another location (offset bits).
  void Relocate(TokenId T, UINT32 Location) {
    const UINT32 At_ = Header(offsetof(PCD_DB_HEADER, TokenInfoOffset)) + 4 * (Local(T) - 1);
    Put32(At_, (ReadLe32At(At_) & ~TOKEN_OFFSET_MASK) | Location);
  }
};

using Describe = std::function<void(Kinds&)>;
using Damage = std::function<void(Db&)>;

Db Make(const Describe& Edit, const Damage& Patch) {
  Db B;
  if (Edit) Edit(B.K);
  B.R = Build(B.K.D);
  B.Image = B.R.Image;
  B.Size = B.R.DbLength + B.R.ZeroFillSize;
  if (Patch) Patch(B);
  return B;
}

// The image booted on the case's database with the Setup variable and the
// VPD bytes in place; Foundation changes the foundation before the boot.
struct Booted {
  Db B;
  std::unique_ptr<PcdImage> P;
  uint32_t DbData = 0;
  Booted(emu::GuestWidth W, Db Built, const std::function<void(emu::PeiFoundation&)>& Foundation = {},
         Bytes Variable = kSetupData)
      : B(std::move(Built)) {
    pcd_image::BootPlan Plan = pcd_image::WithImage(B.Image, W);
    Plan.Options.ExactHobLengths = true;
    Plan.Variables.push_back({u"Setup", emu::GuidFromPi(kSetup), Variable});
    Plan.BeforeBoot = [Foundation](emu::PeiFoundation& Pei) {
      Bytes Vpd(0x20);
      for (size_t I = 0; I < Vpd.size(); ++I) Vpd[I] = UINT8(0xE0 + I);
      Pei.Machine().Write(kVpdArea, Vpd.data(), Vpd.size());
      if (Foundation) Foundation(Pei);
    };
    P = std::make_unique<PcdImage>(Plan);
    DbData = P->DbData();
    EXPECT_NE(0u, DbData) << P->Log();
  }
  uint64_t Read(unsigned Slot, TokenId T, unsigned Bytes_) { return P->Value(kSvc, Slot, {B.Local(T)}, Bytes_); }
  uint32_t Get32(TokenId T) { return uint32_t(Read(PPI_FUNCTION_WORD(S, Get32), T, 4)); }
  // GetPtr's address as an offset into the database; nullopt for null.
  std::optional<uint32_t> GetPtr(TokenId T) {
    const uint64_t A = Read(PPI_FUNCTION_WORD(S, GetPtr), T, 0);
    if (A == 0) return std::nullopt;
    return uint32_t(A - DbData);
  }
  uint64_t GetSize(TokenId T) { return Read(PPI_FUNCTION_WORD(S, GetSize), T, 0); }
  Bytes Bytes_(uint32_t Offset, size_t N) { return P->Read(DbData + Offset, N); }
};

Bytes Slice(const Bytes& B, size_t At, size_t N) { return {B.begin() + At, B.begin() + At + N}; }
uint32_t Le32Of(const Bytes& B, size_t At) { return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24; }

// ---- The kinds read as they are ----

class TokenKinds : public pcd_image::WidthTest {};
INSTANTIATE_TEST_SUITE_P(Widths, TokenKinds, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

TEST_P(TokenKinds, EachKindReadsItsValue) {
  Booted X(W, Make({}, {}));
  const Db& B = X.B;
  EXPECT_EQ(0x51515151u, X.Get32(B.K.Str32)) << "string kind by Get32";
  EXPECT_EQ(B.At(B.K.StrPtr).DataOffset, X.GetPtr(B.K.StrPtr)) << "string kind: the pool item";
  EXPECT_EQ(3u, X.GetSize(B.K.StrPtr)) << "pointer token 1: the first size pair";
  EXPECT_EQ(6u, X.GetSize(B.K.VpdPtr)) << "a VPD pointer token's size is its MaxSize";
  EXPECT_EQ(kVpdArea + 0x10, X.Read(PPI_FUNCTION_WORD(S, GetPtr), B.K.VpdPtr, 0));
  EXPECT_EQ(0xE3E2E1E0u, X.Get32(B.K.Vpd32)) << "the VPD area's bytes";
  // HII: the variable's bytes at VarOffset, copied into the default area.
  EXPECT_EQ(Le32Of(kSetupData, 2), X.Get32(B.K.Hii32));
  EXPECT_EQ(Slice(kSetupData, 2, 4), X.Bytes_(B.At(B.K.Hii32).DataOffset, 4));
  // A 16-bit HII token read 32 bits wide: its own 2 bytes are copied, and
  // the read takes the 2 bytes behind them as they are.
  const Bytes Behind = X.Bytes_(B.At(B.K.Hii16).DataOffset + 2, 2);
  EXPECT_EQ(0x2211u | uint32_t(Behind[0] | Behind[1] << 8) << 16, X.Get32(B.K.Hii16));
  EXPECT_EQ(Behind, X.Bytes_(B.At(B.K.Hii16).DataOffset + 2, 2));
  // A pointer read of HII pointer tokens: MaxSize bytes from VarOffset.
  EXPECT_EQ(B.At(B.K.HiiPtr).DataOffset, X.GetPtr(B.K.HiiPtr));
  EXPECT_EQ(Slice(kSetupData, 1, 4), X.Bytes_(B.At(B.K.HiiPtr).DataOffset, 4));
  EXPECT_EQ(B.At(B.K.HiiStr).DataOffset, X.GetPtr(B.K.HiiStr));
  EXPECT_EQ(Slice(kSetupData, 3, 4), X.Bytes_(B.At(B.K.HiiStr).DataOffset, 4));
}

// An 8-bit read of an HII pointer token copies one byte into its area.
TEST_P(TokenKinds, ANarrowReadOfAnHiiPointerTokenCopiesItsWidth) {
  Booted X(W, Make({}, {}));
  const uint32_t Area = X.B.At(X.B.K.HiiPtr).DataOffset;
  EXPECT_EQ(kSetupData[1], X.Read(PPI_FUNCTION_WORD(S, Get8), X.B.K.HiiPtr, 1));
  EXPECT_EQ((Bytes{kSetupData[1], 0xD2, 0xD2, 0xD2}), X.Bytes_(Area, 4));
}

// ---- Damaged databases ----

constexpr UINT32 kPool = offsetof(PCD_DB_HEADER, StringPoolOffset);

TEST_P(TokenKinds, DamagedFieldsGiveNoValueAndReadNothingOutside) {
  // What a row reads: token, and what it must give.
  enum Read { kGet32, kGetPtr, kGetSize };
  struct Case {
    const char* Name;
    Describe Edit;
    Damage Patch;
    Read How;
    TokenId Kinds::*Token;
    std::optional<uint32_t> Want;  // Get32/GetSize's value; GetPtr's database offset (nullopt: null)
  };
  auto HiiField = [](TokenId Kinds::*T, UINT32 Field, UINT32 V) {
    return [=](Db& B) { B.Put32(B.At(B.K.*T).ValueOffset + Field, V); };
  };
  auto HiiField16 = [](TokenId Kinds::*T, UINT32 Field, UINT32 V) {
    return [=](Db& B) { B.Put16(B.At(B.K.*T).ValueOffset + Field, V); };
  };
  const uint32_t HiiDefault = 0xD0D0D0D0;
  const Case Cases[] = {
      // String kind: the location's word, the pool, the pool item.
      {"a string token's word in the last 2 bytes", {}, [](Db& B) { B.Relocate(B.K.Str32, B.Size - 2); }, kGet32,
       &Kinds::Str32, 0},
      {"a string pointer token's word in the last 2 bytes", {}, [](Db& B) { B.Relocate(B.K.StrPtr, B.Size - 2); },
       kGetPtr, &Kinds::StrPtr, std::nullopt},
      {"the string pool past the end (Get32)", {}, [](Db& B) { B.SetHeader(kPool, B.Size + 1); }, kGet32,
       &Kinds::Str32, 0},
      {"the string pool past the end (GetPtr)", {}, [](Db& B) { B.SetHeader(kPool, B.Size + 1); }, kGetPtr,
       &Kinds::StrPtr, std::nullopt},
      {"a string item past the end (Get32)", {}, [](Db& B) { B.Put32(B.At(B.K.Str32).ValueOffset, B.Size); }, kGet32,
       &Kinds::Str32, 0},
      {"a string item at the end (GetPtr)", {},
       [](Db& B) { B.Put32(B.At(B.K.StrPtr).ValueOffset, B.Size - B.Header(kPool)); }, kGetPtr, &Kinds::StrPtr,
       std::nullopt},
      // VPD kind: the base token missing, outside, of the VPD kind, its value outside.
      {"no VPD base token", [](Kinds& K) { K.D.Tokens[K.Base].SpaceToken = VPD_BASE_TOKEN + 1; }, {}, kGet32,
       &Kinds::Vpd32, 0},
      {"the VPD base token's descriptor past the end", {},
       [](Db& B) {
         // The map names a local token the count admits, whose descriptor lies beyond the database.
         B.Put16(offsetof(PCD_DB_HEADER, TokenCount), 1000);  // a count whose table fits on X64 too
         UINT32 Entry = B.Header(offsetof(PCD_DB_HEADER, ExMapOffset));
         while (B.ReadLe32At(Entry) != VPD_BASE_TOKEN) Entry += sizeof(PCD_EX_MAP_ENTRY);
         B.Put16(Entry + offsetof(PCD_EX_MAP_ENTRY, LocalToken), 1000);
       },
       kGet32, &Kinds::Vpd32, 0},
      {"a VPD base token of the VPD kind", {},
       [](Db& B) {
         const UINT32 At = B.Header(offsetof(PCD_DB_HEADER, TokenInfoOffset)) + 4 * (B.Local(B.K.Base) - 1);
         B.Put32(At, B.ReadLe32At(At) | STORAGE_VPD);
       },
       kGet32, &Kinds::Vpd32, 0},
      {"the VPD base token's value past the end", {}, [](Db& B) { B.Relocate(B.K.Base, B.Size - 4); }, kGet32,
       &Kinds::Vpd32, 0},
      // Size pairs: the table's last pair cut, the pairs below a token beyond the end.
      {"the size-pair table in the last 2 bytes", {},
       [](Db& B) { B.SetHeader(offsetof(PCD_DB_HEADER, PtrSizeOffset), B.Size - 2); }, kGetSize, &Kinds::StrPtr, 0},
      {"the pairs below a token past the end", {},
       [](Db& B) { B.SetHeader(offsetof(PCD_DB_HEADER, PtrSizeOffset), B.Size - 2); }, kGetSize, &Kinds::VpdPtr, 0},
      // HII: the descriptor, the default, the name, the vendor GUID.
      {"an HII descriptor in the last 4 bytes", {}, [](Db& B) { B.Relocate(B.K.Hii32, B.Size - 4); }, kGet32,
       &Kinds::Hii32, 0},
      {"an HII default in the last 2 bytes", {},
       [](Db& B) { B.Put32(B.At(B.K.Hii32).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset), B.Size - 2); },
       kGet32, &Kinds::Hii32, 0},
      {"an HII string's default word in the last 2 bytes", {},
       [](Db& B) { B.Put32(B.At(B.K.HiiStr).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset), B.Size - 2); },
       kGetPtr, &Kinds::HiiStr, std::nullopt},
      {"an HII string item past the end", {},
       [](Db& B) { B.Put32(B.At(B.K.HiiStr).HiiDefaultWord, B.Size); }, kGetPtr, &Kinds::HiiStr, std::nullopt},
      {"the string pool past the end (HII string)", {}, [](Db& B) { B.SetHeader(kPool, B.Size + 1); }, kGetPtr,
       &Kinds::HiiStr, std::nullopt},
      {"the string pool past the end (an HII name)", {}, [](Db& B) { B.SetHeader(kPool, B.Size + 1); }, kGet32,
       &Kinds::Hii32, HiiDefault},
      {"an HII name past the pool's end", {},
       HiiField(&Kinds::Hii32, offsetof(PCD_HII_DESCRIPTOR, NameOffset), 0x10000), kGet32, &Kinds::Hii32, HiiDefault},
      {"an HII name at the database's last byte", {},
       [](Db& B) {
         B.Put32(B.At(B.K.Hii32).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, NameOffset), B.Size - 1 - B.Header(kPool));
       },
       kGet32, &Kinds::Hii32, HiiDefault},
      {"an HII name running to the database's end", {},
       [](Db& B) {
         for (UINT32 End = 6; End > 0; End -= 2) B.Put16(B.Size - End, 'Z');
         B.Put32(B.At(B.K.Hii32).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, NameOffset), B.Size - 6 - B.Header(kPool));
       },
       kGet32, &Kinds::Hii32, HiiDefault},
      {"an empty HII name (the terminator of another)", {},
       [](Db& B) {
         const UINT32 Field = B.At(B.K.Hii32).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, NameOffset);
         B.Put32(Field, B.ReadLe32At(Field) + 2 * 5);  // behind "Setup"
       },
       kGet32, &Kinds::Hii32, HiiDefault},
      {"an HII vendor GUID outside the GUID table", {},
       HiiField16(&Kinds::Hii32, offsetof(PCD_HII_DESCRIPTOR, SpaceIndex), 7), kGet32, &Kinds::Hii32, HiiDefault},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Db B = Make(C.Edit, C.Patch);
    Booted X(W, B);
    if (X.DbData == 0) continue;
    const Bytes Before = X.Bytes_(0, B.Size);
    const TokenId T = B.K.*C.Token;
    switch (C.How) {
      case kGet32: EXPECT_EQ(*C.Want, X.Get32(T)); break;
      case kGetSize: EXPECT_EQ(*C.Want, X.GetSize(T)); break;
      case kGetPtr: EXPECT_EQ(C.Want, X.GetPtr(T)); break;
    }
    EXPECT_EQ(Before, X.Bytes_(0, B.Size)) << "no variable bytes copied";
  }
}

// HII pointer reads that copy nothing: a pair outside the database gives
// MaxSize 0, and a default area with less room than MaxSize is left as it
// is (the area is still what the read gives).
TEST_P(TokenKinds, HiiPointerReadsCopyOnlyWhatTheirAreaHolds) {
  {
    Booted X(W, Make({}, [](Db& B) { B.SetHeader(offsetof(PCD_DB_HEADER, PtrSizeOffset), B.Size + 4); }));
    const Bytes Area = X.Bytes_(X.B.At(X.B.K.HiiPtr).DataOffset, 4);
    EXPECT_EQ(X.B.At(X.B.K.HiiPtr).DataOffset, X.GetPtr(X.B.K.HiiPtr));
    EXPECT_EQ(Area, X.Bytes_(X.B.At(X.B.K.HiiPtr).DataOffset, 4));
  }
  {
    Booted X(W, Make({}, [](Db& B) {
      B.Put32(B.At(B.K.HiiPtr).ValueOffset + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset), B.Size - 2);
    }));
    const Bytes End = X.Bytes_(X.B.Size - 2, 2);
    EXPECT_EQ(X.B.Size - 2, X.GetPtr(X.B.K.HiiPtr));
    EXPECT_EQ(End, X.Bytes_(X.B.Size - 2, 2));
  }
}

// ---- Variable services that answer oddly ----

// Each leaves the HII token at its default, and its area unchanged.
TEST_P(TokenKinds, AVariableThatCannotBeReadLeavesTheDefault) {
  auto Replace = [](unsigned Slot, emu::Cpu::Service S) {
    return [Slot, S](emu::PeiFoundation& Pei) { pcd_image::ReplaceService(Pei, Slot, "odd", S); };
  };
  // The variable PPI's GetVariable, replaced in its table (the foundation's
  // data): Calls counts the calls, Answer gives the status and the size.
  auto OddGetVariable = [](std::function<void(emu::Cpu&, unsigned)> Answer) {
    return [Answer](emu::PeiFoundation& Pei) {
      const uint64_t Table = Pei.Locate(emu::GuidFromPi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID))->Interface;
      const uint64_t Real = Pei.Machine().ReadWord(Table);
      Pei.Machine().WriteWord(Table, Pei.Machine().AddService("GetVariable, odd", [Answer, Real, N = 0u](emu::Cpu& C) mutable {
        if (N++ == 0) return C.TailJump(Real);
        Answer(C, N);
      }));
    };
  };
  // The variable PPI's GetVariable answering every call itself.
  auto OwnGetVariable = [](std::function<void(emu::Cpu&)> Answer) {
    return [Answer](emu::PeiFoundation& Pei) {
      const uint64_t Table = Pei.Locate(emu::GuidFromPi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID))->Interface;
      Pei.Machine().WriteWord(Table, Pei.Machine().AddService("GetVariable, own", Answer));
    };
  };
  struct Case {
    const char* Name;
    std::function<void(emu::PeiFoundation&)> Foundation;
    Bytes Variable;
    bool X64Only = false;  // a UINTN size IA-32 cannot hold
  };
  const Case Cases[] = {
      {"no variable PPI", Replace(PEI_SERVICE_WORD(LocatePpi), [](emu::Cpu& C) { C.ReturnStatus(EFI_NOT_FOUND); }),
       kSetupData},
      {"LocatePpi succeeding without the PPI", Replace(PEI_SERVICE_WORD(LocatePpi),
                                                       [](emu::Cpu& C) {
                                                         C.WriteWord(C.Arg(4), 0);
                                                         C.ReturnStatus(EFI_SUCCESS);
                                                       }),
       kSetupData},
      {"AllocatePool succeeding without a buffer", Replace(PEI_SERVICE_WORD(AllocatePool),
                                                           [](emu::Cpu& C) {
                                                             C.WriteWord(C.Arg(2), 0);
                                                             C.ReturnStatus(EFI_SUCCESS);
                                                           }),
       kSetupData},
      {"GetVariable failing its second call",
       OddGetVariable([](emu::Cpu& C, unsigned) { C.ReturnStatus(EFI_DEVICE_ERROR); }), kSetupData},
      {"GetVariable filling more than it asked for", OddGetVariable([](emu::Cpu& C, unsigned) {
         C.WriteWord(C.Arg(4), 64);
         C.ReturnStatus(EFI_SUCCESS);
       }),
       kSetupData},
      {"a variable shorter than VarOffset + 4", {}, Slice(kSetupData, 0, 5)},
      {"no such variable", OwnGetVariable([](emu::Cpu& C) { C.ReturnStatus(EFI_NOT_FOUND); }), kSetupData},
      {"AllocatePool failing", Replace(PEI_SERVICE_WORD(AllocatePool),
                                       [](emu::Cpu& C) { C.ReturnStatus(EFI_OUT_OF_RESOURCES); }),
       kSetupData},
      // Asked again, it would hand out the variable: the size is refused first.
      {"GetVariable asking for 4 GiB and more", OwnGetVariable([N = 0](emu::Cpu& C) mutable {
         if (N++ == 0) {
           C.WriteWord(C.Arg(4), uint64_t(1) << 32 | kSetupData.size());
           return C.ReturnStatus(EFI_BUFFER_TOO_SMALL);
         }
         C.WriteWord(C.Arg(4), kSetupData.size());
         if (C.Arg(5) != 0) C.Write(C.Arg(5), kSetupData.data(), kSetupData.size());
         C.ReturnStatus(EFI_SUCCESS);
       }),
       kSetupData, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.X64Only && W != emu::GuestWidth::X64) continue;
    Booted X(W, Make({}, {}), C.Foundation, C.Variable);
    const Bytes Before = X.Bytes_(0, X.B.Size);
    EXPECT_EQ(0xD0D0D0D0u, X.Get32(X.B.K.Hii32));
    EXPECT_EQ(Before, X.Bytes_(0, X.B.Size));
  }
}

// ---- Writes ----

TEST_P(TokenKinds, WritesStoreByKind) {
  Booted X(W, Make({}, {}));
  const Db& B = X.B;
  EXPECT_EQ(EFI_SUCCESS, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, Set32), {B.Local(B.K.Str32), 0x0A0B0C0D}));
  EXPECT_EQ(Le32(0x0A0B0C0D), X.Bytes_(B.At(B.K.Str32).DataOffset, 4)) << "a string token's pool item";
  const uint32_t Size = X.P->PutWord(2), Data = X.P->Put(Bytes{'x', 'y'});
  EXPECT_EQ(EFI_SUCCESS, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtr), {B.Local(B.K.StrPtr), Size, Data}));
  EXPECT_EQ((Bytes{'x', 'y', 'c'}), X.Bytes_(B.At(B.K.StrPtr).DataOffset, 3));
  EXPECT_EQ(2u, X.GetSize(B.K.StrPtr)) << "a string pointer token records its size";
}

// A pointer write whose buffer lies in the database itself: the token's own
// bytes, or bytes overlapping them one byte below or above, are copied as
// they stood before the write.
TEST_P(TokenKinds, APointerWriteFromOverlappingBytesCopiesThemAsTheyStood) {
  for (int Shift : {0, -1, 1}) {
    SCOPED_TRACE(Shift);
    Booted X(W, Make({}, {}));
    const uint32_t Value = X.B.At(X.B.K.DataPtr).DataOffset;
    const Bytes Before = X.Bytes_(Value - 1, 6);
    const uint32_t Size = X.P->PutWord(4);
    EXPECT_EQ(EFI_SUCCESS, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtr),
                                       {X.B.Local(X.B.K.DataPtr), Size, X.DbData + Value + Shift}));
    EXPECT_EQ(Slice(Before, 1 + Shift, 4), X.Bytes_(Value, 4));
    EXPECT_EQ(4u, X.GetSize(X.B.K.DataPtr));
  }
}

TEST_P(TokenKinds, DamagedWritesAreRefusedWithNothingChanged) {
  struct Case {
    const char* Name;
    Damage Patch;
    TokenId Kinds::*Token;
    uint32_t PointerBytes;  // 0: Set32
  };
  auto Pair = [](const Db& B, TokenId T) { return B.At(T).SizePairOffset; };
  const Case Cases[] = {
      {"a string token's word in the last 2 bytes", [](Db& B) { B.Relocate(B.K.Str32, B.Size - 2); }, &Kinds::Str32, 0},
      {"a string token's word past the end", [](Db& B) { B.Relocate(B.K.Str32, B.Size + 4); }, &Kinds::Str32, 0},
      {"the string pool past the end", [](Db& B) { B.SetHeader(kPool, B.Size + 1); }, &Kinds::Str32, 0},
      {"a string item past the end", [](Db& B) { B.Put32(B.At(B.K.Str32).ValueOffset, B.Size); }, &Kinds::Str32, 0},
      {"a MaxSize larger than the database", [Pair](Db& B) { B.Put16(Pair(B, B.K.DataPtr), 0xFFFF); },
       &Kinds::DataPtr, 0x8000},
      {"a pointer value running past the end", [](Db& B) { B.Relocate(B.K.DataPtr, B.Size - 2); }, &Kinds::DataPtr, 4},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted X(W, Make({}, C.Patch));
    const Bytes Before = X.Bytes_(0, X.B.Size);
    const uint32_t Local = X.B.Local(X.B.K.*C.Token);
    if (C.PointerBytes == 0) {
      EXPECT_EQ(EFI_INVALID_PARAMETER, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, Set32), {Local, 0x0A0B0C0D}));
    } else {
      const uint32_t Size = X.P->PutWord(C.PointerBytes), Data = X.P->Put(Bytes(C.PointerBytes, 0x77));
      EXPECT_EQ(EFI_INVALID_PARAMETER, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtr), {Local, Size, Data}));
      EXPECT_EQ(C.PointerBytes, X.P->ReadWord(Size));
    }
    EXPECT_EQ(Before, X.Bytes_(0, X.B.Size));
  }
}

// A set callback that changes the token it is told about: the write reads
// the descriptor and the size pair again after the callbacks, and refuses a
// pointer write to what is no longer a pointer token, or one above the
// MaxSize the callback left (*Size becomes that MaxSize).
TEST_P(TokenKinds, AWriteHonoursWhatItsCallbackChanged) {
  struct Case {
    const char* Name;
    bool ToFixed;        // the descriptor made a 32-bit token's
    uint32_t SizeAfter;  // *Size after the refusal
  };
  for (const Case& C : {Case{"the token made a 32-bit token", true, 4}, Case{"its MaxSize cut to 2", false, 2}}) {
    SCOPED_TRACE(C.Name);
    Booted X(W, Make({}, {}));
    const uint32_t Descriptor = X.DbData + X.B.Header(offsetof(PCD_DB_HEADER, TokenInfoOffset)) +
                                4 * (X.B.Local(X.B.K.DataPtr) - 1);
    const uint32_t Pair = X.DbData + X.B.At(X.B.K.DataPtr).SizePairOffset;
    unsigned Called = 0;
    const uint64_t Callback = X.P->Cpu().AddService("changing callback", [&, Descriptor, Pair](emu::Cpu& Cpu) {
      ++Called;
      if (C.ToFixed) Cpu.Write32(Descriptor, Cpu.Read32(Descriptor) | DATUM_32 << TOKEN_DATUM_SHIFT);
      else Cpu.Write(Pair, "\x02\x00", 2);
      Cpu.Return(0);
    });
    ASSERT_EQ(EFI_SUCCESS,
              X.P->Status(kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {0, X.B.Local(X.B.K.DataPtr), Callback}));
    const Bytes Value = X.Bytes_(X.B.At(X.B.K.DataPtr).DataOffset, 4);
    const uint32_t Size = X.P->PutWord(4), Data = X.P->Put(Bytes{7, 7, 7, 7});
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtr), {X.B.Local(X.B.K.DataPtr), Size, Data}));
    EXPECT_EQ(1u, Called);
    EXPECT_EQ(C.SizeAfter, X.P->ReadWord(Size));
    EXPECT_EQ(Value, X.Bytes_(X.B.At(X.B.K.DataPtr).DataOffset, 4));
  }
}

// A pointer write in a space with no buffer: with size 0 the callbacks see
// the null buffer and the token's size becomes 0; with a size, nobody is
// notified and the write is refused.
TEST_P(TokenKinds, APointerWriteInASpaceWithoutABuffer) {
  Booted X(W, Make({}, {}));
  std::vector<uint64_t> Seen;  // the data and size each callback received
  const uint64_t Callback = X.P->Cpu().AddService("callback", [&Seen](emu::Cpu& Cpu) {
    Seen.push_back(Cpu.Arg(2));
    Seen.push_back(Cpu.Arg(3));
    Cpu.Return(0);
  });
  const uint32_t Space = X.P->Put(&kSpace, sizeof kSpace);
  ASSERT_EQ(EFI_SUCCESS, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, CallbackOnSet), {Space, 0x20, Callback}));
  const uint32_t Two = X.P->PutWord(2), Zero = X.P->PutWord(0);
  EXPECT_EQ(EFI_INVALID_PARAMETER, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtrInSpace), {Space, 0x20, Two, 0}));
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(EFI_SUCCESS, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtrInSpace), {Space, 0x20, Zero, 0}));
  EXPECT_EQ((std::vector<uint64_t>{0, 0}), Seen);
  EXPECT_EQ(0u, X.P->Value(kSvc, PPI_FUNCTION_WORD(S, GetSizeInSpace), {Space, 0x20}, 0));
}

// Writes to tokens of the kinds a write refuses (VPD, which lies in flash,
// and both HII kinds, whose value is the variable's): EFI_INVALID_PARAMETER
// and the database unchanged.
TEST_P(TokenKinds, WritesToVpdAndHiiTokensAreRefused) {
  struct Case {
    const char* Name;
    TokenId Kinds::*Token;
    bool Pointer;
  };
  const Case Cases[] = {
      {"a VPD 32-bit token", &Kinds::Vpd32, false}, {"a VPD pointer token", &Kinds::VpdPtr, true},
      {"an HII 32-bit token", &Kinds::Hii32, false}, {"an HII pointer token", &Kinds::HiiPtr, true},
      {"an HII string token", &Kinds::HiiStr, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted X(W, Make({}, {}));
    const Bytes Before = X.Bytes_(0, X.B.Size);
    const uint32_t Local = X.B.Local(X.B.K.*C.Token);
    if (C.Pointer) {
      const uint32_t Size = X.P->PutWord(2), Data = X.P->Put(Bytes{0x77, 0x77});
      EXPECT_EQ(EFI_INVALID_PARAMETER, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, SetPtr), {Local, Size, Data}));
    } else {
      EXPECT_EQ(EFI_INVALID_PARAMETER, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, Set32), {Local, 0x0A0B0C0D}));
    }
    EXPECT_EQ(Before, X.Bytes_(0, X.B.Size));
  }
}

// A token table whose offset carries past 2^32 when a descriptor's place is
// added: every token is taken as having no descriptor (reads give 0 or
// null, writes and queries find nothing), and nothing is read or written.
TEST_P(TokenKinds, ATokenTableOffsetThatCarriesNamesNoToken) {
  Booted X(W, Make({}, [](Db& B) { B.SetHeader(offsetof(PCD_DB_HEADER, TokenInfoOffset), 0xFFFFFFFCu); }));
  const Db& B = X.B;
  const Bytes Before = X.Bytes_(0, B.Size);
  EXPECT_EQ(0u, X.Get32(B.K.L32));
  EXPECT_EQ(0u, X.Read(PPI_FUNCTION_WORD(S, Get16), B.K.L32, 2));
  EXPECT_EQ(std::nullopt, X.GetPtr(B.K.DataPtr));
  EXPECT_EQ(0u, X.GetSize(B.K.DataPtr));
  EXPECT_EQ(EFI_NOT_FOUND, X.P->Status(kSvc, PPI_FUNCTION_WORD(S, Set32), {B.Local(B.K.L32), 0x0A0B0C0D}));
  const uint32_t Info = X.P->Put(Bytes(3 * X.P->Word(), 0xEE));
  EXPECT_EQ(EFI_NOT_FOUND,
            X.P->Status(kInfo, PPI_FUNCTION_WORD(PCD_INFO_SERVICE_PPI, GetInfo), {B.Local(B.K.L32), Info}));
  EXPECT_EQ(Before, X.Bytes_(0, B.Size));
}

}  // namespace
