// no_tmpfile: runs a command on a system that seems to have no files
// without a name. Every open(2) or openat(2) that asks for O_TMPFILE fails
// with EOPNOTSUPP, as it does on a file system without them (FUSE, network
// file systems), so that the file layer takes its named temporary files
// while the test's folders stay on the machine's own file system. Anything
// else passes. The refusal is a seccomp filter: the command's children,
// and the programs that they start, inherit it.
//
//   no_tmpfile COMMAND [ARGUMENT...]
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The low half of the system call's argument `index`: the open flags.
constexpr unsigned argumentLow(unsigned index) {
    return static_cast<unsigned>(offsetof(seccomp_data, args)) + 8 * index;
}

constexpr sock_filter statement(unsigned short code, unsigned value) {
    return {code, 0, 0, value};
}

constexpr sock_filter jump(unsigned short code, unsigned value, unsigned char yes,
                           unsigned char no) {
    return {code, yes, no, value};
}

// __O_TMPFILE, the bit that tells O_TMPFILE from O_DIRECTORY.
constexpr unsigned kTmpfileBit = static_cast<unsigned>(O_TMPFILE & ~O_DIRECTORY);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no_tmpfile COMMAND [ARGUMENT...]\n");
        return 2;
    }
    // Jumps count the instructions skipped; the comments give the targets.
    const sock_filter program[] = {
        /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 7),  // 2 : 9
        /* 2 */ statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 2),  // 4 : 6
        /* 4 */ statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(1)),
        /* 5 */ statement(BPF_JMP | BPF_JA, 2),                     // 8
        /* 6 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),  // 7 : 9
        /* 7 */ statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(2)),
        /* 8 */ jump(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 1, 0),  // 10 : 9
        /* 9 */ statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 10 */ statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                         const_cast<sock_filter*>(program)};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::fprintf(stderr, "no_tmpfile: cannot set the filter: %s\n", std::strerror(errno));
        return 2;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "no_tmpfile: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
