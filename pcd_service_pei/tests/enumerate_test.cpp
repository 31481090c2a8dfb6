#include "pcd_test.h"
