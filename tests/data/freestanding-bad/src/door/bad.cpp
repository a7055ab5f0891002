/* What the freestanding check must refuse: a library call, a static
 * constructor and a 64-bit division helper. */
extern "C" unsigned long strlen(const char *);
struct Counter {
	Counter();
};
Counter counter;
unsigned long length(const char *s) { return strlen(s); }
long long quotient(long long x, long long y) { return x / y; }
