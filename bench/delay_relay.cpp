/*
 * delay-relay: a cable that takes its time, for the cluster bench
 * (the kernel here has no sch_netem). Every Ethernet frame that
 * arrives on either of two interfaces leaves by the other MS
 * milliseconds later, in the order it came, unchanged.
 *
 *   delay-relay IF_A IF_B MS
 *
 * Run it in the interfaces' network namespace; it says when it holds
 * both, and SIGTERM ends it. Each
 * interface is taken whole through a promiscuous packet socket; the
 * kernel's offload header comes with each frame (PACKET_VNET_HDR), so
 * a TCP segment its sender left to be cut up and summed goes on as it
 * came. A direction holds at most 64 MB; a frame past that is dropped
 * (said once), as a full queue on a real link would.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr size_t kMostHeld = 64u << 20;	/* bytes waiting in one direction */
constexpr size_t kLargest = 1u << 18;	/* a frame with its offload header: 64 KB GSO and then some */

struct Frame {
	long long due;	/* ns, CLOCK_MONOTONIC */
	std::vector<char> bytes;
};

/* Frames read on `from`, waiting to be sent on `to`. */
struct Direction {
	int from, to;
	const char *name;
	std::deque<Frame> held;
	size_t bytes = 0;
	bool said_full = false;
};

long long
now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int
take(const char *ifname)
{
	unsigned idx = if_nametoindex(ifname);
	if (idx == 0) {
		std::fprintf(stderr, "delay-relay: %s: %s\n", ifname, std::strerror(errno));
		return -1;
	}
	int s = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int one = 1;
	struct sockaddr_ll sll = {};
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_ALL);
	sll.sll_ifindex = (int)idx;
	struct packet_mreq mr = {};
	mr.mr_ifindex = (int)idx;
	mr.mr_type = PACKET_MR_PROMISC;
	/* what we send out of it is not read back as arriving */
	if (s < 0 || setsockopt(s, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0 ||
	    setsockopt(s, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0 ||
	    bind(s, (struct sockaddr *)&sll, sizeof sll) != 0 ||
	    setsockopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) {
		std::fprintf(stderr, "delay-relay: %s: %s\n", ifname, std::strerror(errno));
		return -1;
	}
	return s;
}

/* What arrived, stamped with when it is due. */
void
receive(Direction &d, long long hold, std::vector<char> &buf)
{
	for (int n = 0; n < 256; n++) {
		ssize_t len = recv(d.from, buf.data(), buf.size(), MSG_TRUNC);
		if (len < 0)
			return;	/* EAGAIN, or ENETDOWN while the cable is out */
		if ((size_t)len > buf.size())
			continue;
		if (d.bytes + (size_t)len > kMostHeld) {
			if (!d.said_full)
				std::fprintf(stderr, "delay-relay: %s: over %zu bytes held, frames dropped\n", d.name,
					     kMostHeld);
			d.said_full = true;
			continue;
		}
		d.held.push_back({ now_ns() + hold, std::vector<char>(buf.begin(), buf.begin() + len) });
		d.bytes += (size_t)len;
	}
}

/* Sends what is due; false when the socket is full (try again on POLLOUT). */
bool
release(Direction &d, long long now)
{
	while (!d.held.empty() && d.held.front().due <= now) {
		const std::vector<char> &f = d.held.front().bytes;
		if (send(d.to, f.data(), f.size(), 0) < 0 && (errno == EAGAIN || errno == ENOBUFS))
			return false;
		/* any other failure (the cable out) loses the frame, as a wire would */
		d.bytes -= f.size();
		d.held.pop_front();
	}
	return true;
}

}  // namespace

int
main(int argc, char **argv)
{
	char *end = nullptr;
	double ms = argc == 4 ? std::strtod(argv[3], &end) : -1;
	if (argc != 4 || *end || !(ms >= 0 && ms <= 10000)) {
		std::fprintf(stderr, "usage: delay-relay IF_A IF_B MS\n");
		return 2;
	}
	long long hold = (long long)(ms * 1e6);
	int a = take(argv[1]), b = take(argv[2]);
	if (a < 0 || b < 0)
		return 1;
	std::printf("delay-relay: %s and %s, %g ms each way\n", argv[1], argv[2], ms);
	std::fflush(stdout);
	Direction dirs[2] = { { a, b, argv[1], {}, 0, false }, { b, a, argv[2], {}, 0, false } };
	std::vector<char> buf(kLargest);
	bool blocked[2] = { false, false };
	for (;;) {
		long long now = now_ns(), next = -1;
		for (int i = 0; i < 2; i++) {
			blocked[i] = !release(dirs[i], now);
			if (!blocked[i] && !dirs[i].held.empty() && (next < 0 || dirs[i].held.front().due < next))
				next = dirs[i].held.front().due;
		}
		struct pollfd p[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
		/* a full socket waits for room: p[i] is the socket direction i reads, its peer sends */
		for (int i = 0; i < 2; i++)
			if (blocked[i])
				p[1 - i].events |= POLLOUT;
		struct timespec ts, *tp = nullptr;
		if (next >= 0) {
			long long wait = next > now ? next - now : 0;
			ts.tv_sec = (time_t)(wait / 1000000000LL);
			ts.tv_nsec = (long)(wait % 1000000000LL);
			tp = &ts;
		}
		if (ppoll(p, 2, tp, nullptr) < 0 && errno != EINTR)
			return 1;
		for (int i = 0; i < 2; i++)
			if (p[i].revents & (POLLIN | POLLERR))
				receive(dirs[i], hold, buf);
	}
}
