// Build switches that say what a build can do, each set here and only here.
#ifndef VORMEX_DECRUNCH_CONFIG_H
#define VORMEX_DECRUNCH_CONFIG_H

// The build takes UTF-16 paths beside narrow ones: the 64-bit Windows module
// with its Unicode entry points. The 32-bit module keeps narrow (ANSI) paths
// at its entry points; the file layer converts a destination to UTF-16
// from the code page, as the system's ANSI calls do.
#if defined(_WIN64)
#define VORMEX_WIDE_PATHS 1
#else
#define VORMEX_WIDE_PATHS 0
#endif

// The x86 vector literal runs and the processor-feature choice (decrunch/x86/).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VORMEX_X86_VECTORS 1
#else
#define VORMEX_X86_VECTORS 0
#endif

#if defined(__GNUC__)
#define VORMEX_ALWAYS_INLINE inline __attribute__((always_inline))
#define VORMEX_NOINLINE __attribute__((noinline))
#else
#define VORMEX_ALWAYS_INLINE inline
#define VORMEX_NOINLINE
#endif

#endif
