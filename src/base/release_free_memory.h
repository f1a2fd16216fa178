#pragma once

// Hands the memory that the allocator holds free back to the system. glibc's malloc keeps what a
// big result freed inside the process (only the top of the heap is ever returned on its own), so
// after a grid of millions of cells is replaced the program would go on holding gigabytes it no
// longer uses.
void release_free_memory();
