/*
 * charset.h - the door's code page 437 on the caller's line: as it is
 * (what BBS terminals expect), as UTF-8, or folded to 7-bit ASCII.
 * Control bytes and ASCII pass unchanged, so ANSI sequences do too.
 */
#ifndef HOST_CHARSET_H
#define HOST_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

enum class Charset { CP437, UTF8, ASCII };

class CharsetCodec {
public:
	explicit CharsetCodec(Charset c = Charset::CP437) : set_(c) {}
	Charset set() const { return set_; }
	/* A byte from the door, for the caller. */
	void encode(uint8_t b, std::string *out) const;
	/* Bytes from the caller, for the door: UTF-8 back to CP437 ('?'
	 * where it has none); resumes a character split across calls. */
	void decode(const uint8_t *p, size_t n, std::string *out);

private:
	Charset set_;
	uint32_t cp_ = 0;	/* UTF-8 code point so far */
	uint8_t need_ = 0;	/* continuation bytes due */
};

/* The ASCII stand-in for a CP437 byte. */
char cp437_fold(uint8_t b);

}  // namespace host

#endif
