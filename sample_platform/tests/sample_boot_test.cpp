// The sample boot, checked line by line: every "demo: " line the serial log
// carries is recomputed here from the database description, its SKU
// deltas, the VPD bytes and the variable file, following the demo's steps;
// and the boot itself must start both modules from flash, shadow the PCD
// module and keep its database and callbacks across the shadowing. Every
// test boots the IA-32 images and the X64 ones (the same sources).
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "host_fv/depex.h"
#include "emulator/guest_layout.h"
#include "emulator/pei_foundation.h"
#include "host_fv/ppi_names.h"
#include "fv_format/fv_format.h"
#include "host_pi/file_io.h"
#include "pcd_db_builder/pcd_db_builder.h"
#include "pcd_service_pei/pcd_db_format.h"
#include "pi/pcd_info.h"
#include "pi/status.h"
#include "sample_platform/sample_database.h"
#include "sample_platform/sample_ids.h"
#include "sample_platform/tests/sample_volume.h"

namespace {

using namespace emu;
using namespace sample_test;
namespace db = pcd_db_builder;

// Formats with the host's own printf, so the expected text does not depend on the formatter being
// tested. Text beyond 255 characters is cut.
std::string Format(const char* F, ...) {
  char B[256];
  va_list A;
  va_start(A, F);
  std::vsnprintf(B, sizeof B, F, A);
  va_end(A);
  return B;
}

// The database as the demo sees it: each token's current bytes by name.
struct Model {
  db::PcdDbDescription Db = SampleDatabase();
  std::vector<Variable> Vars;
  Bytes Vpd = SampleVpd();
  std::map<std::string, Bytes> Value;     // DATA and STRING tokens
  std::map<std::string, size_t> Index;

