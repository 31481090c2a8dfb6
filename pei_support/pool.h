// Pool helpers over PoolAllocate; both give null when the allocation fails.
#pragma once

#include "pi/base.h"

VOID* PoolAllocateZeroed(UINT32 Size);
VOID* PoolAllocateCopy(UINT32 Size, const VOID* Source);
