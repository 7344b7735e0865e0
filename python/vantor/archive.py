"""vantor.archive -- a whole archive on a Dask cluster: its catalogue, and its conversion.

    python3 -m vantor.archive index ROOT -o catalogue.sqlite [--scheduler tcp://HOST:8786]
    python3 -m vantor.archive convert ROOT -o OUTDIR --format csv [--scheduler tcp://HOST:8786]

Each file is one task on a dask.distributed cluster (the scheduler given, else a local cluster of
worker processes).  A task calls the same C code as the vantor tool through libvantor_read: the
catalogue record of `vantor index`, or one file converted by `vantor convert`'s rules, written
beside its final name and renamed when complete, so that a task run twice (retried after its
worker died) leaves one output.  Results flow back to this process, which alone writes the
catalogue (the same SQLite writer as `vantor index`) and the manifest.  Every worker must see the
archive and the output folder at the same paths as this process.
"""

import argparse
import json
import os
import sys

from ._catalogue import Catalogue, catalogue_record_text, list_files
from ._codes import IO_FILE_ERROR
from ._export import convert_one, options


# The tasks: module functions, so that workers import them rather than receive their code.  Each
# task takes a batch of files (a task costs the engine a few milliseconds; a small file, less).

def index_task(paths, period_unit, time_unit):
    """The catalogue record of each file, as JSON text."""
    return [catalogue_record_text(p, period_unit, time_unit) for p in paths]


def convert_task(paths, outs, format, selection):
    """Each file converted (the driver has made sure that its output may be replaced); their
    manifest entries."""
    opts = options(force=True, **selection)
    return [convert_one(p, o, format, opts) for p, o in zip(paths, outs)]


def _failed_entry(path, why):
    """The manifest row of a file no task could convert (a folder that cannot be listed, a task
    that failed on the cluster): as vantor convert's failed rows."""
    try:
        size = os.stat(path).st_size
    except OSError:
        size = None
    return {"path": path, "size": size, "kind": None, "status": "failed", "reason": why,
            "result": {"code": IO_FILE_ERROR, "name": "IO_FILE_ERROR", "errno": None, "message": why}, "outputs": []}


def _as_convert_names(entry, rel, outdir):
    """The row with the paths vantor convert's manifest gives: the input relative to the source
    folder, each output relative to the output folder."""
    entry["path"] = rel
    for o in entry.get("outputs", []):
        o["path"] = os.path.relpath(o["path"], outdir)
    return entry


def _results(client, fn, per_task, columns, *constants):
    """fn over batches of per_task rows of the columns (lists of equal length) on the cluster, with
    the constants; yields (result, None) or (None, error) for each row, in the given order,
    collecting the results as they complete (one round trip per batch of results, not per task)."""
    from distributed import as_completed
    n = len(columns[0]) if columns else 0
    starts = list(range(0, n, per_task))
    futures = [client.submit(fn, *[c[s:s + per_task] for c in columns], *constants, pure=False) for s in starts]
    order = {f.key: i for i, f in enumerate(futures)}
    done, next_i = {}, 0
    for future, value in as_completed(futures, with_results=True, raise_errors=False):
        i = order[future.key]
        count = min(per_task, n - starts[i])
        if future.status == "error" or isinstance(value, BaseException):
            # a task that failed for good (KilledWorker after its retries, ...): each of its files
            why = f"the task failed on the cluster: {type(value).__name__}: {value}"
            done[i] = [(None, why)] * count
        else:
            done[i] = [(v, None) for v in value]
        futures[i] = None
        while next_i in done:
            yield from done.pop(next_i)
            next_i += 1


PER_TASK = 16


def index(client, root, db, period_unit=None, time_unit=None, log=print, per_task=PER_TASK):
    """Brings the catalogue db of the files below root up to date; gives its counts."""
    leave_out = [db + suffix for suffix in ("", "-journal", "-wal", "-shm")]
    files, special = list_files(root, leave_out)
    with Catalogue(db, os.path.realpath(root), period_unit, time_unit) as cat:
        work = []
        for rel, error in files:
            path = os.path.join(root, rel)
            if error:
                cat.unchanged(rel, 0, 0)
                work.append((rel, path, error))
                continue
            try:
                st = os.stat(path)
                size, mtime, asked = st.st_size, st.st_mtime_ns, True
            except OSError:
                size, mtime, asked = 0, 0, False
            if cat.unchanged(rel, size, mtime) and asked:
                continue
            work.append((rel, path, None))
        reads = [w for w in work if w[2] is None]
        results = _results(client, index_task, per_task, [[p for _, p, _ in reads]], period_unit, time_unit)
        for rel, path, error in work:
            if error is None:
                record, error = next(results)
            if error is None:
                cat.put(rel, record)
                log(f"indexed: {rel} ({json.loads(record)['verdict']})")
            else:
                cat.put_failure(rel, path, error)
                log(f"indexed: {rel} (unreadable: {error})")
        counts = cat.close(finish=True)
    counts["special"] = special
    return counts


def _write_beside(path, text):
    partial = f"{path}.partial-{os.getpid()}"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, path)


