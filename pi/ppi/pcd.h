// The four PCD PPIs: the PI-standard EFI_PEI_PCD_PPI and EFI_GET_PCD_INFO_PPI,
// and this platform's own PCD_SERVICE_PPI and PCD_INFO_SERVICE_PPI, which add
// access by local token number. Each is a plain table of function addresses.
#pragma once

#include "pi/guid.h"
#include "pi/pcd_info.h"
#include "pi/status.h"

// A caller finds one of these tables by its GUID and then calls by slot position, so GUID, slot
// order and function signatures together form the binary contract. The get, set and info
// signatures come in two forms: a plain one taking a token number, and an _EX one that takes a
// token space GUID first. The platform's tables and the PI tables are built from the same function
// types, so one _EX function can fill a slot in both. No signature carries a table or context
// pointer, so an implementation has to find its state by other means.
inline constexpr EFI_GUID PCD_SERVICE_PPI_GUID = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
// Being inline, each GUID is a single object across the whole program, with one address wherever
// the header is included.
inline constexpr EFI_GUID EFI_PEI_PCD_PPI_GUID = {
    0x01F34D25, 0x4DE2, 0x23AD, {0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1}};
inline constexpr EFI_GUID PCD_INFO_SERVICE_PPI_GUID = {
    0x4D8B155B, 0xC059, 0x4C8F, {0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A}};
inline constexpr EFI_GUID EFI_GET_PCD_INFO_PPI_GUID = {
    0xA60C6B59, 0xE459, 0x425D, {0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81}};

// Called before a token is written: space GUID or null, token number (space
// token with a GUID, else local), address of the new bytes, their size.
typedef VOID(EFIAPI* PCD_SET_CALLBACK)(const EFI_GUID* Guid, UINTN TokenNumber, VOID* TokenData,
                                       UINTN TokenDataSize);

// Returns nothing, so a caller learns of a refused SkuId only by reading the SKU back through
// GetSku, which sits in the two info tables.
typedef VOID(EFIAPI* PCD_SET_SKU)(UINTN SkuId);
// The getters return the bare value with no status, so the result alone cannot tell a failed
// lookup from a stored value.
typedef UINT8(EFIAPI* PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI* PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI* PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI* PCD_GET64)(UINTN TokenNumber);
// The address comes without a length; the size getter, called with the same token, supplies it.
typedef VOID*(EFIAPI* PCD_GET_PTR)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI* PCD_GET_BOOL)(UINTN TokenNumber);
typedef UINTN(EFIAPI* PCD_GET_SIZE)(UINTN TokenNumber);
typedef UINT8(EFIAPI* PCD_GET8_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI* PCD_GET16_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI* PCD_GET32_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI* PCD_GET64_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef VOID*(EFIAPI* PCD_GET_PTR_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI* PCD_GET_BOOL_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI* PCD_GET_SIZE_EX)(const EFI_GUID* Guid, UINTN TokenNumber);
// Unlike the getters, the setters return a status, which is the caller's only direct sign that a
// write was refused.
typedef EFI_STATUS(EFIAPI* PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET64)(UINTN TokenNumber, UINT64 Value);
// The size goes by address because it works both ways: the caller gives the byte count of Buffer,
// and on a size that is too large PI hands back the maximum.
typedef EFI_STATUS(EFIAPI* PCD_SET_PTR)(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* PCD_SET_BOOL)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI* PCD_SET8_EX)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET16_EX)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET32_EX)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET64_EX)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI* PCD_SET_PTR_EX)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer,
                                           VOID* Buffer);
