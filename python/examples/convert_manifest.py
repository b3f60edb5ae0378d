"""A manifest's pages converted or checked in parallel with Dask: images to ABIC, ABIC streams to PNG, or streams proved.

    python convert_manifest.py pages.csv --out-dir out                 # a local cluster
    python convert_manifest.py pages.csv --out-dir out --scheduler tcp://host:8786
    python convert_manifest.py streams.csv --check --report report.csv --scheduler tcp://host:8786

The manifest is a CSV file as the abic program's batch reads it, paths relative to it. A single
column `path` lists images to encode (anything Pillow opens); each becomes NAME.abic in the output
folder, and the folder's manifest.csv lists the streams with their width, height and depth, as a
stream needs them to decode. Columns `path,width,height,depth` list ABIC streams to decode (an
empty depth is 1); each becomes NAME.png. A page that fails is reported and the others go on.

With --check, nothing is written but the report: each stream of a `path,width,height,depth`
manifest is proved at its recorded size by abic.check, as `abic check` proves it, and the report
(a CSV file, or standard output) gives each row's verdict, in words why, and the SHA-256 of its
bytes: exact, exact-with-bytes-after, not-this-image, not-abic (another format, or a byte no
encoder writes), missing, unreadable, or bad-row (a size or depth that is not one). A row
without a size is reported as no-size: `abic check` searches for it, and abic.probe() can.
The exit status is 0 when every stream is exact, 1 otherwise, as the program's.

Images are encoded by abic.from_pillow, as the abic program encodes their files (bilevel when
their colours are pure black and white, 16 levels otherwise), and streams decoded by
abic.to_pillow.

Dask schedules the pages: on a local cluster of threads (abic releases the GIL while it codes),
or on a real one through --scheduler, whose workers must see the same files and have abic and
Pillow installed. Nothing here schedules work of its own.
"""
import argparse
import contextlib
import csv
import dataclasses
import errno
import hashlib
import os
import sys
from pathlib import Path

import distributed
import PIL.Image

import abic


@dataclasses.dataclass(frozen=True)
class Job:
    source: str  # absolute path of the image or stream
    target: str  # absolute path of what it becomes
    shape: tuple = ()  # (height, width) of a stream to decode; () for an image to encode
    depth: int = 1


@dataclasses.dataclass(frozen=True)
class Outcome:
    job: Job
    error: str = ""  # why the page failed; empty when it was converted
    shape: tuple = ()  # the page's (height, width)
    depth: int = 0
    size: int = 0  # bytes written

    @property
    def ok(self):
        return not self.error


def read_manifest(manifest, out_dir):
    """The jobs of a manifest, its paths made absolute; targets named after the sources in out_dir."""
    manifest, out_dir = Path(manifest).resolve(), Path(out_dir).resolve()
    with open(manifest, newline="") as file:
        rows = list(csv.DictReader(file))
    jobs = []
    for row in rows:
        source = manifest.parent / row["path"]
        if "width" in row:
            shape = (int(row["height"]), int(row["width"]))
            jobs.append(Job(str(source), str(out_dir / (source.stem + ".png")), shape, int(row["depth"] or 1)))
        else:
            jobs.append(Job(str(source), str(out_dir / (source.stem + ".abic"))))
    return jobs


def write_atomically(path, write):
    """Writes through a temporary file beside `path`, renamed over it once whole."""
    temporary = f"{path}.{os.getpid()}.tmp"
    try:
        write(temporary)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    return os.path.getsize(path)


def convert_page(job):
    """Converts one page; runs on a Dask worker. Failures come back as an Outcome, never raised."""
    try:
        if job.shape:
            with open(job.source, "rb") as file:
                stream = file.read()
            image = abic.to_pillow(stream, job.shape, job.depth)
            size = write_atomically(job.target, lambda path: image.save(path, format="PNG"))
            return Outcome(job, shape=job.shape, depth=job.depth, size=size)
        with PIL.Image.open(job.source) as image:
            stream, shape, depth = abic.from_pillow(image)
        size = write_atomically(job.target, lambda path: Path(path).write_bytes(stream))
        return Outcome(job, shape=shape, depth=depth, size=size)
    except (OSError, ValueError, TypeError, PIL.UnidentifiedImageError) as error:  # AbicError is a ValueError
        return Outcome(job, error=f"{type(error).__name__}: {error}")


