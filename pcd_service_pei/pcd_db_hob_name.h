/* The database HOB's name as the four little-endian words at its offsets 0,
   4, 8 and 12, and the least HobLength of a database HOB (its header and
   name, then a database header), as plain numbers: for the hand-scheduled
   search (find_db_hob_ia32.S). pcd_db.h checks them against PCD_DB_HOB_GUID
   and the header's size. Includes nothing. */
#pragma once

#define PCD_DB_HOB_NAME_WORD0 0xEA296D92
#define PCD_DB_HOB_NAME_WORD1 0x423C0B69
#define PCD_DB_HOB_NAME_WORD2 0xB433288C
#define PCD_DB_HOB_NAME_WORD3 0x6812A9E0
#define PCD_DB_HOB_LEAST_LENGTH 98
