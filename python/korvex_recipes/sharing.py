"""A table's one listing shared among processes: this process reads it and
cuts it into blocks at records' ends, the workers decode the blocks and do
the work, and their results come back in the table's order."""
import os
import pickle
import signal
import struct
import sys
import threading

from korvex_recipes import children as children_of_run, stopping
from korvex_recipes.errors import TableError

SHARED_FROM = 8 << 20  # the table's bytes from which the work is shared
# The processors on which one process is as fast as it is with a worker:
# on two, korvex and this process take one each, and a worker costs more
# than it takes off.
ALONE_UP_TO = 2
MOST_WORKERS = 8
# A block handed to a worker: its number, its count of records and its
# length, then its bytes; a result: its length, then its pickle.
_BLOCK = struct.Struct("=qqq")
_RESULT = struct.Struct("=q")


def shares(table):
    """How many workers share the table's blocks: none (0) where it is
    small, its records wider than a mask line, or the run may use so few
    processors that one process is as fast; else one for each processor
    the run may use but this process's own."""
    processors = len(os.sched_getaffinity(0))
    if os.path.getsize(table.file) < SHARED_FROM or processors <= ALONE_UP_TO or len(table.groups()) != 1:
        return 0
    return min(MOST_WORKERS, processors - 1)


def _read_exactly(fd, count):
    chunks = []
    while count:
        data = os.read(fd, min(count, 1 << 20))
        if not data:
            return None
        chunks.append(data)
        count -= len(data)
    return b"".join(chunks)


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _send(fd, value):
    data = pickle.dumps(value, pickle.HIGHEST_PROTOCOL)
    _write_all(fd, _RESULT.pack(len(data)) + data)


class _Results:
    """The workers' results, each worker's in its order, read as they come
    from all of them at once, so that a worker that ends without its
    results is seen at once, whichever result is awaited."""

    def __init__(self, fds):
        self.fds = fds
        self.buffers = [b"" for _ in fds]
        self.open = set(range(len(fds)))
        self.ended = [False] * len(fds)  # the worker's end is taken

    def _frame(self, worker):
        buffer = self.buffers[worker]
        if len(buffer) < _RESULT.size:
            return None
        end = _RESULT.size + _RESULT.unpack_from(buffer)[0]
        if len(buffer) < end:
            return None
        self.buffers[worker] = buffer[end:]
        got = pickle.loads(buffer[_RESULT.size:end])
        self.ended[worker] = got[0] is not True
        return got

    def next(self, worker, ended):
        """The worker's next result; ended(worker) raises where a worker
        ended before it gave all its results."""
        while True:
            got = self._frame(worker)
            if got is not None:
                return got
            if worker not in self.open:
                ended(worker)
            ready = stopping.readable([self.fds[n] for n in self.open])
            for fd in ready:
                n = self.fds.index(fd)
                data = os.read(fd, 1 << 20)
                if data:
                    self.buffers[n] += data
                    continue
                self.open.discard(n)
                # A worker's pipe closes after its last result: one whose
                # last result is not its end ended early.
                if not self._ends(n):
                    ended(n)

    def _ends(self, worker):
        """The worker's buffer ends with its last result. Only the last
        frame is unpickled: _frame() takes the others."""
        buffer, offset, last = self.buffers[worker], 0, None
        while offset + _RESULT.size <= len(buffer):
            end = offset + _RESULT.size + _RESULT.unpack_from(buffer, offset)[0]
            if end > len(buffer):
                return False
            last, offset = offset + _RESULT.size, end
        if offset != len(buffer):
            return False
        if last is None:
            return self.ended[worker]
        return pickle.loads(buffer[last:offset])[0] is not True


def _ended(table, pids, worker):
    """Raises the failure of a worker that ended early."""
    _, status = os.waitpid(pids[worker], 0)
    pids[worker] = None
    how = ("by signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status)
           else "with exit status %d" % os.waitstatus_to_exitcode(status))
    raise TableError("%s: a process that read it ended %s" % (table.file, how))


def _worker_failure(table, e):
    """What a worker's failure says, in words."""
    if isinstance(e, TableError):
        return e
    if isinstance(e, OSError):
        return TableError("%s: %s" % (table.file, e.strerror or e))
    return TableError("%s: %s" % (table.file, e))


