// Process trace dump (command 17): lookup errors, the register, stack and
// back-trace text, faults in user memory and the size limit.
#include "kmod/tests/fastvo_fixture.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

extern "C" {
#include <linux/sched.h>
#include "kmod/proctrace.h"
}

namespace
{

using namespace fastvo_test;

// A named thread that stays alive as a task until the test ends.
class Tracee
{
      public:
	Tracee()
	{
		th_ = std::thread([this] {
			pthread_setname_np(pthread_self(), "tracee");
			pid_t p = current->pid;
			std::unique_lock<std::mutex> l(m_);
			pid_ = p;
			cv_.notify_all();
			cv_.wait(l, [this] { return done_; });
		});
		std::unique_lock<std::mutex> l(m_);
		cv_.wait(l, [this] { return pid_ != 0; });
	}
	~Tracee()
	{
		{
			std::lock_guard<std::mutex> l(m_);
			done_ = true;
		}
		cv_.notify_all();
		th_.join();
		kh_set_user_regs(pid_, nullptr);
	}
	pid_t pid() const
	{
		return pid_;
	}

      private:
	std::mutex m_;
	std::condition_variable cv_;
	pid_t pid_ = 0;
	bool done_ = false;
	std::thread th_;
};

struct TraceRec {
	s32 pid;
	u32 size;
	char text[16384 + 64];
};

class ProcTrace : public Module
{
      protected:
	Tracee tracee;
	TraceRec rec{};

