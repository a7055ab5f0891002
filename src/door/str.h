/*
 * str.h - the door's own string helpers and formatter.
 *
 * Freestanding, so all three machines print and parse alike.
 */
#ifndef DOOR_STR_H
#define DOOR_STR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

size_t str_len(const char *s);
/* Copy at most size - 1 bytes and terminate; size 0 writes nothing. */
void str_copy(char *dst, const char *src, size_t size);
/* Append within a buffer of size bytes (dst already terminated). */
void str_cat(char *dst, const char *src, size_t size);
/* dst = a followed by b: 1, or 0 (dst empty) when that would not fit
 * in size bytes. For paths, which must never be cut. */
int str_join(char *dst, size_t size, const char *a, const char *b);
int str_cmp(const char *a, const char *b);
/* Compare with a-z taken as A-Z; every other byte must be equal. */
int str_icmp(const char *a, const char *b);
char str_toupper(char c);
void str_upper(char *s);
/* strtol, base 10: leading white space and a sign allowed, stops at
 * the first non-digit, no digits gives 0. Saturates at the 32-bit
 * range instead of wrapping. */
int32_t str_to_long(const char *s);

/* vsnprintf for the conversions the door uses: %d %i %u %x %X %c %s %%,
 * with flags - 0 and blank, a width, a precision for %s, and the l
 * and h length forms. Always terminates within size (size > 0);
 * returns the length that was written. flags: STR_VISIBLE or 0. */
int str_vformat(char *buf, size_t size, const char *fmt, va_list ap, int flags = 0);
/* For str_vformat: the text of every %s and %c made visible, a byte
 * below 20h and 7Fh as \xNN, for a terminal or a log that would act on
 * it. Code page 437's 80h-9Fh are letters there, and stay. */
#define STR_VISIBLE	1
int str_format(char *buf, size_t size, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

#endif
