// Included last by every module source: the target has no runtime library,
// so any use of one fails to compile rather than to link.
#pragma once

#if defined(PEI_TARGET_BUILD)
#pragma GCC poison malloc free printf puts calloc realloc new delete
#endif
