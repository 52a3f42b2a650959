// Corpus generators. A splitmix64 sequence drives every choice; weights and
// ranges are integers, so the 32-bit and 64-bit builds make the same bytes.
#include "bench/corpora.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vxbench {
namespace {

struct Random {
    uint64_t state;
};

uint64_t nextRandom(Random& r) {
    r.state += 0x9E3779B97F4A7C15ull;
    uint64_t z = r.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value in [0, bound), bound > 0.
uint32_t below(Random& r, uint32_t bound) {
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

struct WordTable {
    std::array<uint32_t, kVocabulary.size()> cumulative;  // running sum of the weights
    uint32_t total;
};

// Zipf-like: the word of rank k has weight proportional to 1 / (k + 1).
WordTable makeWordTable() {
    WordTable t{};
    uint32_t sum = 0;
    for (std::size_t k = 0; k < kVocabulary.size(); ++k) {
        sum += 1000000u / static_cast<uint32_t>(k + 1);
        t.cumulative[k] = sum;
    }
    t.total = sum;
    return t;
}

std::string_view drawWord(Random& r, const WordTable& t) {
    const uint32_t pick = below(r, t.total);
    const auto* at = std::upper_bound(t.cumulative.begin(), t.cumulative.end(), pick);
    return kVocabulary[static_cast<std::size_t>(at - t.cumulative.begin())];
}

struct TextWriter {
    std::vector<uint8_t> bytes;
    unsigned column;
};

// Appends a word (with what precedes it), wrapping the line at 72 columns.
void appendWord(TextWriter& w, std::string_view word, bool capital) {
    if (w.column != 0) {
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
        w.bytes.push_back(
            static_cast<uint8_t>(capital && i == 0 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    w.column += static_cast<unsigned>(word.size());
}

void appendNumber(TextWriter& w, uint32_t value) {
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::reverse(digits, digits + n);
    appendWord(w, std::string_view(digits, n), false);
}

void appendMark(TextWriter& w, char mark) {
    w.bytes.push_back(static_cast<uint8_t>(mark));
    ++w.column;
}

void appendSentence(TextWriter& w, Random& r, const WordTable& words) {
    const uint32_t length = 4 + below(r, 15);
    for (uint32_t i = 0; i < length; ++i) {
        if (i != 0 && oneIn(r, 40)) {
            appendNumber(w, oneIn(r, 2) ? 1800 + below(r, 230) : below(r, 1000));
        } else {
            appendWord(w, drawWord(r, words), i == 0);
        }
        if (i + 1 < length && oneIn(r, 10)) appendMark(w, oneIn(r, 8) ? ';' : ',');
    }
    appendMark(w, oneIn(r, 16) ? '?' : oneIn(r, 32) ? '!' : '.');
}

// Little-endian field writers.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xFFFFu);
    putU16(out, v >> 16);
}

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

constexpr uint32_t kRecordBytes = 48;

struct RecordState {
    uint32_t id;
    uint32_t time;
    int32_t x;
    int32_t y;
};

void putRecord(std::vector<uint8_t>& out, Random& r, RecordState& s) {
    s.time += 1 + below(r, 60);
    s.x += static_cast<int32_t>(below(r, 21)) - 10;
    s.y += static_cast<int32_t>(below(r, 7)) - 3;
    const uint32_t value = below(r, 1000);
    const uint32_t flags = oneIn(r, 8) ? 1u << below(r, 4) : 0u;
    const uint64_t token = nextRandom(r);  // a field that never repeats
    putU32(out, s.id++);
    putU32(out, s.time);
    putU16(out, kRecordTypes[below(r, kRecordTypes.size())]);
    putU16(out, flags);
    putName(out, kRecordNames[below(r, kRecordNames.size())], 16);
    putU32(out, static_cast<uint32_t>(s.x));
    putU32(out, static_cast<uint32_t>(s.y));
    putU32(out, value);
    putU32(out, static_cast<uint32_t>(token));
    putU32(out, 0);
}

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
    const uint32_t count = 64 + below(r, 448);
    const bool offsets = oneIn(r, 2);
    putName(out, offsets ? "OFFS" : "WAVE", 4);
    putU32(out, count);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (offsets) {
            offset += 16 + below(r, 496);
            putU32(out, offset);
        } else {
            const uint32_t phase = i % 128;
            const uint32_t wave = phase < 64 ? phase * 512 : (128 - phase) * 512;
            putU16(out, wave + below(r, 64));
        }
    }
}

}  // namespace

std::vector<uint8_t> makeText(std::size_t size, uint64_t seed) {
    Random r{seed};
    const WordTable words = makeWordTable();
    TextWriter w{{}, 0};
    w.bytes.reserve(size + 256);
    while (w.bytes.size() < size) {
        const uint32_t sentences = 2 + below(r, 7);
        for (uint32_t i = 0; i < sentences; ++i) appendSentence(w, r, words);
        w.bytes.push_back('\n');
        w.bytes.push_back('\n');
        w.column = 0;
    }
    w.bytes.resize(size);
    return w.bytes;
}

std::vector<uint8_t> makeRecords(std::size_t size, uint64_t seed) {
    Random r{seed};
    std::vector<uint8_t> out;
    out.reserve(size + 4096);
    RecordState state{1, 1600000000u, 0, 0};
    for (uint32_t section = 0; out.size() < size; ++section) {
        const uint32_t records = 32 + below(r, 96);
        putSectionHeader(out, section, records);
        for (uint32_t i = 0; i < records; ++i) putRecord(out, r, state);
        if (oneIn(r, 3)) putTable(out, r);
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> makeNoise(std::size_t size, uint64_t seed) {
    Random r{seed};
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const uint64_t v = nextRandom(r);
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            out[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return out;
}

std::vector<uint8_t> makeMixed(std::size_t size, uint64_t seed) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    const std::vector<uint8_t> text = makeText(size / 2 + kPiece, seed);
    const std::vector<uint8_t> records = makeRecords(size / 2 + kPiece, seed + 1);
    std::vector<uint8_t> out;
    out.reserve(size);
    for (std::size_t piece = 0; out.size() < size; ++piece) {
        const std::vector<uint8_t>& from = piece % 2 == 0 ? text : records;
        const std::size_t start = piece / 2 * kPiece;
        const std::size_t n = std::min(kPiece, size - out.size());
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(start),
                   from.begin() + static_cast<std::ptrdiff_t>(start + n));
    }
    return out;
}

}  // namespace vxbench
