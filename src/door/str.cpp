/*
 * Bounded string helpers, a saturating number parser and a small printf-style formatter, all
 * working on the caller's buffers with no shared state. The copying functions take the full buffer
 * size and count the terminator inside it. str_vformat walks the format once, turns each number
 * into reversed digits, and sends its output through an Out cursor that drops what does not fit.
 * str_format is the variadic front to it.
 */
#include "str.h"

size_t
str_len(const char *s)
{
	size_t n = 0;

	while (s[n])
		n++;
	return n;
}

void
str_copy(char *dst, const char *src, size_t size)
{
	size_t i;

	if (size == 0)
		return;
	// Written as i + 1 < size so one byte is left for the terminator: size 4 and "abcdef" give
	// "abc".
	for (i = 0; i + 1 < size && src[i]; i++)
		dst[i] = src[i];
	dst[i] = '\0';
}

void
str_cat(char *dst, const char *src, size_t size)
{
	size_t n = str_len(dst);

	// Keeps size - n at 1 or more; otherwise the unsigned subtraction would wrap to a huge size.
	if (n < size)
		str_copy(dst + n, src, size - n);
}

int
str_join(char *dst, size_t size, const char *a, const char *b)
{
	size_t na = str_len(a), nb = str_len(b);

	if (size == 0)
		return 0;
	// Equality fails too, since the terminator needs a byte: 3 + 5 characters need size 9.
	if (na + nb >= size) {
		dst[0] = '\0';
		return 0;
	}
	str_copy(dst, a, size);
	str_copy(dst + na, b, size - na);
	return 1;
}

int
str_cmp(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	// Compared as unsigned, so bytes from 80h up sort after ASCII even where char is signed.
	return (unsigned char)*a - (unsigned char)*b;
}

