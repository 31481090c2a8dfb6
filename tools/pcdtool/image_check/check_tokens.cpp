// Per-token rules: kinds that exist, value locations and default areas that
// hold the whole value, size pairs, and name pairs.
#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {
namespace {

// Binds the context to one local token number, so that each problem found through it carries that
// number.
struct TokenCheck {
  CheckContext& C;
  UINT32 N;

  void Report(const std::string& Field, UINT64 Offset, const std::string& Message) {
    C.Report(N, "token", Field, Offset, Message);
  }
  // [Offset, Offset + Size) must lie inside PcdDb.
  bool Inside(const std::string& Field, UINT64 FieldOffset, const std::string& What, UINT64 Offset, UINT64 Size) {
    // Fits measures against the whole database, zero-filled tail included, so a value may lie
    // beyond DbLength. FieldOffset is where the field that names the range lies, and the problem
    // is reported there, not at Offset.
    if (C.View.Fits(Offset, Size)) return true;
    Report(Field, FieldOffset,
           What + " of " + std::to_string(Size) + " bytes at " + Hex(Offset) + " does not fit the database's " +
               Hex(C.View.DbSize) + " bytes (DbLength + ZeroFillSize)");
    return false;
  }
  // A string-pool item of Size bytes at pool offset Word.
  void PoolItem(const std::string& Field, UINT64 FieldOffset, UINT32 Word, UINT64 Size) {
    // A bad pool start is reported once with the tables; without this test every string token
    // would repeat it.
    if (!C.PoolOk) return;
    Inside(Field, FieldOffset, "string-pool item", UINT64(C.H.StringPoolOffset) + Word, Size);
  }
  // A boolean's byte other than 0 or 1 reads back unchanged from GetBool.
  void Boolean(const TokenFields& F, const char* Field, UINT64 At) {
    // At must have passed Inside before this call, because the byte is read here without a further
    // test.
    if (!F.Boolean) return;
    if (const UINT8 B = C.View.Byte(At); B > 1)
      C.Warn(N, "token", Field, At, "boolean of byte " + Hex(B) + ", neither 0 nor 1: GetBool returns it as it is");
  }
  void Run();
  void Names();
};

// Goes from kinds to size to location, as each step rests on the one before: an unknown kind or a
// missing size pair ends the run, while other problems are reported and the run goes on.
void TokenCheck::Run() {
  const TokenFields F = C.Fields(N);
  const UINT64 DescAt = F.At, Loc = F.Loc;
  const UINT32 Datum = F.Datum, Storage = F.Storage;
  if (!ValidDatum(Datum)) {
    Report("TokenDescriptor", DescAt, "datum kind " + std::to_string(Datum) + " is not 0, 1, 2, 4 or 8");
    return;
  }
  if (!ValidStorage(Storage)) {
    Report("TokenDescriptor", DescAt, "storage kind " + Hex(Storage) + " is not DATA, STRING, VPD, HII or HII_STRING");
    return;
  }
  if ((F.Word & TOKEN_BOOL_FLAG) && Datum != DATUM_8)
    C.Warn(N, "token", "TokenDescriptor", DescAt,
           "TOKEN_BOOL_FLAG is set on a token of datum kind " + std::to_string(Datum) +
               ": the flag means a boolean with datum kind 1 only, so the token is no boolean");
  // No return here: the token is still checked as a string, with its datum kind as the size of the
  // pool item.
  if (Storage == STORAGE_STRING && Datum != DATUM_PTR)
    Report("TokenDescriptor", DescAt, "string-kind token of fixed size " + std::to_string(Datum) +
                                          " (string-kind tokens must be pointer tokens)");
  // For the fixed kinds the datum kind is itself the size in bytes, 1, 2, 4 or 8. Pointer tokens
  // take theirs from the size pair instead.
  UINT64 Size = Datum;
  if (Datum == DATUM_PTR) {
    if (!C.SizePairsOk) return;  // reported with the table
    // Relies on CountPointerTokens having run for the current descriptors, as a pair's place
    // depends on how many pointer tokens come before it.
    const UINT64 Pair = C.SizePairAt(N);
    const UINT32 Max = PcdMaxSize(C.View.Layout, UINT32(Pair)), Cur = PcdCurSize(C.View.Layout, UINT32(Pair));
    if (Cur > Max)
      Report("PCD_SIZE_PAIR.CurSize", Pair + 2,
             "CurSize " + std::to_string(Cur) + " exceeds MaxSize " + std::to_string(Max));
    // The area has to hold MaxSize, not just the current value: with MaxSize 32 and CurSize 10,
    // all 32 bytes must fit.
    Size = Max;
  }

  switch (Storage) {
    case STORAGE_DATA:
      if (Inside("TokenDescriptor", DescAt, "value", Loc, Size)) Boolean(F, "value", Loc);
      break;
    case STORAGE_STRING:
      // Two steps: the location holds a 4-byte word, and that word is the offset into the pool.
      // The word must lie inside before it is read. With the pool at 0x200, a word of 0x10 and
      // size 32, the item takes 0x210 to 0x22f.
      if (Inside("TokenDescriptor", DescAt, "string-pool offset word", Loc, 4))
        PoolItem("string-pool offset word", Loc, C.View.U32(Loc), Size);
      break;
    case STORAGE_VPD:
      // Only the offset word belongs to the database. The value lies relative to the VPD base,
      // whose token CheckExMap checks.
      Inside("TokenDescriptor", DescAt, "VPD offset word", Loc, 4);
      break;
    // ValidStorage has ruled out everything else, so only STORAGE_HII and STORAGE_HII_STRING
    // arrive here.
    default: {  // the HII kinds
      if (!Inside("TokenDescriptor", DescAt, "PCD_HII_DESCRIPTOR", Loc, sizeof(PCD_HII_DESCRIPTOR))) break;
      const PCD_HII_FIELDS Hii = C.View.Hii(Loc);
      const UINT32 NameOff = Hii.NameOffset;
      const UINT32 DefaultOff = Hii.DefaultOffset;
      const UINT32 Space = Hii.SpaceIndex;
      if (C.PoolOk && !C.Utf16End(UINT64(C.H.StringPoolOffset) + NameOff))
        Report("PCD_HII_DESCRIPTOR.NameOffset", Loc + offsetof(PCD_HII_DESCRIPTOR, NameOffset),
               "variable name at pool offset " + Hex(NameOff) + " is not a NUL-terminated UTF-16 text inside DbLength");
      if (Space >= C.H.SpaceGuidCount)
        Report("PCD_HII_DESCRIPTOR.SpaceIndex", Loc + offsetof(PCD_HII_DESCRIPTOR, SpaceIndex),
               "vendor GUID index " + std::to_string(Space) + " is not below SpaceGuidCount " +
                   std::to_string(C.H.SpaceGuidCount));
      const UINT64 DefaultField = Loc + offsetof(PCD_HII_DESCRIPTOR, DefaultOffset);
      if (Storage == STORAGE_HII) {
        // For STORAGE_HII, DefaultOffset leads straight to the default value, counted from the
        // start of the database and not from the pool.
        if (Inside("PCD_HII_DESCRIPTOR.DefaultOffset", DefaultField, "default area", DefaultOff, Size))
          Boolean(F, "default", DefaultOff);
      } else if (Inside("PCD_HII_DESCRIPTOR.DefaultOffset", DefaultField, "string-default offset word", DefaultOff,
                        4)) {
        // For STORAGE_HII_STRING, DefaultOffset leads to a word that in turn gives the pool
        // offset, the same two steps as for a string token.
        PoolItem("string-default offset word", DefaultOff, C.View.U32(DefaultOff), Size);
      }
    }
  }
}

void TokenCheck::Names() {
  UINT32 Pair = 0, SpaceName = 0, TokenName = 0;
  if (!PcdDbNamePairAt(C.View.Layout, N, &Pair) || !PcdDbNamePair(C.View.Layout, N, &SpaceName, &TokenName)) return;
  // At is the place of the offset field, used for reporting; Off is the pool offset read from it.
  const struct {
    const char* Field;
    UINT64 At;
    UINT32 Off;
  } Fields[] = {{"PCD_NAME_PAIR.SpaceNameOffset", Pair + offsetof(PCD_NAME_PAIR, SpaceNameOffset), SpaceName},
                {"PCD_NAME_PAIR.TokenNameOffset", Pair + offsetof(PCD_NAME_PAIR, TokenNameOffset), TokenName}};
  for (const auto& F : Fields) {
    const UINT32 Off = F.Off;
    const auto Text = C.AsciiAt(UINT64(C.H.StringPoolOffset) + Off);
    if (!Text) {
      Report(F.Field, F.At, "pool offset " + Hex(Off) + " is not a NUL-terminated text inside the string pool");
      // The other name of the pair is still checked.
      continue;
    }
    // The module composes names as ASCII texts; the dumps show them as such.
    if (Text->Unprintable != Text->End)
      Report(F.Field, F.At,
             "name at pool offset " + Hex(Off) + " holds byte " + Hex(C.View.Byte(Text->Unprintable)) + " at " +
                 Hex(Text->Unprintable) + ", not printable ASCII (0x20 to 0x7e)");
  }
}

}  // namespace

void CheckTokens(CheckContext& C) {
  // Without a readable descriptor table no token can be taken apart. CheckSkuDatabases calls this
  // function again for the database each SKU leaves behind, so it must depend on nothing but C.
  if (!C.DescriptorsOk) return;
  // Local numbers start at 1, as Fields computes 4 * (N - 1); 0 marks a problem that belongs to no
  // token. DescriptorsOk also bounds TokenCount, so N cannot wrap.
  for (UINT32 N = 1; N <= C.H.TokenCount; ++N) {
    TokenCheck T{C, N};
    // Names come before Run, which may return early, and do not depend on the token's kinds.
    if (C.NamesOk && C.PoolOk) T.Names();
    T.Run();
  }
}

}  // namespace pcd_image::detail
