"""A table's blocks shared among processes, each with a korvex of its own."""
import os
import pickle
import sys

from korvex_recipes.errors import TableError

_SHARED_FROM = 8 << 20  # the table's bytes from which the work is shared


def shares(table):
    """How many workers share the table's blocks: one where it is small,
    its records wider than a mask line, or the run may use one processor.
    KORVEX_RECIPES_WORKERS names the number instead."""
    if os.environ.get("KORVEX_RECIPES_WORKERS"):
        wanted = int(os.environ["KORVEX_RECIPES_WORKERS"])
    else:
        wanted = min(4, len(os.sched_getaffinity(0))) if os.path.getsize(table.file) >= _SHARED_FROM else 1
    return wanted if len(table.groups()) == 1 else 1


def shared_blocks(table, worker, workers):
    """(index, columns) of the blocks that fall to this worker of so many;
    the indexes put all the workers' blocks in the table's order."""
    return table.listed_blocks((worker, workers) if workers > 1 else None)


def run_shared(table, work, workers):
    """work(worker, workers) in each of so many processes; their results in
    a list. What the workers would say goes through this process,
    said once; the first failure of a worker is raised here, after all have
    ended."""
    if workers == 1:
        return [work(0, 1)]
    sys.stdout.flush()
    sys.stderr.flush()
    children = []
    for worker in range(workers):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            table.collecting = []
            try:
                outcome = (True, work(worker, workers))
            except BaseException as e:  # noqa: B902 -- handed to the parent whatever it is
                outcome = (False, e if isinstance(e, TableError) else TableError("%s: %s" % (type(e).__name__, e)))
            with os.fdopen(write_end, "wb") as f:
                f.write(pickle.dumps(outcome + (table.collecting,)))
            os._exit(0)
        os.close(write_end)
        children.append((pid, read_end))
    outcomes = []
    for pid, read_end in children:
        with os.fdopen(read_end, "rb") as f:
            data = f.read()
        os.waitpid(pid, 0)
        outcomes.append(pickle.loads(data) if data else (False, TableError("a worker ended early"), []))
    for _, _, said in outcomes:
        for message in said:
            table.say(message)
    for ok, value, _ in outcomes:
        if not ok:
            raise value
    return [value for _, value, _ in outcomes]