char
str_toupper(char c)
{
	return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int
str_icmp(const char *a, const char *b)
{
	while (*a && str_toupper(*a) == str_toupper(*b)) {
		a++;
		b++;
	}
	return (unsigned char)str_toupper(*a) - (unsigned char)str_toupper(*b);
}

void
str_upper(char *s)
{
	for (; *s; s++)
		*s = str_toupper(*s);
}

int32_t
str_to_long(const char *s)
{
	int neg = 0;
	uint32_t v = 0;
	uint32_t limit;

	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	if (*s == '+' || *s == '-')
		neg = *s++ == '-';
	// The negative range reaches one further, so the magnitude is limited separately for each
	// sign.
	limit = neg ? 0x80000000u : 0x7FFFFFFFu;
	for (; *s >= '0' && *s <= '9'; s++) {
		uint32_t d = (uint32_t)(*s - '0');

		// Tested before multiplying, so v never wraps. With limit 2147483647 and v 214748364, a 7
		// still fits but an 8 saturates; further digits then keep v at the limit.
		if (v > (limit - d) / 10)
			v = limit;	/* saturate, as strtol does */
		else
			v = v * 10 + d;
	}
	return neg ? (int32_t)(0u - v) : (int32_t)v;
}

/* Output cursor over a bounded buffer: past the end, bytes are dropped. */
typedef struct {
	char *buf;
	size_t size, len;
} Out;

static void
out_put(Out *o, char c)
{
	// The last byte stays free for the terminator that str_vformat writes at len.
	if (o->len + 1 < o->size)
		o->buf[o->len++] = c;
}

static void
out_pad(Out *o, char c, int n)
{
	while (n-- > 0)
		out_put(o, c);
}

int
str_vformat(char *buf, size_t size, const char *fmt, va_list ap, int flags)
{
	Out o = { buf, size, 0 };
	int visible = flags & STR_VISIBLE;

	if (size == 0)
		return 0;
	for (; *fmt; fmt++) {
		int left = 0, zero = 0, blank = 0, plus = 0;
		int width = 0, prec = -1, lng = 0;
		char digits[12];
		int nd = 0;
		const char *s;
		int sign = 0;
		uint32_t u;

		if (*fmt != '%') {
			out_put(&o, *fmt);
			continue;
		}
		for (fmt++;; fmt++) {
			if (*fmt == '-')
				left = 1;
			else if (*fmt == '0')
				zero = 1;
			else if (*fmt == ' ')
				blank = 1;
			else if (*fmt == '+')
				plus = 1;
			else
				break;
		}
		if (*fmt == '*') {
			width = va_arg(ap, int);
			if (width < 0) {
				left = 1;
				width = -width;
			}
			fmt++;
		}
		for (; *fmt >= '0' && *fmt <= '9'; fmt++)
			width = width * 10 + (*fmt - '0');
		if (*fmt == '.') {
			prec = 0;
			for (fmt++; *fmt >= '0' && *fmt <= '9'; fmt++)
				prec = prec * 10 + (*fmt - '0');
		}
		// An h needs no action, as a short argument arrives promoted to int.
		while (*fmt == 'l' || *fmt == 'h') {
			if (*fmt == 'l')
				lng = 1;
			fmt++;
		}
		switch (*fmt) {
		case 'd':
		case 'i': {
			int32_t v = lng ? (int32_t)va_arg(ap, long) : (int32_t)va_arg(ap, int);

			if (v < 0) {
				sign = '-';
				// Negated as unsigned, because -2147483648 has no positive int32_t counterpart.
				u = 0u - (uint32_t)v;
			} else {
				sign = plus ? '+' : blank ? ' ' : 0;
				u = (uint32_t)v;
			}
			goto number10;
		}
		case 'u':
			u = lng ? (uint32_t)va_arg(ap, unsigned long) : (uint32_t)va_arg(ap, unsigned);
		number10:
			// The body runs at least once, so 0 prints as "0". Digits are stored lowest first and
			// emitted backwards.
			do {
				digits[nd++] = (char)('0' + u % 10);
				u /= 10;
			} while (u);
			goto emit;
		case 'x':
		case 'X': {
			const char *hex = *fmt == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";

			u = lng ? (uint32_t)va_arg(ap, unsigned long) : (uint32_t)va_arg(ap, unsigned);
			do {
				digits[nd++] = hex[u & 15];
				u >>= 4;
			} while (u);
		}
		emit: {
			int len = nd + (sign != 0);

			if (!left && !zero)
				out_pad(&o, ' ', width - len);
			if (sign)
				out_put(&o, (char)sign);
			// Zeros go after the sign: %05d of -42 gives "-0042".
			if (!left && zero)
				out_pad(&o, '0', width - len);
			while (nd)
				out_put(&o, digits[--nd]);
			if (left)
				out_pad(&o, ' ', width - len);
			break;
		}
		case 'c':
		case 's': {
			char one;
			int len = 0;

			if (*fmt == 'c') {
				one = (char)va_arg(ap, int);
				s = &one;
				len = 1;
			} else {
				s = va_arg(ap, const char *);
				if (!s)
					s = "(null)";
				while (s[len] && (prec < 0 || len < prec))
					len++;
			}
			/* the width counts the text's bytes, not what shows */
			if (!left)
				out_pad(&o, ' ', width - len);
			for (int i = 0; i < len; i++) {
				unsigned char c = (unsigned char)s[i];
				char e[4] = { '\\', 'x', (char)('0' + (c >> 4)), "0123456789ABCDEF"[c & 15] };
				int k = 0;

				/* made visible: \xNN (a control byte's high digit is 0-7) */
				if (!visible || (c >= 0x20 && c != 0x7F)) {
					// One loop serves both forms: starting at 3 emits just the byte itself,
					// starting at 0 the whole escape, so 1Bh becomes \x1B.
					e[3] = (char)c;
					k = 3;
				}
				for (; k < 4; k++)
					out_put(&o, e[k]);
			}
			if (left)
				out_pad(&o, ' ', width - len);
			break;
		}
		case '%':
			out_put(&o, '%');
			break;
		case '\0':
			// Steps back so the loop's own increment lands on the terminator instead of passing
			// it.
			fmt--;	/* a lone % at the end: stop */
			break;
		default:	/* unknown conversion: shown as it stands */
			out_put(&o, '%');
			out_put(&o, *fmt);
			break;
		}
	}
	o.buf[o.len] = '\0';
	return (int)o.len;
}

int
str_format(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = str_vformat(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
