"""Benchmark of the abic package: a call's cost over libabic's own C call, and throughput on threads.

    python bench_abic.py [CORPUS]          CORPUS: a folder of scripts/make-corpus.sh (default build/corpus)
        [--runs N] [--threads 1,4,15] [--library build/lib/libabic.so.2]

Overhead: each Python call on a page (CCITT chart 1, and its 16-level version) beside the same
work through libabic's C functions called with ctypes on the build tree's libabic.so.2 (the
extension links the same code, from libabic.a), median of N runs; the ratio is Python's time
over C's. Throughput: the corpus pages encoded and decoded by a pool of
threads, in Mpixel/s, for 1, 4 and every processor's thread.
"""
import argparse
import concurrent.futures
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy

import abic

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from conftest import PAGES, pack, read_pnm  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


def median_seconds(call, runs):
    call()  # warm
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


class VerifyResult(ctypes.Structure):
    """abic_verify_result, whose struct_size the library reads first."""

    _fields_ = [("struct_size", ctypes.c_size_t), ("verdict", ctypes.c_int), ("reason", ctypes.c_int),
                ("encoded_size", ctypes.c_uint64), ("trailing", ctypes.c_uint64), ("lines", ctypes.c_uint32),
                ("ran_out_line", ctypes.c_uint32), ("trusted_rows", ctypes.c_uint32), ("unread", ctypes.c_uint64),
                ("first_difference", ctypes.c_uint64), ("trust", ctypes.c_int)]


def library(path):
    """libabic as ctypes sees it."""
    lib = ctypes.CDLL(str(path))
    lib.abic_encode.restype = ctypes.c_int64
    lib.abic_encode.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    lib.abic_decode.restype = ctypes.c_int
    lib.abic_decode.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    lib.abic_decode_verify.restype = ctypes.c_int
    lib.abic_decode_verify.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p,
                                       ctypes.c_size_t, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int,
                                       ctypes.c_void_p, ctypes.POINTER(VerifyResult)]
    lib.abic_encode_bound.restype = ctypes.c_size_t
    lib.abic_encode_bound.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    lib.abic_verify.restype = ctypes.c_int
    lib.abic_verify.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.POINTER(VerifyResult)]
    return lib


def overhead(lib, name, pixels, depth, runs):
    height, width = pixels.shape
    rows = pack(pixels, depth)
    stream = abic.encode(pixels, depth=depth)
    bound = lib.abic_encode_bound(width, height, depth)
    dst = numpy.empty(bound, numpy.uint8)
    out = numpy.empty_like(rows)
    stride = rows.shape[1]
    dst_address, rows_address, out_address = dst.ctypes.data, rows.ctypes.data, out.ctypes.data

    def c_encode():
        assert lib.abic_encode(dst_address, bound, rows_address, stride, width, height, depth) == len(stream)

    def c_decode():
        assert lib.abic_decode(out_address, out.nbytes, stride, stream, len(stream), width, height, depth) == 0

    result = VerifyResult(struct_size=ctypes.sizeof(VerifyResult))

    def c_verify():
        assert lib.abic_verify(stream, len(stream), rows_address, stride, width, height, depth, result) == 0

    def c_decode_and_verify():
        c_decode()
        assert lib.abic_verify(stream, len(stream), out_address, stride, width, height, depth, result) == 0

    def c_decode_verify():
        assert lib.abic_decode_verify(out_address, out.nbytes, stride, stream, len(stream), width, height, depth, None,
                                      result) == 0

    c_times = {
        "encode": median_seconds(c_encode, runs),
        "decode": median_seconds(c_decode, runs),
        "verify": median_seconds(c_verify, runs),
        "decode+verify": median_seconds(c_decode_and_verify, runs),
        "decode_verify": median_seconds(c_decode_verify, runs),
    }
    encoded = numpy.empty(bound, numpy.uint8)

    def line_encode():
        encoder = abic.LineEncoder(pixels.shape, depth=depth)
        return encoder.encode(pixels) + encoder.finish()

    def line_decode():
        decoder = abic.LineDecoder(pixels.shape, depth=depth)
        return decoder.decode(stream), decoder.finish()
    cases = [
        ("encode", "encode(rows, packed=True)", lambda: abic.encode(rows, packed=True, depth=depth, width=width)),
        ("encode", f"encode({pixels.dtype} pixels)", lambda: abic.encode(pixels, depth=depth)),
        ("decode", "decode(packed=True, out=rows)",
         lambda: abic.decode(stream, pixels.shape, depth=depth, packed=True, out=out)),
        ("decode", "decode(packed=True)", lambda: abic.decode(stream, pixels.shape, depth=depth, packed=True)),
        ("decode", f"decode() to {pixels.dtype} pixels", lambda: abic.decode(stream, pixels.shape, depth=depth)),
        ("encode", f"encode({pixels.dtype} pixels, out=)", lambda: abic.encode(pixels, depth=depth, out=encoded)),
        ("decode_verify", "verify()", lambda: abic.verify(stream, pixels.shape, depth=depth)),
        ("decode+verify", "verify() (two passes in C)", lambda: abic.verify(stream, pixels.shape, depth=depth)),
        ("verify", "verify(pixels=rows, packed=True)",
         lambda: abic.verify(stream, pixels.shape, depth=depth, pixels=rows, packed=True)),
        ("verify", f"verify(pixels={pixels.dtype} pixels)",
         lambda: abic.verify(stream, pixels.shape, depth=depth, pixels=pixels)),
    ]
    cases += [
        ("encode", "LineEncoder: the page's pixels, finish", line_encode),
        ("decode", "LineDecoder: the whole stream, finish", line_decode),
    ]
    print(f"\n{name}: {width} x {height}, depth {depth}, {len(stream)} bytes of stream, median of {runs} runs")
    print(f"  {'call':42} {'Python ms':>10} {'C call':>14} {'C ms':>8} {'ratio':>7}")
    for kind, label, call in cases:
        seconds = median_seconds(call, runs)
        print(f"  {label:42} {seconds * 1e3:10.3f} {kind:>14} {c_times[kind] * 1e3:8.3f} {seconds / c_times[kind]:7.3f}")


