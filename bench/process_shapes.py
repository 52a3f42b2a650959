"""The shapes of the process benchmark: generated files of the forms that
cost the cruncher most, beside the real corpora (bench/real_corpora.sh),
and the small files cut from those corpora.

Every byte comes from random.Random with a fixed seed, so a run on any
machine makes the same shapes; the small files depend on the corpora they
are cut from.
"""

import os
import random

# The largest source a PP20 file holds, one byte short of 16 MiB.
LARGEST_SOURCE = 16_777_215

SEED = 20270103


def periodic(size, period, seed):
    """Random bytes repeating with `period`: the only matches worth taking
    lie exactly `period` bytes back."""
    unit = random.Random(seed).randbytes(period)
    return (unit * (size // period + 1))[:size]


def zero_runs(size, seed):
    """Runs of zeros 3 to 62 bytes long, each after a single other byte."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out.append(rng.randrange(1, 256))
        out.extend(bytes(rng.randint(3, 62)))
    return bytes(out[:size])


# The fields of the padded records.
NAMES = (b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot", b"golf", b"hotel")
WORDS = (b"open", b"close", b"read", b"write", b"seek", b"flush", b"lock", b"wait", b"retry",
         b"done", b"error", b"queue")
RECORD_BYTES = 256


def padded_records(size, seed):
    """256-byte records of a counter, a name and a few words, the rest
    zeros, as fixed-size tables are stored."""
    rng = random.Random(seed)
    out = bytearray()
    counter = 1
    while len(out) < size:
        record = bytearray(counter.to_bytes(4, "little"))
        record += rng.choice(NAMES).ljust(16, b"\0")
        record += b" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12)))
        out += record[:RECORD_BYTES].ljust(RECORD_BYTES, b"\0")
        counter += 1
    return bytes(out[:size])


def shapes(size, one_byte_size):
    """(name, bytes) of every shape; `one_byte_size` for the run of one
    byte, `size` for the others."""
    return (
        ("period-4096", periodic(size, 4096, SEED)),
        ("period-8193", periodic(size, 8193, SEED + 1)),
        ("period-12000", periodic(size, 12000, SEED + 2)),
        ("one-byte", b"\x41" * one_byte_size),
        ("zero-runs", zero_runs(size, SEED + 3)),
        ("padded", padded_records(size, SEED + 4)),
    )


def small_files(folder, corpora, count, largest, seed=SEED + 5):
    """Writes `count` files of 1 KiB to `largest` bytes, each cut at a random
    place of a random corpus (paths in `corpora`), into `folder`; returns
    their paths in order."""
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(count):
        source = rng.choice(corpora)
        with open(source, "rb") as f:
            data = f.read()
        length = rng.randint(1024, min(largest, len(data)))
        start = rng.randrange(0, len(data) - length + 1)
        path = os.path.join(folder, f"{k:03d}-{os.path.basename(source)}")
        with open(path, "wb") as f:
            f.write(data[start:start + length])
        paths.append(path)
    return paths
