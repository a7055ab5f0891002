/*
 * keys.h - the sysop's terminal input as BIOS key words.
 *
 * A key word is what int 16h hands the door: scan code << 8 | char.
 * Plain and control characters carry the scan code of their key;
 * function, cursor and Alt keys carry char 0. UTF-8 input becomes
 * code page 437 ("?" when it has no CP437 form).
 *
 * The decoder takes one byte at a time and keeps its place, so a
 * sequence split across reads resumes. A lone ESC (or ESC [, ESC O)
 * cannot be told from the start of a sequence until nothing follows
 * for a while: the caller then calls timeout().
 *
 * Sequences: ESC O P..S (F1-F4), ESC [ 11~..24~ (F1-F12), ESC [ [ A..E
 * (Linux console F1-F5), ESC [ 1~ / 7~ / H, ESC O H (Home), ESC [ 4~ /
 * 8~ / F, ESC O F (End), 2~ 3~ 5~ 6~ (Ins Del PgUp PgDn), ESC [ A..D and
 * ESC O A..D (arrows), ESC [ Z (Shift-Tab); a modifier parameter (1;5P)
 * gives the Shift, Ctrl or Alt form of function and cursor keys. ESC
 * followed by a character is that character's Alt key.
 */
#ifndef HOST_KEYS_H
#define HOST_KEYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

/* How long a lone ESC waits for the rest of a sequence. */
constexpr uint64_t ESC_WAIT_US = 50000;

class KeyDecoder {
public:
	KeyDecoder() { reset(); }
	void reset();
	void feed(uint8_t b, std::vector<uint16_t> *out);
	void feed(const void *p, size_t n, std::vector<uint16_t> *out);
	/* Bytes held that may still become a sequence. */
	bool partial() const { return state_ != GROUND; }
	/* Nothing more came: take what is held as typed. */
	void timeout(std::vector<uint16_t> *out);

private:
	enum State : uint8_t {
		GROUND,
		ESC,		/* ESC seen */
		CSI,		/* ESC [ and parameters */
		CSI_LINUX,	/* ESC [ [ */
		SS3,		/* ESC O and an optional modifier */
		UTF8,		/* inside a multi-byte character */
	};
	static constexpr int MAX_PARAMS = 4;

	State state_;
	uint16_t params_[MAX_PARAMS];	/* CSI parameters, 0 = not given */
	uint8_t nparams_;		/* parameters started */
	bool overflow_;			/* more parameters or digits than we keep */
	uint32_t cp_;			/* UTF-8 code point so far */
	uint8_t need_;			/* continuation bytes still due */

	void ground(uint8_t b, std::vector<uint16_t> *out);
	void csi_final(uint8_t f, std::vector<uint16_t> *out);
	void ss3_final(uint8_t f, std::vector<uint16_t> *out);
};

/* The BIOS key word of a character typed alone, and with Alt. */
uint16_t key_of_char(uint8_t c);
uint16_t alt_key_of_char(uint8_t c);

/* Text typed at the console (UTF-8) as the door reads it (CP437), and
 * the door's console text as the terminal shows it. */
std::string utf8_to_cp437(const std::string &s);
std::string cp437_text_to_utf8(const char *s, size_t n);

}  // namespace host

#endif
