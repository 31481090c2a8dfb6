// The sample platform's PCD database, with two SKUs, and its VPD bytes.
#pragma once

#include "pcd_db_builder/description.h"

pcd_db_builder::PcdDbDescription SampleDatabase();
pcd_db_builder::Bytes SampleVpd();
