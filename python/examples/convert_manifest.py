"""A manifest's pages converted in parallel with Dask: images to ABIC, or ABIC streams to PNG.

    python convert_manifest.py pages.csv --out-dir out                 # a local cluster
    python convert_manifest.py pages.csv --out-dir out --scheduler tcp://host:8786

The manifest is a CSV file as the abic program's batch reads it, paths relative to it. A single
column `path` lists images to encode (anything Pillow opens); each becomes NAME.abic in the output
folder, and the folder's manifest.csv lists the streams with their width, height and depth, as a
stream needs them to decode. Columns `path,width,height,depth` list ABIC streams to decode (an
empty depth is 1); each becomes NAME.png. A page that fails is reported and the others go on.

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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("manifest")
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler; by default a local cluster")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="threads of the local cluster")
    options = parser.parse_args(argv)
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
        outcomes = convert(client, options.manifest, options.out_dir)
    for outcome in outcomes:
        if not outcome.ok:
            print(f"{outcome.job.source}: {outcome.error}", file=sys.stderr)
    converted = sum(outcome.ok for outcome in outcomes)
    print(f"{converted} of {len(outcomes)} pages converted into {options.out_dir}")
    return 0 if converted == len(outcomes) else 1


if __name__ == "__main__":
    sys.exit(main())
