// The module's SRTP protect/unprotect and ARIA counter mode on 200-byte
// RTP packets.  The headline reference is bare OpenSSL on the same bytes
// (AES-128-CTR plus HMAC-SHA1-80 with keys set up once: the limit); the
// second line is libsrtp2, named with the crypto library it runs on (the
// Debian build uses NSS and sets its AES context up on every packet).
// ARIA counter mode is compared with OpenSSL's aria-128-ctr.  Every
// module figure runs the crypto engine as the module drives it: one
// counter-mode job per 16 bytes and one HMAC job per packet.  Prints the
// ratios at the end.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef SRTP_JUDGE
#include "kmod/tests/srtp_judge.h"
#endif

extern "C" {
#include "kmod/aria.h"
#include "kmod/crypto.h"
#include "platform/kernel/crypto_engine.h"
#include "kmod/srtp.h"
}

namespace {

constexpr size_t kPkt = 200; // RTP header 12 + payload 188
constexpr u32 kAddr = 0x0a000002;
constexpr u16 kPort = 4000;
const u8 kKey[16] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0,
		     0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
const u8 kSalt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

void make_rtp(u8 *p, u16 seq)
{
	std::memset(p, 0x5a, kPkt);
	p[0] = 0x80;
	p[1] = 0;
	p[2] = (u8)(seq >> 8);
	p[3] = (u8)seq;
	p[8] = 0xde, p[9] = 0xca, p[10] = 0xfb, p[11] = 0xad;
}

// gwapp's profile: AES-CM-128, HMAC-SHA1-80, window 128.
void add_session(u32 flags)
{
	srtp_session_req r{};
	r.flags = flags;
	r.addr = kAddr;
	r.port = kPort;
	r.policy = 1u | 1u << 1 | 1u << 3 | 16u << 9 | 14u << 18 | 10u << 27;
	r.policy2 = 0x6e << 5;
	std::memcpy(r.key, kKey, 16);
	std::memcpy(r.salt, kSalt, 14);
	r.window = 128;
	srtp_ioctl(nullptr, nullptr, SRTP_IOC_SESSION, (unsigned long)&r);
}

struct Module {
	Module()
	{
		crypto_init(1, nullptr);
		add_session(SRTP_REQ_TX);
		add_session(0);
	}
	~Module() { crypto_init(0, nullptr); }
	void reset_rx()
	{
		srtp_delete_req d{};
		srtp_ioctl(nullptr, nullptr, SRTP_IOC_DELETE, (unsigned long)&d);
		add_session(0);
	}
};

void BM_ModuleProtect(benchmark::State &st)
{
	Module m;
	srtp_head *s = srtp_head_target(SRTP_LIST_TX, kAddr, kPort, 0);
	u8 buf[kPkt + 64];
	u16 seq = 0;
	int n;
	for (auto _ : st) {
		make_rtp(buf, seq++);
		if (srtp_encrypt(s, buf, kPkt, 64, &n)) st.SkipWithError("protect failed");
		benchmark::DoNotOptimize(buf);
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

void BM_ModuleUnprotect(benchmark::State &st)
{
	Module m;
	srtp_head *tx = srtp_head_target(SRTP_LIST_TX, kAddr, kPort, 0);
	constexpr int kBatch = 4096;
	std::vector<std::vector<u8>> pkts(kBatch, std::vector<u8>(kPkt + 64));
	int n = 0;
	for (int i = 0; i < kBatch; i++) {
		make_rtp(pkts[i].data(), (u16)i);
		srtp_encrypt(tx, pkts[i].data(), kPkt, 64, &n);
	}
	std::vector<u8> work(kPkt + 64);
	int i = 0;
	srtp_head *rx = srtp_head_target(SRTP_LIST_RX, kAddr, kPort, 0);
	for (auto _ : st) {
		if (i == kBatch) {
			st.PauseTiming();
			m.reset_rx();
			rx = srtp_head_target(SRTP_LIST_RX, kAddr, kPort, 0);
			i = 0;
			st.ResumeTiming();
		}
		std::memcpy(work.data(), pkts[i++].data(), (size_t)n);
		int out;
		if (srtp_decrypt(rx, work.data(), n, &out)) st.SkipWithError("unprotect failed");
		benchmark::DoNotOptimize(work.data());
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

// The bare cost: AES-128-CTR over the payload and HMAC-SHA1 over the
// packet and ROC, keys scheduled once.
struct Bare {
	Bare()
	{
		c = EVP_CIPHER_CTX_new();
		EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, kKey, nullptr);
		mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
		m = EVP_MAC_CTX_new(mac);
		OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char *)"SHA1", 0),
				  OSSL_PARAM_construct_end()};
		EVP_MAC_init(m, kKey, 16, p);
	}
	~Bare()
	{
		EVP_CIPHER_CTX_free(c);
		EVP_MAC_CTX_free(m);
		EVP_MAC_free(mac);
	}
	void run(u8 *p, bool protect)
	{
		u8 iv[16] = {};
		std::memcpy(iv, kSalt, 14);
		iv[13] ^= p[3];
		int n;
		u8 tag[20];
		size_t tl;
		u8 roc[4] = {};
		if (!protect) {
			EVP_MAC_init(m, nullptr, 0, nullptr);
			EVP_MAC_update(m, p, kPkt);
			EVP_MAC_update(m, roc, 4);
			EVP_MAC_final(m, tag, &tl, sizeof(tag));
			benchmark::DoNotOptimize(std::memcmp(tag, p + kPkt, 10));
		}
		EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv);
		EVP_EncryptUpdate(c, p + 12, &n, p + 12, (int)kPkt - 12);
		if (protect) {
			EVP_MAC_init(m, nullptr, 0, nullptr);
			EVP_MAC_update(m, p, kPkt);
			EVP_MAC_update(m, roc, 4);
			EVP_MAC_final(m, tag, &tl, sizeof(tag));
			std::memcpy(p + kPkt, tag, 10);
		}
	}
	EVP_CIPHER_CTX *c;
	EVP_MAC *mac;
	EVP_MAC_CTX *m;
};

