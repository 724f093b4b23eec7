// Test support: a program that links counting_allocator.cpp has its global
// allocation functions replaced by ones that count every allocation, so a
// test can prove a stretch of code allocates nothing.
#pragma once

// Allocations made through operator new (any form) since the program started.
int allocation_count();
