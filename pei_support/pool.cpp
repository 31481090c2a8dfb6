/*
 * Fills a fresh pool buffer with zeros or a copy of the source, touching it only when PoolAllocate
 * returned an address.
 */
#include "pei_support/pool.h"

#include "pei_support/gateway.h"
#include "pei_support/memory.h"
#include "pei_support/freestanding_guard.h"

VOID* PoolAllocateZeroed(UINT32 Size) {
  VOID* P = PoolAllocate(Size);
  if (P != nullptr) ZeroBytes(P, Size);
  return P;
}

// Source must have at least Size readable bytes.
VOID* PoolAllocateCopy(UINT32 Size, const VOID* Source) {
  VOID* P = PoolAllocate(Size);
  if (P != nullptr) CopyBytes(P, Source, Size);
  return P;
}
