// Corpus generators. A splitmix64 sequence drives every choice; weights and
// ranges are integers, so the 32-bit and 64-bit builds make the same bytes.
#include "bench/corpora.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace vxbench {
namespace {

// The generators seed it as Random{seed} and pass it by reference, so a draw made in a helper
// moves the caller's sequence on. Adding, dropping or reordering a draw therefore changes the
// bytes that come after it.
struct Random {
    uint64_t state;
};

// The state steps by an odd constant, so it runs through 2^64 values before it repeats. The shifts
// and multiplications then mix it without merging two states into one result. Unsigned wrap-around
// is part of the method.
uint64_t nextRandom(Random& r) {
    r.state += 0x9E3779B97F4A7C15ull;
    uint64_t z = r.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value in [0, bound), bound > 0.
uint32_t below(Random& r, uint32_t bound) {
    // Scales the upper 32 random bits instead of taking a remainder, which needs no division. The
    // product of two 32-bit values fits in 64 bits and its top half stays below bound: upper bits
    // 0xC0000000 with bound 10 give 7.5, cut to 7.
    return static_cast<uint32_t>((nextRandom(r) >> 32) * bound >> 32);
}

// True with probability 1 / n.
bool oneIn(Random& r, uint32_t n) {
    return below(r, n) == 0;
}

// Common English words, most frequent first.
constexpr std::array<std::string_view, 240> kVocabulary = {
    "the",         "of",          "and",        "to",        "a",          "in",         "is",
    "it",          "that",        "was",        "for",       "on",         "are",        "with",
    "as",          "he",          "be",         "at",        "by",         "this",       "had",
    "not",         "but",         "from",       "or",        "have",       "an",         "they",
    "which",       "one",         "you",        "were",      "all",        "her",        "she",
    "there",       "would",       "their",      "we",        "him",        "been",       "has",
    "when",        "who",         "will",       "no",        "more",       "if",         "out",
    "so",          "up",          "said",       "what",      "its",        "about",      "than",
    "into",        "them",        "can",        "only",      "other",      "time",       "new",
    "some",        "could",       "these",      "two",       "may",        "first",      "then",
    "do",          "any",         "like",       "my",        "now",        "over",       "such",
    "our",         "man",         "me",         "even",      "most",       "made",       "after",
    "also",        "did",         "many",       "before",    "must",       "through",    "back",
    "years",       "where",       "much",       "your",      "way",        "well",       "down",
    "should",      "because",     "each",       "just",      "those",      "people",     "how",
    "too",         "little",      "state",      "good",      "very",       "make",       "world",
    "still",       "own",         "see",        "men",       "work",       "long",       "get",
    "here",        "between",     "both",       "life",      "being",      "under",      "never",
    "day",         "same",        "another",    "know",      "while",      "last",       "might",
    "us",          "great",       "old",        "year",      "off",        "come",       "since",
    "against",     "go",          "came",       "right",     "used",       "take",       "three",
    "house",       "without",     "again",      "place",     "around",     "however",    "home",
    "small",       "found",       "thought",    "went",      "say",        "part",       "once",
    "general",     "high",        "upon",       "school",    "every",      "during",     "number",
    "always",      "water",       "country",    "until",     "course",     "light",      "system",
    "program",     "question",    "river",      "morning",   "evening",    "window",     "garden",
    "letter",      "market",      "machine",    "station",   "history",    "village",    "engine",
    "harbour",     "library",     "journey",    "winter",    "summer",     "mountain",   "silver",
    "quiet",       "careful",     "certain",    "perhaps",   "together",   "already",    "nothing",
    "something",   "everyone",    "answer",     "reason",    "moment",     "family",     "company",
    "government",  "problem",     "service",    "interest",  "example",    "business",   "children",
    "important",   "different",   "possible",   "following", "american",   "national",   "public",
    "information", "development", "experience", "community", "particular", "themselves",
};

// Filled by makeWordTable and searched by drawWord. The sums rise strictly, since the smallest
// weight is 1000000 / 240 = 4166, and the last one equals total; drawWord's search relies on both.
struct WordTable {
    std::array<uint32_t, kVocabulary.size()> cumulative;  // running sum of the weights
    uint32_t total;
};

// Zipf-like: the word of rank k has weight proportional to 1 / (k + 1).
WordTable makeWordTable() {
    WordTable t{};
    uint32_t sum = 0;
    for (std::size_t k = 0; k < kVocabulary.size(); ++k) {
        // Integer weights 1000000, 500000, 333333 and so on give sums 1000000, 1500000, 1833333.
        // The full sum is a little over six million, far inside 32 bits.
        sum += 1000000u / static_cast<uint32_t>(k + 1);
        t.cumulative[k] = sum;
    }
    t.total = sum;
    return t;
}

// Picks a point in [0, total) and finds the word whose span covers it. A pick of 1200000 lies past
// the first sum, 1000000, and below the second, 1500000, so it yields index 1, "of".
std::string_view drawWord(Random& r, const WordTable& t) {
    const uint32_t pick = below(r, t.total);
    // upper_bound looks for the first sum strictly greater than the pick, so a pick of exactly
    // 1000000 belongs to the second word. As the pick is below the last sum, the search cannot end
    // at end().
    const auto* at = std::upper_bound(t.cumulative.begin(), t.cumulative.end(), pick);
    return kVocabulary[static_cast<std::size_t>(at - t.cumulative.begin())];
}

// column counts the characters on the current line. Zero means a line start, where appendWord puts
// no separator, so code that ends a line itself has to reset it.
struct TextWriter {
    std::vector<uint8_t> bytes;
    unsigned column;
};

// Appends a word (with what precedes it), wrapping the line at 72 columns.
void appendWord(TextWriter& w, std::string_view word, bool capital) {
    if (w.column != 0) {
        // The 1 is the space before the word. At column 66 a five-letter word ends at 72 and
        // stays; a six-letter word would reach 73, so a newline takes the place of the space.
        if (w.column + 1 + word.size() > 72) {
            w.bytes.push_back('\n');
            w.column = 0;
        } else {
            w.bytes.push_back(' ');
            ++w.column;
        }
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // The capital touches the first character alone, and just an ASCII lower-case letter, so
        // digits from appendNumber pass through unchanged.
        w.bytes.push_back(
            static_cast<uint8_t>(capital && i == 0 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    w.column += static_cast<unsigned>(word.size());
}

// Hands its digits to appendWord, so a number gets the same spacing and wrapping as a word. Twelve
// characters are enough, as a 32-bit value has at most ten digits.
void appendNumber(TextWriter& w, uint32_t value) {
    char digits[12];
    std::size_t n = 0;
    // The digits come out lowest first and are reversed afterwards. Testing at the end of the loop
    // makes a value of 0 come out as "0" rather than as nothing.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::reverse(digits, digits + n);
    appendWord(w, std::string_view(digits, n), false);
}

// Adds neither a space nor a wrap test, which keeps the mark attached to what was written before
// it. The column still moves on, so the next word's wrap test counts the mark.
void appendMark(TextWriter& w, char mark) {
    w.bytes.push_back(static_cast<uint8_t>(mark));
    ++w.column;
}

void appendSentence(TextWriter& w, Random& r, const WordTable& words) {
    // 4 to 18 items, each a word or a number.
    const uint32_t length = 4 + below(r, 15);
    for (uint32_t i = 0; i < length; ++i) {
        // The first item is kept a word so that it can carry the sentence's capital. For i == 0
        // the test stops early and takes no draw.
        if (i != 0 && oneIn(r, 40)) {
            // Half of the numbers lie in 1800 to 2029, the others in 0 to 999.
            appendNumber(w, oneIn(r, 2) ? 1800 + below(r, 230) : below(r, 1000));
        } else {
            appendWord(w, drawWord(r, words), i == 0);
        }
        // The last item gets no inner mark, since the end mark follows it directly. One item in
        // ten of the others gets one, and one in eight of those marks is a semicolon.
        if (i + 1 < length && oneIn(r, 10)) appendMark(w, oneIn(r, 8) ? ';' : ',');
    }
    // The second draw happens when the first one fails, so '!' has a chance of 15/16 * 1/32, about
    // 3 percent, against 1/16 for '?'.
    appendMark(w, oneIn(r, 16) ? '?' : oneIn(r, 32) ? '!' : '.');
}

// Little-endian field writers.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
    // The low 16 bits are stored and higher ones are dropped by the casts, so callers pass values
    // that fit or mask them first, as putU32 does.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first: 0x12345678 is stored as 78 56 34 12, whatever the byte order of the machine.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xFFFFu);
    putU16(out, v >> 16);
}

// Writes exactly width bytes: a shorter name is filled up with zeros and a longer one would be
// cut. With width 16, "pump-1" is followed by ten zeros.
void putName(std::vector<uint8_t>& out, std::string_view name, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

constexpr std::array<std::string_view, 16> kRecordNames = {
    "boiler-north", "boiler-south", "pump-1",     "pump-2",      "valve-a",    "valve-b",
    "sensor-hall",  "sensor-roof",  "fan-east",   "fan-west",    "meter-main", "meter-aux",
    "door-front",   "door-back",    "light-yard", "light-stair",
};

// Record types, the common ones listed more than once.
constexpr std::array<uint16_t, 10> kRecordTypes = {1, 1, 1, 1, 2, 2, 3, 4, 7, 12};

// Has to match what putRecord writes: 4 + 4 + 2 + 2 + 16 + 5 * 4 = 48. putRecord does not use the
// constant; it just goes into the section header, so a changed field needs a change here too.
constexpr uint32_t kRecordBytes = 48;

// makeRecords keeps one of these for the whole output, so ids and times go on rising and the
// coordinates go on drifting across section boundaries.
struct RecordState {
    uint32_t id;
    uint32_t time;
    int32_t x;
    int32_t y;
};

void putRecord(std::vector<uint8_t>& out, Random& r, RecordState& s) {
    s.time += 1 + below(r, 60);
    // The cast comes before the subtraction because below returns an unsigned value: a draw of 0
    // must become -10, not a huge number. The step is -10 to 10 here and -3 to 3 for y.
    s.x += static_cast<int32_t>(below(r, 21)) - 10;
    s.y += static_cast<int32_t>(below(r, 7)) - 3;
    const uint32_t value = below(r, 1000);
    // Seven records in eight have no flag; the others have one of bits 0 to 3 set. The bit is
    // drawn just for those, so the number of draws per record varies.
    const uint32_t flags = oneIn(r, 8) ? 1u << below(r, 4) : 0u;
    const uint64_t token = nextRandom(r);  // a field that never repeats
    putU32(out, s.id++);
    putU32(out, s.time);
    // The type is drawn by position in the list, so its repeats act as weights: type 1 fills four
    // of ten places and comes up in about 40 percent of the records.
    putU16(out, kRecordTypes[below(r, kRecordTypes.size())]);
    putU16(out, flags);
    putName(out, kRecordNames[below(r, kRecordNames.size())], 16);
    // Converting to unsigned keeps the two's complement pattern, so -2 is stored as FE FF FF FF.
    putU32(out, static_cast<uint32_t>(s.x));
    putU32(out, static_cast<uint32_t>(s.y));
    putU32(out, value);
    putU32(out, static_cast<uint32_t>(token));
    putU32(out, 0);
}

// The header takes 4 + 2 + 2 + 4 + 4 + 4 + 12 = 32 bytes. The fields that differ from one section
// to the next are its number and its record count.
void putSectionHeader(std::vector<uint8_t>& out, uint32_t section, uint32_t records) {
    putName(out, "VXDB", 4);
    putU16(out, 3);       // format version
    putU16(out, 0x0101);  // flags
    putU32(out, section);
    putU32(out, records);
    putU32(out, kRecordBytes);
    putName(out, "", 12);
}

// A table of rising offsets or of samples of a noisy triangle wave.
void putTable(std::vector<uint8_t>& out, Random& r) {
    // 64 to 511 entries. The stored count is in entries, not bytes: an offset takes four bytes and
    // a sample two.
    const uint32_t count = 64 + below(r, 448);
    const bool offsets = oneIn(r, 2);
    putName(out, offsets ? "OFFS" : "WAVE", 4);
    putU32(out, count);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (offsets) {
            // Steps of 16 to 511 keep the offsets strictly rising. Even 511 of the largest steps
            // add up to 261121, so the sum cannot overflow.
            offset += 16 + below(r, 496);
            putU32(out, offset);
        } else {
            const uint32_t phase = i % 128;
            // One period is 128 samples: phase 63 gives 32256, phase 64 the peak of 32768, and
            // phase 127 is back at 512. With noise of up to 63 the largest sample is 32831, which
            // fits in 16 bits.
            const uint32_t wave = phase < 64 ? phase * 512 : (128 - phase) * 512;
            putU16(out, wave + below(r, 64));
        }
    }
}

// Pieces that names in the source corpus are made of.
constexpr std::array<std::string_view, 32> kNamePieces = {
    "buffer", "count", "index", "length", "offset", "value", "state", "table",
    "entry",  "node",  "item",  "block",  "width",  "limit", "start", "end",
    "read",   "write", "find",  "copy",   "check",  "next",  "last",  "first",
    "source", "image", "bits",  "match",  "token",  "run",   "size",  "flag",
};

constexpr std::array<std::string_view, 6> kTypeNames = {
    "int", "unsigned", "uint32_t", "size_t", "const uint8_t*", "bool",
};

constexpr std::array<std::string_view, 6> kOperators = {" + ", " - ", " * ", " & ", " >> ", " << "};

constexpr std::array<std::string_view, 4> kComparisons = {" < ", " != ", " >= ", " == "};

// The slots below localCount belong to the current function. Later slots may still hold names from
// an earlier one, so readers must stay below the count, as pickLocal does.
struct SourceWriter {
    std::vector<uint8_t> bytes;
    std::array<std::string, 24> locals;  // names in scope in the current function
    uint32_t localCount;
};

void appendText(SourceWriter& w, std::string_view text) {
    w.bytes.insert(w.bytes.end(), text.begin(), text.end());
}

void appendIndent(SourceWriter& w, uint32_t depth) {
    for (uint32_t i = 0; i < depth * 4; ++i) w.bytes.push_back(' ');
}

// A name of one to three pieces, in lower camel case.
std::string makeName(Random& r) {
    std::string name(kNamePieces[below(r, kNamePieces.size())]);
    // Zero, one or two further pieces, each given a capital: "buffer" and then "count" make
    // "bufferCount". The capital is plain ASCII arithmetic, so the pieces in the table have to
    // start with a lower-case letter.
    const uint32_t more = below(r, 3);
    for (uint32_t i = 0; i < more; ++i) {
        std::string piece(kNamePieces[below(r, kNamePieces.size())]);
        piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
        name += piece;
    }
    return name;
}

// Needs at least one local, which appendFunction provides by storing the parameters first. The
// view points into w.locals and holds as long as that slot is not assigned again.
std::string_view pickLocal(SourceWriter& w, Random& r) {
    return w.locals[below(r, w.localCount)];
}

std::string makeOperand(SourceWriter& w, Random& r) {
    // A quarter of the operands are numbers. Half of those are below 10 and half below 256, which
    // makes small constants the more frequent ones.
    if (oneIn(r, 4)) return std::to_string(below(r, oneIn(r, 2) ? 10 : 256));
    return std::string(pickLocal(w, r));
}

// Joins one to three operands with no parentheses. The text just has to look like code, as nothing
// here evaluates it.
std::string makeExpression(SourceWriter& w, Random& r) {
    std::string e = makeOperand(w, r);
    const uint32_t terms = below(r, 3);
    for (uint32_t i = 0; i < terms; ++i) {
        e += kOperators[below(r, kOperators.size())];
        e += makeOperand(w, r);
    }
    return e;
}

// Declared ahead because appendBlock and appendStatement call each other to nest blocks.
void appendStatement(SourceWriter& w, Random& r, uint32_t depth);

void appendBlock(SourceWriter& w, Random& r, uint32_t depth) {
    // Blocks at depth 3 and beyond hold one or two statements instead of up to four, which keeps
    // nested code from growing too large.
    const uint32_t statements = 1 + below(r, depth > 2 ? 2 : 4);
    for (uint32_t i = 0; i < statements; ++i) appendStatement(w, r, depth);
}

void appendStatement(SourceWriter& w, Random& r, uint32_t depth) {
    appendIndent(w, depth);
    // Kinds 3 and 4 open a nested block. Beyond depth 3 the draw is limited to kinds 0 to 2, so
    // the recursion ends: a statement at depth 3 can still open a block, whose statements at depth
    // 4 cannot.
    const uint32_t kind = depth > 3 ? below(r, 3) : below(r, 6);
    // When the 24 slots are full, a declaration falls through to the assignment below, so the
    // store into locals stays in range.
    if (kind == 0 && w.localCount < w.locals.size()) {
        const std::string name = makeName(r);
        // Takes the first four type names, which leaves the pointer and bool to signatures.
        appendText(w, kTypeNames[below(r, 4)]);
        appendText(w, " " + name + " = " + makeExpression(w, r) + ";\n");
        // Stored after the initialiser has been built, so the new slot cannot be picked for its
        // own initialiser. Slots are not released at the end of a block; the next function resets
        // the count.
        w.locals[w.localCount++] = name;
    } else if (kind <= 1) {
        appendText(w, std::string(pickLocal(w, r)) + (oneIn(r, 3) ? " += " : " = ") +
                          makeExpression(w, r) + ";\n");
    } else if (kind == 2) {
        appendText(w, makeName(r) + "(" + std::string(pickLocal(w, r)) + ", " +
                          makeExpression(w, r) + ");\n");
    } else if (kind == 3) {
        appendText(w, "if (" + makeOperand(w, r) + std::string(kComparisons[below(r, 4)]) +
                          makeExpression(w, r) + ") {\n");
        appendBlock(w, r, depth + 1);
        appendIndent(w, depth);
        appendText(w, "}\n");
    } else if (kind == 4) {
        // The loop runs over a name already in the list instead of declaring one. The view stays
        // good through the head, as nothing is added to the list before the body.
        const std::string_view i = pickLocal(w, r);
        appendText(w, "for (" + std::string(i) + " = 0; " + std::string(i) + " < " +
                          std::string(pickLocal(w, r)) + "; ++" + std::string(i) + ") {\n");
        appendBlock(w, r, depth + 1);
        appendIndent(w, depth);
        appendText(w, "}\n");
    } else {
        appendText(w, "// " + makeName(r) + " " + makeName(r) + " of the " + makeName(r) + "\n");
    }
}

// Starts a fresh set of names, stores one to three parameters in it, then writes 3 to 12
// statements at depth 1 and a return. The parameters have to be stored before the body, since
// statements pick from the list.
void appendFunction(SourceWriter& w, Random& r) {
    w.localCount = 0;
    const uint32_t parameters = 1 + below(r, 3);
    std::string head =
        std::string(kTypeNames[below(r, kTypeNames.size())]) + " " + makeName(r) + "(";
    for (uint32_t i = 0; i < parameters; ++i) {
        const std::string name = makeName(r);
        if (i != 0) head += ", ";
        head += std::string(kTypeNames[below(r, kTypeNames.size())]) + " " + name;
        w.locals[w.localCount++] = name;
    }
    appendText(w, head + ") {\n");
    const uint32_t statements = 3 + below(r, 10);
    for (uint32_t i = 0; i < statements; ++i) appendStatement(w, r, 1);
    appendText(w, "    return " + makeExpression(w, r) + ";\n}\n\n");
}

}  // namespace

std::vector<uint8_t> makeText(std::size_t size, uint64_t seed) {
    Random r{seed};
    const WordTable words = makeWordTable();
    TextWriter w{{}, 0};
    w.bytes.reserve(size + 256);
    // Whole paragraphs of two to eight sentences are added until size is reached, and the resize
    // below cuts the surplus, perhaps inside a word. For size 0 the loop does not run and the
    // result is empty.
    while (w.bytes.size() < size) {
        const uint32_t sentences = 2 + below(r, 7);
        for (uint32_t i = 0; i < sentences; ++i) appendSentence(w, r, words);
        w.bytes.push_back('\n');
        w.bytes.push_back('\n');
        // The line breaks were pushed directly, so the column is reset by hand. Otherwise the next
        // paragraph would start with a space or a further break.
        w.column = 0;
    }
    w.bytes.resize(size);
    return w.bytes;
}

std::vector<uint8_t> makeRecords(std::size_t size, uint64_t seed) {
    Random r{seed};
    std::vector<uint8_t> out;
    out.reserve(size + 4096);
    // Created outside the loop so that records carry on from one section to the next. The first id
    // is 1, while sections count from 0.
    RecordState state{1, 1600000000u, 0, 0};
    for (uint32_t section = 0; out.size() < size; ++section) {
        const uint32_t records = 32 + below(r, 96);
        putSectionHeader(out, section, records);
        for (uint32_t i = 0; i < records; ++i) putRecord(out, r, state);
        // About one section in three is followed by a table, so section headers do not sit at
        // regular distances.
        if (oneIn(r, 3)) putTable(out, r);
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> makeSource(std::size_t size, uint64_t seed) {
    Random r{seed};
    SourceWriter w{{}, {}, 0};
    w.bytes.reserve(size + 4096);
    // Code is copied and changed a little: one function in two repeats
    // one of the last few under another name.
    std::array<std::pair<std::size_t, std::size_t>, 16> recent{};
    std::size_t made = 0;
    while (w.bytes.size() < size) {
        const std::size_t start = w.bytes.size();
        // The first function has nothing to copy, so made is tested before the draw.
        if (made != 0 && oneIn(r, 2)) {
            // Limits the draw to slots already filled: with three functions made, slots 0 to 2.
            // They hold offsets, not iterators, since w.bytes may move when it grows.
            const auto [from, to] =
                recent[below(r, static_cast<uint32_t>(std::min(made, recent.size())))];
            // Skips the old return type and name. The copy takes everything from the parenthesis
            // on, so parameters and body stay byte for byte the same behind a new type and name.
            std::size_t open = from;
            while (open < to && w.bytes[open] != '(') ++open;
            // Copied out first because the insertion below goes into the same vector, and a vector
            // may not be given a range of its own elements to insert.
            const std::vector<uint8_t> body(w.bytes.begin() + static_cast<std::ptrdiff_t>(open),
                                            w.bytes.begin() + static_cast<std::ptrdiff_t>(to));
            appendText(w, std::string(kTypeNames[below(r, 4)]) + " " + makeName(r));
            w.bytes.insert(w.bytes.end(), body.begin(), body.end());
        } else {
            appendFunction(w, r);
        }
        // Used as a ring: the 17th function, with made at 16, replaces slot 0. Copies are entered
        // as well, so a copy can be copied again.
        recent[made % recent.size()] = {start, w.bytes.size()};
        ++made;
    }
    w.bytes.resize(size);
    return w.bytes;
}

std::vector<uint8_t> makeNoise(std::size_t size, uint64_t seed) {
    Random r{seed};
    std::vector<uint8_t> out(size);
    // Each 64-bit draw supplies eight bytes, lowest first, so the result does not depend on the
    // machine's byte order. The inner bound ends a partial group: size 10 takes two bytes from the
    // second draw.
    for (std::size_t i = 0; i < size; i += 8) {
        const uint64_t v = nextRandom(r);
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            out[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return out;
}

std::vector<uint8_t> makeMixed(std::size_t size, uint64_t seed) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    // The extra piece covers the uneven split. For a size of 3 MiB the text supplies pieces 0 and
    // 2, which is 2 MiB, more than half the size.
    const std::vector<uint8_t> text = makeText(size / 2 + kPiece, seed);
    const std::vector<uint8_t> records = makeRecords(size / 2 + kPiece, seed + 1);
    std::vector<uint8_t> out;
    out.reserve(size);
    for (std::size_t piece = 0; out.size() < size; ++piece) {
        const std::vector<uint8_t>& from = piece % 2 == 0 ? text : records;
        // Halving the piece number lets each source go on where it stopped: pieces 2 and 3 both
        // start at 1 MiB, one in the text and one in the records.
        const std::size_t start = piece / 2 * kPiece;
        const std::size_t n = std::min(kPiece, size - out.size());
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(start),
                   from.begin() + static_cast<std::ptrdiff_t>(start + n));
    }
    return out;
}

std::vector<uint8_t> makeRuns(std::size_t size, uint64_t seed) {
    Random r{seed};
    std::vector<uint8_t> out;
    // One round adds at most 8001 bytes, so the spare 8192 cover what goes past size and the
    // buffer need not grow.
    out.reserve(size + 8192);
    while (out.size() < size) {
        // About 3 * 2^(k / 64) for k below 64 * log2(8000 / 3), some 729:
        // from 3 to 8,000 nearly evenly over the logarithm, in integers.
        const uint32_t k = below(r, 729);
        const uint32_t octave = 3u << (k / 64);
        // Goes in straight steps from one power of two to the next: k = 96 gives octave 6 and
        // length 6 + 6 * 32 / 64 = 9. Multiplying before dividing keeps the fraction.
        const uint32_t length = octave + octave * (k % 64) / 64;
        // The cap matters for the largest k: 728 gives octave 6144 and length 8448, which is cut
        // to 8000.
        out.insert(out.end(), std::min<std::size_t>(length, 8000), uint8_t{0});
        // The separator is 1 to 255, never zero, so neighbouring runs cannot join into a longer
        // one.
        out.push_back(static_cast<uint8_t>(1 + below(r, 255)));
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> makePaddedRecords(std::size_t size, uint32_t recordBytes, uint64_t seed) {
    Random r{seed};
    const WordTable words = makeWordTable();
    std::vector<uint8_t> out;
    out.reserve(size + recordBytes);
    // Each round adds one whole record, so recordBytes must be above zero for the loop to end. The
    // last record may be cut by the final resize.
    for (uint32_t id = 1; out.size() < size; ++id) {
        const std::size_t start = out.size();
        putU32(out, id);
        putName(out, kRecordNames[below(r, kRecordNames.size())], 16);
        // A line of a few words: most of the record stays zeros.
        TextWriter line{{}, 0};
        const uint32_t count = 1 + below(r, 12);
        for (uint32_t k = 0; k < count; ++k) appendWord(line, drawWord(r, words), k == 0);
        // What is left after the four-byte id and the 16-byte name: 44 bytes for a record of 64. A
        // longer line is cut to that.
        const std::size_t room = recordBytes - (out.size() - start);
        out.insert(
            out.end(), line.bytes.begin(),
            line.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, line.bytes.size())));
        // Fills the rest with zeros and brings the record to its exact size, so the next one
        // starts at a multiple of recordBytes.
        out.resize(start + recordBytes, 0);
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> makePeriods(std::size_t size, uint32_t window, uint64_t seed) {
    // One noise block serves both halves: the first repeats its leading window - 1 bytes, the
    // second all window + 1. The window must be above 1, as window - 1 is a divisor below.
    const std::vector<uint8_t> unit = makeNoise(window + 1, seed);
    std::vector<uint8_t> out(size);
    const std::size_t half = size / 2;
    for (std::size_t i = 0; i < half; ++i) out[i] = unit[i % (window - 1)];
    // Counting from half starts the second pattern at its first byte. With window 16, equal bytes
    // lie 15 apart in the first half and 17 apart in the second.
    for (std::size_t i = half; i < size; ++i) out[i] = unit[(i - half) % (window + 1)];
    return out;
}

namespace {

// Code: 16-bit big-endian opcode words from a small set, some followed by
// an operand word or a long address into a few areas.
void putCodeCluster(std::vector<uint8_t>& out, Random& r, std::size_t bytes) {
    constexpr std::array<uint16_t, 16> kOpcodes = {
        0x4E75, 0x4E71, 0x2F0E, 0x2C5F, 0x4EB9, 0x6100, 0x6600, 0x6700,
        0x7000, 0x3028, 0x2228, 0xD080, 0x4A80, 0x48E7, 0x4CDF, 0x41F9,
    };
    const std::size_t end = out.size() + bytes;
    // Six bytes is the longest item, an opcode with a long address, so testing for six up front
    // keeps the loop from passing end. At most five bytes are then left for the resize to fill.
    while (out.size() + 6 <= end) {
        const uint16_t op = kOpcodes[below(r, kOpcodes.size())];
        out.push_back(static_cast<uint8_t>(op >> 8));
        out.push_back(static_cast<uint8_t>(op));
        if (op == 0x4EB9 || op == 0x41F9) {
            // Addresses are multiples of 4 from 0x00F80000 to 0x00F83FFC, so their upper bytes
            // repeat and mainly the lower two vary.
            const uint32_t address = 0x00F80000u + 4 * below(r, 4096);
            for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(address >> (8 * k)));
        } else if ((op & 0xF000) == 0x6000 || (op & 0xFF00) == 0x3000 || op == 0x2228) {
            const uint32_t operand = below(r, 256) * 2;
            out.push_back(static_cast<uint8_t>(operand >> 8));
            out.push_back(static_cast<uint8_t>(operand));
        }
    }
    out.resize(end, 0x4E);
}

// A bitplane of 40-byte rows: blank rows, rows of a repeated pattern and
// rows of a few random spans.
void putBitmapCluster(std::vector<uint8_t>& out, Random& r, std::size_t bytes) {
    const std::size_t end = out.size() + bytes;
    // Drawn once per call, so the patterned rows of one cluster are alike.
    const uint8_t pattern = static_cast<uint8_t>(nextRandom(r));
    while (out.size() < end) {
        // Kinds 0 and 3 both leave the row blank, so about half of the rows are zeros.
        const uint32_t kind = below(r, 4);
        const uint32_t spanStart = below(r, 32);
        // The span is drawn for every row, whatever its kind. Its end is at most 39, inside the
        // row, and it may be empty when the second draw is 0.
        const uint32_t spanEnd = spanStart + below(r, 40 - spanStart);
        for (uint32_t x = 0; x < 40; ++x) {
            uint8_t b = 0;
            if (kind == 1) b = pattern;
            if (kind == 2 && x >= spanStart && x < spanEnd) b = static_cast<uint8_t>(nextRandom(r));
            out.push_back(b);
        }
    }
    // A cluster is not a whole number of rows: 2048 bytes hold 51 rows and 8 bytes more. The 52nd
    // row is cut here, and the next cluster starts with a new row.
    out.resize(end);
}

}  // namespace

std::vector<uint8_t> makeDiskImage(std::size_t size, uint64_t seed) {
    constexpr std::size_t kCluster = 4 * 512;
    Random r{seed};
    // The added cluster guarantees at least one full cluster of text, even for a small image, so
    // the wrap to 0 below finds enough to copy.
    const std::vector<uint8_t> text = makeText(size / 4 + kCluster, seed + 1);
    std::vector<uint8_t> out;
    out.reserve(size + kCluster);
    std::size_t textAt = 0;
    while (out.size() < size) {
        // Files take a few clusters of one kind in a row.
        const uint32_t kind = below(r, 4);
        const uint32_t clusters = 1 + below(r, 8);
        for (uint32_t c = 0; c < clusters; ++c) {
            if (kind == 0) {
                putCodeCluster(out, r, kCluster);
            } else if (kind == 1) {
                // textAt is kept across files, so later text files go on in the text. It returns
                // to the start when less than a whole cluster is left.
                if (textAt + kCluster > text.size()) textAt = 0;
                out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(textAt),
                           text.begin() + static_cast<std::ptrdiff_t>(textAt + kCluster));
                textAt += kCluster;
            } else if (kind == 2) {
                putBitmapCluster(out, r, kCluster);
            } else {
                out.insert(out.end(), kCluster, uint8_t{0});
            }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace vxbench