  // Starts with the default values, before any SKU or write. Index keeps a token's position in the
  // description, from which the local token numbers are derived too.
  Model() {
    Vars = ParseVariableFile(ReadFileText(std::string(SAMPLE_SOURCE_DIR) + "/variables.txt"), "variables.txt");
    for (size_t I = 0; I < Db.Tokens.size(); ++I) {
      Index[Db.Tokens[I].Name] = I;
      Value[Db.Tokens[I].Name] = Db.Tokens[I].Value;
    }
  }
  const db::TokenSpec& Token(const std::string& N) const { return Db.Tokens.at(Index.at(N)); }
  // Little-endian value of a fixed-size token, by storage kind.
  uint64_t Number(const std::string& N) const {
    // Datum serves as the width in bytes. A VPD token ignores Value and takes its bytes from Vpd
    // at its offset.
    const auto& T = Token(N);
    Bytes B = Value.at(N);
    if (T.Storage == STORAGE_VPD) B.assign(Vpd.begin() + T.VpdOffset, Vpd.begin() + T.VpdOffset + T.Datum);
    // The variable counts only if name and vendor match and it is long enough for the offset plus
    // the width; otherwise the default in Value stays, as for SetupLanguage with 0xCAFE when its
    // variable is absent.
    if (T.Storage == STORAGE_HII) {
      for (const auto& V : Vars)
        if (V.Name == T.Hii.Name && V.Vendor == GuidFromPi(T.Hii.Guid) && V.Data.size() >= T.Hii.VarOffset + T.Datum)
          B.assign(V.Data.begin() + T.Hii.VarOffset, V.Data.begin() + T.Hii.VarOffset + T.Datum);
    }
    // The lowest byte comes first: 00 C2 01 00 gives 0x1C200, which is 115200.
    uint64_t R = 0;
    for (size_t I = 0; I < T.Datum && I < B.size(); ++I) R |= uint64_t(B[I]) << (8 * I);
    return R;
  }
  // Stops at the first zero byte, or takes all bytes if there is none, so the terminator counts in
  // Size but not here.
  std::string Text(const std::string& N) const {
    const Bytes& B = Value.at(N);
    return std::string(B.begin(), std::find(B.begin(), B.end(), 0));
  }
  // Lays the SKU's deltas over the current values without restoring defaults first, so selecting
  // one SKU after another would mix them. A SKU without a record changes nothing.
  void SelectSku(uint64_t Sku) {
    for (const auto& R : Db.Records)
      if (R.SkuId == Sku)
        for (const auto& V : R.Values) Value[Db.Tokens[V.Token].Name] = V.Value;
  }
  // A datum of 0 has no fixed width; the size is then that of the current bytes and follows a SKU
  // delta that replaces them.
  uint32_t Size(const db::TokenSpec& T) const {
    return T.Datum ? T.Datum : uint32_t(Value.at(T.Name).size());
  }
  static uint32_t Type(const db::TokenSpec& T) {
    switch (T.Datum) {
      case DATUM_PTR: return EFI_PCD_TYPE_PTR;
      // A boolean is stored as an 8-bit datum, so only the flag tells the two types apart.
      case DATUM_8: return T.Boolean ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
      case DATUM_16: return EFI_PCD_TYPE_16;
      case DATUM_32: return EFI_PCD_TYPE_32;
      default: return EFI_PCD_TYPE_64;
    }
  }
  std::string SpaceName(const db::TokenSpec& T) const { return T.Space ? Db.Spaces[*T.Space].Name : T.SpaceName; }
};

// What the demo's Reads() prints.
void ExpectReads(const Model& M, std::vector<std::string>& Out) {
  // Order and wording must match Reads() in the demo line for line. The values are those of the
  // model at the moment of the call, so the same function serves before the SKU switch, after it
  // and after the shadowing.
  const Bytes& Fan = M.Value.at("FanCurve");
  Out.push_back(Format("demo: DebugLevel = 0x%08x", unsigned(M.Number("DebugLevel"))));
  Out.push_back(Format("demo: BootTimeout = %u", unsigned(M.Number("BootTimeout"))));
  Out.push_back(Format("demo: SerialBaud = %u", unsigned(M.Number("SerialBaud"))));
  Out.push_back(Format("demo: FeatureEnabled = %d", int(M.Number("FeatureEnabled"))));
  // The host's printf needs "ll" for 64 bits, where the demo's format has a single "l".
  Out.push_back(Format("demo: MemoryBase = 0x%016llx", (unsigned long long)M.Number("MemoryBase")));
  Out.push_back(Format("demo: BoardName = %s (size %u)", M.Text("BoardName").c_str(), M.Size(M.Token("BoardName"))));
  Out.push_back(Format("demo: FanCurve = %02x %02x %02x %02x", Fan[0], Fan[1], Fan[2], Fan[3]));
  Out.push_back(Format("demo: VpdSerial = 0x%08X", unsigned(M.Number("VpdSerial"))));
  Out.push_back(Format("demo: VpdRevision = %u", unsigned(M.Number("VpdRevision"))));
  Out.push_back(Format("demo: SetupMode = %u", unsigned(M.Number("SetupMode"))));
  Out.push_back(Format("demo: SetupTimeout = %u", unsigned(M.Number("SetupTimeout"))));
  Out.push_back(Format("demo: SetupLanguage = 0x%x", unsigned(M.Number("SetupLanguage"))));
  Out.push_back(Format("demo: BoardRevision = 0x%08x", unsigned(M.Number("Revision"))));
}

void Le32Into(Model& M, const std::string& N, uint32_t V) { M.Value[N] = db::Le32(V); }

std::vector<std::string> ExpectedDemoLines(uint32_t Sku = kSampleSkuSelected) {
  Model M;
  std::vector<std::string> E;
  E.push_back("demo: started from flash, EFI_PEI_PCD_PPI at <flash>");
  ExpectReads(M, E);
  E.push_back("demo: CallbackOnSet SerialBaud = EFI_SUCCESS");
  E.push_back(Format("demo: callback space token 0x%x size 4 new value 57600", kSerialBaud));
  E.push_back("demo: Set32 SerialBaud 57600 = EFI_SUCCESS");
  Le32Into(M, "SerialBaud", 57600);
  E.push_back("demo: SerialBaud = 57600");
  // VPD values cannot be written: refused, and the value stays.
  E.push_back("demo: Set32 VpdSerial 1 = EFI_INVALID_PARAMETER");
  E.push_back(Format("demo: VpdSerial = 0x%08X", unsigned(M.Number("VpdSerial"))));
  E.push_back("demo: GetSku = 0");
  M.SelectSku(Sku);
  E.push_back(Format("demo: SetSku %u, GetSku = %u", Sku, Sku));
  ExpectReads(M, E);
  for (const auto& T : M.Db.Tokens) {
    if (T.Space) continue;
    E.push_back(Format("demo: local token %u %s.%s type %u size %u", unsigned(M.Index[T.Name] + 1), T.SpaceName.c_str(),
                       T.Name.c_str(), Model::Type(T), M.Size(T)));
  }
  for (size_t S = 0; S < M.Db.Spaces.size(); ++S) {
    const auto& Space = M.Db.Spaces[S];
    E.push_back("demo: space " + GuidText(GuidFromPi(Space.Guid)) + " " + Space.Name);
    for (const auto& T : M.Db.Tokens)
      if (T.Space == S)
        E.push_back(Format("demo:   token 0x%x %s.%s type %u size %u", T.SpaceToken, Space.Name.c_str(), T.Name.c_str(),
                           Model::Type(T), M.Size(T)));
  }
  // From memory: the values written and selected before the shadowing, and
  // the callback registered before it.
  E.push_back("demo: started from memory, EFI_PEI_PCD_PPI at <memory>");
  E.push_back(Format("demo: GetSku = %u", Sku));
  ExpectReads(M, E);
  E.push_back(Format("demo: callback space token 0x%x size 4 new value 19200", kSerialBaud));
  E.push_back("demo: Set32 SerialBaud 19200 = EFI_SUCCESS");
  E.push_back("demo: SerialBaud = 19200");
  return E;
}

BootOptions AtWidth(GuestWidth W) {
  BootOptions O;
  O.Width = W;
  return O;
}

// The sample's boot at one width, booted once for all the tests of that width.
struct WidthBoot {
  std::unique_ptr<PeiFoundation> Pei;
  BootReport Report;
  std::string Log, Missing;
};

class SampleBoot : public ::testing::TestWithParam<GuestWidth> {
 protected:
  static void TearDownTestSuite() {
    for (auto& B : Boots_) B.reset();
  }
  void SetUp() override {
    std::unique_ptr<WidthBoot>& B = Boots_[W == GuestWidth::X64];
    if (!B) {
      B = std::make_unique<WidthBoot>();
      for (const char* F : {"pcd_service_pei.efi", "status_code_dispatch_pei.efi", "sample_platform/sample_demo_pei.efi",
                            "sample_platform/sample_console_pei.efi"})
        if (!std::filesystem::exists(Image(F, W))) B->Missing += Image(F, W) + " ";
      if (B->Missing.empty()) {
        std::string* Log = &B->Log;
        B->Pei = std::make_unique<PeiFoundation>(
            SampleVolume(W), ParseVariableFile(ReadFileText(std::string(SAMPLE_SOURCE_DIR) + "/variables.txt"), "v"),
            AtWidth(W), [Log](const std::string& S) { *Log += S; });
        B->Report = B->Pei->Boot();
      }
    }
    ASSERT_TRUE(B->Missing.empty()) << "build the target flavour first; missing: " << B->Missing;
    ASSERT_FALSE(B->Report.Faulted) << B->Report.Fault;
    Pei = B->Pei.get();
    Report = &B->Report;
    Log = &B->Log;
  }
  const GuestWidth W = GetParam();
  PeiFoundation* Pei = nullptr;
  const BootReport* Report = nullptr;
  const std::string* Log = nullptr;
  static inline std::unique_ptr<WidthBoot> Boots_[2];
};

// The demo's lines of a log against the expected ones. The two PPI
// addresses are placed by the boot; only where they lie is compared.
void ExpectDemoLines(const std::string& Log, uint32_t FlashBase, const std::vector<std::string>& Want) {
  // Picks the demo's lines out of the log first, so output of the console or the foundation in
  // between does not disturb the numbering.
  std::vector<std::string> Got;
  std::istringstream In(Log);
  for (std::string L; std::getline(In, L);)
    if (L.rfind("demo: ", 0) == 0) Got.push_back(L);
  for (auto& L : Got) {
    const auto At = L.find(" at 0x");
    if (L.rfind("demo: started from", 0) != 0 || At == std::string::npos) continue;
    // The offset of 4 steps over " at " and leaves the text starting with 0x, which stoul accepts
    // in base 16. Lines other than the two start messages were skipped above and are compared
    // unaltered.
    const uint32_t Address = uint32_t(std::stoul(L.substr(At + 4), nullptr, 16));
    // The RAM range is tested first; of the remaining addresses, those from FlashBase upwards
    // count as flash.
    const bool InMemory = Address >= kRamBase && Address < kRamBase + kRamSize;
    L = L.substr(0, At + 4) + (InMemory ? "<memory>" : Address >= FlashBase ? "<flash>" : "<elsewhere>");
  }
  // Runs to the longer of the two lists so that a missing or extra line is reported. Either one
  // ends the comparison, while a line that merely differs lets it go on.
  for (size_t I = 0; I < std::max(Want.size(), Got.size()); ++I) {
    SCOPED_TRACE("demo line " + std::to_string(I + 1));
    ASSERT_LT(I, Got.size()) << "missing: " << Want[I];
    ASSERT_LT(I, Want.size()) << "extra: " << Got[I];
    EXPECT_EQ(Got[I], Want[I]);
  }
}

TEST_P(SampleBoot, DemoLinesAgreeWithTheDatabaseLineByLine) {
  ExpectDemoLines(*Log, Pei->FlashBase(), ExpectedDemoLines());
}

// The SampleSku variable chooses the SKU without a rebuild of the demo.
class SampleSku : public ::testing::TestWithParam<GuestWidth> {};
TEST_P(SampleSku, TheVariableSelectsAnotherSku) {
  for (const uint32_t Sku : {1u, 0u}) {
    SCOPED_TRACE(Sku);
    auto Vars = ParseVariableFile(ReadFileText(std::string(SAMPLE_SOURCE_DIR) + "/variables.txt"), "v");
    Vars.push_back({kSampleSkuVariable, GuidFromPi(SAMPLE_PLATFORM_SPACE_GUID), {uint8_t(Sku), 0, 0, 0}});
    std::string Log;
    PeiFoundation Pei(SampleVolume(GetParam()), std::move(Vars), AtWidth(GetParam()),
                      [&Log](const std::string& S) { Log += S; });
    const BootReport R = Pei.Boot();
    ASSERT_FALSE(R.Faulted) << R.Fault;
    ExpectDemoLines(Log, Pei.FlashBase(), ExpectedDemoLines(Sku));
  }
}

TEST_P(SampleBoot, BothModulesStartFromFlashAndThePcdModuleIsShadowed) {
  std::vector<std::string> Order;
  for (const auto& R : Report->Runs) Order.push_back(R.Module + "@" + R.From);
  EXPECT_EQ(Order, (std::vector<std::string>{"pcd_service_pei@flash", "status_code_dispatch_pei@flash",
                                             "sample_console_pei@flash", "sample_demo_pei@flash",
                                             "pcd_service_pei@memory", "sample_demo_pei@memory"}));
  for (const auto& R : Report->Runs) EXPECT_EQ(R.Status, 0u) << R.Module;
  EXPECT_TRUE(Report->NotDispatched.empty());
  // The four PCD PPIs were re-installed over those of the first start and
  // now lie in the copy in memory.
  for (const char* Name : {"PCD_SERVICE_PPI", "EFI_PEI_PCD_PPI", "PCD_INFO_SERVICE_PPI", "EFI_GET_PCD_INFO_PPI"}) {
    SCOPED_TRACE(Name);
    const auto P = Pei->Locate(*KnownPpiGuid(Name));
    ASSERT_TRUE(P);
    EXPECT_GE(P->Interface, kRamBase);
    EXPECT_LT(P->Interface, kRamBase + kRamSize);
    EXPECT_FALSE(Pei->Locate(*KnownPpiGuid(Name), 1)) << "installed twice instead of re-installed";
    EXPECT_NE(Log->find(std::string("PPI re-installed: ") + Name), std::string::npos);
  }
  // The start from memory built no second database.
  size_t Databases = 0, Tables = 0;
  for (const auto& H : Pei->Hobs()) {
    Databases += H.Name == GuidFromPi(PCD_DB_HOB_GUID);
    Tables += H.Name == GuidFromPi(PCD_MODULE_FILE_GUID);
  }
  EXPECT_EQ(Databases, 1u);
  EXPECT_EQ(Tables, 1u);
}

TEST_P(SampleBoot, DatabaseHobHoldsTheImageWithTheBootsChanges) {
  // The HOB starts as the image's first DbLength bytes; the boot changed
  // ActiveSku (SetSku) and SerialBaud (the last write) since.
  const auto R = db::Build(SampleDatabase());
  uint32_t Data = 0;
  for (const auto& H : Pei->Hobs())
    if (H.Name == GuidFromPi(PCD_DB_HOB_GUID)) Data = H.Address + 24;
  ASSERT_NE(Data, 0u);
  const Bytes Expected = R.Database();
  Bytes Hob(Expected.size());
  Pei->Machine().Read(Data, Hob.data(), Hob.size());
  EXPECT_EQ(ReadLe64(&Hob[offsetof(PCD_DB_HEADER, ActiveSku)]), kSampleSkuSelected);
  const auto& Baud = R.Tokens.at(2);  // SerialBaud is the first space token, after the two local ones
  EXPECT_EQ(ReadLe32(&Hob[Baud.DataOffset]), 19200u);
  size_t Changed = 0;
  for (size_t I = 0; I < Hob.size(); ++I) Changed += Hob[I] != Expected[I];
  EXPECT_GT(Changed, 0u);
  EXPECT_LT(Changed, 64u) << "the database changed beyond the demo's writes, SKU deltas and HII reads";
}

TEST_P(SampleBoot, LogShowsLoadsHobsAndSummary) {
  EXPECT_NE(Log->find("Starting pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 in place at 0xFFF"), std::string::npos);
  EXPECT_NE(Log->find("Loading pcd_service_pei 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 into memory at 0x0100"), std::string::npos);
  // The console prints its handler's address with %p: all the width's digits.
  const std::string Handler = W == GuestWidth::X64 ? "at 0x00000000FFF" : "at 0xFFF";
  EXPECT_NE(Log->find("console: status-code handler registered " + Handler), std::string::npos);
  EXPECT_NE(Log->find("(PCD database)"), std::string::npos);
  // The handler table of the width: 64 slots of 4 or 8 bytes after its header.
  const std::string Table = W == GuestWidth::X64 ? "544 bytes" : "288 bytes";
  EXPECT_NE(Log->find(" GUID_EXTENSION " + Table + " E701458C-4900-4CA5-B772-3D37949F7927 (status-code handler table)"),
            std::string::npos);
  EXPECT_NE(Log->find("HOB list: " + std::to_string(Report->HobBytes) + " bytes"), std::string::npos);
  EXPECT_GT(Report->PpiCalls.at("EFI_PEI_PROGRESS_CODE_PPI.ReportStatusCode").Calls, 50u);
  EXPECT_GT(Report->PpiCalls.at("PCD_SERVICE_PPI.Get32InSpace").Calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, SampleBoot, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);
INSTANTIATE_TEST_SUITE_P(Widths, SampleSku, testing::ValuesIn(emu::test::TestedWidths()), emu::test::WidthParamName);

}  // namespace
