// Header lengths, the HOB limits, and the tables the header points at: each
// inside the copied image, clear of the header and of each other.
#include "tools/pcdtool/image_check/check_context.h"

namespace pcd_image::detail {
namespace {

constexpr UINT64 kHobHeader = kGuidHobHeader;  // EFI_HOB_GUID_TYPE before the data
// Header and data share this limit: 65528 less the 24-byte header leaves 65504 bytes for data.
constexpr UINT64 kHobMax = kMaxHobLength;

// One row per table. Ok points at the flag in CheckContext that belongs to the table, so the loop
// below can store its verdict where the later checks look for it.
struct Table {
  const char* Field;  // header field holding the offset
  size_t FieldOffset;
  UINT64 Start, Length;
  bool* Ok;
};

}  // namespace

// Fills in the flags that the other checks test before they read a table; they all start false, so
// a check run before this one would skip its work. A problem does not end the function: later
// rules still run, and the tables are measured against View.Copied rather than the header's
// DbLength.
void CheckHeaderAndTables(CheckContext& C) {
  const PCD_DB_HEADER& H = C.H;
  const UINT64 ImageSize = C.View.Image.size();
  if (H.DbLength < sizeof(PCD_DB_HEADER))
    C.Header("DbLength", offsetof(PCD_DB_HEADER, DbLength),
             Hex(H.DbLength) + " is shorter than the " + std::to_string(sizeof(PCD_DB_HEADER)) + "-byte header");
  if (H.DbLength > ImageSize)
    C.Header("DbLength", offsetof(PCD_DB_HEADER, DbLength),
             Hex(H.DbLength) + " lies beyond the image's " + Hex(ImageSize) + " bytes");
  const bool Hob = C.Form == ImageForm::DatabaseHob;
  // The sum is taken in 64 bits, since two large 32-bit fields could wrap and look small. Only a
  // HOB has to hold the zero-filled tail as real bytes.
  if (Hob && UINT64(H.DbLength) + H.ZeroFillSize > ImageSize)
    C.Header("ZeroFillSize", offsetof(PCD_DB_HEADER, ZeroFillSize),
             "the HOB's " + Hex(ImageSize) + " bytes of data do not hold DbLength + ZeroFillSize, " +
                 Hex(UINT64(H.DbLength) + H.ZeroFillSize));
  // The delta records stay in flash; a HOB's FullImageLength names where they were.
  if (!Hob && H.FullImageLength > ImageSize)
    C.Header("FullImageLength", offsetof(PCD_DB_HEADER, FullImageLength),
             Hex(H.FullImageLength) + " lies beyond the image's " + Hex(ImageSize) + " bytes");
  const UINT32 NotifyBytes = NotifyBytesPerToken(C.Target);
  const UINT64 NotifyHob = UINT64(H.TokenCount) * NotifyBytes + kHobHeader;
  // Both HOBs have to fit, not just the database. At 8 notification bytes a token, for example,
  // (65528 - 24) / 8 allows 8188 tokens.
  C.WithinHobLimits = UINT64(H.DbLength) + H.ZeroFillSize + kHobHeader <= kHobMax && NotifyHob <= kHobMax;
  if (UINT64(H.DbLength) + H.ZeroFillSize + kHobHeader > kHobMax)
    C.Header("ZeroFillSize", offsetof(PCD_DB_HEADER, ZeroFillSize),
             "database HOB of " + std::to_string(UINT64(H.DbLength) + H.ZeroFillSize + kHobHeader) +
                 " bytes (DbLength + ZeroFillSize + 24) exceeds 65528, the largest HOB (16-bit lengths rounded up "
                 "to 8)");
  if (NotifyHob > kHobMax)
    C.Header("TokenCount", offsetof(PCD_DB_HEADER, TokenCount),
             "set-notification HOB of " + std::to_string(NotifyHob) + " bytes (TokenCount x " +
                 std::to_string(NotifyBytes) + " + 24" + (C.Target == Arch::X64 ? ", 8-byte callback addresses" : "") +
                 ") exceeds 65528, the largest HOB (16-bit lengths rounded up to 8): the " + ArchName(C.Target) +
                 " module refuses the image at its start; it serves at most " +
                 std::to_string((kHobMax - kHobHeader) / NotifyBytes) + " tokens");
  // In the HOB, ActiveSku is the SKU selected during the boot.
  if (!Hob && H.ActiveSku != 0)
    C.Header("ActiveSku", offsetof(PCD_DB_HEADER, ActiveSku),
             Hex(H.ActiveSku) + " is not 0: the image must leave the SKU unselected, or no SKU can be selected");
  // Ex tokens are the last ExMapCount local numbers, so a larger count would make TokenCount -
  // ExMapCount negative; CheckExMap then takes 1 as the first ex token.
  if (H.ExMapCount > H.TokenCount)
    C.Header("ExMapCount", offsetof(PCD_DB_HEADER, ExMapCount),
             std::to_string(H.ExMapCount) + " exceeds TokenCount " + std::to_string(H.TokenCount));

  // Lengths are 64-bit products, so a huge count cannot wrap into a short table. The string pool
  // is entered with length 0: only its start is tested here, it takes no part in the overlap pass,
  // and its texts and items are bounded where a token refers to them.
  std::vector<Table> Tables = {
      {"TokenInfoOffset", offsetof(PCD_DB_HEADER, TokenInfoOffset), H.TokenInfoOffset, 4ull * H.TokenCount,
       &C.DescriptorsOk},
      {"ExMapOffset", offsetof(PCD_DB_HEADER, ExMapOffset), H.ExMapOffset, 8ull * H.ExMapCount, &C.ExMapOk},
      {"SpaceGuidOffset", offsetof(PCD_DB_HEADER, SpaceGuidOffset), H.SpaceGuidOffset, 16ull * H.SpaceGuidCount,
       &C.GuidsOk},
      {"StringPoolOffset", offsetof(PCD_DB_HEADER, StringPoolOffset), H.StringPoolOffset, 0, &C.PoolOk},
  };
  // The pointer-size table's length depends on the descriptors, the SKU list's on its count.
  bool DescriptorsReadable = C.View.FitsCopied(H.TokenInfoOffset, 4ull * H.TokenCount);
  // Counting reads every descriptor, so the table must lie in the copied bytes first;
  // DescriptorsOk is not set yet at this point. When it does not fit, the size-pair row is left
  // out, SizePairsOk stays false, and the descriptor row reports the cause.
  if (DescriptorsReadable) C.CountPointerTokens();
  if (DescriptorsReadable)
    Tables.push_back({"PtrSizeOffset", offsetof(PCD_DB_HEADER, PtrSizeOffset), H.PtrSizeOffset,
                      4ull * C.PointerCount, &C.SizePairsOk});
  // The list starts with its 8-byte count. If even that does not fit, these 8 bytes are enough to
  // make the row fail below.
  UINT64 SkuBytes = 8;
  if (C.View.FitsCopied(H.SkuListOffset, 8)) {
    const UINT64 Count = PcdDbSkuCount(C.View.Layout);
    // Guards the multiplication: a count of 2^61 would give 8 + 2^64, which wraps to 8 and would
    // pass as an empty list. The all-ones length cannot fit, and the message below words it as
    // more than 4 GiB.
    SkuBytes = Count > (UINT64(1) << 32) ? ~UINT64(0) : 8 + 8 * Count;
  }
  Tables.push_back({"SkuListOffset", offsetof(PCD_DB_HEADER, SkuListOffset), H.SkuListOffset, SkuBytes, &C.SkuListOk});
  // Offset 0 means there are no name pairs. NamesOk then stays false, and the name checks are
  // skipped without a report.
  if (H.NamePairOffset != 0)
    Tables.push_back({"NamePairOffset", offsetof(PCD_DB_HEADER, NamePairOffset), H.NamePairOffset,
                      8ull * H.TokenCount, &C.NamesOk});

  for (Table& T : Tables) {
    *T.Ok = false;
    // An empty table may have any start up to the end of the copied bytes, even 0, because nothing
    // is read from it.
    if (T.Length != 0 && T.Start < sizeof(PCD_DB_HEADER)) {
      C.Header(T.Field, T.FieldOffset, "table at " + Hex(T.Start) + " overlaps the header");
    } else if (T.Length == 0 && T.Start > C.View.Copied) {
      C.Header(T.Field, T.FieldOffset, Hex(T.Start) + " lies beyond DbLength " + Hex(C.View.Copied));
    } else if (!C.View.FitsCopied(T.Start, T.Length)) {
      C.Header(T.Field, T.FieldOffset,
               "table of " + (T.Length == ~UINT64(0) ? std::string("more than 4 GiB") : std::to_string(T.Length)) +
                   " bytes at " + Hex(T.Start) + " does not fit DbLength " + Hex(C.View.Copied));
    } else {
      *T.Ok = true;
    }
  }
  for (size_t I = 0; I < Tables.size(); ++I)
    for (size_t J = I + 1; J < Tables.size(); ++J) {
      const Table &A = Tables[I], &B = Tables[J];
      // Tables that failed above were reported already. Skipping them also keeps the sums below
      // small, since both tables are known to fit.
      if (!*A.Ok || !*B.Ok || A.Length == 0 || B.Length == 0) continue;
      // The ranges are half-open, so tables that only touch pass: one at 0x100 of 0x20 bytes and
      // one at 0x120 do not overlap. Ok stays true on an overlap, as both tables can still be
      // read.
      if (A.Start < B.Start + B.Length && B.Start < A.Start + A.Length)
        C.Header(B.Field, B.FieldOffset,
                 "table at " + Hex(B.Start) + " overlaps the table of " + A.Field + " at " + Hex(A.Start));
    }
}

}  // namespace pcd_image::detail
