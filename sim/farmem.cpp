/*
 * Word runs in the simulated PC's memory: pc.h's block moves and
 * fills, a memmove or a fill here where real mode has rep movsw and
 * rep stosw.
 */
#include <cstring>

#include "machine.h"

using sim::pc;

namespace {

/* Bytes of a run of `count` words at seg:off that stay inside the
 * segment and inside memory. */
size_t
run_bytes(uint16_t seg, uint16_t off, uint16_t count)
{
	size_t n = (size_t)count * 2;
	size_t in_seg = 0x10000 - off;
	size_t a = (size_t)seg * 16 + off;
	size_t in_mem = a < pc.mem.size() ? pc.mem.size() - a : 0;

	if (n > in_seg)
		n = in_seg & ~(size_t)1;
	if (n > in_mem)
		n = in_mem & ~(size_t)1;
	return n;
}

void
written(uint16_t seg, uint16_t off, size_t n)
{
	size_t a = (size_t)seg * 16 + off;
	size_t v = pc.video_base();

	pc.activity();
	if (n && a < v + 4000 && a + n > v)
		pc.video_dirty = true;
}

}  // namespace

void
pc_fillw(uint16_t seg, uint16_t off, uint16_t value, uint16_t count)
{
	size_t n = run_bytes(seg, off, count);
	uint8_t *p = &pc.mem[(size_t)seg * 16 + off];

	for (size_t i = 0; i < n; i += 2) {
		p[i] = value & 0xFF;
		p[i + 1] = value >> 8;
	}
	written(seg, off, n);
}

void
pc_movew(uint16_t seg, uint16_t dst, uint16_t src, uint16_t count)
{
	size_t n = run_bytes(seg, dst, count);
	size_t ns = run_bytes(seg, src, count);

	if (ns < n)
		n = ns;
	std::memmove(&pc.mem[(size_t)seg * 16 + dst], &pc.mem[(size_t)seg * 16 + src], n);
	written(seg, dst, n);
}

void
pc_putw(uint16_t seg, uint16_t off, const uint8_t *src, uint16_t count)
{
	size_t n = run_bytes(seg, off, count);

	std::memcpy(&pc.mem[(size_t)seg * 16 + off], src, n);
	written(seg, off, n);
}

void
pc_getw(uint16_t seg, uint16_t off, uint8_t *dst, uint16_t count)
{
	size_t n = run_bytes(seg, off, count);

	std::memcpy(dst, &pc.mem[(size_t)seg * 16 + off], n);
	/* a block copied out is work done, not a poll: a door that reads
	 * the clock, copies the screen out to compare and then reads the
	 * clock again is not waiting for time to pass */
	pc.activity();
}