	long trace(u32 size = 12288)
	{
		memset(&rec, 0x7e, sizeof(rec));
		rec.pid = tracee.pid();
		rec.size = size;
		return ioc(IF_IOC_TRACE, &rec);
	}
	std::string text() const
	{
		return std::string(rec.text, rec.size);
	}
	static std::string section(const std::string &t, const char *from, const char *to)
	{
		size_t a = t.find(from), b = t.find(to);
		if (a == std::string::npos || b == std::string::npos)
			return "<missing>";
		return t.substr(a + strlen(from), b - a - strlen(from));
	}
};

std::string hex8(unsigned long v)
{
	char b[32];
	snprintf(b, sizeof(b), "%08lx", v);
	return b;
}

TEST_F(ProcTrace, LookupAndSizeErrors)
{
	TraceRec r{};
	r.pid = 0x7ffffff0; // no such task
	r.size = 100;
	EXPECT_EQ(ioc(IF_IOC_TRACE, &r), -210) << "unknown pid is checked before the size";
	r.size = 12288;
	EXPECT_EQ(ioc(IF_IOC_TRACE, &r), -210);
	EXPECT_EQ(trace(4096), -211);
	EXPECT_EQ(trace(12287), -211);
	EXPECT_EQ(ioc(IF_IOC_TRACE, (void *)16), -210) << "unreadable record reads as pid 0";
}

TEST_F(ProcTrace, RegistersStackAndFrames)
{
	// Stack: 16 bytes below a page end.
	alignas(4096) static u32 stack[2048];
	for (int i = 0; i < 2048; i++)
		stack[i] = 0xa0000000u + i;
	unsigned long sp = (unsigned long)&stack[1024 - 4];

	// Two frames: the inner one's function starts with a store of the
	// argument registers, so its address is one word before the pc's.
	static u32 code[16] = {0xE92D000F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	static unsigned long frames[16];
	unsigned long *outer = &frames[12], *inner = &frames[5];
	outer[0] = (unsigned long)&code[10]; // pc
	outer[-1] = 0x1111;		     // lr
	outer[-3] = 0;			     // end of chain
	inner[0] = (unsigned long)&code[3];
	inner[-1] = 0x2222;
	inner[-3] = (unsigned long)outer;

	pt_regs regs{};
	for (int i = 0; i < 18; i++)
		regs.uregs[i] = 0x100 + i;
	regs.ARM_sp = sp;
	regs.ARM_fp = (unsigned long)inner;
	kh_set_user_regs(tracee.pid(), &regs);

	ASSERT_EQ(trace(), 0);
	std::string t = text();
	std::string head = "comm:tracee\n\r"
			   "PC:0000010f       LR:0000010e\n\r"
			   "SP:" +
			   hex8(sp) +
			   "       IP:0000010c\n\r"
			   "FP:" +
			   hex8(regs.ARM_fp) +
			   "       R10:0000010a\n\r"
			   "R9:00000109       R8:00000108\n\r"
			   "R7:00000107       R6:00000106\n\r"
			   "R5:00000105       R4:00000104\n\r"
			   "R3:00000103       R2:00000102\n\r"
			   "R1:00000101       R0:00000100\n\r";
	EXPECT_EQ(t.substr(0, head.size()), head);
	EXPECT_EQ(section(t, "SP-dump Start:\n\r", "SP-dump End:\n\r"),
		  "a00003fc a00003fd a00003fe a00003ff \n\r");
	std::string bt = "[<" + hex8((unsigned long)&code[0] - 4) + ">] from [<00002222>]\n\r" +
			 "[<" + hex8((unsigned long)&code[7]) + ">] from [<00001111>]\n\r";
	EXPECT_EQ(section(t, "Back-trace Start:\n\r", "Back-trace End:\n\r"), bt);
	EXPECT_EQ(t.substr(t.size() - 17), "Back-trace End:\n\r");
	EXPECT_EQ(rec.text[rec.size], 0x7e) << "nothing written past the length";
}

TEST_F(ProcTrace, StackDumpStopsAfter1023Words)
{
	alignas(4096) static u32 stack[2048];
	pt_regs regs{};
	regs.ARM_sp = (unsigned long)&stack[0]; // a page start: 1024 words to its end
	kh_set_user_regs(tracee.pid(), &regs);
	ASSERT_EQ(trace(), 0);
	std::string d = section(text(), "SP-dump Start:\n\r", "SP-dump End:\n\r");
	EXPECT_EQ(d.size(), 1023 * 9 + 128 * 2) << "127 full lines, 7 words and a line break";
	EXPECT_EQ(d.substr(d.size() - 11), "00000000 \n\r");
}

TEST_F(ProcTrace, NoStackAndUnreadableFrames)
{
	static unsigned long bad[64];
	pt_regs regs{};
	regs.ARM_fp = (unsigned long)&bad[32];
	kh_set_user_regs(tracee.pid(), &regs);
	kh_user_fault(bad, sizeof(bad));
	long rc = trace();
	kh_user_fault_clear();
	ASSERT_EQ(rc, 0);
	std::string t = text();
	EXPECT_NE(t.find("SP-dump Start:\n\r no stack dump\n\rSP-dump End:\n\r"),
		  std::string::npos);
	EXPECT_NE(t.find("Back-trace Start:\n\rBack-trace End:\n\r"), std::string::npos);

	// A chain that turns downwards, or faults after a good frame, is cut there.
	static u32 code[8];
	static unsigned long frames[32];
	unsigned long *f = &frames[20];
	f[0] = (unsigned long)&code[4];
	f[-1] = 0x33;
	f[-3] = (unsigned long)&frames[4]; // below the current frame
	regs.ARM_fp = (unsigned long)f;
	kh_set_user_regs(tracee.pid(), &regs);
	ASSERT_EQ(trace(), 0);
	EXPECT_EQ(section(text(), "Back-trace Start:\n\r", "Back-trace End:\n\r"),
		  "[<" + hex8((unsigned long)&code[1]) + ">] from [<00000033>]\n\r");
}

TEST_F(ProcTrace, TextEndsAtTheCallersSize)
{
	// 600 frames of 31-byte lines outgrow a 12288-byte text area.
	static u32 code[8];
	static unsigned long frames[600 * 4 + 8];
	for (int i = 0; i < 600; i++) {
		unsigned long *f = &frames[4 + 4 * i];
		f[0] = (unsigned long)&code[4];
		f[-1] = (unsigned long)i;
		f[-3] = i == 599 ? 0 : (unsigned long)(f + 4);
	}
	pt_regs regs{};
	regs.ARM_fp = (unsigned long)&frames[4];
	kh_set_user_regs(tracee.pid(), &regs);
	ASSERT_EQ(trace(12288), 0);
	EXPECT_LE(rec.size, 12288u);
	EXPECT_GT(rec.size, 12288u - 40);
	std::string t = text();
	EXPECT_EQ(t.find("Back-trace End:"), std::string::npos);
	EXPECT_EQ(t.substr(t.size() - 2), "\n\r") << "only whole lines";
	EXPECT_EQ(rec.text[rec.size], 0x7e);
}

} // namespace
