// Talks to srtp_judge (libsrtp in its own process) over a pipe pair.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class SrtpJudge {
public:
	using Bytes = std::vector<uint8_t>;

	// Starts the judge with a master key and salt; ok() tells whether it runs.
	SrtpJudge(const Bytes &key, const Bytes &salt)
	{
		int in[2], out[2];
		if (pipe(in) != 0)
			return;
		if (pipe(out) != 0) {
			close(in[0]), close(in[1]);
			return;
		}
		pid_ = fork();
		if (pid_ == 0) {
			dup2(in[0], 0);
			dup2(out[1], 1);
			close(in[0]), close(in[1]), close(out[0]), close(out[1]);
			std::string k = hex(key), s = hex(salt);
			execl(SRTP_JUDGE, SRTP_JUDGE, k.c_str(), s.c_str(), (char *)nullptr);
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		to_ = fdopen(in[1], "w");
		from_ = fdopen(out[0], "r");
	}
	~SrtpJudge()
	{
		if (to_)
			fclose(to_);
		if (from_)
			fclose(from_);
		if (pid_ > 0)
			waitpid(pid_, nullptr, 0);
	}
	SrtpJudge(const SrtpJudge &) = delete;
	SrtpJudge &operator=(const SrtpJudge &) = delete;

	bool ok() const { return pid_ > 0 && to_ && from_; }

	// op is P, U, PC or UC; returns false when libsrtp refused the packet.
	bool run(const char *op, Bytes &pkt)
	{
		std::string reply = ask(std::string(op) + " " + hex(pkt));
		if (reply.rfind("OK ", 0) != 0)
			return false;
		pkt.clear();
		for (size_t i = 3; i + 1 < reply.size(); i += 2)
			pkt.push_back((uint8_t)std::stoi(reply.substr(i, 2), nullptr, 16));
		return true;
	}

	std::string ask(const std::string &line)
	{
		if (!ok())
			return "ERR judge";
		fprintf(to_, "%s\n", line.c_str());
		fflush(to_);
		std::string r;
		int c;
		while ((c = fgetc(from_)) != EOF && c != '\n')
			r.push_back((char)c);
		return r;
	}

private:
	static std::string hex(const Bytes &b)
	{
		static const char d[] = "0123456789abcdef";
		std::string s;
		for (uint8_t v : b) {
			s.push_back(d[v >> 4]);
			s.push_back(d[v & 15]);
		}
		return s;
	}

	pid_t pid_ = -1;
	FILE *to_ = nullptr;
	FILE *from_ = nullptr;
};