typedef EFI_STATUS(EFIAPI* PCD_SET_BOOL_EX)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI* PCD_CALLBACK_ON_SET)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                PCD_SET_CALLBACK CallBackFunction);
// Registration returns no handle, so cancelling has to repeat the same GUID, token number and
// function.
typedef EFI_STATUS(EFIAPI* PCD_CANCEL_CALLBACK)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                PCD_SET_CALLBACK CallBackFunction);
// TokenNumber is both input and output: the caller passes the current token, zero to begin, and
// finds the next one in its place.
typedef EFI_STATUS(EFIAPI* PCD_GET_NEXT_TOKEN)(const EFI_GUID* Guid, UINTN* TokenNumber);
// Works the same way on the GUID pointer itself, starting from null.
typedef EFI_STATUS(EFIAPI* PCD_GET_NEXT_TOKEN_SPACE)(const EFI_GUID** Guid);
// The caller provides the EFI_PCD_INFO, and a non-null PcdName in it is pool memory that becomes
// the caller's.
typedef EFI_STATUS(EFIAPI* PCD_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
typedef EFI_STATUS(EFIAPI* PCD_GET_INFO_EX)(const EFI_GUID* Guid, UINTN TokenNumber, EFI_PCD_INFO* PcdInfo);
typedef UINTN(EFIAPI* PCD_GET_SKU)(VOID);

// The platform's own PCD service, 31 slots.
struct PCD_SERVICE_PPI {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_PTR GetPtr;
  PCD_GET_BOOL GetBool;
  PCD_GET_SIZE GetSize;
  // Slots 8 to 14 repeat slots 1 to 7 in the same order, with the space GUID as an added first
  // argument.
  PCD_GET8_EX Get8InSpace;
  PCD_GET16_EX Get16InSpace;
  PCD_GET32_EX Get32InSpace;
  PCD_GET64_EX Get64InSpace;
  PCD_GET_PTR_EX GetPtrInSpace;
  PCD_GET_BOOL_EX GetBoolInSpace;
  PCD_GET_SIZE_EX GetSizeInSpace;
  // Slots 15 to 20 are six, not seven, because there is no setter to match GetSize.
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_PTR SetPtr;
  PCD_SET_BOOL SetBool;
  PCD_SET8_EX Set8InSpace;
  PCD_SET16_EX Set16InSpace;
  PCD_SET32_EX Set32InSpace;
  PCD_SET64_EX Set64InSpace;
  PCD_SET_PTR_EX SetPtrInSpace;
  PCD_SET_BOOL_EX SetBoolInSpace;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};

// PI EFI_PEI_PCD_PPI, 18 slots; every token is named by (space GUID, token).
struct EFI_PEI_PCD_PPI {
  PCD_SET_SKU SetSku;
  // Same member name and slot number as Get8 in PCD_SERVICE_PPI, but this one takes a GUID first.
  // A table used through the wrong struct type would therefore be called with the wrong arguments.
  PCD_GET8_EX Get8;
  PCD_GET16_EX Get16;
  PCD_GET32_EX Get32;
  PCD_GET64_EX Get64;
  PCD_GET_PTR_EX GetPtr;
  PCD_GET_BOOL_EX GetBool;
  PCD_GET_SIZE_EX GetSize;
  // Slot 8 here, against slot 15 in PCD_SERVICE_PPI, because this table has only one group of
  // getters.
  PCD_SET8_EX Set8;
  PCD_SET16_EX Set16;
  PCD_SET32_EX Set32;
  PCD_SET64_EX Set64;
  PCD_SET_PTR_EX SetPtr;
  PCD_SET_BOOL_EX SetBool;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};

// The platform's own info service, 3 slots.
struct PCD_INFO_SERVICE_PPI {
  PCD_GET_INFO GetInfo;
  PCD_GET_INFO_EX GetInfoInSpace;
  PCD_GET_SKU GetSku;
};

// PI EFI_GET_PCD_INFO_PPI, 2 slots.
struct EFI_GET_PCD_INFO_PPI {
  // Has the type of GetInfoInSpace, not of GetInfo, in PCD_INFO_SERVICE_PPI.
  PCD_GET_INFO_EX GetInfo;
  PCD_GET_SKU GetSku;
};

// One slot of an address's width each: 4 bytes on IA-32, 8 on X64.
static_assert(sizeof(PCD_SERVICE_PPI) == 31 * sizeof(VOID*));
static_assert(offsetof(PCD_SERVICE_PPI, Set8) == 15 * sizeof(VOID*) &&
              offsetof(PCD_SERVICE_PPI, GetNextTokenSpace) == 30 * sizeof(VOID*));
static_assert(sizeof(EFI_PEI_PCD_PPI) == 18 * sizeof(VOID*));
static_assert(offsetof(EFI_PEI_PCD_PPI, CallbackOnSet) == 14 * sizeof(VOID*));
static_assert(sizeof(PCD_INFO_SERVICE_PPI) == 3 * sizeof(VOID*));
static_assert(sizeof(EFI_GET_PCD_INFO_PPI) == 2 * sizeof(VOID*));
