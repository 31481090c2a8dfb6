#include "host_fv/vpd_base.h"

#include <algorithm>

#include "fv_format/fv_format.h"
#include "host_pi/hex_text.h"
#include "pcd_service_pei/pcd_db_reader.h"

namespace emu {
namespace {

constexpr uint32_t kValueSize = 8;

[[noreturn]] void RefuseDb(uint64_t Offset, const std::string& What) {
  throw VpdBaseError(true, "database offset " + Hex(Offset) + ": " + What);
}

const char* StorageName(UINT32 Storage) {
  switch (Storage) {
    case STORAGE_STRING: return "string";
    case STORAGE_VPD: return "VPD";
    case STORAGE_HII: return "HII";
    case STORAGE_HII_STRING: return "HII string";
    default: return "unknown";
  }
}

// The database's first DbLength bytes, the part the module copies; refused
// when they do not hold a header or do not lie inside the Size bytes given.
PCD_DB_VIEW CopiedPart(const uint8_t* Db, uint32_t Size) {
  const PCD_DB_VIEW Whole = {Db, Size};
  if (!PcdDbHeaderFits(Whole))
    RefuseDb(0, "only " + std::to_string(Size) + " bytes, too short for a database header");
  const UINT32 DbLength = PcdDbHeader32(Whole, offsetof(PCD_DB_HEADER, DbLength));
  if (DbLength > Size || DbLength < sizeof(PCD_DB_HEADER))
    RefuseDb(offsetof(PCD_DB_HEADER, DbLength),
             "DbLength " + Hex(DbLength) + " does not lie between the header's size and the image's " +
                 std::to_string(Size) + " bytes");
  return {Db, DbLength};
}

}  // namespace

uint32_t VpdBaseValueOffset(const uint8_t* Db, uint32_t Size) {
  const PCD_DB_VIEW View = CopiedPart(Db, Size);
  const Guid Space = GuidFromPi(VPD_BASE_SPACE_GUID);
  const std::string Missing = "no VPD base token (space token " + Hex(VPD_BASE_TOKEN) + " in space " +
                              GuidText(Space) + "): ";

  const UINT32 Guids = PcdDbSpaceGuidsInside(View);
  UINT32 SpaceIndex = 0;
  while (SpaceIndex < Guids && !std::equal(Space.begin(), Space.end(), Db + PcdDbSpaceGuid(View, SpaceIndex)))
    ++SpaceIndex;
  if (SpaceIndex == Guids)
    RefuseDb(PcdDbHeader32(View, offsetof(PCD_DB_HEADER, SpaceGuidOffset)),
             Missing + "the " + std::to_string(Guids) + " token-space GUIDs in the image do not hold the space");

  const UINT32 Entries = PcdDbExMapInside(View);
  UINT32 I = 0;
  while (I < Entries && !(PcdExSpaceToken(PcdDbExEntry(View, I)) == VPD_BASE_TOKEN &&
                          PcdExSpaceIndex(PcdDbExEntry(View, I)) == SpaceIndex))
    ++I;
  if (I == Entries)
    RefuseDb(PcdDbHeader32(View, offsetof(PCD_DB_HEADER, ExMapOffset)),
             Missing + "none of the " + std::to_string(Entries) + " ex map entries in the image maps it");
  const UINT8* Entry = PcdDbExEntry(View, I);
  const UINT32 Local = PcdExLocalToken(Entry);
  const UINT32 EntryAt = UINT32(Entry - Db);

  UINT32 Descriptor;
  if (!PcdDbDescriptor(View, Local, &Descriptor))
    RefuseDb(EntryAt + offsetof(PCD_EX_MAP_ENTRY, LocalToken),
             "the VPD base token's ex map entry names local token " + std::to_string(Local) +
                 ", which has no descriptor in the image (TokenCount " + std::to_string(PcdDbTokenCount(View)) + ")");
  const UINT32 DescriptorAt =
      PcdDbHeader32(View, offsetof(PCD_DB_HEADER, TokenInfoOffset)) + (Local - 1) * sizeof(UINT32);
  const std::string Token = "the VPD base token (local token " + std::to_string(Local) + ")";
  if (PcdStorageOf(Descriptor) != STORAGE_DATA)
    RefuseDb(DescriptorAt, Token + " is of the " + std::string(StorageName(PcdStorageOf(Descriptor))) +
                               " storage kind: its value is not in the image");
  if (PcdDatumOf(Descriptor) != DATUM_64)
    RefuseDb(DescriptorAt, Token + " has datum kind " + std::to_string(PcdDatumOf(Descriptor)) +
                               ": its value is not 8 bytes");
  const UINT32 Value = PcdLocationOf(Descriptor);
  if (!PcdDbHolds(View.Size, Value, 0, kValueSize))
    RefuseDb(DescriptorAt, Token + "'s value at " + Hex(Value) + " is not in the image's " + Hex(View.Size) +
                               " bytes (DbLength): a value in the zero tail has no bytes to write");
  return Value;
}

uint64_t VpdAreaAddress(const FirmwareVolume& Layout, uint64_t Start, const VpdArea& Vpd) {
  const FvFile* F = Layout.FindFile(Vpd.File);
  if (F == nullptr) throw VpdBaseError(false, "the VPD area's file " + GuidText(Vpd.File) + " is not in the volume");
  if (!Vpd.RawSection) {
    if (F->Type != kFileTypeRaw)
      throw VpdBaseError(false, "volume offset " + Hex(F->Offset) + ": the VPD area's file " + GuidText(Vpd.File) +
                                    " is not a RAW file");
    return Start + F->Offset + sizeof(FfsFileHeader);
  }
  uint32_t Seen = 0;
  for (const auto& S : F->Sections)
    if (S.Type == EFI_SECTION_RAW && Seen++ == *Vpd.RawSection) return Start + S.DataOffset;
  throw VpdBaseError(false, "volume offset " + Hex(F->Offset) + ": the file " + GuidText(Vpd.File) + " has " +
                                std::to_string(Seen) + " RAW sections, none numbered " +
                                std::to_string(*Vpd.RawSection));
}

void WriteVpdBase(Bytes& Db, uint64_t Address) {
  if (Db.size() > 0xFFFFFFFFu) RefuseDb(0, "image of " + std::to_string(Db.size()) + " bytes is too large");
  const uint32_t Value = VpdBaseValueOffset(Db.data(), uint32_t(Db.size()));
  uint8_t Old[kValueSize], New[kValueSize];
  std::copy_n(&Db[Value], kValueSize, Old);
  WriteLe64(New, Address);

  // Each record the module would apply (BaseSku 0): the bytes of the value it
  // sets, and whether a byte it leaves alone changes under it.
  const PCD_DB_VIEW Whole = {Db.data(), uint32_t(Db.size())};
  const UINT32 DbLength = PcdDbHeader32(Whole, offsetof(PCD_DB_HEADER, DbLength));
  const UINT32 Full = PcdDbHeader32(Whole, offsetof(PCD_DB_HEADER, FullImageLength));
  std::string Mixed;
  auto Check = [&](const UINT8* Record, UINT32 Length) {
    if (PcdSkuRecordBaseSku(Record) != 0) return false;
    bool Set[kValueSize] = {};
    uint8_t Own[kValueSize];
    std::copy_n(Old, kValueSize, Own);
    for (UINT32 E = 0; E < PcdSkuRecordEntries(Length); ++E) {
      const PCD_SKU_DELTA_ENTRY Delta = PcdSkuRecordEntry(Record, E);
      const UINT32 At = PcdSkuDeltaOffset(Delta);
      if (At < Value || At - Value >= kValueSize) continue;
      Set[At - Value] = true;
      Own[At - Value] = PcdSkuDeltaValue(Delta);
    }
    const auto Count = std::count(std::begin(Set), std::end(Set), true);
    if (Count == 0) return false;  // the SKU reads the written address
    uint8_t Then[kValueSize];
    for (uint32_t B = 0; B < kValueSize; ++B) Then[B] = Set[B] ? Own[B] : New[B];
    if (std::equal(Then, Then + kValueSize, Own)) return false;
    Mixed = "SKU " + Hex(PcdSkuRecordSkuId(Record)) + "'s delta record sets " + std::to_string(Count) +
            " of the VPD base's 8 bytes; over the address " + Hex(Address) + " it would read " + Hex(ReadLe64(Then)) +
            ", not its own " + Hex(ReadLe64(Own)) +
            " (the bytes it shares with the database's own VPD base have no delta entries and take the address's)";
    return true;
  };
  UINT32 At = 0;
  if (PcdSkuDeltaWalk(Db.data(), uint32_t(Db.size()), DbLength, Full, Check, &At) == PCD_SKU_WALK_STOPPED)
    RefuseDb(At, Mixed);
  std::copy_n(New, kValueSize, &Db[Value]);
}

uint64_t SetVpdBase(std::vector<PackFile>& Files, const FirmwareVolume& Layout, uint64_t Start, const VpdArea& Vpd,
                    uint16_t Machine) {
  const Guid Module = GuidFromPi(PCD_MODULE_FILE_GUID);
  PackSection* Db = nullptr;
  for (auto& F : Files) {
    if (F.Name != Module || F.Type == kFileTypeRaw) continue;
    for (auto& S : F.Sections)
      if (S.Type == EFI_SECTION_RAW && Db == nullptr) Db = &S;
  }
  if (Db == nullptr)
    throw VpdBaseError(false, "the volume holds no PCD database (a RAW section in the file " + GuidText(Module) +
                                  ") to write the VPD base into");
  const uint64_t Address = VpdAreaAddress(Layout, Start, Vpd);
  if (Machine != IMAGE_FILE_MACHINE_X64 && Address >= 0x100000000ull)
    throw VpdBaseError(false, "volume offset " + Hex(Address - Start) + ": the VPD area's data lies at " +
                                  Hex(Address) + ", at or above 4 GiB, where no 32-bit VPD base reaches");
  WriteVpdBase(Db->Data, Address);
  return Address;
}

void ChooseVpd(VpdChoice& Choice, const std::vector<PackFile>& Files, const std::vector<PackFileOptions>& Options,
               bool FollowsRaw, const char* Container) {
  const bool RawFile = Files.back().Type == kFileTypeRaw;
  if (!RawFile && !FollowsRaw) throw std::invalid_argument("--vpd applies to a --raw-file or follows a --raw");
  const PackFileOptions& O = Options.back();
  const std::string Path = RawFile ? O.Source : O.RawSources.back();
  if (Choice.File)
    throw std::runtime_error(Path + ": --vpd: a " + Container + " has one VPD area, and it is already " + Choice.Source);
  Choice.File = Files.size() - 1;
  if (!RawFile) Choice.RawSection = uint32_t(O.RawSources.size() - 1);
  Choice.Source = Path;
}

std::string DatabaseSource(const std::vector<PackFile>& Files, const std::vector<PackFileOptions>& Options) {
  std::string Source = "the PCD database";
  for (size_t I = 0; I < Files.size(); ++I)
    if (Files[I].Name == GuidFromPi(PCD_MODULE_FILE_GUID) && !Options[I].RawSources.empty())
      Source = Options[I].RawSources[0];
  return Source;
}

}  // namespace emu