def convert(client, root, outdir, format, selection=None, manifest=None, force=False, log=print, per_task=PER_TASK):
    """Converts every file below root into outdir (relative name plus "." + format, as `vantor
    convert` names them); writes the manifest (default OUTDIR/manifest.json) and gives it."""
    selection = dict(selection or {})
    os.makedirs(outdir, exist_ok=True)
    manifest = manifest or os.path.join(outdir, "manifest.json")
    files, special = list_files(root, [outdir])
    entries = [None] * len(files)
    jobs = []
    refused = 0
    for i, (rel, error) in enumerate(files):
        path = os.path.join(root, rel)
        out = os.path.join(outdir, rel) + "." + format
        if error:
            entries[i] = _failed_entry(path, error)
        elif os.path.lexists(out) and not force:
            # Refused here, by the same rules as convert (the output exists): tasks replace their
            # output, so that a retried task leaves one.
            entries[i] = convert_one(path, out, format, options(force=False, **selection))
            refused += entries[i]["status"] == "skipped"
        else:
            jobs.append((i, path, out))
    results = _results(client, convert_task, per_task, [[p for _, p, _ in jobs], [o for _, _, o in jobs]], format,
                       selection)
    for (i, path, out), (entry, error) in zip(jobs, results):
        entries[i] = entry if error is None else _failed_entry(path, error)
        e = entries[i]
        log(f"{e['status']}: {path}" + (f" -> {out}" if e["status"] == "converted" else "")
            + (f" ({e['reason']})" if e["status"] != "converted" else ""))
    # A worker killed while writing leaves its output's temporary file: ours to remove (each
    # output folder listed once).
    names = {}
    for _, _, out in jobs:
        folder, name = os.path.split(out)
        names.setdefault(folder, set()).add(name)
    for folder, ours in names.items():
        try:
            entries_there = os.listdir(folder)
        except OSError:
            continue
        for left in entries_there:
            stem, sep, _ = left.rpartition(".partial-")
            if sep and stem in ours:
                try:
                    os.remove(os.path.join(folder, left))
                except OSError:
                    pass
    entries = [_as_convert_names(e, rel, outdir) for e, (rel, _) in zip(entries, files)]
    # The fields of vantor convert's manifest, and what only a run on a cluster has to say.
    counts = {"files": len(entries)}
    counts.update({s: sum(1 for e in entries if e["status"] == s)
                   for s in ("converted", "not a data file", "skipped", "failed")})
    m = {"tool": "vantor.archive", "source": os.path.realpath(root), "output": os.path.realpath(outdir),
         "format": format, "selection": selection, "counts": counts, "files": entries,
         "outputs_refused": refused, "special_files_left_alone": special}
    _write_beside(manifest, json.dumps(m, indent=2))
    return m


def _client(args):
    from distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler, timeout=args.connect_timeout), None
    cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def main(argv=None):
    import vantor.archive as tasks  # by module name, also when run as __main__
    p = argparse.ArgumentParser(prog="python3 -m vantor.archive", description=__doc__.split("\n\n")[0])
    p.add_argument("--scheduler", help="a Dask scheduler, tcp://HOST:8786 (default: a local cluster)")
    p.add_argument("--workers", type=int, help="worker processes of the local cluster (default: the cores)")
    p.add_argument("--connect-timeout", default="30s", help="how long to wait for the scheduler")
    p.add_argument("-q", "--quiet", action="store_true", help="print the summary only")
    p.add_argument("--files-per-task", type=int, default=PER_TASK,
                   help=f"files one task reads or converts (default {PER_TASK})")
    sub = p.add_subparsers(dest="command", required=True)
    pi = sub.add_parser("index", help="catalogue every file below ROOT (as vantor index)")
    pi.add_argument("root")
    pi.add_argument("-o", "--output", required=True, help="the catalogue (SQLite)")
    pc = sub.add_parser("convert", help="convert every file below ROOT (as vantor convert)")
    pc.add_argument("root")
    pc.add_argument("-o", "--output", required=True, help="the folder to write into")
    pc.add_argument("--format", required=True, help="csv, cdf, or another format vantor export writes")
    pc.add_argument("--manifest", help="where the manifest goes (default OUTDIR/manifest.json)")
    pc.add_argument("--force", action="store_true", help="replace existing outputs")
    pc.add_argument("--wavelength", type=float)
    pc.add_argument("--band", help="A:B in nm")
    pc.add_argument("--channel", type=int)
    for q in (pi, pc):
        q.add_argument("--period-unit", default=None)
        q.add_argument("--time-unit", default=None)
    pc.add_argument("--axis-unit", default=None)
    args = p.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"vantor.archive: {args.root}: is not a folder", file=sys.stderr)
        return 1
    log = (lambda *a: None) if args.quiet else (lambda line: print(line, flush=True))
    client, cluster = _client(args)
    try:
        if args.command == "index":
            c = tasks.index(client, args.root, args.output, args.period_unit, args.time_unit, log,
                            max(1, args.files_per_task))
            print(f"{c['listed']} files: {c['read']} read, {c['unchanged']} unchanged, {c['removed']} removed")
            return 0
        selection = {k: getattr(args, k) for k in ("wavelength", "channel", "period_unit", "time_unit", "axis_unit")
                     if getattr(args, k) is not None}
        if args.band:
            a, _, b = args.band.partition(":")
            selection["band"] = (float(a), float(b))
        m = tasks.convert(client, args.root, args.output, args.format, selection, args.manifest, args.force, log,
                          max(1, args.files_per_task))
        c = m["counts"]
        print(f"{c['converted']} converted, {c['not a data file']} not data files, {c['skipped']} skipped, "
              f"{c['failed']} failed")
        # As vantor convert: 1 when a file failed, else 2 when an output that exists was refused.
        return 1 if c["failed"] else 2 if m["outputs_refused"] else 0
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
