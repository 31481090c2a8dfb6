// The sample platform's description in the YAML format builds the very image
// and VPD bytes that the sample's own generator builds with the builder library.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pcd_db_builder/vpd_image.h"
#include "sample_platform/sample_database.h"
#include "tools/pcdtool/description/yaml_description.h"
#include "tools/pcdtool/image_check/pcd_image_check.h"

TEST(PcdtoolSamplePlatform, YamlDescriptionGivesTheSampleImage) {
  std::ifstream F(PCDTOOL_SAMPLE_PLATFORM);
  std::stringstream Text;
  Text << F.rdbuf();
  const auto D = pcdtool::LoadDescription(Text.str(), "sample_platform.yaml");
  const auto FromYaml = pcd_db_builder::Build(D.Db).Image;
  EXPECT_TRUE(pcd_image::CheckImage(FromYaml).empty());
  EXPECT_EQ(FromYaml, pcd_db_builder::Build(SampleDatabase()).Image);
  // The VPD image from the vpd tokens' values is the generator's VPD file.
  EXPECT_EQ(pcd_db_builder::BuildVpdImage(D.Db), SampleVpd());
}
