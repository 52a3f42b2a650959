// The states of the token order, over which every parse searches a
// shortest path, and the costs in bits it weighs them with. The costs come
// from decrunch/token_costs.h, the one statement of what each token costs,
// which the token writer (token_writer.h) spends exactly: so a parse's
// count of bits is the length of the stream it writes.
//
// States. What a token costs depends on the token before it: a match needs
// its flag unless a literal run has just ended (the run's end says that a
// match follows), and inside a run every third literal starts a new 2-bit
// count group. So the cheapest stream is a shortest path over the positions
// of the reversed source, each in one of four states:
//   kAfterMatch  the last token was a match, or there is none yet (no match
//                can come first): the next token takes its flag, a run its
//                flag, its first count group and its first literal
//                (kRunStart);
//   kInRun0 + p  a literal run of k bytes is open, p = k mod 3: one literal
//                more costs 8 bits, 10 when p = 0 (a new count group), and
//                a match may follow without a flag.
// The forward parse (levels 8 and 9: deep_parse.cpp) keeps, for each
// position, the cheapest coding of the bytes before it that ends in each
// state, from kAfterMatch at 0 bits; the backward ones (levels 2 to 7:
// shortest_path_parse.cpp; the table search's estimate: table_model.cpp)
// keep the cheapest coding of the bytes from it on, from each state, from 0
// bits at the end. Level 1 (lazy_parse.cpp) searches no path: it weighs
// each token by the bits it saves.
//
// Long matches. A long match from i of any length from 5 up to the longest
// its class offers at i may be taken: its ends form a window [i + 5, S(i)],
// and S does not decrease with i where the finder is exact (the match at i,
// one byte on, is a match at i + 1 at the same distance). Its length groups
// cost 3 * floor((e - i + 2) / 7) bits for the end e (decrunch/token_costs.h's
// kLengthShift); with i = 7q + r and e + 2 = 7a + t that is
// 3 * (a - q - [t < r]). So the parses that weigh every length
// (Weighing::kEveryLength, levels.h) keep seven monotone queues per long
// class, one per residue, that each position enters and leaves once, and
// take the least of their fronts: every length of every long match is
// weighed in linear time.
#ifndef VORMEX_CRUNCH_PARSE_STATES_H
#define VORMEX_CRUNCH_PARSE_STATES_H

#include <cstdint>

#include "decrunch/format.h"
#include "decrunch/token_costs.h"

namespace vormex {

// The four states, numbered so that a run's state is kInRun0 + p.
enum TokenState : uint32_t { kAfterMatch = 0, kInRun0 = 1, kInRun1 = 2, kInRun2 = 3 };

// The token fields the parses add up.
inline constexpr uint32_t kFlag = format::kFlagBits;
inline constexpr uint32_t kLiteral = format::kLiteralBits;
inline constexpr uint32_t kRunGroup = format::kRunGroupBits;
inline constexpr uint32_t kLengthGroup = format::kLengthGroupBits;
// A run's first literal after a match: flag, first count group, the byte.
inline constexpr uint32_t kRunStart = kFlag + kRunGroup + kLiteral;
static_assert(kRunStart == runBits(1));

// More than any cost a parse meets, and the cost of what cannot be reached.
// The cheapest coding up to any position is at most one literal run of it,
// and a state or a candidate adds at most one token to some cheapest coding
// (a long match with all its length groups), so every finite cost stays
// below this. Four times it and a flag still fit 32 bits, as level 1 packs
// a cost with its state in one word.
inline constexpr uint32_t kInfinite = uint32_t{1} << 28;
static_assert(runBits(format::kMaxDecrunchedSize) + longLengthBits(format::kMaxDecrunchedSize) +
                  64 <
              kInfinite);
static_assert((uint64_t{kInfinite} + kFlag) << 2 <= UINT32_MAX);

}  // namespace vormex

#endif
