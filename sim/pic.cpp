/*
 * The 8259A pair. Fixed priority, input 0 highest; a request reaches
 * the processor only when no input of equal or higher priority is in
 * service on its controller. The slave's requests enter the master at
 * input 2, so a slave line in service also holds back the master's
 * lines 2-7 until both EOIs are given.
 *
 * Commands at the even port: ICW1 (bit 4 set), OCW2 (bits 4-3 = 00:
 * EOI and friends), OCW3 (bits 4-3 = 01: register to read). At the odd
 * port: ICW2-ICW4 during initialisation, else OCW1, the mask.
 */
#include "pic.h"

namespace sim {

namespace {

constexpr uint8_t ICW1 = 0x10;
constexpr uint8_t ICW1_ICW4 = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t OCW3 = 0x08;
constexpr uint8_t OCW3_READ = 0x02;	/* with bit 0: 1 ISR, 0 IRR */
constexpr uint8_t OCW2_EOI = 0x20;
constexpr uint8_t OCW2_SPECIFIC = 0x40;
constexpr uint8_t ICW4_AEOI = 0x02;
constexpr int CASCADE = 2;

void
chip_reset(Pic8259 *c, uint8_t base, uint8_t icw3, uint8_t imr)
{
	c->irr = 0;
	c->isr = 0;
	c->imr = imr;
	c->vector_base = base;
	c->icw3 = icw3;
	c->icw4_wanted = true;
	c->single = false;
	c->auto_eoi = false;
	c->read_isr = false;
	c->init_step = 0;
	c->lines = 0;
	c->eois = 0;
}

/* The highest-priority input of `bits`, or -1. */
int
highest(uint8_t bits)
{
	for (int i = 0; i < 8; i++)
		if (bits & (1 << i))
			return i;
	return -1;
}

/* The input this controller would present now: requested, unmasked,
 * and above everything in service. */
int
candidate(const Pic8259 *c, uint8_t extra_irr)
{
	int req = highest((uint8_t)((c->irr | extra_irr) & ~c->imr));
	int svc = highest(c->isr);

	if (req < 0 || (svc >= 0 && svc <= req))
		return -1;
	return req;
}

}  // namespace

void
pic_reset(PicPair *p, uint8_t master_imr, uint8_t slave_imr)
{
	chip_reset(&p->master, 0x08, 1 << CASCADE, (uint8_t)(master_imr & ~(1 << CASCADE)));
	chip_reset(&p->slave, 0x70, CASCADE, slave_imr);
}

uint8_t
pic_read(Pic8259 *c, uint8_t off)
{
	if (off & 1)
		return c->imr;
	return c->read_isr ? c->isr : c->irr;
}

void
pic_write(Pic8259 *c, uint8_t off, uint8_t val)
{
	if (off & 1) {
		switch (c->init_step) {
		case 2:	/* ICW2: vector base */
			c->vector_base = val & 0xF8;
			c->init_step = c->single ? (c->icw4_wanted ? 4 : 0) : 3;
			break;
		case 3:	/* ICW3: cascade */
			c->icw3 = val;
			c->init_step = c->icw4_wanted ? 4 : 0;
			break;
		case 4:	/* ICW4 */
			c->auto_eoi = (val & ICW4_AEOI) != 0;
			c->init_step = 0;
			break;
		default:	/* OCW1 */
			c->imr = val;
			break;
		}
		return;
	}
	if (val & ICW1) {
		c->irr = c->isr = 0;
		c->imr = 0;
		c->read_isr = false;
		c->auto_eoi = false;
		c->icw4_wanted = (val & ICW1_ICW4) != 0;
		c->single = (val & ICW1_SINGLE) != 0;
		c->init_step = 2;
		return;
	}
	if (val & OCW3) {
		if (val & OCW3_READ)
			c->read_isr = (val & 1) != 0;
		return;
	}
	if (val & OCW2_EOI) {
		int level = (val & OCW2_SPECIFIC) ? (val & 7) : highest(c->isr);
		if (level >= 0)
			c->isr &= (uint8_t)~(1 << level);
		c->eois++;
	}
}

void
pic_set_irq(PicPair *p, int irq, bool level)
{
	Pic8259 *c = irq < 8 ? &p->master : &p->slave;
	uint8_t bit = (uint8_t)(1 << (irq & 7));

	if (level && !(c->lines & bit))
		c->irr |= bit;
	if (!level)
		c->irr &= (uint8_t)~bit;
	c->lines = (uint8_t)(level ? c->lines | bit : c->lines & ~bit);
}

int
pic_acknowledge(PicPair *p)
{
	int s = candidate(&p->slave, 0);
	int m = candidate(&p->master, s >= 0 ? 1 << CASCADE : 0);

	if (m < 0)
		return -1;
	if (m != CASCADE || s < 0) {
		if (m == CASCADE && !(p->master.irr & (1 << CASCADE)))
			return -1;
		p->master.irr &= (uint8_t)~(1 << m);
		if (!p->master.auto_eoi)
			p->master.isr |= (uint8_t)(1 << m);
		return p->master.vector_base + m;
	}
	p->master.irr &= (uint8_t)~(1 << CASCADE);
	if (!p->master.auto_eoi)
		p->master.isr |= 1 << CASCADE;
	p->slave.irr &= (uint8_t)~(1 << s);
	if (!p->slave.auto_eoi)
		p->slave.isr |= (uint8_t)(1 << s);
	return p->slave.vector_base + s;
}

}  // namespace sim
