"""A table's blocks shared among processes, each with a korvex of its own."""
import os
import pickle
import selectors
import signal
import sys

from korvex_recipes import children as children_of_run, stopping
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


def _worker_failure(table, e):
    """What a worker's failure says, in words."""
    if isinstance(e, TableError):
        return e
    if isinstance(e, OSError):
        return TableError("%s: %s" % (table.file, e.strerror or e))
    return TableError("%s: %s" % (table.file, e))


def run_shared(table, work, workers):
    """work(worker, workers) in each of so many processes; their results in
    a list. What the workers would say goes through this process,
    said once; the first failure of a worker is raised here, after all have
    ended. The workers end with this process, whatever ends it, and never
    run its clean-up: they leave by os._exit, and a signal ends them at
    once."""
    if workers == 1:
        return [work(0, 1)]
    sys.stdout.flush()
    sys.stderr.flush()
    children = []
    parent = os.getpid()
    try:
        for worker in range(workers):
            read_end, write_end = os.pipe()
            with stopping.blocked():
                pid = os.fork()
                if pid == 0:
                    try:
                        stopping.in_child()
                        children_of_run.die_with_parent(parent)
                        os.close(read_end)
                        table.collecting = []
                        try:
                            outcome = (True, work(worker, workers))
                        except BaseException as e:  # noqa: B902 -- handed to the parent whatever it is
                            outcome = (False, _worker_failure(table, e))
                        with os.fdopen(write_end, "wb") as f:
                            f.write(pickle.dumps(outcome + (table.collecting,)))
                    finally:
                        os._exit(0)
            os.close(write_end)
            children.append([pid, read_end])
        # Each worker's result as it comes; the first that ended without
        # one fails the run at once.
        results = {}
        with selectors.DefaultSelector() as waiting:
            for number, child in enumerate(children):
                waiting.register(child[1], selectors.EVENT_READ, number)
                results[number] = []
            while waiting.get_map():
                for key, _ in waiting.select():
                    number = key.data
                    data = os.read(key.fd, 1 << 20)
                    if data:
                        results[number].append(data)
                        continue
                    waiting.unregister(key.fd)
                    child = children[number]
                    os.close(child[1])
                    child[1] = None
                    _, status = os.waitpid(child[0], 0)
                    child[0] = None
                    if not results[number]:
                        how = ("by signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status)
                               else "with exit status %d" % os.waitstatus_to_exitcode(status))
                        raise TableError("%s: a process that read it ended %s" % (table.file, how))
        outcomes = [pickle.loads(b"".join(results[number])) for number in range(len(children))]
    finally:
        with stopping.held():
            for pid, read_end in children:
                if read_end is not None:
                    os.close(read_end)
                if pid is not None:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
    for _, _, said in outcomes:
        for message in said:
            table.say(message)
    for ok, value, _ in outcomes:
        if not ok:
            raise value
    return [value for _, value, _ in outcomes]
