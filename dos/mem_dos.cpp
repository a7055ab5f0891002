/*
 * What the compiler calls: the memory routines of a freestanding
 * program, apart from the runtime so that it can be built for a test
 * on the host, where the C library has its own.
 */
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *
memcpy(void *d, const void *s, size_t n)
{
	void *r = d;

	__asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
	return r;
}

void *
memset(void *d, int c, size_t n)
{
	void *r = d;

	__asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
	return r;
}

/* An overlap with the destination above is copied from the top down. */
void *
memmove(void *d, const void *s, size_t n)
{
	void *r = d;

	if ((char *)d <= (const char *)s || (char *)d >= (const char *)s + n) {
		__asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
	} else if (n) {
		d = (char *)d + n - 1;
		s = (const char *)s + n - 1;
		__asm__ volatile("std\n\trep movsb\n\tcld"
				 : "+D"(d), "+S"(s), "+c"(n) : : "memory");
	}
	return r;
}

int
memcmp(const void *a, const void *b, size_t n)
{
	const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;

	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x - *y;
	return 0;
}

}