def convert(client, manifest, out_dir):
    """Converts every page of the manifest on the client's cluster; the outcomes in manifest order."""
    os.makedirs(out_dir, exist_ok=True)
    jobs = read_manifest(manifest, out_dir)
    outcomes = client.gather(client.map(convert_page, jobs, pure=False))
    encoded = [o for o in outcomes if o.ok and not o.job.shape]
    if encoded:
        with open(Path(out_dir) / "manifest.csv", "w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(["path", "width", "height", "depth"])
            for outcome in encoded:
                writer.writerow([Path(outcome.job.target).name, outcome.shape[1], outcome.shape[0], outcome.depth])
    return outcomes


@dataclasses.dataclass(frozen=True)
class CheckRow:
    path: str  # as the manifest writes it
    source: str  # absolute
    width: str  # the recorded fields, as written
    height: str
    depth: str


@dataclasses.dataclass(frozen=True)
class Verdict:
    row: CheckRow
    verdict: str  # as abic check names it
    reason: str = ""  # in words
    sha256: str = ""  # of the stream's bytes, when they could be read

    @property
    def exact(self):
        return self.verdict in ("exact", "exact-with-bytes-after")


def read_check_manifest(manifest):
    """The rows of a manifest of streams, their paths made absolute."""
    manifest = Path(manifest).resolve()
    with open(manifest, newline="") as file:
        rows = list(csv.DictReader(file))
    return [
        CheckRow(row["path"], str(manifest.parent / row["path"]), row.get("width") or "", row.get("height") or "",
                 row.get("depth") or "")
        for row in rows
    ]


def check_page(row):
    """The verdict on one stream; runs on a Dask worker. Never raises for what the files hold."""
    if not row.path:
        return Verdict(row, "bad-row", "has no path")
    try:
        with open(row.source, "rb") as file:
            data = file.read()
    except OSError as error:
        missing = error.errno in (errno.ENOENT, errno.ENOTDIR)
        return Verdict(row, "missing" if missing else "unreadable", error.strerror or str(error))
    sha256 = hashlib.sha256(data).hexdigest()
    if not row.width and not row.height:
        return Verdict(row, "no-size", "the row gives no size (abic check searches for it)", sha256)
    try:
        shape, depth = (int(row.height), int(row.width)), int(row.depth or 1)
        if depth not in (1, 4) or min(shape) < 1:
            raise ValueError
    except ValueError:
        return Verdict(row, "bad-row", f"no size or depth: {row.width!r} x {row.height!r}, depth {row.depth!r}", sha256)
    try:
        found = abic.check(data, shape, depth=depth)
    except ValueError as error:  # AbicError is one: a size past the format's
        return Verdict(row, "bad-row", str(error), sha256)
    return Verdict(row, found.verdict, found.words, sha256)


def check(client, manifest):
    """Checks every stream of the manifest on the client's cluster; the verdicts in manifest order."""
    return client.gather(client.map(check_page, read_check_manifest(manifest), pure=False))


def write_report(verdicts, file):
    writer = csv.writer(file)
    writer.writerow(["path", "width", "height", "depth", "verdict", "reason", "sha256"])
    for v in verdicts:
        writer.writerow([v.row.path, v.row.width, v.row.height, v.row.depth, v.verdict, v.reason, v.sha256])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("manifest")
    parser.add_argument("--out-dir", help="where converted pages go (needed unless --check)")
    parser.add_argument("--check", action="store_true", help="prove every stream of the manifest; write nothing")
    parser.add_argument("--report", help="with --check: the CSV report's path (default: standard output)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; by default a local cluster")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="threads of the local cluster")
    options = parser.parse_args(argv)
    if not options.check and not options.out_dir:
        parser.error("--out-dir is needed to convert (or --check to prove the streams)")
    with contextlib.ExitStack() as stack:
        if options.scheduler:
            client = stack.enter_context(distributed.Client(options.scheduler))
        else:
            cluster = stack.enter_context(
                distributed.LocalCluster(
                    n_workers=1, threads_per_worker=options.threads, processes=False, dashboard_address=None
                )
            )
            client = stack.enter_context(distributed.Client(cluster))
        if options.check:
            verdicts = check(client, options.manifest)
        else:
            outcomes = convert(client, options.manifest, options.out_dir)
    if options.check:
        return report(verdicts, options.report)
    for outcome in outcomes:
        if not outcome.ok:
            print(f"{outcome.job.source}: {outcome.error}", file=sys.stderr)
    converted = sum(outcome.ok for outcome in outcomes)
    print(f"{converted} of {len(outcomes)} pages converted into {options.out_dir}")
    return 0 if converted == len(outcomes) else 1


def report(verdicts, path):
    """Writes the report (atomically, or to standard output) and a summary; the exit status."""
    if path:

        def write(temporary):
            with open(temporary, "w", newline="") as file:
                write_report(verdicts, file)

        write_atomically(path, write)
    else:
        write_report(verdicts, sys.stdout)
    for verdict in verdicts:
        if not verdict.exact:
            print(f"{verdict.row.path}: {verdict.verdict}: {verdict.reason}", file=sys.stderr)
    exact = sum(verdict.exact for verdict in verdicts)
    print(f"{exact} of {len(verdicts)} streams exact", file=sys.stderr)
    return 0 if exact == len(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
