#include "base/release_free_memory.h"

#include <malloc.h>

void release_free_memory()
{
    // Returns free pages from the middle of every arena too, not just the heap's top.
    malloc_trim(0);
}
