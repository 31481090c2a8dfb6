// Internal: what the checks share while they walk one image.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/pcdtool/image_check/db_view.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"
#include "tools/pcdtool/image_check/text_forms.h"
#include "tools/pcdtool/image_check/text_index.h"

namespace pcd_image::detail {

constexpr bool ValidDatum(UINT32 Datum) {
  return Datum == DATUM_PTR || Datum == DATUM_8 || Datum == DATUM_16 || Datum == DATUM_32 || Datum == DATUM_64;
}

constexpr bool ValidStorage(UINT32 Storage) {
  return Storage == STORAGE_DATA || Storage == STORAGE_STRING || Storage == STORAGE_VPD || Storage == STORAGE_HII ||
         Storage == STORAGE_HII_STRING;
}

// One token's TokenDescriptor, split into its fields.
struct TokenFields {
  UINT64 At = 0;  // image offset of the descriptor
  UINT32 Word = 0;
  UINT32 Datum = 0, Storage = 0;
  UINT64 Loc = 0;  // the value location
  bool Boolean = false;  // TOKEN_BOOL_FLAG on datum kind 1
};

struct CheckContext {
  DbView View;
  PCD_DB_HEADER H;
  ImageForm Form = ImageForm::RawSection;
  Arch Target = Arch::Ia32;  // whose module's rules apply
  std::vector<Problem> Problems;
  // Which tables lie where they can be read; later checks skip what rests on a broken one.
  bool DescriptorsOk = false, ExMapOk = false, GuidsOk = false, SizePairsOk = false;
  bool SkuListOk = false, NamesOk = false, PoolOk = false;
  // Both HOBs within their limit. The per-token rules run only then: their
  // texts and areas lie inside at most 65504 database bytes, which bounds
  // their cost whatever the image holds.
  bool WithinHobLimits = false;
  UINT32 PointerCount = 0;
  std::vector<UINT32> PairsBelow;  // by local token number: bytes of the pairs of the pointer tokens below it
  // Set while the database of one SKU is checked ("under SKU 3"); joins every problem's Where.
  std::string Under;

  // The descriptor of a token whose descriptor lies inside the layout (the
  // checks ask only when the table does); 0 otherwise.
  UINT32 Descriptor(UINT32 Local) const {
    UINT32 D = 0;
    PcdDbDescriptor(View.Layout, Local, &D);
    return D;
  }
  TokenFields Fields(UINT32 Local) const {
    const UINT32 D = Descriptor(Local);
    const UINT32 Datum = PcdDatumOf(D);
    return {UINT64(H.TokenInfoOffset) + 4ull * (Local - 1), D, Datum, PcdStorageOf(D), PcdLocationOf(D),
            Datum == DATUM_8 && (D & TOKEN_BOOL_FLAG) != 0};
  }
  // Counts the pointer tokens of the whole descriptor table (which must lie
  // inside the layout) into PointerCount, and notes where each token's size
  // pair would lie: one pass, so that each lookup after it is one read.
  // Called again whenever the descriptors change (a SKU's database).
  void CountPointerTokens();
  // Offset of a pointer token's PCD_SIZE_PAIR (after CountPointerTokens).
  UINT64 SizePairAt(UINT32 Local) const;
  // "Space.Name" when the name pair of the token is sound, else "".
  std::string Name(UINT32 Local) const;
  // The text at Offset up to its NUL inside the copied image: where the NUL
  // is, and the first byte before it outside printable ASCII (End when there
  // is none). Nullopt when no NUL follows.
  struct Ascii {
    UINT64 End, Unprintable;
  };
  std::optional<Ascii> AsciiAt(UINT64 Offset) const;
  // Where the NUL unit ending the UTF-16 text at Offset lies, or nullopt.
  std::optional<UINT64> Utf16End(UINT64 Offset) const;
  std::string Text(UINT64 From, UINT64 To) const;  // copied bytes [From, To)
  // Of View's copied bytes, built at first use; a pass over other bytes resets it.
  mutable std::shared_ptr<const TextIndex> Texts;
  const TextIndex& Index() const;

  void Report(UINT32 Token, std::string Where, std::string Field, UINT64 Offset, std::string Message,
              Severity Kind = Severity::Error);
  void Warn(UINT32 Token, std::string Where, std::string Field, UINT64 Offset, std::string Message) {
    Report(Token, std::move(Where), std::move(Field), Offset, std::move(Message), Severity::Warning);
  }
  void Header(const char* Field, size_t FieldOffset, std::string Message) {
    Report(0, "header", Field, FieldOffset, std::move(Message));
  }
};

void CheckHeaderAndTables(CheckContext& C);
void CheckTokens(CheckContext& C);
void CheckExMap(CheckContext& C);
void CheckSpaceGuids(CheckContext& C);
void CheckSkus(CheckContext& C);
void CheckValueAreas(CheckContext& C);

}  // namespace pcd_image::detail