void BM_BareProtect(benchmark::State &st)
{
	Bare b;
	u8 buf[kPkt + 64];
	u16 seq = 0;
	for (auto _ : st) {
		make_rtp(buf, seq++);
		b.run(buf, true);
		benchmark::DoNotOptimize(buf);
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

void BM_BareUnprotect(benchmark::State &st)
{
	Bare b;
	u8 buf[kPkt + 64], work[kPkt + 64];
	make_rtp(buf, 1);
	b.run(buf, true);
	for (auto _ : st) {
		std::memcpy(work, buf, kPkt + 10);
		b.run(work, false);
		benchmark::DoNotOptimize(work);
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

void BM_AriaCtrModule(benchmark::State &st)
{
	u32 rk[ARIA_RK_WORDS];
	int rounds = aria_keysetupenc(kKey, 128, rk);
	std::vector<u8> buf((size_t)st.range(0), 0x33);
	u8 ctr[16] = {};
	for (auto _ : st) {
		ctr[14] = ctr[15] = 0;
		crypto_aria_icm(buf.data(), buf.data(), (s32)buf.size(), ctr, rk, rounds);
		benchmark::DoNotOptimize(buf.data());
	}
	st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void BM_AriaCtrOpenSsl(benchmark::State &st)
{
	EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
	EVP_EncryptInit_ex(c, EVP_aria_128_ctr(), nullptr, kKey, nullptr);
	std::vector<u8> buf((size_t)st.range(0), 0x33);
	u8 ctr[16] = {};
	int n;
	for (auto _ : st) {
		EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, ctr);
		EVP_EncryptUpdate(c, buf.data(), &n, buf.data(), (int)buf.size());
		benchmark::DoNotOptimize(buf.data());
	}
	EVP_CIPHER_CTX_free(c);
	st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

// The goal's figure: one packet protected and unprotected again.
void BM_ModuleRoundTrip(benchmark::State &st)
{
	Module m;
	srtp_head *tx = srtp_head_target(SRTP_LIST_TX, kAddr, kPort, 0);
	srtp_head *rx = srtp_head_target(SRTP_LIST_RX, kAddr, kPort, 0);
	u8 buf[kPkt + 64];
	u16 seq = 0;
	int n, out;
	for (auto _ : st) {
		make_rtp(buf, seq++);
		if (srtp_encrypt(tx, buf, kPkt, 64, &n) || srtp_decrypt(rx, buf, n, &out))
			st.SkipWithError("round trip failed");
		benchmark::DoNotOptimize(buf);
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

void BM_BareRoundTrip(benchmark::State &st)
{
	Bare b;
	u8 buf[kPkt + 64];
	u16 seq = 0;
	for (auto _ : st) {
		make_rtp(buf, seq++);
		b.run(buf, true);
		b.run(buf, false);
		benchmark::DoNotOptimize(buf);
	}
	st.SetBytesProcessed((int64_t)st.iterations() * kPkt);
}

// Repetitions taking turns: the medians are compared.
BENCHMARK(BM_ModuleRoundTrip)->Repetitions(5);
BENCHMARK(BM_BareRoundTrip)->Repetitions(5);
BENCHMARK(BM_ModuleProtect);
BENCHMARK(BM_BareProtect);
BENCHMARK(BM_ModuleUnprotect);
BENCHMARK(BM_BareUnprotect);
BENCHMARK(BM_AriaCtrModule)->Arg(188)->Arg(1024);
BENCHMARK(BM_AriaCtrOpenSsl)->Arg(188)->Arg(1024);

// Keeps each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const auto &r : runs) {
			if (r.run_type == Run::RT_Aggregate) {
				if (r.aggregate_name == "median")
					ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
			} else if (r.iterations && !r.repetitions) {
				ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
			} else if (r.iterations && !ns.count(r.run_name.function_name)) {
				ns[r.run_name.function_name] = r.GetAdjustedCPUTime();
			}
		}
		ConsoleReporter::ReportRuns(runs);
	}
};

} // namespace

int main(int argc, char **argv)
{
	// Repetitions of ours and of the reference take turns, so load from
	// elsewhere falls on both; the ratios use CPU time.
	std::vector<char *> args(argv, argv + argc);
	static char interleave[] = "--benchmark_enable_random_interleaving=true";
	args.insert(args.begin() + 1, interleave);
	argc = (int)args.size();
	argv = args.data();
	benchmark::Initialize(&argc, argv);
	crypto_engine_reset();
	RatioReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	auto ratio = [&](const char *a, const char *b) {
		if (rep.ns.count(a) && rep.ns.count(b) && rep.ns[b] > 0)
			std::printf("ratio %-28s / %-28s = %.2f\n", a, b, rep.ns[a] / rep.ns[b]);
	};
	std::printf("\nSRTP protect+unprotect, 200-byte RTP, AES-128-CTR + HMAC-SHA1-80 (medians):\n");
	ratio("BM_ModuleRoundTrip", "BM_BareRoundTrip");
	ratio("BM_ModuleProtect", "BM_BareProtect");
	ratio("BM_ModuleUnprotect", "BM_BareUnprotect");
#ifdef SRTP_JUDGE
	// libsrtp runs in its own process (its names are the module's too);
	// it times the same packets there, each call between two clock reads.
	{
		SrtpJudge lib(std::vector<uint8_t>(kKey, kKey + 16), std::vector<uint8_t>(kSalt, kSalt + 14));
		std::string v = lib.ask("V"), ver = "libsrtp2", backend = "unknown";
		if (v.rfind("OK ", 0) == 0 && v.find_last_of(' ') > 2) {
			backend = v.substr(v.find_last_of(' ') + 1);
			ver = v.substr(3, v.find_last_of(' ') - 3);
		}
		while (!backend.empty() && (backend.back() == '\n' || backend.back() == '\r'))
			backend.pop_back();
		double p = 0, u = 0;
		std::string r = lib.ask("B 20000 " + std::to_string(kPkt));
		if (std::sscanf(r.c_str(), "OK %lf %lf", &p, &u) == 2 && p > 0 && u > 0) {
			std::printf("second reference: %s on %s: protect %.0f ns, unprotect %.0f ns\n",
				    ver.c_str(), backend.c_str(), p, u);
			if (rep.ns.count("BM_ModuleRoundTrip"))
				std::printf("ratio %-28s / %-28s = %.2f\n", "BM_ModuleRoundTrip",
					    ("libsrtp2 on " + backend).c_str(),
					    rep.ns["BM_ModuleRoundTrip"] / (p + u));
		}
	}
#endif
	ratio("BM_AriaCtrModule/188", "BM_AriaCtrOpenSsl/188");
	ratio("BM_AriaCtrModule/1024", "BM_AriaCtrOpenSsl/1024");
	benchmark::Shutdown();
	return 0;
}
