// The host core library's memory services. Every block that crosses the module boundary, and
// every temporary block of a conversion (an import's title copies, an export's row-major
// index), comes from here so the host can keep, resize or release what it receives with its own
// allocator and account for all the module uses.
#pragma once

extern "C" {
// A writable block of at least `size` bytes, or null (size <= 0, or the allocator refuses).
void* MMalloc(int size);
// `block` resized to `size` bytes, possibly moved; null on refusal, leaving `block` as it was.
void* MRealloc(void* block, int size);
// Releases `block`; null is accepted and ignored.
void MFree(void* block);
}
