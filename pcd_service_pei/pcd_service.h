// The operations behind the four PCD PPIs, and the workers more than one file
// (or a test) uses; every other worker is private to its file.
//
// Service operations use the PI calling convention (EFIAPI) and the PI
// argument types, since other modules call them through the PPI tables.
// Token numbers are local token numbers unless the operation takes a space
// GUID; then they are space tokens.
#pragma once

#include "pcd_service_pei/pcd_db.h"
#include "pi/ppi/pcd.h"

// ---- Reads ----
// Reads never report a status: a token that cannot be resolved (a number
// outside 1..TokenCount, an unmapped pair, a null GUID, a value location
// outside the database, a VPD token without a usable base) reads as 0, and
// its pointer as null.
UINT8 EFIAPI Get8(UINTN TokenNumber);
UINT16 EFIAPI Get16(UINTN TokenNumber);
UINT32 EFIAPI Get32(UINTN TokenNumber);
UINT64 EFIAPI Get64(UINTN TokenNumber);
VOID* EFIAPI GetPtr(UINTN TokenNumber);
UINTN EFIAPI GetSize(UINTN TokenNumber);
UINT8 EFIAPI Get8InSpace(const EFI_GUID* Guid, UINTN TokenNumber);
UINT16 EFIAPI Get16InSpace(const EFI_GUID* Guid, UINTN TokenNumber);
UINT32 EFIAPI Get32InSpace(const EFI_GUID* Guid, UINTN TokenNumber);
UINT64 EFIAPI Get64InSpace(const EFI_GUID* Guid, UINTN TokenNumber);
VOID* EFIAPI GetPtrInSpace(const EFI_GUID* Guid, UINTN TokenNumber);
UINTN EFIAPI GetSizeInSpace(const EFI_GUID* Guid, UINTN TokenNumber);

// Address of the token's current value, or null. Size is the width of the
// typed read (1, 2, 4, 8) or 0 for a pointer read; only the HII kinds use it,
// as the number of variable bytes to copy into the token's default area. Db
// is the database HOB's data and data size, as OpenPcdDb gives them.
UINT8* ResolveTokenData(const PCD_DB& Db, UINT32 LocalToken, UINT32 Size);

// ---- Writes ----
EFI_STATUS EFIAPI Set8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI Set16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
EFI_STATUS EFIAPI Set8InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI Set16InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64InSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);

// How a write names its token and what it stores (WriteToken's Form).
constexpr UINT32 WRITE_BY_NUMBER = 0;  // TokenNumber is a local token number
constexpr UINT32 WRITE_IN_SPACE = 1;   // TokenNumber is a space token of the GUID Space
constexpr UINT32 WRITE_POINTER = 2;    // a pointer write: *Size bytes, at most the token's MaxSize

// The write of every entry: *Size bytes at Data to the token, after size
// validation and the set notifications. Returns, first match wins:
// EFI_INVALID_PARAMETER (null Size), EFI_NOT_FOUND (no database; with
// WRITE_IN_SPACE a null GUID or an unmapped pair), EFI_NOT_FOUND (no such
// token), EFI_INVALID_PARAMETER (size refused: *Size = MaxSize for a
// pointer write over the maximum, the token's own size for a pointer write
// to a token of a fixed datum kind; then null Data with a non-zero size),
// then after the notifications EFI_INVALID_PARAMETER (VPD or HII kind),
// EFI_NOT_FOUND (unknown storage kind), EFI_INVALID_PARAMETER (destination
// outside the database), EFI_NOT_FOUND (fixed size not 1/2/4/8),
// EFI_INVALID_PARAMETER (CurSize refused), EFI_SUCCESS. No write changes a
// byte outside the token's own value and its own size pair. The callbacks
// receive Data itself.
EFI_STATUS WriteToken(const EFI_GUID* Space, UINTN TokenNumber, UINTN* Size, VOID* Data, UINT32 Form);

// ---- Set notifications ----
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* Guid, UINTN TokenNumber, PCD_SET_CALLBACK Callback);
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* Guid, UINTN TokenNumber, PCD_SET_CALLBACK Callback);
// Calls the callbacks of local token LocalToken in slot order, each slot
// read when its turn comes, with Guid and Number (the space token with a
// GUID, else the local token number). Db is the database the writer located
// in the HOB list that starts at HobList; the notification table is found
// in the same list. FALSE when the token's slots were all empty, so no
// callback ran and the database is as it was; else TRUE.
BOOLEAN FireSetNotifications(const VOID* HobList, const PCD_DB& Db, const EFI_GUID* Guid, UINT32 Number,
                             UINT32 LocalToken, VOID* Data, UINTN Size);

// ---- SKU selection ----
VOID EFIAPI SetSku(UINTN SkuId);
UINTN EFIAPI GetSku();

// ---- Enumeration ----
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* Guid, UINTN* TokenNumber);
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** Guid);

// ---- Information queries ----
EFI_STATUS EFIAPI GetInfo(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
// The EFI_PCD_TYPE of a descriptor's datum kind and boolean flag.
EFI_PCD_TYPE DescriptorToPcdType(UINT32 Descriptor);