def small_call_cost(lib, runs):
    """The fixed cost of a call, on an 8 x 8 image whose coding takes next to nothing."""
    pixels = numpy.zeros((8, 8), bool)
    rows = pack(pixels, 1)
    stream = abic.encode(pixels)
    dst = numpy.empty(64, numpy.uint8)
    dst_address, rows_address = dst.ctypes.data, rows.ctypes.data
    c = median_seconds(lambda: lib.abic_encode(dst_address, 64, rows_address, 1, 8, 8, 1), runs)
    py_rows = median_seconds(lambda: abic.encode(rows, packed=True), runs)
    py_decode = median_seconds(lambda: abic.decode(stream, (8, 8)), runs)
    print(f"\nan 8 x 8 image: ctypes abic_encode {c * 1e6:.2f} us, abic.encode(packed) {py_rows * 1e6:.2f} us, "
          f"abic.decode {py_decode * 1e6:.2f} us a call")


def throughput(pages, thread_counts, rounds):
    work = [page for page in pages for _ in range(rounds)]
    pixels = sum(image.size for image, _ in work)
    print(f"\nthroughput: {len(work)} pages ({pixels / 1e6:.0f} Mpixel), Mpixel/s")
    print(f"  {'threads':>7} {'encode':>9} {'decode':>9}")
    for threads in thread_counts:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda job: abic.encode(job[0], depth=job[1]), work[:threads]))  # start the threads
            start = time.perf_counter()
            streams = list(pool.map(lambda job: abic.encode(job[0], depth=job[1]), work))
            encode_seconds = time.perf_counter() - start
            start = time.perf_counter()
            for _ in pool.map(lambda job: abic.decode(job[1], job[0][0].shape, depth=job[0][1]), zip(work, streams)):
                pass  # each page dropped as it comes, as a pipeline would
            decode_seconds = time.perf_counter() - start
        print(f"  {threads:7} {pixels / encode_seconds / 1e6:9.0f} {pixels / decode_seconds / 1e6:9.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("corpus", nargs="?", default=str(REPO / "build" / "corpus"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=4, help="times each page is coded for throughput")
    parser.add_argument("--threads", default=f"1,4,{os.cpu_count()}")
    parser.add_argument("--library", default=str(REPO / "build" / "lib" / "libabic.so.2"),
                        help="the libabic.so.2 whose C calls are timed")
    options = parser.parse_args()
    corpus = Path(options.corpus)
    lib = library(options.library)
    print(f"abic {abic.__version__} on libabic {abic.library_version()}, {os.cpu_count()} processors")
    for name in ("ccitt1", "ccitt1-g16"):
        pixels, depth = read_pnm(corpus / (name + (".pgm" if "g16" in name else ".pbm")))
        overhead(lib, name, pixels, depth, options.runs)
    small_call_cost(lib, options.runs * 100)
    pages = [read_pnm(corpus / (name + (".pgm" if "g16" in name else ".pbm"))) for name in PAGES]
    throughput(pages, [int(t) for t in options.threads.split(",")], options.rounds)


if __name__ == "__main__":
    main()