def _work(table, make, worker, tasks, results):
    """A worker's life: each block it is handed decoded and taken by the
    work, each taking's result sent back, and at the end the work's."""
    decode = table.decoder()
    try:
        take, finish = make(worker)
        while True:
            head = _read_exactly(tasks, _BLOCK.size)
            if head is None:
                break
            index, records, length = _BLOCK.unpack(head)
            whole = _read_exactly(tasks, length)
            _send(results, (True, take(index, decode(whole, records))))
        _send(results, (None, (finish(), table.collecting)))
    except BaseException as e:  # noqa: B902 -- handed to the parent whatever it is
        _send(results, (False, (_worker_failure(table, e), table.collecting)))


def run_shared(table, make, workers, taken):
    """The table's blocks, from its one listing, taken by the work: with no
    workers, here; else each block by one of so many worker processes.
    make(worker) gives the work of a worker (0 where there are none):
    (take, finish), take(index, columns) doing a block's work and giving
    what taken(index, result) gets here, in the table's order, and
    finish() the worker's result. Gives the list of the workers' results.
    What the workers would say goes through this process, said once; a
    worker's failure is raised here, and the workers end with this process,
    whatever ends it, and never run its clean-up: they leave by os._exit,
    and a signal ends them at once."""
    if workers == 0:
        take, finish = make(0)
        for index, columns in enumerate(table.blocks()):
            taken(index, take(index, columns))
        return [finish()]
    sys.stdout.flush()
    sys.stderr.flush()
    parent = os.getpid()
    pids, to_workers, from_workers = [], [], []
    listing = table.listed_blocks(True)
    feeding = {}
    try:
        for worker in range(workers):
            task_read, task_write = os.pipe()
            result_read, result_write = os.pipe()
            with stopping.blocked():
                pid = os.fork()
                if pid == 0:
                    try:
                        stopping.in_child()
                        children_of_run.die_with_parent(parent)
                        for fd in to_workers + from_workers + [task_write, result_read]:
                            os.close(fd)
                        table.collecting = []
                        _work(table, make, worker, task_read, result_write)
                    finally:
                        os._exit(0)
            os.close(task_read)
            os.close(result_write)
            pids.append(pid)
            to_workers.append(task_write)
            from_workers.append(result_read)
        # korvex is started here, so that it ends with this process's main
        # thread; the blocks are handed out by a thread of their own, and
        # the results taken back here, in order.
        first = next(listing, None)

        def feed():
            # A worker that ended makes this thread's write fail (EPIPE),
            # not stop the run.
            try:
                got, index = first, 0
                while got is not None:
                    whole, records = got
                    _write_all(to_workers[index % workers], _BLOCK.pack(index, records, len(whole)) + whole)
                    index += 1
                    got = next(listing, None)
            except BaseException as e:  # noqa: B902 -- the main thread reports it
                feeding["failure"] = e
            finally:
                for n, fd in enumerate(to_workers):
                    if fd is not None:
                        to_workers[n] = None
                        os.close(fd)
        feeder = threading.Thread(target=feed, daemon=True)
        # The signals go to the main thread only: the thread starts with
        # them blocked, so that none comes to it before it could block
        # them itself.
        with stopping.blocked():
            feeder.start()
        outcomes = [None] * workers
        results = _Results(from_workers)
        index = 0
        while outcomes[index % workers] is None:
            worker = index % workers
            ok, value = results.next(worker, lambda ended: _ended(table, pids, ended))
            if ok:
                taken(index, value)
                index += 1
            else:
                outcomes[worker] = (ok, value)
                if ok is False:
                    raise value[0]
        for worker in range(workers):
            while outcomes[worker] is None:
                ok, value = results.next(worker, lambda ended: _ended(table, pids, ended))
                if ok:
                    raise TableError("%s: a process that read it gave more than it was handed" % table.file)
                outcomes[worker] = (ok, value)
                if ok is False:
                    raise value[0]
        feeder.join()
        if "failure" in feeding:
            raise feeding["failure"]
    except BaseException:
        with stopping.held():
            for pid in pids:
                if pid is not None:
                    os.kill(pid, signal.SIGKILL)
        raise
    finally:
        with stopping.held():
            for fd in from_workers:
                os.close(fd)
            for n, pid in enumerate(pids):
                if pid is not None:
                    os.waitpid(pid, 0)
                    pids[n] = None
    for _, (_, said) in outcomes:
        for message in said:
            table.say(message)
    return [result for _, (result, _) in outcomes]
